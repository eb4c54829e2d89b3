// The start-up sequence run headless: installation check, early ends, the start-up lock, work
// folder clean-up, window placement, the output worker and what the shutdown writes.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/NamedLock.h"
#include "platform/ScreenFit.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMdiArea>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <QToolBar>
#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {
// Section of the settings store that holds the placement, owner name and frame width used below.
const QString kS = QStringLiteral("Settings");

// The suffix decides what is written: page.tif becomes a readable TIFF, while btemp-old.tmp or
// page.bmp gets the single byte x. The parent folder is made first, since a work folder may not
// exist yet.
void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Image files are real images, so that the image documents open them.
    if (appcoretest::WriteImageFileIfImage(path))
        return;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

class AppCoreStartup : public ::testing::Test {
protected:
    // Removing the settings file means no placement or option saved by an earlier test reaches the
    // next one. Tests that need stored values write them after this point.
    void SetUp() override {
        QFile::remove(CSettingsStore().FileName());
        headless.headless = true;
        headless.startupLockWaitMs = 5000;
    }
    AppStartOptions headless;
};

// Each round leaves out one of three installation files and expects the same error box, which
// shows that each of them is checked by itself.
TEST_F(AppCoreStartup, MissingInstallationFileEndsWith105AndCleansNothing) {
    for (const QString& missing : {QStringLiteral("tolvex"), QStringLiteral("tvx/libtolvexbasic.so"),
                                   QStringLiteral("libkvdapi.so")}) {
        SCOPED_TRACE(missing.toStdString());
        appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0, {missing}));
        // This file lies where a normal start would delete it. Its survival shows that a failed
        // check ends the start before the clean-up.
        const QString leftover = GetTempWorkPath() + QStringLiteral("btemp-old.tmp");
        Touch(leftover);
        // The boxes of the previous round have to go, because the check below wants exactly one
        // entry, 105, in each round.
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        CVelmora4App app;
        EXPECT_EQ(app.InitInstance(headless), AppStartEnd::Failed);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{105});
        // The mask cuts the icon bits out of the flags, so the button bits do not affect the
        // comparison.
        EXPECT_EQ(testenv::Boxes().back().request.flags & MB_ICONMASK, unsigned(MB_ICONERROR));
        EXPECT_TRUE(app.m_pMainWnd.isNull());
        EXPECT_TRUE(QFile::exists(leftover));
        EXPECT_FALSE(app.OutputWorkerRunning());
    }
}

// The installation is complete here, but its tool exits with 1. This separates a tool that is
// present and fails (106) from a file that is absent (105).
TEST_F(AppCoreStartup, FailingTestRunEndsWith106) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(1));
    testenv::ExpectBoxes({IDOK});
    CVelmora4App app;
    EXPECT_EQ(app.InitInstance(headless), AppStartEnd::Failed);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{106});
}

TEST_F(AppCoreStartup, NormalStartRunsTheToolTestCleansAndStartsTheWorker) {
    const QString install = appcoretest::MakeFakeInstall(0);
    appcoretest::SetInstallPath(install);
    // Three of these files must be removed and one kept. The last two both lie in the log folder,
    // so the pair shows that the clean-up there picks out low-resolution images and spares job
    // logs.
    const QString oldWork = GetTempWorkPath() + QStringLiteral("btemp-old.tmp");
    const QString oldLogWork = GetLogWorkPath() + QStringLiteral("page.tif");
    const QString lowres = GetLogFolder() + QStringLiteral("a.tif-lowres.tif");
    const QString keptLog = GetLogFolder() + QStringLiteral("joblog1.log");
    for (const QString& f : {oldWork, oldLogWork, lowres, keptLog})
        Touch(f);

    CVelmora4App app;
    // ASSERT is needed, because everything that follows uses objects that exist only after a
    // complete start.
    ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
    EXPECT_TRUE(testenv::Boxes().empty());

    // The tool ran with a blank 100 x 100 bilevel page and the word TEST; the page is gone.
    QFile args(install + QStringLiteral("/args.txt"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    // The fake tool writes one argument per line, so the split gives back its argument list: the
    // page path first, then the test word.
    const QStringList argv = QString::fromUtf8(args.readAll()).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(argv.size(), 2);
    EXPECT_TRUE(argv[0].endsWith(QStringLiteral(".tif")));
    EXPECT_EQ(argv[1], QStringLiteral("TEST"));
    // The start deletes its test page after the tool has run. The size checks therefore read
    // seen.tif, the copy the fake tool made while the page still existed.
    EXPECT_FALSE(QFile::exists(argv[0]));
    TIFF* tif = TIFFOpen((install + QStringLiteral("/seen.tif")).toLocal8Bit().constData(), "r");
    ASSERT_NE(tif, nullptr);
    // TIFFGetField is variadic and writes through these pointers unchecked, so the types must
    // match the tags: 32 bits for width and length, 16 bits for bits per sample.
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFClose(tif);
    EXPECT_EQ(w, 100u);
    EXPECT_EQ(h, 100u);
    EXPECT_EQ(bits, 1);

    EXPECT_FALSE(QFile::exists(oldWork));
    EXPECT_FALSE(QFile::exists(oldLogWork));
    EXPECT_FALSE(QFile::exists(lowres));
    EXPECT_TRUE(QFile::exists(keptLog));

    ASSERT_FALSE(app.m_pMainFrame.isNull());
    EXPECT_EQ(app.m_pMainFrame->MdiArea()->subWindowList().size(), 1); // a new settings document
    EXPECT_EQ(app.m_pScanDocTemplate->GetId(), 130);
    EXPECT_EQ(app.m_pImageDocTemplate->GetId(), 382);
    EXPECT_EQ(app.m_quitting, 0);
    // The fixed scanner capabilities replace the record's constructor values.
    EXPECT_EQ(app.m_scannerInfo.m_maxResX, 600);
    EXPECT_EQ(app.m_scannerInfo.m_minResY, 100);
    EXPECT_EQ(app.m_scannerInfo.m_maxLengthPx, 354330);
    // True means that this start got the instance lock, which is also the condition for clearing
    // the work folders. The next test shows the opposite case.
    EXPECT_TRUE(app.m_runningInstance);
    EXPECT_EQ(app.m_contextMenus.size(), 2);
    EXPECT_TRUE(app.OutputWorkerRunning());
    // The run flag is 1 while the worker is meant to run. After ExitInstance the ended flag must
    // be 1, which the worker reaches by leaving its loop.
    EXPECT_EQ(app.m_outputThreadRun.load(), 1);

    // The worker stops on its flag and ends by itself, never killed.
    QElapsedTimer t;
    t.start();
    app.ExitInstance();
    EXPECT_FALSE(app.OutputWorkerRunning());
    EXPECT_EQ(app.m_outputThreadEnded.load(), 1);
    EXPECT_LT(t.elapsed(), testenv::kWaitDeadlineMs);
}

// With the instance lock taken elsewhere the program still starts fully, but must not delete work
// files, since the other instance may be using them.
TEST_F(AppCoreStartup, SecondFullInstanceLeavesTheWorkFoldersAlone) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString inUse = GetTempWorkPath() + QStringLiteral("btemp-in-use.tmp");
    Touch(inUse);
    // Another instance holds the instance lock but does not answer on the socket.
    CNamedLock other(QStringLiteral("CVelmora3AppDDE"));
    // The lock has to be held before InitInstance runs, otherwise the app would take it and count
    // as the first instance.
    ASSERT_TRUE(other.TryLock());
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
    EXPECT_FALSE(app.m_runningInstance);
    EXPECT_TRUE(QFile::exists(inUse));
    app.ExitInstance();
}

// For each early end, ExitInstance must return the right code and leave the stored settings as
// they were. The values are put in the store first and compared after each run.
TEST_F(AppCoreStartup, EarlyEndsSkipTheCheckAndWriteNothingBack) {
    // No installation at all: an early end never gets to the check.
    appcoretest::SetInstallPath(testenv::NewFolder(QStringLiteral("empty")));
    CSettingsStore store;
    // A recognisable pattern of 44 equal bytes, so a placement written by the app would show up as
    // a difference.
    const QByteArray placement(44, '\x07');
    store.PutBinary(kS, QStringLiteral("WindowPosition"), placement);
    store.PutString(kS, QStringLiteral("ownername000"), QStringLiteral("keep"));
    store.PutInt(kS, QStringLiteral("TRIM_IMAGE_FRAME_WIDTH"), 33);
    // One outcome of the command line analysis: result is its return value and mode is what it
    // writes through its pointer. The last two fields are what InitInstance and ExitInstance must
    // then return.
    struct Case {
        int result;
        int mode;
        AppStartEnd end;
        int exitCode;
    };
    // The result is not always the exit code: 13 with mode 0 ends with 0, while 3 with mode 0 ends
    // with 3. With result 0 it is mode 3 that ends the start. Result 1 in modes 1 and 2 counts as
    // Failed and not as EndedNoWindow.
    const Case cases[] = {{13, 0, AppStartEnd::EndedNoWindow, 0},
                          {3, 0, AppStartEnd::EndedNoWindow, 3},
                          {0, 3, AppStartEnd::EndedNoWindow, 0},
                          // A print that could not start ends with its result.
                          {1, 1, AppStartEnd::Failed, 1},
                          {1, 2, AppStartEnd::Failed, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.result) + "/" + std::to_string(c.mode));
        AppStartOptions options = headless;
        // The stub stands in for the real analysis, so every pair of result and mode can be
        // produced without building a matching command line.
        options.analyseCommandLine = [c](CVelmora4App&, int* mode) {
            *mode = c.mode;
            return c.result;
        };
        CVelmora4App app;
        EXPECT_EQ(app.InitInstance(options), c.end);
        EXPECT_TRUE(testenv::Boxes().empty());
        // Both members are changed on purpose. If ExitInstance saved the settings after an early
        // end, the owner name would vanish and the stored 33 would become 1.
        app.m_ownerNames.clear();
        app.m_TRIM_IMAGE_FRAME_WIDTH = 1;
        EXPECT_EQ(app.ExitInstance(), c.exitCode);
        EXPECT_EQ(store.GetBinary(kS, QStringLiteral("WindowPosition")), placement);
        EXPECT_EQ(store.GetString(kS, QStringLiteral("ownername000")), QStringLiteral("keep"));
        EXPECT_EQ(store.GetInt(kS, QStringLiteral("TRIM_IMAGE_FRAME_WIDTH"), 0), 33);
    }
}

// The start-up lock has another name than the instance lock and is held for only part of the
// start. The test covers both sides: a wait that runs out, then a start that succeeds once the
// lock is free.
TEST_F(AppCoreStartup, WaitsWhileAnotherStartHoldsTheStartupLock) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    CNamedLock other(QStringLiteral("CVelmora3App"));
    ASSERT_TRUE(other.TryLock());
    AppStartOptions options = headless;
    // A short wait replaces the 5000 ms of the fixture, because this test has to sit through all
    // of it.
    options.startupLockWaitMs = 300;
    {
        CVelmora4App app;
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(app.InitInstance(options), AppStartEnd::Failed);
        // The limit lies 50 ms below the wait of 300 ms, which leaves room for timer inaccuracy
        // but still catches a start that gives up at once.
        EXPECT_GE(t.elapsed(), 250);
        EXPECT_FALSE(app.m_settingsLoaded); // stopped before anything was read
    }
    other.Unlock();
    CVelmora4App app;
    EXPECT_EQ(app.InitInstance(options), AppStartEnd::Running);
    // The start-up lock is free again once the handover step passed.
    CNamedLock again(QStringLiteral("CVelmora3App"));
    // The app is still running here, so getting the lock shows that it was released during the
    // start and not at exit.
    EXPECT_TRUE(again.TryLock());
    app.ExitInstance();
}

TEST_F(AppCoreStartup, MinimisedPlacementOpensNormal) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    // The third value is the show command, 2 for minimised. The last four are left, top, right and
    // bottom of the normal window: 1030 - 30 = 1000 wide and 840 - 40 = 800 high.
    const tagWindowPlacement stored{44, 0, 2, -1, -1, -1, -1, 30, 40, 1030, 840};
    CSettingsStore().PutBinary(kS, QStringLiteral("WindowPosition"),
                               QByteArray(reinterpret_cast<const char*>(&stored), sizeof(stored)));
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
    // Show command 1 is a normal window, so a program closed while minimised does not come back as
    // an icon.
    EXPECT_EQ(app.m_WindowPosition.showCmd, 1u);
    // The saved frame of 1000 x 800, title bar and borders included, is cut to the screen where
    // that is smaller, and lies on it.
    CMainFrame* frame = app.m_pMainFrame;
    const QRect available = frame->screen()->availableGeometry();
    // QWidget::size leaves out title bar and borders, while the saved rectangle includes them, so
    // the allowance is added before comparing.
    const QSize frameSize = frame->size() + WindowFrameAllowance(frame);
    // Each direction is limited by itself. An available area of 1366 x 768 would give 1000 x 768.
    EXPECT_EQ(frameSize, QSize(std::min(1000, available.width()), std::min(800, available.height())));
    EXPECT_TRUE(available.contains(QRect(frame->pos(), frameSize)));
    app.ExitInstance();
}

// Child process on a 1366 x 768 screen: a placement saved on a larger screen opens inside it,
// title bar and borders included.
TEST(AppCoreChild, StartOnASmallScreen) {
    // Both variables are required, so an ordinary run of the whole test program skips this test,
    // as does a child started for some other purpose.
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) ||
        !qEnvironmentVariableIsSet("APPCORE_SMALL_SCREEN"))
        GTEST_SKIP() << "runs only as a child of AppCoreStartup.SavedPlacementOpensInsideASmallScreen";
    // This is a plain TEST without the fixture, so the settings reset and the headless options are
    // repeated here.
    QFile::remove(CSettingsStore().FileName());
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    // From 200,100 to 1800,1300 is a window of 1600 x 1200, too large for the small screen in both
    // directions.
    const tagWindowPlacement stored{44, 0, 1, -1, -1, -1, -1, 200, 100, 1800, 1300};
    CSettingsStore().PutBinary(kS, QStringLiteral("WindowPosition"),
                               QByteArray(reinterpret_cast<const char*>(&stored), sizeof(stored)));
    AppStartOptions options;
    options.headless = true;
    options.startupLockWaitMs = 5000;
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    CMainFrame* frame = app.m_pMainFrame;
    // Confirms that the screen configuration reached this process. On a larger screen the checks
    // below could pass without proving anything.
    ASSERT_EQ(frame->screen()->geometry().size(), QSize(1366, 768));
    // The frame has to be shown and events processed before frameGeometry can include the window
    // decoration.
    frame->show();
    QTest::qWait(50);
    const QRect available = frame->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(frame->frameGeometry()))
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y() << " "
        << frame->frameGeometry().width() << "x" << frame->frameGeometry().height();
    // A larger minimum height would stop the window from shrinking to the screen, whatever
    // placement was worked out.
    EXPECT_LE(frame->minimumHeight(), available.height());
    app.ExitInstance();
}

// Qt reads the screen layout when the application object is created, so another screen size needs
// a new process. The test above runs in that child.
TEST_F(AppCoreStartup, SavedPlacementOpensInsideASmallScreen) {
    const QString folder = testenv::NewFolder(QStringLiteral("screen"));
    QFile config(folder + QStringLiteral("/screen.json"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                  "logicalDpi": 96, "logicalBpi": 96, "dpr": 1}]})");
    // Closing flushes the buffered text, so the child finds a complete file.
    config.close();
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"),
               QStringLiteral("offscreen:configfile=") + config.fileName());
    env.insert(QStringLiteral("APPCORE_SMALL_SCREEN"), QStringLiteral("1"));
    QString output;
    EXPECT_EQ(appcoretest::RunSelf(QStringLiteral("AppCoreChild.StartOnASmallScreen"), env, &output), 0)
        << output.toStdString();
    // A skipped test also ends with exit code 0. Only the count of one passed test shows that the
    // child really ran its checks.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST_F(AppCoreStartup, StartWithAFileOpensIt) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    // The space in the name checks that the path stays one argument from the options to the opened
    // document.
    const QString file = testenv::NewFolder() + QStringLiteral("/scan page.tif");
    Touch(file);
    AppStartOptions options = headless;
    options.arguments = QStringList{file};
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    const QList<CDocument*> docs = app.m_pImageDocTemplate->GetDocuments();
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs[0]->GetPathName(), file);
    EXPECT_EQ(app.m_imageDocCount, 1);
    app.ExitInstance();
}

// A start with a file goes through the program's document opening: a missing file is reported
// with 1043 and ends the start; a KVD file without the KVD library gets 1000.
TEST_F(AppCoreStartup, StartWithAFileThatCannotBeOpenedIsReported) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString missing = testenv::NewFolder() + QStringLiteral("/gone.tif");
    AppStartOptions options = headless;
    options.arguments = QStringList{missing};
    testenv::ExpectBoxes({IDOK});
    {
        CVelmora4App app;
        // The exact kind of early end is left open; what matters is that the program does not keep
        // running.
        EXPECT_NE(app.InitInstance(options), AppStartEnd::Running);
        // The template may not have been created at all, depending on how far the start came, so
        // null is accepted too.
        EXPECT_TRUE(app.m_pImageDocTemplate == nullptr || app.m_pImageDocTemplate->GetDocuments().isEmpty());
        app.ExitInstance();
    }
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1043});
}

// Stale values are put in before the call. The resolution 2400 must be replaced by 600, while the
// paper list must survive and supply the first row of the size table with 1234 x 5678.
TEST(AppCoreScannerInfo, DefaultsThenSeriesSizesFromThePaperList) {
    CVelmora4App app;
    const int code = CStdSizeTable::SeriesPaperCode(0);
    // A negative code would match no paper size, so the test stops here.
    ASSERT_GE(code, 0);
    app.m_scannerInfo.m_maxResX = 2400;
    app.m_scannerInfo.m_papers = {{code, 1234, 5678}};
    app.InitScannerInfoDefaults();
    EXPECT_EQ(app.m_scannerInfo.m_maxResX, 600);
    EXPECT_EQ(app.m_scannerInfo.m_standardRes, 400);
    EXPECT_EQ(app.m_stdSizes.m_stdSizeTable[0].widthPx, 1234);
    EXPECT_EQ(app.m_stdSizes.m_stdSizeTable[0].lengthPx, 5678);
}

TEST(AppCoreHiddenProcess, ReturnsTheExitCodeOrMinusOne) {
    EXPECT_EQ(CVelmora4App::RunHiddenProcess(QStringLiteral("/bin/sh"),
                                             {QStringLiteral("-c"), QStringLiteral("exit 3")}),
              3);
    // Arguments are passed as they are, never through a shell.
    const QString marker = testenv::NewFolder() + QStringLiteral("/a;b $(c)");
    EXPECT_EQ(CVelmora4App::RunHiddenProcess(QStringLiteral("/usr/bin/touch"), {marker}), 0);
    EXPECT_TRUE(QFile::exists(marker));
    // The folder exists but the program in it does not, so -1 stands for a process that could not
    // be started.
    EXPECT_EQ(CVelmora4App::RunHiddenProcess(testenv::NewFolder() + QStringLiteral("/missing"), {}), -1);
}

// StartDirectPrint is called directly, without InitInstance, so the settings are loaded by hand
// first. It returns 1 once it has handled the request; whether anything was printed shows only in
// m_exitCode.
TEST_F(AppCoreStartup, DirectPrintOpensThePageAndRunsItsPrintCommand) {
    const QString file = testenv::NewFolder() + QStringLiteral("/print me.tif");
    Touch(file);
    CVelmora4App app;
    app.LoadSettings();
    CCommandLineInfo info;
    info.fileName = file;
    info.printerName = QStringLiteral("office-a3");
    info.portName = QStringLiteral("ipp");
    ASSERT_EQ(app.StartDirectPrint(info), 1);
    EXPECT_EQ(app.m_directPrint, 1);
    EXPECT_EQ(app.m_cmdInfo.driverName, QStringLiteral("WINSPOOL"));
    EXPECT_EQ(app.m_cmdInfo.portName, QStringLiteral("ipp"));
    EXPECT_EQ(app.m_pScanDocTemplate, nullptr); // no settings template in this mode
    const QList<CDocument*> docs = app.m_pImageDocTemplate->GetDocuments();
    ASSERT_EQ(docs.size(), 1);
    // The cast is unchecked and relies on the image template creating CRQ9TIFFDoc documents.
    CViewTIFF* view = static_cast<CRQ9TIFFDoc*>(docs[0])->GetTIFFView();
    ASSERT_NE(view, nullptr);
    // The request must reach the view once, even though the printer turns out not to exist.
    EXPECT_EQ(view->m_printRequests, 1);
    EXPECT_EQ(view->m_lastPrinterName, QStringLiteral("office-a3"));
    // No such printer here: nothing printed, and the run does not end as a success.
    EXPECT_FALSE(app.m_printers.Contains(QStringLiteral("office-a3")));
    EXPECT_NE(app.m_exitCode, 0);

    // A kind the image documents do not take is neither opened nor printed.
    CVelmora4App other;
    info.fileName = testenv::NewFolder() + QStringLiteral("/page.bmp");
    Touch(info.fileName);
    ASSERT_EQ(other.StartDirectPrint(info), 1);
    EXPECT_TRUE(other.m_pImageDocTemplate->GetDocuments().isEmpty());
    EXPECT_EQ(other.m_exitCode, 1) << "a print of nothing ended as a success";
}

TEST_F(AppCoreStartup, FullStartScreenshot) {
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
    CMainFrame* frame = app.m_pMainFrame;
    frame->show();
    // Called by hand, so the pane texts do not depend on when the timer fires.
    frame->OnStatusTimer();
    QTest::qWait(50);
    const QString png = testenv::NewFolder(QStringLiteral("shot")) + QStringLiteral("/velmora-start.png");
    ASSERT_TRUE(frame->grab().save(png));
    // VELMORA_SHOT_DIR keeps a copy for a person to look at.
    if (qEnvironmentVariableIsSet("VELMORA_SHOT_DIR"))
        QFile::copy(png, qEnvironmentVariable("VELMORA_SHOT_DIR") + QStringLiteral("/velmora-start.png"));
    // The picture is read back from disk, which checks the saved file and not just the result of
    // save.
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    // Without a stored placement the frame, title bar and borders included, is the available area.
    const QRect available = frame->screen()->availableGeometry();
    EXPECT_EQ(frame->frameGeometry(), available);
    // A grab covers the widget without its window decoration, so its size is compared with size
    // and not with frameGeometry.
    EXPECT_EQ(shot.size(), frame->size());
    EXPECT_TRUE(frame->menuBar()->isVisible());
    EXPECT_TRUE(frame->StandardToolBar()->isVisible());
    EXPECT_TRUE(frame->ImageToolBar()->isVisible());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(frame->Pane(i)->isVisible()) << i;
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("LPR Print : OFF"));
    EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 1);
    app.ExitInstance();
}

} // namespace
