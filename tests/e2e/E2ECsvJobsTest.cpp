// The CSV job workflow through the running program: the link wizard makes a job from a CP932
// instruction file, the check-in view scans its sheets on the simulated scanner (a sheet scanned
// again, a multipage run, a skipped sheet) with the preview dialog answering, the check-out view
// shows the results, sends one sheet back for a second scan and checks the job out to its save
// folder and an LPR server; the last sheet is checked in from the job list, the finished job is
// looked at in the selection dialog, and the wizard runs again from the template it saved. Two
// faults: a result that cannot be written, and deleting a job another document holds.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "controls/CComboListCtrl.h"
#include "controls/CDropEdit.h"
#include "controls/CMyListCtrl.h"
#include "controls/CXListCtrl.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCSVWizard.h"
#include "csvjob/CCheckinDelivery.h"
#include "csvjob/CSelectJobDlg.h"
#include "csvjob/CWizPP1.h"
#include "csvjob/CWizPP2.h"
#include "csvjob/CWizPP4.h"
#include "csvjob/CWizPP5.h"
#include "csvjob/CheckinFormView.h"
#include "csvjob/CheckoutFormView.h"
#include "csvjob/ScanjobFormView.h"
#include "platform/ChildFrameBase.h"
#include "platform/MessagePumpWait.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CScanThread.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"
#include "viewer/CImageFileView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

constexpr const char* kJobVar = "VELMORA_E2E_CSV_JOB";

bool WaitFor(const std::function<bool()>& done, int ms = testenv::kWaitDeadlineMs) {
    bool busy = false;
    return WaitWithMessagePump(done, busy, ms, 20) == PumpWaitResult::Done;
}

// The pages of a TIFF file as tiffinfo (libtiff's own tool) counts them; -1 when it cannot run.
int TiffinfoPages(const QString& path) {
    QProcess p;
    p.start(QStringLiteral("tiffinfo"), {path});
    if (!testenv::FinishProcess(p) || p.exitCode() != 0)
        return -1;
    return int(QString::fromLocal8Bit(p.readAllStandardOutput()).count(QStringLiteral("TIFF Directory")));
}

class E2ECsvJobs : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettingsDialogs();
        praxssim::ResetDevice();
        praxssim::SetRefillSheets({}, false); // one sheet at a time, as the test feeds them
        testenv::ClearBoxes();
    }
    void TearDown() override {
        if (CCheckinFormView* v = Checkin(); v && v->ScanThread()) {
            for (int i = 0; i < 200 && ScanEngineHost().Scanning().load(); ++i) {
                WaitFor([] { return ScanEngineHost().InScannerCall().load() == 0; }, 2000);
                v->OnStartStop();
            }
        }
        testenv::AnswerAllBoxes(IDYES);
        app.ExitInstance();
        testenv::AnswerAllBoxes(0);
        ResetSettingsDialogs();
        praxssim::ResetDevice();
    }

    CView* ViewAt(int index) const {
        return doc && doc->GetOwnFrame() ? doc->GetOwnFrame()->GetViews().value(index) : nullptr;
    }
    CScanjobFormView* JobView() const { return qobject_cast<CScanjobFormView*>(ViewAt(1)); }
    CCheckinFormView* Checkin() const { return qobject_cast<CCheckinFormView*>(ViewAt(2)); }
    CCheckoutFormView* Checkout() const { return qobject_cast<CCheckoutFormView*>(ViewAt(3)); }
    CCheckinjob& Jobs() const { return DocCheckinJobs(*doc); }
    CPreviewDlg* Preview() const { return qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()); }
    template <class T> T* In(CView* view, int id) const {
        if (auto* v = qobject_cast<CCheckinFormView*>(view))
            return qobject_cast<T*>(v->Control(id));
        if (auto* v = qobject_cast<CCheckoutFormView*>(view))
            return qobject_cast<T*>(v->Control(id));
        return nullptr;
    }
    void Click(CView* view, int id) {
        QWidget* w = In<QWidget>(view, id);
        ASSERT_NE(w, nullptr) << id;
        ASSERT_TRUE(w->isEnabled()) << id;
        QTest::mouseClick(w, Qt::LeftButton);
    }
    void ClickBox(CXListCtrl* list, int row, int column) {
        QRect rect;
        ASSERT_TRUE(list->GetCellRect(row, column, &rect));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // Waits for the preview dialog to ask for an answer to a new page (shown, its buttons enabled,
    // the last answer taken by the engine).
    bool WaitForPreview() {
        return WaitFor([this] {
            CPreviewDlg* dlg = Preview();
            return dlg && dlg->isVisible() && !dlg->Answer().Answered() && dlg->Control(1193)->isEnabled();
        });
    }
    // One sheet into the feeder, then the preview of its page.
    bool FeedAndWaitForPreview() {
        praxssim::AddSheet(praxssim::DefaultSheets().at(0));
        return WaitForPreview();
    }
    void Answer(int button) { QTest::mouseClick(Preview()->Control(button), Qt::LeftButton); }
    bool WaitSessionEnd() {
        return WaitFor([this] {
            CScanThread* t = Checkin()->ScanThread();
            return !t || t->FinishedEvent().IsSet();
        });
    }

    CVelmora4App app;
    CScanPrefDoc* doc = nullptr;
};

TEST_F(E2ECsvJobs, AJobGoesFromTheWizardThroughCheckinAndCheckout) {
    ASSERT_TRUE(appcoretest::StartHeadless(app));
    CTestLpd lpd;
    QString noLpd = lpd.Start();
    if (noLpd.isEmpty() && QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        noLpd = QStringLiteral("rlpr is not installed");
    if (!noLpd.isEmpty())
        std::cout << "[ SKIPPED  ] the LPR steps: " << noLpd.toStdString() << std::endl;
    else {
        CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), lpd.Port());
        divFTPserverList server{};
        CopyToFixed(server.serverName, "127.0.0.1");
        CopyToFixed(server.queueName, "rawq");
        app.m_lprServers.assign(100, divFTPserverList{});
        app.m_lprServers[0] = server;
        app.m_ENABLEFTPPRINT = 1;
    }
    app.m_CSV_ENABLE_CHECKOUTVIEW = 1;

    // ---- 1: the wizard makes the job from a CP932 instruction file with a header line.
    const QString work = testenv::NewFolder(QStringLiteral("csvflow"));
    const QString instruction = work + QStringLiteral("/図面一覧.csv");
    const QStringList lines = {QStringLiteral("図番,表題,サイズ"), QStringLiteral("A001,平面図,A1"),
                               QStringLiteral("A002,立面図,A2"), QStringLiteral("A003,断面図,A1"),
                               QStringLiteral("A004,詳細図,A3")};
    ASSERT_TRUE(
        testenv::WriteFileBytes(instruction, EncodeCp932(lines.join(QStringLiteral("\r\n")) + "\r\n")));
    const QString labelLine = QStringLiteral("LABEL,図番,表題");
    ASSERT_TRUE(testenv::WriteFileBytes(GetJobLabelFolder() + QStringLiteral("drawings.txt"),
                                        labelLine.toUtf8() + "\r\n"));

    bool drove = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* w = qobject_cast<CCSVWizard*>(QApplication::activeModalWidget());
        if (!w)
            return;
        driver.stop();
        w->m_page1->m_path->setText(instruction);
        w->next();
        w->m_page2->SkipFirstLine()->click();
        w->m_saveNameColumnUsed[0] = w->m_saveNameColumnUsed[1] = 1;
        w->next();
        w->m_progressColumnUsed[2] = 1;
        w->next();
        w->next();
        w->m_page5->m_make->setChecked(true);
        w->m_resultColumnUsed[1] = 1;
        w->m_page5->m_label->setChecked(true);
        w->m_page5->m_labels->setCurrentIndex(0);
        w->m_page5->m_extension->setText(QStringLiteral(".att"));
        w->next();
        w->m_page6->m_save->setChecked(true);
        w->m_page6->m_name->setText(QStringLiteral("図面"));
        w->m_page6->m_start->setChecked(true);
        drove = w->currentId() == CCSVWizard::Page6;
        w->button(QWizard::FinishButton)->click();
        if (w->isVisible())
            w->done(QDialog::Rejected);
    });
    driver.start();
    ASSERT_TRUE(app.m_pMainFrame->SendCommand(ID_CSV_WIZARD));
    ASSERT_TRUE(drove);
    // "Start reading" opened a settings document in CSV job mode with the job in its list view.
    doc = qobject_cast<CScanPrefDoc*>(app.m_pMainFrame->ActiveDocument());
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(doc->m_pActiveView.data(), JobView());
    const QString stem = GetJobInProgressFolder() + QStringLiteral("図面一覧.");
    for (const char* ext : {"prm", "csv", "vl3"})
        EXPECT_TRUE(QFile::exists(stem + QLatin1String(ext))) << ext;
    CScanjob* job = DocHeldScanjob(*doc);
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(JobView()->m_grid->topLevelItemCount(), 4);
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(job->GetCell(1, r), kCsvStatusNotDone);
    const QStringList names = {QStringLiteral("A001-平面図"), QStringLiteral("A002-立面図"),
                               QStringLiteral("A003-断面図"), QStringLiteral("A004-詳細図")};
    EXPECT_EQ(job->GetCell(0, 0), names[0]);

    // ---- 2: save folder S by drop; check-in.
    const QString S = work + QStringLiteral("/S");
    ASSERT_TRUE(QDir().mkpath(S));
    EXPECT_TRUE(JobView()->m_saveFolder->OnDropFiles({S}));
    job->m_scanParam.m_outputType = 0;
    job->m_scanParam.m_multipage = 0;
    job->m_scanParam.m_preview = 0;
    QTest::mouseClick(JobView()->m_start, Qt::LeftButton);
    ASSERT_EQ(doc->m_pActiveView.data(), Checkin());
    CXListCtrl* list = Checkin()->List();
    ASSERT_EQ(list->RowCount(), 4);
    ClickBox(list, 3, 0);                                              // row 4 is skipped
    ClickBox(list, 0, 1);                                              // and reading starts from row 1
    QTest::mouseClick(In<QCheckBox>(Checkin(), 1045), Qt::LeftButton); // preview on
    ASSERT_EQ(job->m_scanParam.m_preview, 1);
    praxssim::SetFeeder({});
    Click(Checkin(), 1);
    ASSERT_TRUE(ScanEngineHost().Scanning().load());
    // Row 1.
    ASSERT_TRUE(FeedAndWaitForPreview());
    Answer(1193);
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(0)->m_state == CCheckinjob::Scanned; }));
    // Row 2: scanned again once, then saved.
    ASSERT_TRUE(FeedAndWaitForPreview());
    Answer(2);
    ASSERT_TRUE(WaitForPreview()); // the scanner reads the same sheet again
    Answer(1193);
    ASSERT_TRUE(WaitFor([this] { return Jobs().GetJob(1)->m_state == CCheckinjob::Scanned; }));
    EXPECT_TRUE(QFile::exists(Jobs().GetJob(1)->GetLastPageFile()));
    // Row 3: a multipage run of three sheets.
    ASSERT_TRUE(WaitFor([this] { return In<QRadioButton>(Checkin(), 1007)->isEnabled(); }));
    QTest::mouseClick(In<QRadioButton>(Checkin(), 1007), Qt::LeftButton);
    ASSERT_EQ(job->m_scanParam.m_multipage, 1);
    for (int page = 1; page <= 3; ++page) {
        ASSERT_TRUE(FeedAndWaitForPreview()) << page;
        Answer(1193);
        ASSERT_TRUE(WaitFor([&] { return Jobs().GetJob(2)->m_runPages.size() == page; })) << page;
    }
    ASSERT_TRUE(WaitFor([this] { return In<QPushButton>(Checkin(), 1008)->isEnabled(); }));
    Click(Checkin(), 1008); // the run is closed; row 4 is skipped, so the session ends
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(Jobs().GetJob(2)->m_state, CCheckinjob::Scanned);
    EXPECT_EQ(Jobs().GetJob(3)->m_state, CCheckinjob::Skipped);
    EXPECT_TRUE(testenv::Boxes().empty());
    // A second job object on the same job is refused, here and in another process.
    {
        CScanjob second(stem + QStringLiteral("prm"));
        EXPECT_EQ(second.m_filesHeld, 0);
    }
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(kJobVar), stem + QStringLiteral("prm"));
    EXPECT_EQ(appcoretest::RunSelf(QStringLiteral("E2ECsvJobsHelper.SecondJobObjectIsRefused"), env), 0);

    // ---- 3: complete; the check-out view shows rows 1-3 and row 3's three-page preview.
    job->m_scanParam.m_multipage = 0;
    Click(Checkin(), 1001);
    ASSERT_EQ(doc->m_pActiveView.data(), Checkout());
    CXListCtrl* rows = Checkout()->List();
    ASSERT_EQ(rows->RowCount(), 3);
    rows->clearSelection();
    rows->topLevelItem(2)->setSelected(true);
    EXPECT_TRUE(Checkout()->m_shownFile.endsWith(QStringLiteral("multi.tif")));
    EXPECT_EQ(Checkout()->ImageView()->m_pageCount, 3);
    EXPECT_EQ(TiffinfoPages(Checkout()->m_shownFile), 3);
    // Row 1 goes back for a second scan.
    ClickBox(rows, 0, 0);
    Click(Checkout(), 1002);
    ASSERT_EQ(doc->m_pActiveView.data(), Checkin());
    ASSERT_EQ(Checkin()->List()->RowCount(), 1);
    In<QRadioButton>(Checkin(), 1006)->click();
    Click(Checkin(), 1);
    ASSERT_TRUE(FeedAndWaitForPreview());
    Answer(1193);
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    Click(Checkin(), 1001);
    ASSERT_EQ(doc->m_pActiveView.data(), Checkout());
    ASSERT_EQ(rows->RowCount(), 3);

    // ---- 7 (first fault): a result that cannot be written (a folder stands in its place) gives
    // 1010; no row is done and the job's files are as they were.
    const QString blocker = S + QLatin1Char('/') + names[0] + QStringLiteral(".tif");
    ASSERT_TRUE(QDir().mkpath(blocker));
    QByteArray jobFiles[3];
    const char* jobExt[3] = {"prm", "csv", "vl3"};
    for (int i = 0; i < 3; ++i)
        jobFiles[i] = testenv::ReadFileBytes(stem + QLatin1String(jobExt[i]));
    CCheckinDelivery::SetOverwriteAskerForTest([](const QString&, int* applyToAll) {
        *applyToAll = 1;
        return true;
    });
    testenv::ExpectBoxes({IDOK});
    Click(Checkout(), 5);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_EQ(doc->m_pActiveView.data(), Checkout());
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(job->GetCell(1, r), kCsvStatusNotDone) << r;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testenv::ReadFileBytes(stem + QLatin1String(jobExt[i])), jobFiles[i]) << jobExt[i];
    ASSERT_TRUE(QDir().rmdir(blocker));
    CCheckinDelivery::SetOverwriteAskerForTest({});
    testenv::ClearBoxes();

    // ---- 4: check-out with row 2 printed.
    if (noLpd.isEmpty())
        ClickBox(rows, 1, 1);
    Click(Checkout(), 5);
    EXPECT_TRUE(testenv::Boxes().empty());
    ASSERT_EQ(doc->m_pActiveView.data(), JobView());
    const int expectedPages[] = {1, 1, 3};
    for (int i = 0; i < 3; ++i) {
        const QString result = S + QLatin1Char('/') + names[i] + QStringLiteral(".tif");
        EXPECT_EQ(TiffinfoPages(result), expectedPages[i]) << i;
        const QByteArray att =
            testenv::ReadFileBytes(S + QLatin1Char('/') + names[i] + QStringLiteral(".att"));
        EXPECT_TRUE(QString::fromUtf8(att).startsWith(labelLine)) << i << " " << att.toStdString();
        EXPECT_EQ(job->GetCell(1, i), kCsvStatusDone) << i;
    }
    EXPECT_FALSE(QFile::exists(S + QLatin1Char('/') + names[3] + QStringLiteral(".tif")));
    EXPECT_EQ(job->GetCell(1, 3), kCsvStatusNotDone);
    if (noLpd.isEmpty()) {
        const std::vector<QByteArray> printed = lpd.WaitForJobs(1);
        ASSERT_EQ(printed.size(), 1u);
        const QString arrived = work + QStringLiteral("/arrived.tif");
        ASSERT_TRUE(testenv::WriteFileBytes(arrived, printed[0]));
        EXPECT_EQ(TiffinfoPages(arrived), 1);
    }

    // ---- 5: row 4 from the job list; the job is complete and stored as ".dat".
    QTest::mouseClick(JobView()->m_start, Qt::LeftButton);
    ASSERT_EQ(doc->m_pActiveView.data(), Checkin());
    ASSERT_EQ(Checkin()->List()->RowCount(), 1);
    Click(Checkin(), 1);
    ASSERT_TRUE(FeedAndWaitForPreview());
    Answer(1193);
    ASSERT_TRUE(WaitSessionEnd());
    QCoreApplication::processEvents();
    Click(Checkin(), 1001);
    ASSERT_EQ(doc->m_pActiveView.data(), Checkout());
    Click(Checkout(), 5);
    ASSERT_EQ(doc->m_pActiveView.data(), JobView());
    EXPECT_EQ(TiffinfoPages(S + QLatin1Char('/') + names[3] + QStringLiteral(".tif")), 1);
    EXPECT_TRUE(job->IsAllDone());
    // Leaving CSV job mode lets the job go.
    ASSERT_TRUE(app.m_pMainFrame->SendCommand(ID_CSV_LINK));
    EXPECT_EQ(doc->m_csvJobMode, 0);
    EXPECT_TRUE(QFile::exists(stem + QStringLiteral("dat")));
    EXPECT_FALSE(QFile::exists(stem + QStringLiteral("csv")));
    QByteArray doneFiles[3];
    const char* doneExt[3] = {"prm", "dat", "vl3"};
    for (int i = 0; i < 3; ++i)
        doneFiles[i] = testenv::ReadFileBytes(stem + QLatin1String(doneExt[i]));
    // The selection dialog lists it as done, will not choose it, and its preview writes nothing.
    CSelectJobDlg select;
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < select.m_list->topLevelItemCount(); ++i)
        if (select.m_list->topLevelItem(i)->text(0) == QStringLiteral("図面一覧"))
            item = select.m_list->topLevelItem(i);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->text(1), QStringLiteral("なし"));
    item->setSelected(true);
    select.OnSelectionChanged();
    EXPECT_EQ(select.m_rows->topLevelItemCount(), 4);
    EXPECT_FALSE(select.m_choose->isEnabled());
    select.OnChoose();
    EXPECT_NE(select.result(), QDialog::Accepted);
    EXPECT_TRUE(select.m_selectedPath.isEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testenv::ReadFileBytes(stem + QLatin1String(doneExt[i])), doneFiles[i]) << doneExt[i];

    // ---- 7 (second fault): while another document holds the job, the dialog does not delete it.
    ASSERT_TRUE(app.m_pMainFrame->SendCommand(ID_FILE_NEW));
    auto* other = qobject_cast<CScanPrefDoc*>(app.m_pMainFrame->ActiveDocument());
    ASSERT_TRUE(other && other != doc);
    ASSERT_TRUE(app.m_pMainFrame->SendCommand(ID_CSV_LINK));
    auto* otherList = qobject_cast<CScanjobFormView*>(other->m_pActiveView.data());
    ASSERT_NE(otherList, nullptr);
    ASSERT_TRUE(otherList->LoadJob(stem + QStringLiteral("dat")));
    testenv::ExpectBoxes({IDYES, IDOK});
    select.OnDelete();
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3542, 3024}));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QFile::exists(stem + QLatin1String(doneExt[i]))) << doneExt[i];
    testenv::ClearBoxes();

    // ---- 6: a new wizard from template "図面" runs to page 6 by itself with the same choices.
    bool advanced = false;
    QTimer second;
    second.setInterval(10);
    int ticks = 0;
    QObject::connect(&second, &QTimer::timeout, [&] {
        auto* w = qobject_cast<CCSVWizard*>(QApplication::activeModalWidget());
        if (!w)
            return;
        if (w->currentId() == CCSVWizard::Page1 && ticks == 0) {
            ++ticks;
            const int index = int(w->m_templateNames.indexOf(QStringLiteral("図面")));
            if (index < 0) {
                w->done(QDialog::Rejected);
                return;
            }
            w->m_page1->m_template->setChecked(true);
            w->m_page1->m_templates->setCurrentIndex(index);
            w->m_page1->m_auto->setChecked(true);
            w->m_page1->m_path->setText(instruction);
            w->next();
            return;
        }
        if (w->currentId() == CCSVWizard::Page6 || ++ticks > 500) {
            second.stop();
            advanced = w->currentId() == CCSVWizard::Page6 && w->m_skipFirstLine == 1 &&
                       w->m_saveNameColumnUsed[0] == 1 && w->m_saveNameColumnUsed[1] == 1 &&
                       w->m_progressColumnUsed[2] == 1 && w->m_resultColumnUsed[1] == 1 &&
                       w->m_makeResultFile == 1;
            w->done(QDialog::Rejected);
        }
    });
    second.start();
    ASSERT_TRUE(app.m_pMainFrame->SendCommand(ID_CSV_WIZARD));
    EXPECT_TRUE(advanced);
}

// Run in a process of its own by the test above: the job that process holds cannot be opened.
TEST(E2ECsvJobsHelper, SecondJobObjectIsRefused) {
    const QString path = qEnvironmentVariable(kJobVar);
    if (path.isEmpty())
        GTEST_SKIP() << "run by E2ECsvJobs only";
    CScanjob job(path);
    EXPECT_EQ(job.m_filesHeld, 0);
    EXPECT_EQ(job.LastOpenResult(), CScanjob::InUse);
}

} // namespace
