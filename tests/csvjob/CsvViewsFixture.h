#pragma once

// A settings document in CSV job mode, opened through its template into a frame that carries the
// five real form views in their order, with a CSV job of sheets loaded through the job list view
// and its check-in started. Scans run on the real scan thread against the simulated scanner
// behind the driver library.
#include "base/DiskUtils.h"
#include "base/RegisteredMessages.h"
#include "controls/CDropEdit.h"
#include "controls/CXListCtrl.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CheckinFormView.h"
#include "csvjob/CheckoutFormView.h"
#include "csvjob/CsvViewsHost.h"
#include "csvjob/ScanjobFormView.h"
#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/MessageBox.h"
#include "platform/MessagePumpWait.h"
#include "platform/RegisteredMessage.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ScanCMSView.h"
#include "scanviews/ScanPrefView.h"
#include "scanviews/ScanViewsHost.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace csvviewstest {

// The program's frame of a settings document: each view shown at the document's request is told
// so, with the rescan message when the check-in view is entered for a second scan.
class CsvFrame : public CChildFrameBase {
public:
    CsvFrame() {
        AddView(new CScanPrefView(nullptr));
        AddView(new CScanjobFormView(nullptr));
        AddView(new CCheckinFormView(nullptr));
        AddView(new CCheckoutFormView(nullptr));
        AddView(new CScanCMSView(nullptr));
    }
    CView* ShowFormView(CView* view) override { return Show(view, WM_CHANGE_FORMVIEW); }
    CView* ShowFormViewRescan(CView* view) override { return Show(view, WM_CHANGE_FORMVIEW_RESCAN); }

private:
    CView* Show(CView* view, int message) {
        if (!view)
            return nullptr;
        if (view == GetActiveView())
            return view;
        if (!SwitchView(view))
            return nullptr;
        SendRegisteredMessage(view, message);
        return view;
    }
};

class CsvViewsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultScanViewsHost() = CScanViewsHostValues();
        DefaultCsvViewsHost() = CCsvViewsHostValues();
        DefaultScanEngineHost().m_scanning = 0;
        DefaultScanEngineHost().m_inScannerCall = 0;
        praxssim::ResetDevice();
        praxssim::SetRefillSheets({}, false); // the feeder holds what a test puts there, no more
        testenv::ClearBoxes();
        folder = testenv::NewFolder(QStringLiteral("csvviews"));
        saveFolder = folder + QStringLiteral("/out");
        SetFreeSpaceQueryForTest([](const QString&, quint64& bytes) {
            bytes = quint64(1) << 40;
            return true;
        });
        doc = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(QString(), &area));
        ASSERT_NE(doc, nullptr);
        frame = doc->GetOwnFrame();
        ASSERT_NE(frame, nullptr);
        frame->show();
    }
    void TearDown() override {
        Stop(); // a session a failed test left running
        WaitSessionEnd();
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDYES);
        for (CDocument* d : tmpl.GetDocuments()) {
            d->SetModifiedFlag(false);
            if (auto* sd = qobject_cast<CScanPrefDoc*>(d))
                sd->m_scanParam.MarkSaved();
            d->OnCloseDocument();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testenv::AnswerAllBoxes(0);
        SetFreeSpaceQueryForTest({});
        CCheckinFormView::SetScanThreadSetup({});
        DefaultScanViewsHost() = CScanViewsHostValues();
        praxssim::ResetDevice();
    }

    CScanjobFormView* JobView() const { return static_cast<CScanjobFormView*>(frame->GetViews().value(1)); }
    CCheckinFormView* Checkin() const {
        return frame ? static_cast<CCheckinFormView*>(frame->GetViews().value(2)) : nullptr;
    }
    CCheckoutFormView* Checkout() const {
        return static_cast<CCheckoutFormView*>(frame->GetViews().value(3));
    }
    CView* Shown() const { return doc->m_pActiveView.data(); }
    CScanjob* Job() const { return DocScanjob(*doc); }
    CScanParam& P() const { return Job()->m_scanParam; }
    CCheckinjob& Jobs() const { return DocCheckinJobs(*doc); }
    CPreviewDlg* PreviewDialog() const { return qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()); }
    CXListCtrl* List() const { return Checkin()->List(); }
    template <class T> T* CheckinCtl(int id) const { return qobject_cast<T*>(Checkin()->Control(id)); }

    // Writes a job of these sheets (save names; every row "未実施" unless statuses say otherwise),
    // loads it into the job list view and starts its check-in (the check-in view is then shown).
    void StartJob(const QStringList& names, const QStringList& statuses = {}) {
        CcsvtempleteRec rec;
        CopyToFixed(rec.m_separator, QStringLiteral(","));
        QStringList lines;
        QList<QStringList> rows;
        for (int r = 0; r < names.size(); ++r) {
            lines << names[r] + QStringLiteral(",t%1").arg(r);
            rows << QStringList{names[r], statuses.value(r, kCsvStatusNotDone), QStringLiteral("p%1").arg(r)};
        }
        lines << kCsvHeaderMarker << QStringLiteral("番号,題名");
        const QString stem = folder + QStringLiteral("/job1.");
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("prm"),
                                            CScanjob::BuildJobFile(rec, QStringLiteral("L\r\n"), lines)));
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("csv"),
                                            CScanjob::BuildRowsFile(rows, QStringLiteral(","))));
        doc->ShowScanjobView();
        ASSERT_TRUE(JobView()->LoadJob(stem + QStringLiteral("csv")));
        JobView()->m_saveFolder->setText(saveFolder);
        // Plain reading: single pages, TIFF, no preview, black-and-white.
        P().m_preview = 0;
        P().m_multipage = 0;
        P().m_outputType = 0;
        P().m_copyMode = 0;
        JobView()->OnStartCheckin();
        ASSERT_EQ(Shown(), Checkin());
    }

    static void Feed(int sheets) {
        const praxssim::SheetDescription a4 = praxssim::DefaultSheets().at(0);
        praxssim::SetFeeder(std::vector<praxssim::SheetDescription>(size_t(sheets), a4));
    }
    static bool WaitFor(const std::function<bool()>& done, int ms = testenv::kWaitDeadlineMs) {
        bool busy = false;
        return WaitWithMessagePump(done, busy, ms, 20) == PumpWaitResult::Done;
    }
    bool WaitSessionEnd() {
        return WaitFor([this] {
            CCheckinFormView* v = Checkin();
            CScanThread* t = v ? v->ScanThread() : nullptr;
            return !t || t->FinishedEvent().IsSet();
        });
    }
    // Waits until the preview dialog asks for an answer to a new page (shown with its answer
    // buttons enabled, the last answer taken by the engine).
    bool WaitForPreview() {
        return WaitFor([this] {
            CPreviewDlg* dlg = PreviewDialog();
            return dlg && dlg->isVisible() && !dlg->Answer().Answered() && dlg->Control(1193) &&
                   dlg->Control(1193)->isEnabled();
        });
    }
    void Answer(int button) {
        QWidget* w = PreviewDialog()->Control(button);
        ASSERT_NE(w, nullptr);
        QTest::mouseClick(w, Qt::LeftButton);
    }
    // Clicks the stop button once the scan thread is outside a scanner call (a click while it is
    // inside one is ignored, as for a person) and waits for the session's end.
    void Stop() {
        CCheckinFormView* v = Checkin();
        for (int i = 0; i < 500 && v && v->ScanThread() && DefaultScanEngineHost().m_scanning.load(); ++i) {
            WaitFor([] { return DefaultScanEngineHost().m_inScannerCall.load() == 0; }, 2000);
            v->OnStartStop();
        }
        WaitSessionEnd();
    }
    void ClickStart() { QTest::mouseClick(CheckinCtl<QPushButton>(1), Qt::LeftButton); }
    void ClickBox(int row) {
        QRect rect;
        ASSERT_TRUE(List()->GetCellRect(row, 0, &rect));
        QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void SelectRow(int row) {
        List()->clearSelection();
        List()->topLevelItem(row)->setSelected(true);
    }
    QList<int> States() const {
        QList<int> s;
        for (int i = 0; i < Jobs().GetCount(); ++i)
            s << Jobs().GetJob(i)->m_state;
        return s;
    }

    QMdiArea area;
    CDocTemplate tmpl{130, [] { return new CScanPrefDoc; }, [] { return new CsvFrame; }, nullptr};
    QString folder;
    QString saveFolder;
    CScanPrefDoc* doc = nullptr;
    CChildFrameBase* frame = nullptr;
};

} // namespace csvviewstest
