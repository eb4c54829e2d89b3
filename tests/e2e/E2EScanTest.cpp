// A scan from the window to files, the LPR printer, the hot folder and the print-sheet folder: the
// program's own objects (application with its output worker, main frame, a settings document with
// its view and preview dialog, the engine on its thread, the simulated scanner behind the driver
// library, rlpr and a test LPD) driven with QTest as a person would.
#include "E2EFixture.h"
#include "PagePixels.h"

#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "output/CPrintChoiceDlg.h"
#include "platform/DocTemplate.h"
#include "platform/FileLock.h"
#include "platform/TextCodec.h"
#include "scanengine/CScanThread.h"
#include "scanparam/PageSetup1.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ScanPrefView.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"
#include "viewer/CImageFileView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

using namespace e2e;

namespace {

// The sheets of the feeder: an A4 text page, an A3 drawing, another A4 text page.
const QByteArray kThreeSheets = R"({
  "sheets": [
    { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 },
    { "name": "A3 drawing", "widthMm": 297, "lengthMm": 420, "ruleAngle": 30, "textLines": 4 },
    { "name": "A4 text 2", "widthMm": 210, "lengthMm": 297, "textLines": 12 }
  ]
})";

praxssim::SheetDescription SheetA4(int lines) {
    praxssim::SheetDescription s;
    s.widthMm = 210;
    s.lengthMm = 297;
    s.generate.textLines = lines;
    return s;
}

praxssim::SheetDescription SheetA3() {
    praxssim::SheetDescription s;
    s.widthMm = 297;
    s.lengthMm = 420;
    s.generate.rule = true;
    s.generate.ruleAngleDeg = 30;
    s.generate.textLines = 4;
    return s;
}

// What the append listener saw of one queued job, with the bytes its private copy held then.
struct SeenJob {
    ftpQueryList job;
    QByteArray copy;
};

class E2EScan : public E2EApp {
protected:
    void SetUp() override {
        E2EApp::SetUp();
        lpdReason = lpd.Start();
        if (lpdReason.isEmpty() && !HaveTool(QStringLiteral("rlpr")))
            lpdReason = QStringLiteral("rlpr is not installed");
        WriteLprPort(lpdReason.isEmpty() ? lpd.Port() : CTestLpd::FreePort());
        WriteLprRow(0, QStringLiteral("127.0.0.1"), QStringLiteral("plotter"), QStringLiteral("rawq"));
        hotFolder = MakeHotFolder();
        WriteHotFolderRow(0, hotFolder);
        printSheetFolder = testenv::NewFolder(QStringLiteral("pjsheet"));
        WritePrintSheetRow(0, printSheetFolder);
        WriteUserSetting("ENABLEFTPPRINT", 1);
        WriteUserSetting("ENABLEPJSHEETPRINT", 1);
        WriteUserSetting("ENABLE_LOGFILE", 1);
        UseScenario(kThreeSheets);
        ASSERT_TRUE(Start());
        app.SetAppendObserverForTest([this](const ftpQueryList& job) {
            std::lock_guard lock(seenLock);
            seen.push_back({job, testenv::ReadFileBytes(job.FileToSend())});
        });
    }
    void TearDown() override {
        app.SetAppendObserverForTest({});
        E2EApp::TearDown();
    }

    // The settings document of the scan: black and white, 200 dpi, TIFF, single pages with
    // preview, three names, LPR by size (destination 1 the LPR row: A4 2 copies, A3 1; destination
    // 2 the hot folder: A3 1 copy) and print-sheet output.
    CScanParam ScanSettings() {
        CScanParam p;
        p.SetDefaults(false);
        FillNewNames(p);
        p.m_colorMode = 0;
        p.m_resolution = 200;
        p.m_scale = 100;
        p.m_outputType = 0;
        p.m_multipage = 0;
        p.m_preview = 1;
        p.m_nameCount = 3;
        p.m_fileNames = {QStringLiteral("plan-0001"), QStringLiteral("plan-0002"),
                         QStringLiteral("plan-0003")};
        p.m_multipageNames = {QStringLiteral("mplan"), QStringLiteral("mplan"), QStringLiteral("mplan")};
        p.m_currentIndex = 0;
        saveFolder = testenv::NewFolder(QStringLiteral("save"));
        std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
        CopyToFixed(p.m_saveFolder, saveFolder + u'/');
        p.m_saveToSubfolder = 0;
        p.m_lprPrint = 1;
        std::fill(std::begin(p.m_lprSettings), std::end(p.m_lprSettings), 0);
        p.m_lprSettings[0] = 1;  // by size
        p.m_lprSettings[8] = 2;  // destination 1, A4
        p.m_lprSettings[7] = 1;  // destination 1, A3
        p.m_lprSettings[10] = 0; // destination 1 = the LPR row
        p.m_lprSettings[14] = 1; // destination 2, A3
        p.m_lprSettings[17] = 1; // destination 2 = the hot-folder row (after the one LPR row)
        p.m_pjSheetPrint = 1;
        p.m_pjSheetFolder = 0;
        return p;
    }

    // Opens a settings document with these settings and clicks the start button.
    void OpenAndStart(const CScanParam& settings) {
        docPath =
            WriteVl3(settings, testenv::NewFolder(QStringLiteral("docs")), QStringLiteral("site.plan.vl3"));
        ASSERT_FALSE(docPath.isEmpty());
        ASSERT_TRUE(OpenDocument(docPath));
        QPushButton* start = Button(1042);
        ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
        QTest::mouseClick(start, Qt::LeftButton);
        ASSERT_TRUE(app.m_scanning.load());
    }
    // The settings without preview and with only the first `names` names: the serial maximum
    // ends the scan after that many pages.
    CScanParam SettingsWithNames(int names) {
        CScanParam p = ScanSettings();
        p.m_preview = 0;
        p.m_nameCount = names;
        p.m_fileNames = p.m_fileNames.mid(0, names);
        p.m_multipageNames = p.m_multipageNames.mid(0, names);
        return p;
    }
    // Starts the scan and waits until it has ended by itself with message 2119.
    void ScanUntilTheSerialMaximum(const CScanParam& settings) {
        testenv::ExpectBoxes({IDOK});
        OpenAndStart(settings);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitScanThreadEnd());
        ASSERT_TRUE(WaitFor([&] { return !app.m_scanning.load() && Button(1042)->isEnabled(); }));
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119});
    }
    // Waits until the worker has sent the one queued job and left `result`; then the status
    // panes show nothing left and the result's text, which a failure follows with its job and
    // destination.
    void ExpectOutputResult(int result, const QString& text) {
        ASSERT_TRUE(WaitFor([&] { return Seen().size() == 1; }));
        ASSERT_TRUE(WaitOutputDone());
        ASSERT_TRUE(WaitFor([&] { return app.m_outputResult.load() == result; }));
        mainFrame->OnStatusTimer();
        EXPECT_EQ(mainFrame->PaneText(4), QStringLiteral("LPR残り : 0"));
        const QString pane = mainFrame->PaneText(5);
        EXPECT_TRUE(pane.startsWith(text)) << pane.toStdString();
        if (result != 0) {
            EXPECT_TRUE(pane.contains(QStringLiteral("plan-0001.tif"))) << pane.toStdString();
        }
    }

    // Stops with the dialog's own stop button while a page waits for its answer (the view's
    // button is off while the dialog shows a page); waits until the session has ended.
    void StopFromPreview() {
        QTest::mouseClick(PreviewButton(300), Qt::LeftButton);
        ASSERT_TRUE(WaitScanThreadEnd());
        ASSERT_TRUE(WaitFor([&] { return !app.m_scanning.load() && Button(1042)->isEnabled(); }));
        EXPECT_EQ(Button(1042)->text(), QStringLiteral("読み取り開始"));
    }
    // Clicks the start/stop button to stop (it is off while the session is inside a driver
    // transfer); the click returns once the stop is over.
    void ClickStop() {
        QPushButton* button = Button(1042);
        ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); }));
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_FALSE(app.m_scanning.load());
        EXPECT_EQ(button->text(), QStringLiteral("読み取り開始"));
    }
    // Waits until every queued job was sent.
    bool WaitOutputDone() {
        return WaitFor([&] { return app.QueuedCopies() == 0 && app.m_outputBusy.load() == 0; });
    }
    // The print-sheet job lists in F.
    QStringList JobLists() const {
        return FilesIn(printSheetFolder)
            .filter(QRegularExpression(QStringLiteral("^velmora3-\\d{8}-\\d{6}-\\d{3}\\.lst$")));
    }

    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(view->Control(id)); }
    QAbstractButton* PreviewButton(int id) const {
        return qobject_cast<QAbstractButton*>(preview->Control(id));
    }
    QTreeWidget* Log() const { return qobject_cast<QTreeWidget*>(view->LogList()); }
    int LogRows() const { return Log() ? Log()->topLevelItemCount() : -1; }
    QStringList LogRow(int row) const {
        QStringList out;
        if (const QTreeWidgetItem* item = Log() ? Log()->topLevelItem(row) : nullptr)
            for (int c = 0; c < item->columnCount(); ++c)
                out << item->text(c);
        return out;
    }
    std::vector<SeenJob> Seen() {
        std::lock_guard lock(seenLock);
        return seen;
    }
    // Waits until the dialog shows the page of that name and waits for an answer.
    bool WaitForPage(const QString& name) {
        return WaitFor([&] {
            return preview->isVisible() && preview->windowTitle().endsWith(name) &&
                   preview->Answer().Code() == -1 && preview->m_pageLoaded;
        });
    }
    // Enabled inputs of the view's first setting page (the scan disables them).
    int EnabledPageControls() const {
        int n = 0;
        for (QWidget* w : view->m_pageSetup1->findChildren<QWidget*>())
            if ((qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractButton*>(w)) && w->isEnabled())
                ++n;
        return n;
    }
    QString JobLog() const {
        return DecodeText(testenv::ReadFileBytes(GetLogFolder() + QStringLiteral("joblog1.log")));
    }
    QString Saved(const QString& name) const { return saveFolder + u'/' + name; }

    CTestLpd lpd;
    QString lpdReason;
    QString docPath;
    QString hotFolder, printSheetFolder, saveFolder;
    std::mutex seenLock;
    std::vector<SeenJob> seen;
};

} // namespace

TEST_F(E2EScan, ThreeSheetsGoToTheirFilesPrinterHotFolderAndPrintSheetFolder) {
    const QString docFolder = testenv::NewFolder(QStringLiteral("docs"));
    docPath = WriteVl3(ScanSettings(), docFolder, QStringLiteral("site.plan.vl3"));
    ASSERT_FALSE(docPath.isEmpty());

    // ---- File-Open: the settings and the names; the preview dialog made hidden.
    ASSERT_TRUE(OpenDocument(docPath));
    EXPECT_EQ(view->NameListText(0, 1), QStringLiteral("plan-0001"));
    EXPECT_EQ(view->NameListText(2, 1), QStringLiteral("plan-0003"));
    EXPECT_EQ(qobject_cast<QLineEdit*>(view->Control(1048))->text(), saveFolder + u'/');
    EXPECT_EQ(view->Params()->m_resolution, 200);
    EXPECT_FALSE(preview->isVisible());

    // ---- Start.
    const int pageControlsBefore = EnabledPageControls();
    QPushButton* start = Button(1042);
    ASSERT_NE(start, nullptr);
    ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(app.m_scanning.load());
    EXPECT_EQ(start->text(), QStringLiteral("読み取り中止"));
    for (int id : {1037, 1126, 1025, 1038, 1035, 1036, 1040, 1022, 1039, 1027})
        EXPECT_FALSE(view->Control(id)->isEnabled()) << id;
    EXPECT_TRUE(JobLog().contains(QStringLiteral("Start Scan: ") + doc->GetTitle()));
    const QString marker = printSheetFolder + QStringLiteral("/dummy/dummy");
    EXPECT_EQ(QFileInfo(marker).size(), 1048576);
    {
        const int fd = ::open(QFile::encodeName(marker).constData(), O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0); // the scan holds it
        ::close(fd);
    }
    EXPECT_FALSE(doc->CanCloseFrame(frame));
    EXPECT_FALSE(mainFrame->close());
    ASSERT_TRUE(WaitFor([&] { return EnabledPageControls() < pageControlsBefore; }));
    const int pageControlsWhileScanning = EnabledPageControls();

    // ---- Sheet 1: shown for its answer while sheet 2 is read ahead.
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0001")));
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("プレビュー ： plan-0001"));
    const auto sheetsRead = [] {
        int ended = 0;
        for (const auto& e : TraceOf("zscRead"))
            ended += e.result == 1;
        return ended;
    };
    ASSERT_TRUE(WaitFor([&] { return sheetsRead() >= 2; })) << "sheet 2 was not read ahead";
    EXPECT_EQ(preview->Answer().Code(), -1);
    const int zoomBefore = preview->ImageView()->m_zoomPercent;
    QTest::mouseClick(PreviewButton(32203), Qt::LeftButton); // zoom in
    EXPECT_GT(preview->ImageView()->m_zoomPercent, zoomBefore);
    const QString grabs = testenv::BuildDir() + QStringLiteral("/e2e-grabs");
    QDir().mkpath(grabs);
    EXPECT_TRUE(preview->grab().save(grabs + QStringLiteral("/E2EScan-sheet1.png")));

    // ---- Save sheet 1.
    QTest::mouseClick(PreviewButton(1193), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return LogRows() >= 1; }));
    const QString page1 = Saved(QStringLiteral("plan-0001.tif"));
    {
        QString info;
        ASSERT_EQ(RunTool(QStringLiteral("tiffinfo"), {page1}, &info), 0) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Bits/Sample: 1"))) << info.toStdString();
        EXPECT_TRUE(info.contains(QStringLiteral("Resolution: 200, 200 pixels/inch"))) << info.toStdString();
        fixtures::ReadPage f;
        ASSERT_TRUE(fixtures::ReadTiffPage(page1, 0, f));
        EXPECT_NEAR(f.width, 1654, 2);
        EXPECT_NEAR(f.height, 2339, 2);
        praxssim::Raster raster;
        std::string error;
        ASSERT_TRUE(pagetest::LoadPageRgb(page1, &raster, &error)) << error;
        EXPECT_EQ(pagetest::CompareWithSheet(raster, SheetA4(30), 0, 0), "");
    }
    const QStringList row1 = LogRow(0);
    ASSERT_GE(row1.size(), 5);
    EXPECT_EQ(row1[0], QStringLiteral("0001"));
    EXPECT_EQ(row1[1], QStringLiteral("plan-0001.tif"));
    EXPECT_EQ(row1[2], QStringLiteral("JIS-A4縦"));
    EXPECT_EQ(row1[3], QStringLiteral("スキャン完了"));
    EXPECT_EQ(row1[4], QStringLiteral("0210 x 0297 白黒")); // the page's size in mm and its mode
    EXPECT_TRUE(JobLog().contains(row1.mid(0, 4).join(u'\t')));
    EXPECT_EQ(DecodeText(testenv::ReadFileBytes(Saved(QStringLiteral("site.log")))),
              row1.mid(0, 4).join(u' ') + QStringLiteral("\r\n"));

    // The page went to the LPR row (two copies) and, as a PackBits copy, to the print-sheet folder.
    ASSERT_TRUE(WaitFor([&] { return Seen().size() >= 1; }));
    {
        const std::vector<SeenJob> jobs = Seen();
        ASSERT_EQ(jobs.size(), 1u);
        const ftpQueryList& j = jobs[0].job;
        EXPECT_EQ(FromFixed(j.lprServer.serverName), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(FromFixed(j.lprServer.queueName), QStringLiteral("rawq"));
        EXPECT_EQ(j.copies, 2);
        EXPECT_EQ(j.page, 1);
        EXPECT_EQ(j.allPages, 0);
        EXPECT_EQ(j.NamePath(), page1);
        EXPECT_EQ(j.OwnerName(), QString());
        EXPECT_TRUE(QFileInfo(j.FileToSend()).fileName().startsWith(QStringLiteral("ftptemp")));
        EXPECT_EQ(jobs[0].copy, testenv::ReadFileBytes(page1));
    }
    QStringList inF;
    ASSERT_TRUE(WaitFor([&] {
        inF = FilesIn(printSheetFolder);
        return !inF.isEmpty();
    }));
    ASSERT_EQ(inF.size(), 1) << inF.join(u',').toStdString();
    EXPECT_TRUE(inF[0].startsWith(QStringLiteral("tmp")) && inF[0].endsWith(QStringLiteral(".tif")));
    {
        fixtures::ReadPage f;
        ASSERT_TRUE(fixtures::ReadTiffPage(printSheetFolder + u'/' + inF[0], 0, f));
        EXPECT_EQ(f.compression, 32773);
        EXPECT_EQ(CompareBilevelPages(printSheetFolder + u'/' + inF[0], page1), "");
    }

    // ---- Sheet 2: turned right, then saved.
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0002")));
    auto catcher = std::make_unique<CLastJobCatcher>(app, QStringLiteral("plan-0002.tif"));
    QTest::mouseClick(PreviewButton(32301), Qt::LeftButton);
    QTest::mouseClick(PreviewButton(1193), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return LogRows() >= 2 && Seen().size() >= 3; }));
    const QString page2 = Saved(QStringLiteral("plan-0002.tif"));
    {
        fixtures::ReadPage f;
        ASSERT_TRUE(fixtures::ReadTiffPage(page2, 0, f));
        EXPECT_NEAR(f.width, 3307, 2); // A3 lying: its length across
        EXPECT_NEAR(f.height, 2339, 2);
        praxssim::Raster raster;
        std::string error;
        ASSERT_TRUE(pagetest::LoadPageRgb(page2, &raster, &error)) << error;
        // Three more quarter turns bring it back upright.
        raster = TurnRight(TurnRight(TurnRight(raster)));
        EXPECT_EQ(pagetest::CompareWithSheet(raster, SheetA3(), 0, 0), "");
    }
    EXPECT_EQ(LogRow(1).value(2), QStringLiteral("JIS-A3縦"));
    {
        const std::vector<SeenJob> jobs = Seen();
        ASSERT_EQ(jobs.size(), 3u);
        EXPECT_EQ(FromFixed(jobs[1].job.lprServer.serverName), QStringLiteral("127.0.0.1"));
        EXPECT_EQ(jobs[1].job.copies, 1);
        EXPECT_EQ(FromFixed(jobs[2].job.lprServer.serverName), QString());
        EXPECT_EQ(FromFixed(jobs[2].job.hotFolder.serverPath), hotFolder);
        EXPECT_EQ(jobs[2].job.copies, 1);
        EXPECT_NE(jobs[1].job.FileToSend(), jobs[2].job.FileToSend());
        for (int i : {1, 2}) {
            EXPECT_EQ(jobs[i].job.NamePath(), page2);
            EXPECT_EQ(jobs[i].copy, testenv::ReadFileBytes(page2)) << i;
        }
    }

    // ---- Sheet 3: not saved.
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0003")));
    QTest::mouseClick(PreviewButton(4), Qt::LeftButton);
    ASSERT_TRUE(WaitFor(
        [&] { return qobject_cast<QLineEdit*>(view->Control(1035))->text() == QStringLiteral("3"); }));
    ASSERT_TRUE(WaitFor([&] { return !preview->isVisible(); }));
    EXPECT_FALSE(QFileInfo::exists(Saved(QStringLiteral("plan-0003.tif"))));
    EXPECT_EQ(LogRows(), 2);
    EXPECT_EQ(Seen().size(), 3u);

    // ---- Stop: the session waits for paper; the click ends it (the button is off while the
    // session is inside a driver transfer).
    ASSERT_TRUE(WaitFor([&] { return start->isEnabled(); }));
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(app.m_scanning.load());
    EXPECT_EQ(start->text(), QStringLiteral("読み取り開始"));
    EXPECT_TRUE(start->isEnabled());
    EXPECT_FALSE(QFileInfo::exists(printSheetFolder + QStringLiteral("/dummy")));
    inF = FilesIn(printSheetFolder);
    QStringList lists =
        inF.filter(QRegularExpression(QStringLiteral("^velmora3-\\d{8}-\\d{6}-\\d{3}\\.lst$")));
    ASSERT_EQ(lists.size(), 1) << inF.join(u',').toStdString();
    QStringList copies = inF.filter(QRegularExpression(QStringLiteral("^tmp.*\\.tif$")));
    ASSERT_EQ(copies.size(), 2);
    {
        // The copies in the order they were made: the list names them so.
        const QByteArray list = testenv::ReadFileBytes(printSheetFolder + u'/' + lists[0]);
        const QStringList lines = QString::fromUtf8(list).split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 7) << list.toStdString();
        EXPECT_EQ(lines[0], QStringLiteral("[JobDefine]"));
        EXPECT_EQ(lines[1], QStringLiteral("job=") + lists[0]);
        EXPECT_EQ(lines[2], QStringLiteral("User=") + LoginName());
        EXPECT_EQ(lines[3], QStringLiteral("[Files]"));
        EXPECT_TRUE(lines[4].startsWith(QStringLiteral("File1=tmp")) &&
                    lines[4].endsWith(QStringLiteral(".tif,AUTO")));
        EXPECT_TRUE(lines[5].startsWith(QStringLiteral("File2=tmp")) &&
                    lines[5].endsWith(QStringLiteral(".tif,AUTO")));
        EXPECT_EQ(lines[6], QString()); // the last line ends with CR LF too
        const QString first = lines[4].mid(6).chopped(5), second = lines[5].mid(6).chopped(5);
        EXPECT_EQ(CompareBilevelPages(printSheetFolder + u'/' + first, page1), "");
        EXPECT_EQ(CompareBilevelPages(printSheetFolder + u'/' + second, page2), "");
    }
    EXPECT_EQ(FilesIn(GetLogWorkPath()), QStringList());
    for (int id : {1037, 1126, 1025, 1038, 1035, 1036, 1040, 1022, 1039, 1027})
        EXPECT_TRUE(view->Control(id)->isEnabled()) << id;
    // What the document's and the main window's close tests refuse on is gone.
    EXPECT_FALSE(view->RunsScan());
    EXPECT_FALSE(view->IsStopping());
    EXPECT_EQ(app.m_scanStopping, 0);
    EXPECT_GT(EnabledPageControls(), pageControlsWhileScanning);
    EXPECT_EQ(CScanPrefView::CurrentScanThread(), nullptr);
    EXPECT_EQ(praxssim::LiveRecords(), 0);
    {
        const wchar_t* names[] = {L"QV K318p for Trevis S900"};
        int h = 0;
        ASSERT_EQ(zscOpenMulti(names, 1, 0, 1, nullptr, &h), 0);
        EXPECT_EQ(zscLockEx(h, 0, 1), 0); // nobody holds the scanner
        zscUnLock(h, 0);
        zscClose(&h);
    }

    // ---- The output worker's jobs. Once the last one is sent the status panes show nothing
    // left and its name (until the worker's next idle round blanks the name).
    ASSERT_TRUE(WaitFor([&] { return catcher->Caught(); })) << app.OutputJobName().toStdString();
    mainFrame->OnStatusTimer();
    EXPECT_EQ(mainFrame->PaneText(4), QStringLiteral("LPR残り : 0"));
    EXPECT_EQ(mainFrame->PaneText(5), QStringLiteral("plan-0002.tif"));
    catcher.reset();
    if (lpdReason.isEmpty()) {
        const std::vector<QByteArray> jobs = lpd.WaitForJobs(3);
        ASSERT_EQ(jobs.size(), 3u);
        const QString pages[3] = {page1, page1, page2};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            const QString got = testenv::NewFolder(QStringLiteral("lpdjob")) + QStringLiteral("/job.tif");
            ASSERT_TRUE(testenv::WriteFileBytes(got, jobs[size_t(i)]));
            fixtures::ReadPage f;
            ASSERT_TRUE(fixtures::ReadTiffPage(got, 0, f));
            EXPECT_EQ(f.compression, 32773);
            EXPECT_EQ(CompareBilevelPages(got, pages[i]), "");
        }
    } else {
        std::cout << "[ SKIPPED LPD STEPS ] " << lpdReason.toStdString() << std::endl;
    }
    QStringList inHot;
    // The ticket follows its page file, written under a temporary name first.
    ASSERT_TRUE(WaitFor([&] {
        inHot = FilesIn(hotFolder);
        return inHot.filter(QRegularExpression(QStringLiteral("\\.xml$"))).size() == 1;
    })) << inHot.join(u',').toStdString();
    const QStringList hotTiffs =
        inHot.filter(QRegularExpression(QStringLiteral("^plan-0002-\\d{17}\\.tif$")));
    ASSERT_EQ(hotTiffs.size(), 1) << inHot.join(u',').toStdString();
    const QString ticket = hotFolder + u'/' + hotTiffs[0].chopped(4) + QStringLiteral(".xml");
    ASSERT_TRUE(QFileInfo::exists(ticket)) << inHot.join(u',').toStdString();
    EXPECT_EQ(inHot.size(), 2) << inHot.join(u',').toStdString();
    {
        fixtures::ReadPage f;
        ASSERT_TRUE(fixtures::ReadTiffPage(hotFolder + u'/' + hotTiffs[0], 0, f));
        EXPECT_EQ(f.compression, 32773);
        EXPECT_EQ(CompareBilevelPages(hotFolder + u'/' + hotTiffs[0], page2), "");
        { // xmllint (scripts/bootstrap installs it)
            QString out;
            EXPECT_EQ(RunTool(QStringLiteral("xmllint"), {QStringLiteral("--noout"), ticket}, &out), 0)
                << out.toStdString();
        }
        const QByteArray golden = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                                  "<qzjobinfo>\n<mainfile>" +
                                  hotTiffs[0].toUtf8() +
                                  "</mainfile>\n"
                                  "<owner></owner>\n<copies>1</copies>\n"
                                  "<colormode>RGB</colormode>\n<renderintent>Saturation</renderintent>\n"
                                  "<mediatype>Bond</mediatype>\n<mediasource>Auto</mediasource>\n"
                                  "<economymode>Off</economymode>\n"
                                  "<finishstackmode>UsePrinterSetting</finishstackmode>\n"
                                  "<rotation>Auto</rotation>\n<ignorepapermargins>On</ignorepapermargins>\n"
                                  "<justification>Center</justification>\n<ifoffline>Wait</ifoffline>\n"
                                  "<ifmismatch>Block</ifmismatch>\n</qzjobinfo>";
        EXPECT_EQ(testenv::ReadFileBytes(ticket), golden);
    }
    ASSERT_TRUE(WaitFor([&] { return app.QueuedCopies() == 0 && app.m_outputBusy.load() == 0; }));
    // No private copy, PackBits rewrite or extracted page of a job is left.
    for (const QString& left : FilesIn(GetTempWorkPath())) {
        EXPECT_FALSE(left.startsWith(QStringLiteral("ftptemp"))) << left.toStdString();
        EXPECT_FALSE(left.endsWith(QStringLiteral("-pb.tif"))) << left.toStdString();
    }
    EXPECT_EQ(QDir(GetUserTempFolder()).entryList({QStringLiteral("plan-*")}, QDir::Files), QStringList());

    // ---- Save the document with its result log, reopen it, open row 2's file.
    testenv::ExpectBoxes({IDYES});
    ASSERT_TRUE(doc->DoSave(docPath));
    {
        const QStringList lines = DecodeText(testenv::ReadFileBytes(docPath + QStringLiteral(".log")))
                                      .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2);
        for (const QString& line : lines)
            EXPECT_EQ(line.split(u',').size(), 7) << line.toStdString();
    }
    doc->OnCloseDocument();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(OpenDocument(docPath));
    ASSERT_EQ(view->m_logRows.size(), 2);
    EXPECT_EQ(view->m_logRows[0].result, 0);
    EXPECT_EQ(view->m_logRows[1].result, 0);
    const auto imageDocs = app.m_pImageDocTemplate->GetDocuments().size();
    const QRect row2 = Log()->visualItemRect(Log()->topLevelItem(1));
    QTest::mouseClick(Log()->viewport(), Qt::LeftButton, {}, row2.center());
    QTest::mouseDClick(Log()->viewport(), Qt::LeftButton, {}, row2.center());
    ASSERT_EQ(app.m_pImageDocTemplate->GetDocuments().size(), imageDocs + 1);
    EXPECT_EQ(QFileInfo(app.m_pImageDocTemplate->GetDocuments().last()->GetPathName()).fileName(),
              QStringLiteral("plan-0002.tif"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1019});
}

TEST_F(E2EScan, TwoNamesEndTheScanByThemselvesWith2119) {
    ScanUntilTheSerialMaximum(SettingsWithNames(2));
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Button(1042)->text(), QStringLiteral("読み取り開始"));
    EXPECT_EQ(LogRows(), 2);
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("plan-0001.tif"))));
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("plan-0002.tif"))));
    EXPECT_FALSE(QFileInfo::exists(Saved(QStringLiteral("plan-0003.tif"))));
    EXPECT_EQ(praxssim::SheetsInFeeder(), 1); // the third sheet stays
    EXPECT_FALSE(QFileInfo::exists(printSheetFolder + QStringLiteral("/dummy")));
    EXPECT_EQ(JobLists().size(), 1);
}

TEST_F(E2EScan, ScanAgainWhileTheNextSheetWasReadAheadGives2041) {
    OpenAndStart(ScanSettings());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0001")));
    ASSERT_TRUE(WaitFor([] {
        int ended = 0;
        for (const auto& e : TraceOf("zscRead"))
            ended += e.result == 1;
        return ended >= 2;
    }));
    testenv::ExpectBoxes({IDOK});
    QTest::mouseClick(PreviewButton(2), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return testenv::BoxIds() == std::vector<int>{2041}; }));
    EXPECT_EQ(praxssim::CallCount("zscReScan"), 0);
    // The page still waits for its answer and is saved as it is.
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0001")));
    QTest::mouseClick(PreviewButton(1193), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return LogRows() == 1; }));
    EXPECT_EQ(LogRow(0).value(1), QStringLiteral("plan-0001.tif"));
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0002")));
    StopFromPreview();
}

TEST_F(E2EScan, ScanAgainWithoutReadAheadScansTheSheetAgain) {
    UseScenario(
        R"({ "sheets": [ { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 } ] })");
    OpenAndStart(ScanSettings());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0001")));
    QTest::mouseClick(PreviewButton(2), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([] { return praxssim::CallCount("zscReScan") == 1; }));
    const auto rescan = TraceOf("zscReScan");
    ASSERT_EQ(rescan.size(), 1u);
    EXPECT_EQ(rescan[0].result, 0);
    // The sheet comes again under the same name; the first reading left no file or row.
    ASSERT_TRUE(WaitFor([] {
        int ended = 0;
        for (const auto& e : TraceOf("zscRead"))
            ended += e.result == 1;
        return ended >= 2;
    }));
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0001")));
    EXPECT_EQ(LogRows(), 0);
    EXPECT_FALSE(QFileInfo::exists(Saved(QStringLiteral("plan-0001.tif"))));
    QTest::mouseClick(PreviewButton(1193), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return LogRows() == 1; }));
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("plan-0001.tif"))));
    ClickStop();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{});
}

TEST_F(E2EScan, PdfOutputIsPrintedAsPackBitsTiff) {
    UseScenario(
        R"({ "sheets": [ { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 } ] })");
    CScanParam p = SettingsWithNames(1);
    p.m_outputType = 1;
    ScanUntilTheSerialMaximum(p);
    ASSERT_FALSE(HasFatalFailure());
    const QString pdf = Saved(QStringLiteral("plan-0001.pdf"));
    ASSERT_TRUE(QFileInfo::exists(pdf));
    { // qpdf (scripts/bootstrap installs it)
        QString out;
        EXPECT_EQ(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), pdf}, &out), 0)
            << out.toStdString();
    }
    { // pdfimages (scripts/bootstrap installs it)
        QString out;
        ASSERT_EQ(RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &out), 0)
            << out.toStdString();
        // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
        const QStringList lines = out.split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 3) << out.toStdString();
        const QStringList f = lines[2].simplified().split(u' ');
        ASSERT_GE(f.size(), 14) << out.toStdString();
        EXPECT_EQ(f[2], QStringLiteral("image"));
        EXPECT_EQ(f[7], QStringLiteral("1")) << out.toStdString();
        EXPECT_EQ(f[12], QStringLiteral("200"));
        EXPECT_EQ(f[13], QStringLiteral("200"));
    }
    if (!lpdReason.isEmpty()) {
        std::cout << "[ SKIPPED LPD STEPS ] " << lpdReason.toStdString() << std::endl;
        return;
    }
    const std::vector<QByteArray> jobs = lpd.WaitForJobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    for (const QByteArray& data : jobs) {
        const QString got = testenv::NewFolder(QStringLiteral("lpdjob")) + QStringLiteral("/job.tif");
        ASSERT_TRUE(testenv::WriteFileBytes(got, data));
        fixtures::ReadPage f;
        ASSERT_TRUE(fixtures::ReadTiffPage(got, 0, f));
        EXPECT_EQ(f.compression, 32773);
        EXPECT_EQ(f.bitsPerSample, 1);
        praxssim::Raster raster;
        std::string error;
        ASSERT_TRUE(pagetest::LoadPageRgb(got, &raster, &error)) << error;
        EXPECT_EQ(pagetest::CompareWithSheet(raster, SheetA4(30), 0, 0), "");
    }
}

TEST_F(E2EScan, AJamLosesOnlyThatSheet) {
    UseScenario(R"({
  "sheets": [
    { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 },
    { "name": "A3 drawing", "widthMm": 297, "lengthMm": 420, "ruleAngle": 30, "faults": { "jamAtBand": 1 } },
    { "name": "A4 text 2", "widthMm": 210, "lengthMm": 297, "textLines": 12 }
  ]
})");
    CScanParam p = ScanSettings();
    p.m_preview = 0;
    testenv::ExpectBoxes({IDOK});
    OpenAndStart(p);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return LogRows() == 2; }));
    ClickStop();
    // The driver's jam message only; no question about the print-sheet copies (239).
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1035});
    EXPECT_EQ(LogRow(0).value(1), QStringLiteral("plan-0001.tif"));
    EXPECT_EQ(LogRow(1).value(1), QStringLiteral("plan-0002.tif"));
    EXPECT_EQ(LogRow(1).value(2), QStringLiteral("JIS-A4縦")); // the third sheet under the second name
    EXPECT_FALSE(QFileInfo::exists(Saved(QStringLiteral("plan-0003.tif"))));
    const std::vector<SeenJob> jobs = Seen();
    ASSERT_EQ(jobs.size(), 2u); // no job of the A3 sheet
    EXPECT_EQ(jobs[0].job.NamePath(), Saved(QStringLiteral("plan-0001.tif")));
    EXPECT_EQ(jobs[1].job.NamePath(), Saved(QStringLiteral("plan-0002.tif")));
    EXPECT_EQ(JobLists().size(), 1);
    if (lpdReason.isEmpty()) {
        EXPECT_EQ(lpd.WaitForJobs(4).size(), 4u); // two copies of each A4 page
    }
}

TEST_F(E2EScan, ADeviceErrorBeforeTheThirdSheetEndsTheSessionAndKeepsWhatWasDone) {
    UseScenario(R"({
  "sheets": [
    { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 },
    { "name": "A3 drawing", "widthMm": 297, "lengthMm": 420, "ruleAngle": 30 },
    { "name": "A4 text 2", "widthMm": 210, "lengthMm": 297, "textLines": 12 }
  ],
  "results": [ { "function": "zscScan", "call": 3, "times": 100, "result": "0x4000000", "sense": "0x4440000" } ]
})");
    CScanParam p = ScanSettings();
    p.m_preview = 0;
    testenv::ExpectBoxes({IDOK, IDYES});
    OpenAndStart(p);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitScanThreadEnd());
    ASSERT_TRUE(WaitFor([&] { return !app.m_scanning.load() && Button(1042)->isEnabled(); }));
    const std::vector<int> boxes = testenv::BoxIds();
    // The driver's message for the sense (a scanner command error), then the question.
    EXPECT_EQ(boxes, (std::vector<int>{1038, 239}));
    EXPECT_EQ(LogRows(), 2);
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("plan-0001.tif"))));
    EXPECT_TRUE(QFileInfo::exists(Saved(QStringLiteral("plan-0002.tif"))));
    // Yes to 239: the print-sheet copies stay and their list is written.
    const QStringList lists = JobLists();
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(FilesIn(printSheetFolder).filter(QRegularExpression(QStringLiteral("^tmp.*\\.tif$"))).size(),
              2);
    EXPECT_TRUE(QString::fromUtf8(testenv::ReadFileBytes(printSheetFolder + u'/' + lists[0]))
                    .contains(QStringLiteral("File2=")));
    EXPECT_EQ(Seen().size(), 3u);
    ASSERT_TRUE(WaitOutputDone());
    ASSERT_TRUE(WaitFor([&] { return FilesIn(hotFolder).size() == 2; }));
    if (lpdReason.isEmpty()) {
        EXPECT_EQ(lpd.WaitForJobs(3).size(), 3u);
    }
}

TEST_F(E2EScan, AnUnknownQueueShowsTheTransferErrorWithItsJob) {
    if (!lpdReason.isEmpty())
        GTEST_SKIP() << lpdReason.toStdString();
    CopyToFixed(app.m_lprServers[0].queueName, QStringLiteral("noq"));
    UseScenario(
        R"({ "sheets": [ { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 } ] })");
    ScanUntilTheSerialMaximum(SettingsWithNames(1));
    ASSERT_FALSE(HasFatalFailure());
    ExpectOutputResult(3, QStringLiteral("LPR転送エラー"));
    EXPECT_EQ(lpd.Jobs().size(), 0u);
}

TEST_F(E2EScan, AHotFolderThatIsAPlainFileGivesResult6AndKeepsOnlyTheFailedCopy) {
    const QString plain = testenv::NewFolder(QStringLiteral("notfolder")) + QStringLiteral("/plain");
    ASSERT_TRUE(testenv::WriteFileBytes(plain, "x"));
    CopyToFixed(app.m_hotFolderServers[0].serverPath, plain);
    UseScenario(
        R"({ "sheets": [ { "name": "A3 drawing", "widthMm": 297, "lengthMm": 420, "ruleAngle": 30 } ] })");
    CScanParam p = SettingsWithNames(1);
    p.m_lprSettings[7] = 0; // the A3 page goes to the hot folder only
    ScanUntilTheSerialMaximum(p);
    ASSERT_FALSE(HasFatalFailure());
    ExpectOutputResult(6, QStringLiteral("HoltFolder転送エラー"));
    // The failed job's copy is kept so that it can be sent again; nothing else is left.
    EXPECT_EQ(FilesIn(GetTempWorkPath()).size(), 1);
    EXPECT_EQ(testenv::ReadFileBytes(plain), QByteArray("x"));
}

TEST_F(E2EScan, AStopWhileAPageWaitsCopiesTheDialogsStateBack) {
    OpenAndStart(ScanSettings());
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitForPage(QStringLiteral("plan-0001")));
    auto* rotation = qobject_cast<QComboBox*>(preview->Control(1034));
    auto* dontConfirm = qobject_cast<QCheckBox*>(preview->Control(1115));
    ASSERT_TRUE(rotation && dontConfirm);
    ASSERT_GT(rotation->count(), 2);
    rotation->setCurrentIndex(2);
    emit rotation->activated(2);
    QTest::mouseClick(dontConfirm, Qt::LeftButton);
    ASSERT_TRUE(dontConfirm->isChecked());
    StopFromPreview();
    EXPECT_FALSE(preview->isVisible());
    EXPECT_EQ(qobject_cast<QComboBox*>(view->Control(1034))->currentIndex(), 2);
    EXPECT_FALSE(qobject_cast<QCheckBox*>(view->Control(1045))->isChecked());
    EXPECT_EQ(LogRows(), 0);
    for (int id : {1037, 1126, 1025, 1038, 1035, 1036, 1040, 1022, 1039, 1027})
        EXPECT_TRUE(view->Control(id)->isEnabled()) << id;
}

TEST_F(E2EScan, AnExitAskedForDuringTheStopWaitRunsAfterIt) {
    UseScenario(
        R"({ "sheets": [ { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 } ] })");
    CScanParam p = ScanSettings();
    p.m_preview = 0;
    OpenAndStart(p);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] { return LogRows() == 1; }));
    // The page's print job is out before the exit, which would otherwise ask about it.
    ASSERT_TRUE(WaitOutputDone());
    // The close request arrives while the stop waits for the session; it is answered once the
    // stop is over, and the program then asks about the modified document as at any exit.
    QPushButton* button = Button(1042);
    ASSERT_TRUE(WaitFor([&] { return button->isEnabled(); }));
    bool visibleDuringWait = false;
    QTimer::singleShot(0, mainFrame, [&] {
        EXPECT_EQ(app.m_scanStopping, 1);
        EXPECT_FALSE(mainFrame->close());
        visibleDuringWait = mainFrame->isVisible();
    });
    testenv::ExpectBoxes({IDNO});
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(app.m_scanning.load());
    EXPECT_TRUE(visibleDuringWait);
    EXPECT_EQ(app.m_scanStopping, 0);
    ASSERT_TRUE(WaitFor([&] { return !mainFrame->isVisible(); }));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61699}); // save the modified settings? No
    EXPECT_TRUE(app.m_pScanDocTemplate->GetDocuments().isEmpty());
}

TEST_F(E2EScan, ALogRowPrintedToTheHotFolderArrivesThereWithItsTicket) {
    UseScenario(
        R"({ "sheets": [ { "name": "A4 text", "widthMm": 210, "lengthMm": 297, "textLines": 30 } ] })");
    CScanParam p = SettingsWithNames(1);
    p.m_lprPrint = 0; // the scan itself queues nothing
    p.m_pjSheetPrint = 0;
    ScanUntilTheSerialMaximum(p);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(LogRows(), 1);
    ASSERT_TRUE(Seen().empty());
    const QString page = Saved(QStringLiteral("plan-0001.tif"));
    const QByteArray pageBytes = testenv::ReadFileBytes(page);
    ASSERT_FALSE(pageBytes.isEmpty());

    // The log's LPR print (32813) on the row, the hot folder chosen in its dialog.
    Log()->clearSelection();
    Log()->topLevelItem(0)->setSelected(true);
    int offered = 0;
    QTimer::singleShot(0, mainFrame, [&] {
        auto* dlg = qobject_cast<CPrintChoiceDlg*>(QApplication::activeModalWidget());
        if (!dlg) {
            ADD_FAILURE() << "no print dialog";
            return;
        }
        offered = dlg->destinationList()->count();
        dlg->destinationList()->setCurrentIndex(offered - 1); // LPR settings first, then hot folders
        dlg->copiesEdit()->setValue(1);
        QTest::mouseClick(dlg->printButton(), Qt::LeftButton);
    });
    EXPECT_TRUE(view->OnCommand(32813, 0));
    EXPECT_EQ(offered, 2);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2119}); // none after the scan's own
    ASSERT_TRUE(WaitFor([&] { return Seen().size() == 1; }));
    EXPECT_EQ(FromFixed(Seen()[0].job.hotFolder.serverPath), hotFolder);
    ASSERT_TRUE(WaitOutputDone());

    // The worker leaves the page under the job's name and then its ticket.
    QStringList inHot;
    ASSERT_TRUE(WaitFor([&] {
        inHot = FilesIn(hotFolder);
        return inHot.filter(QRegularExpression(QStringLiteral("\\.xml$"))).size() == 1;
    })) << inHot.join(u',').toStdString();
    const QStringList tiffs = inHot.filter(QRegularExpression(QStringLiteral("^plan-0001-\\d{17}\\.tif$")));
    ASSERT_EQ(tiffs.size(), 1) << inHot.join(u',').toStdString();
    EXPECT_TRUE(QFileInfo::exists(hotFolder + u'/' + tiffs[0].chopped(4) + QStringLiteral(".xml")));
    // The page as the printing server takes it (PackBits), with the row's pixels.
    fixtures::ReadPage sent;
    ASSERT_TRUE(fixtures::ReadTiffPage(hotFolder + u'/' + tiffs[0], 0, sent));
    EXPECT_EQ(sent.compression, 32773);
    EXPECT_EQ(CompareBilevelPages(hotFolder + u'/' + tiffs[0], page), "");
    // The row's own file stays as it was.
    EXPECT_EQ(testenv::ReadFileBytes(page), pageBytes);
}
