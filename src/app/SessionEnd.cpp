#include "app/SessionEnd.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "app/WorkRecovery.h"
#include "base/FileUtils.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
#include "platform/TerminationSignals.h"
#include "scanengine/CScanThread.h"
#include "scanparam/ScanPrefDoc.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QStringList>
#include <QTimer>

namespace {
// "Documents of the last run were not saved: restore them?" with the list of their files.
constexpr int kMsgRecover = 6801;

QList<CDocument*> Documents(CDocTemplate* tmpl) {
    return tmpl ? tmpl->GetDocuments() : QList<CDocument*>();
}
} // namespace

CSessionEnd::CSessionEnd(CVelmora4App& app, QObject* parent)
    : QObject(parent), m_app(app), m_signals(std::make_unique<CTerminationSignals>()) {
    connect(m_signals.get(), &CTerminationSignals::terminationRequested, this, &CSessionEnd::EndFromSignal);
#if QT_CONFIG(sessionmanager)
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this, &CSessionEnd::OnCommitDataRequest,
                Qt::DirectConnection);
#endif
}

CSessionEnd::~CSessionEnd() = default;

int CSessionEnd::KeepModifiedDocuments() {
    int kept = 0;
    for (CDocument* d : Documents(m_app.m_pImageDocTemplate)) {
        auto* doc = qobject_cast<CRQ9TIFFDoc*>(d);
        if (!doc || !doc->IsModified())
            continue;
        // An edit of the current page not yet in the working copy goes there first.
        if (doc->CurrentPageChanged() && !doc->SaveCurrentPage())
            continue;
        if (CWorkRecovery::Keep(doc->GetSourcePath(), doc->m_workFile)) {
            doc->SetModifiedFlag(false);
            ++kept;
        }
    }
    // A settings document with a file keeps what its Save would write.
    for (CDocument* d : Documents(m_app.m_pScanDocTemplate)) {
        auto* doc = qobject_cast<CScanPrefDoc*>(d);
        if (!doc || doc->GetPathName().isEmpty() || !(doc->IsModified() || doc->m_scanParam.IsModified()))
            continue;
        QByteArray image;
        if (doc->BuildFileImage(image) &&
            CWorkRecovery::KeepContent(doc->GetPathName(), QFileInfo(doc->GetPathName()).fileName(), image)) {
            doc->m_scanParam.MarkSaved();
            doc->SetModifiedFlag(false);
            ++kept;
        }
    }
    return kept;
}

void CSessionEnd::EndFromSignal(int) {
    if (m_ending)
        return;
    m_ending = true;
    CTerminationSignals::MarkRequested();
    // A question that is up (the scan thread waits for it) gets its safe answer, and no box is
    // shown from now on: the end must not wait for a user who may be gone.
    EndMessageBoxes();
    // A running scan is stopped as its stop button stops it: the session ends at its next test of
    // the scanning flag.
    if (m_app.m_pScanThread && m_app.m_pScanThread->Running())
        m_app.m_scanning.store(0);
    FinishEnd();
}

void CSessionEnd::FinishEnd() {
    // This may run inside the event loop of a box just closed: the box returns its answer only
    // once the loop comes round, so the rest waits for that.
    if (OpenMessageBoxCount() > 0) {
        QTimer::singleShot(10, this, &CSessionEnd::FinishEnd);
        return;
    }
    // The scan's thread is waited for with events flowing (it may be inside a call to its view).
    // Its saved pages are then closed and complete; pages still waiting for their text stay
    // queued on disk for the next start.
    if (m_app.m_pScanThread && m_app.m_pScanThread->Running())
        m_app.m_pScanThread->WaitForEnd();
    KeepModifiedDocuments();
    // Every event loop is left, a box's too; the exit then writes the settings back (the window
    // placement among them, which the main frame keeps up to date as it moves).
    QCoreApplication::exit(0);
}

void CSessionEnd::OnCommitDataRequest(QSessionManager& manager) {
#if QT_CONFIG(sessionmanager)
    if (!manager.allowsInteraction()) {
        KeepModifiedDocuments();
        return;
    }
    for (CDocTemplate* tmpl : {m_app.m_pImageDocTemplate, m_app.m_pScanDocTemplate})
        for (CDocument* doc : Documents(tmpl)) {
            if (!doc->IsModified())
                continue;
            if (!doc->SaveModified()) {
                manager.release();
                manager.cancel();
                return;
            }
            // Saved, or not to be saved: the user has decided, nothing is kept for it.
            doc->SetModifiedFlag(false);
        }
    manager.release();
#else
    Q_UNUSED(manager);
#endif
}

int CSessionEnd::OfferRecovery() {
    const QList<CWorkRecovery::Entry> entries = CWorkRecovery::Entries();
    if (entries.isEmpty())
        return 0;
    QStringList names;
    for (const CWorkRecovery::Entry& e : entries)
        names << e.source;
    const int answer = AppMessageBoxId(kMsgRecover, MB_YESNOCANCEL | MB_ICONQUESTION, names.join(u'\n'));
    if (answer == IDNO) {
        for (const CWorkRecovery::Entry& e : entries)
            CWorkRecovery::Discard(e);
        return 0;
    }
    if (answer != IDYES)
        return 0;
    int restored = 0;
    for (const CWorkRecovery::Entry& e : entries) {
        CDocument* doc = nullptr;
        if (GetFileExtension(e.workFile).compare(QLatin1String(".vl3"), Qt::CaseInsensitive) == 0) {
            // A settings document opens from its kept content and then stands for its file again.
            if (!m_app.m_pMainFrame || m_app.ActivateOpenDocument(e.source))
                continue;
            doc = m_app.m_pScanDocTemplate->OpenDocumentFile(e.workFile, m_app.m_pMainFrame->MdiArea());
            if (doc)
                doc->SetPathName(e.source);
        } else {
            CRQ9TIFFDoc::SetRecoveredWorkingCopy(e.workFile);
            doc = AppOpenDocumentFile(m_app, e.source);
            CRQ9TIFFDoc::SetRecoveredWorkingCopy(QString());
        }
        // A document that could not be opened (its file gone or held) keeps its copy for later.
        if (!doc)
            continue;
        doc->SetModifiedFlag(true);
        CWorkRecovery::Discard(e);
        ++restored;
    }
    return restored;
}
