#include "app/SessionEnd.h"

#include "app/AppCommands.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "app/WorkRecovery.h"
#include "base/FileUtils.h"
#include "formats/TIFFUty.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/ImagingTypes.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"
#include "scanengine/CScanThread.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSessionManager>
#include <QStringList>
#include <QTimer>

namespace {
// "Documents of the last run were not saved: restore them?" with the list of their files.
constexpr int kMsgRecover = 6801;
// The notes after a kept document's name in that question, and the title of a document restored
// as a new one.
constexpr int kNoteSourceGone = 7404;
constexpr int kNoteSourceChanged = 7405;
constexpr int kNoteCopyDamaged = 7406;
constexpr int kNoteCopyUnreadable = 7407;
constexpr int kNoteUntitled = 7408;
constexpr int kRestoredTitle = 7409;

// How a kept document comes back.
enum class Restore {
    InPlace,       // over its own file, which is as it was when the work was kept
    AsNewGone,     // as a new document: its file is gone
    AsNewChanged,  // as a new document: its file changed since
    AsNewDamaged,  // as a new document with the pages that read: the kept copy is damaged
    AsNewUntitled, // as a new document again: it had no file of its own
    NotRestorable, // the kept copy has no page that reads
};

struct Assessed {
    CWorkRecovery::Entry entry;
    Restore restore = Restore::InPlace;
    int readablePages = 0;
};

bool IsSettingsCopy(const CWorkRecovery::Entry& e) {
    return GetFileExtension(e.workFile).compare(QLatin1String(".vl3"), Qt::CaseInsensitive) == 0;
}

// Checks a kept copy whole (its size and page count as kept) and its source against what was
// recorded, and decides how it comes back. A settings document whose file is gone takes that
// name again (nothing is written over); only a changed file makes it a new document.
Assessed Assess(const CWorkRecovery::Entry& e) {
    Assessed a;
    a.entry = e;
    if (!IsSettingsCopy(e)) {
        // A TIFF copy counts its whole pages; a JPEG copy is one page when it reads.
        CImageFileInfo info;
        a.readablePages = ReadImageFileInfo(e.workFile, 1, true, info) != ImgOk ? 0
                          : info.format == FmtJpegFile                          ? info.pageCount
                                                       : CTIFFUty::WholePageCount(e.workFile);
        const bool whole =
            CWorkRecovery::CopyHasItsSize(e) && (e.pageCount < 0 || a.readablePages == e.pageCount);
        if (a.readablePages <= 0) {
            a.restore = Restore::NotRestorable;
            return a;
        }
        if (!whole) {
            a.restore = Restore::AsNewDamaged;
            return a;
        }
        if (e.untitled) {
            a.restore = Restore::AsNewUntitled;
            return a;
        }
    }
    switch (CWorkRecovery::StateOfSource(e)) {
    case CWorkRecovery::SourceState::Unchanged:
        a.restore = Restore::InPlace;
        break;
    case CWorkRecovery::SourceState::Gone:
        a.restore = IsSettingsCopy(e) ? Restore::InPlace : Restore::AsNewGone;
        break;
    case CWorkRecovery::SourceState::Changed:
        a.restore = Restore::AsNewChanged;
        break;
    }
    return a;
}

// The line of the question that names a kept document and says how it comes back.
QString QuestionLine(const Assessed& a) {
    switch (a.restore) {
    case Restore::InPlace:
        return a.entry.source;
    case Restore::AsNewGone:
        return LoadResString(kNoteSourceGone, a.entry.source);
    case Restore::AsNewChanged:
        return LoadResString(kNoteSourceChanged, a.entry.source);
    case Restore::AsNewDamaged:
        // Three places, filled in one call: a path holding "%2" is not filled in again.
        return CStringTable::Instance()
            .Text(kNoteCopyDamaged)
            .arg(a.entry.source, QString::number(a.entry.pageCount), QString::number(a.readablePages));
    case Restore::AsNewUntitled:
        return LoadResString(kNoteUntitled, a.entry.source);
    case Restore::NotRestorable:
        return LoadResString(kNoteCopyUnreadable, a.entry.source);
    }
    return a.entry.source;
}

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
        const bool untitled = doc->IsUntitled();
        if (CWorkRecovery::Keep(untitled ? doc->UntitledOrigin() : doc->GetSourcePath(), doc->m_workFile,
                                doc->m_pageCount, untitled)) {
            doc->SetModifiedFlag(false);
            ++kept;
        }
    }
    // A settings document with a file keeps what its Save would write: its file, with the start
    // row and the names, and its result log, which the document reads again when it opens.
    for (CDocument* d : Documents(m_app.m_pScanDocTemplate)) {
        auto* doc = qobject_cast<CScanPrefDoc*>(d);
        if (!doc || doc->GetPathName().isEmpty() || !(doc->IsModified() || doc->m_scanParam.IsModified()))
            continue;
        const QString name = QFileInfo(doc->GetPathName()).fileName();
        QByteArray image;
        if (doc->BuildFileImage(image) &&
            CWorkRecovery::KeepContent(doc->GetPathName(), name, image,
                                       {{ResultLogPathFor(name), doc->BuildResultLogImage()}})) {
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
    // queued on disk for the next start. A wait for it already on the stack (the form's stop,
    // waiting when the signal came) sees it end and finishes the stop first: the rest comes once
    // that wait is over, so that the documents are kept as the stop left them and the exit is
    // not asked for under a wait that still needs the event loop.
    if (m_app.m_pScanThread && m_app.m_pScanThread->Running() && !m_app.m_pScanThread->WaitForEnd()) {
        QTimer::singleShot(10, this, &CSessionEnd::FinishEnd);
        return;
    }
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
    QList<Assessed> kept;
    for (const CWorkRecovery::Entry& e : CWorkRecovery::Entries())
        kept.append(Assess(e));
    if (kept.isEmpty())
        return 0;
    QStringList lines;
    for (const Assessed& a : kept)
        lines << QuestionLine(a);
    const int answer = AppMessageBoxId(kMsgRecover, MB_YESNOCANCEL | MB_ICONQUESTION, lines.join(u'\n'));
    if (answer == IDNO) {
        for (const Assessed& a : kept)
            CWorkRecovery::Discard(a.entry);
        return 0;
    }
    if (answer != IDYES)
        return 0;
    int restored = 0;
    for (const Assessed& a : kept) {
        const CWorkRecovery::Entry& e = a.entry;
        const QString title = LoadResString(kRestoredTitle, QFileInfo(e.source).fileName());
        CDocument* doc = nullptr;
        if (a.restore == Restore::NotRestorable) {
            continue; // kept for later: いいえ discards it
        } else if (IsSettingsCopy(e)) {
            // A settings document opens from its kept content and then stands for its file again,
            // unless that file changed since: then it is a new document.
            if (!m_app.m_pMainFrame || m_app.ActivateOpenDocument(e.source))
                continue;
            doc = m_app.m_pScanDocTemplate->OpenDocumentFile(e.workFile, m_app.m_pMainFrame->MdiArea());
            if (doc && a.restore == Restore::InPlace) {
                doc->SetPathName(e.source);
            } else if (doc) {
                doc->SetPathName(QString(), false);
                doc->SetTitle(title);
            }
        } else if (a.restore == Restore::InPlace) {
            CRQ9TIFFDoc::SetRecoveredWorkingCopy(e.workFile);
            doc = AppOpenDocumentFile(m_app, e.source);
            CRQ9TIFFDoc::SetRecoveredWorkingCopy(QString());
        } else {
            // The kept pages open as a document of their own (it makes its own working copy of
            // them) that has no file: nothing is written over the file the work came from.
            doc = m_app.m_pImageDocTemplate->OpenDocumentFile(
                e.workFile, m_app.m_pMainFrame ? m_app.m_pMainFrame->MdiArea() : nullptr);
            if (auto* image = qobject_cast<CRQ9TIFFDoc*>(doc))
                image->MakeUntitled(e.source, title);
        }
        // A document that could not be opened (its file held) keeps its copy for later.
        if (!doc)
            continue;
        doc->SetModifiedFlag(true);
        CWorkRecovery::Discard(e);
        ++restored;
    }
    return restored;
}
