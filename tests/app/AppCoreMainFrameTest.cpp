// The main frame: bars and panes, embedded controls, the status timer, direct printing and the
// close rules; a picture of the whole window.
#include "AppCoreTestSupport.h"
#include "app/AppScanViewsHost.h"
#include "app/CAnalyzeCommandLine.h"
#include "app/ChildFrame.h"
#include "app/CommandFaces.h"
#include "app/MainFrame.h"
#include "app/StatusTexts.h"
#include "app/Velmora4App.h"
#include "app/WindowManagerDlg.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/DocTemplate.h"
#include "platform/StringTable.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <atomic>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The fixture builds a main frame without running InitInstance. It supplies the two document
// templates itself and lends them to the app, so tests can open settings and image documents in
// the frame's MDI area.
class AppCoreMainFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // The last argument makes the view. Settings documents get none here, while the image
        // template below makes a CViewTIFF for each document.
        scanTemplate = std::make_unique<CDocTemplate>(
            130, [] { return new CScanPrefDoc; }, [] { return new CChildFrame; }, nullptr);
        imageTemplate = std::make_unique<CDocTemplate>(
            382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
            [](CDocument* d) { return new CViewTIFF(d); });
        // The app gets plain pointers; the fixture's unique_ptrs keep the ownership and must
        // outlive their use through the app.
        app.m_pScanDocTemplate = scanTemplate.get();
        app.m_pImageDocTemplate = imageTemplate.get();
        frame = new CMainFrame(&app);
        ASSERT_TRUE(frame->OnCreate());
        // ID_FILE_NEW opens an untitled settings document from the fixture's own template. The
        // handler captures the fixture, so it may run only while scanTemplate is alive.
        frame->SetCommandHandler(ID_FILE_NEW,
                                 [this] { scanTemplate->OpenDocumentFile(QString(), frame->MdiArea()); });
        frame->resize(1100, 760);
    }
    // The frame goes first, because its MDI area holds children made by the templates and its
    // ID_FILE_NEW handler uses scanTemplate. The app is a member and is destroyed only after this.
    void TearDown() override {
        delete frame;
        imageTemplate.reset();
        scanTemplate.reset();
    }
    // An empty path asks for a new document rather than a file. The static_cast holds because the
    // scan template's factory creates nothing but CScanPrefDoc.
    CScanPrefDoc* NewScanDoc() {
        return static_cast<CScanPrefDoc*>(scanTemplate->OpenDocumentFile(QString(), frame->MdiArea()));
    }
    // All fields except the copy count are zero, since the copies are what the status pane adds
    // up.
    static ftpQueryList Job(int copies) {
        ftpQueryList j;
        std::memset(&j, 0, sizeof(j));
        j.copies = copies;
        return j;
    }

    CVelmora4App app;
    std::unique_ptr<CDocTemplate> scanTemplate;
    std::unique_ptr<CDocTemplate> imageTemplate;
    // Owned by the fixture through a plain pointer, so that TearDown can delete it at a chosen
    // point, before the templates.
    CMainFrame* frame = nullptr;
};

// Creating the frame drops the "Workspace" group from the stores of v2.2 and v2.1 but leaves other
// groups, such as "Settings", in place.
TEST(AppCoreMainFrameLayouts, SavedBarLayoutsNeverSurviveAStart) {
    // Each call opens a new QSettings that lives only to the end of its statement. Its destructor
    // writes out the value just set, and the later checks read the store through a new object.
    auto store = [](const char* app) {
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                           QStringLiteral("Quillmere"), QString::fromLatin1(app));
    };
    store("Velmora v2.2")->setValue(QStringLiteral("Workspace/BasePane-59392/IsVisible"), 1);
    store("Velmora v2.2")->setValue(QStringLiteral("Settings/RELEASE_TIME"), 7);
    store("Velmora v2.1")->setValue(QStringLiteral("Workspace/MFCToolBar-311/Buttons"), QByteArray("x"));
    const QString v20 = store("Velmora v2.0")->fileName();
    // Only the path was asked for above, so after this the v2.0 store is certainly missing when
    // the frame starts.
    QFile::remove(v20);

    CVelmora4App app;
    CMainFrame frame(&app);
    ASSERT_TRUE(frame.OnCreate());
    EXPECT_TRUE(store("Velmora v2.2")->childGroups().contains(QStringLiteral("Settings")));
    EXPECT_FALSE(store("Velmora v2.2")->childGroups().contains(QStringLiteral("Workspace")));
    EXPECT_FALSE(store("Velmora v2.1")->childGroups().contains(QStringLiteral("Workspace")));
    EXPECT_FALSE(QFile::exists(v20)); // a missing store is no error and is not created
}

TEST_F(AppCoreMainFrame, HasMenusBothToolbarsAndSixPanes) {
    EXPECT_FALSE(frame->menuBar()->actions().isEmpty());
    ASSERT_NE(frame->StandardToolBar(), nullptr);
    ASSERT_NE(frame->ImageToolBar(), nullptr);
    EXPECT_EQ(frame->StandardToolBar()->windowTitle(), QStringLiteral("標準"));
    EXPECT_EQ(frame->ImageToolBar()->windowTitle(), QStringLiteral("画像編集"));
    EXPECT_EQ(app.m_pImageToolBar.data(), frame->ImageToolBar());
    EXPECT_EQ(frame->MdiArea()->viewMode(), QMdiArea::TabbedView);

    // 16 buttons and 8 separators on the standard toolbar.
    int buttons = 0, separators = 0;
    for (QAction* a : frame->StandardToolBar()->actions())
        a->isSeparator() ? ++separators : ++buttons;
    EXPECT_EQ(buttons, 16);
    EXPECT_EQ(separators, 8);

    // The image toolbar keeps its 29 positions, embedded controls at theirs.
    const QList<QAction*> image = frame->ImageToolBar()->actions();
    // This has to be an ASSERT, because the lines below index the list by fixed position.
    // Inserting or removing an action shifts the embedded controls and breaks the position
    // constants.
    ASSERT_EQ(image.size(), 29);
    EXPECT_EQ(image[kZoomBoxPos]->data().toInt(), ID_ZOOM_BOX);
    EXPECT_EQ(frame->ImageToolBar()->widgetForAction(image[kZoomBoxPos]), frame->ZoomBox());
    EXPECT_EQ(frame->ImageToolBar()->widgetForAction(image[kPageBoxPos]), frame->PageBox());
    EXPECT_EQ(frame->ImageToolBar()->widgetForAction(image[kDespecklePos]), frame->DespeckleSizeBox());
    EXPECT_EQ(frame->ImageToolBar()->widgetForAction(image[24]), frame->HatchingButton());
    EXPECT_EQ(frame->ImageToolBar()->widgetForAction(image[26]), frame->TextStampButton());
    EXPECT_EQ(frame->HatchingButton()->menu()->actions().size(), 6);

    // The widths are lower bounds, so a pane may ask for more room but not for less.
    const int widths[6] = {250, 100, 100, 80, 80, 250};
    for (int i = 0; i < 6; ++i) {
        ASSERT_NE(frame->Pane(i), nullptr) << i;
        EXPECT_GE(frame->Pane(i)->minimumWidth(), widths[i]) << i;
    }
    EXPECT_NE(qobject_cast<QProgressBar*>(frame->Pane(2)), nullptr);
    EXPECT_EQ(frame->minimumSize(), QSize(900, 720));
}

// The expected text is built from VELMORA_VERSION_STRING, so a new version number needs no change
// here. In the usage text the name must be the last line, after a line break.
TEST_F(AppCoreMainFrame, TitleBarAndUsageTextCarryTheBuildsVersion) {
    const QString named = QStringLiteral("Velmora " VELMORA_VERSION_STRING);
    EXPECT_EQ(frame->windowTitle(), named);
    EXPECT_TRUE(CAnalyzeCommandLine::UsageText().endsWith(u'\n' + named))
        << CAnalyzeCommandLine::UsageText().toStdString();
}

// The box captions are string resources 309 to 314 and the item data carries the value belonging
// to each. Despeckle entry i reads (i+1)x(i+1) and carries i+1, so index 29 is 30x30 with 30.
TEST_F(AppCoreMainFrame, EmbeddedControlsAreFilledAndInitialisedByTheTimer) {
    QComboBox* zoom = frame->ZoomBox();
    ASSERT_EQ(zoom->count(), 6);
    const int data[] = {0, 10, 25, 50, 75, 100};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(zoom->itemText(i), LoadResString(309 + i));
        EXPECT_EQ(zoom->itemData(i).toInt(), data[i]);
    }
    EXPECT_TRUE(zoom->isEditable());
    QComboBox* despeckle = frame->DespeckleSizeBox();
    ASSERT_EQ(despeckle->count(), 30);
    EXPECT_EQ(despeckle->itemText(0), QStringLiteral("1x1"));
    EXPECT_EQ(despeckle->itemText(29), QStringLiteral("30x30"));
    EXPECT_EQ(despeckle->itemData(29).toInt(), 30);

    // Qt timers fire from the event loop, so these wrong values are in place before the controls
    // timer runs. The checks after the wait then show that the timer itself resets the boxes.
    frame->PageBox()->setText(QStringLiteral("junk"));
    despeckle->setCurrentIndex(7);
    EXPECT_TRUE(frame->IsControlsTimerActive());
    EXPECT_TRUE(frame->IsStatusTimerActive());
    // The controls timer does its work and then stops, so its becoming inactive is the sign that
    // the boxes are initialised.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !frame->IsControlsTimerActive(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(frame->PageBox()->text(), QStringLiteral("1"));
    EXPECT_EQ(frame->PageBox()->maxLength(), 5);
    EXPECT_EQ(zoom->lineEdit()->maxLength(), 5);
    EXPECT_EQ(despeckle->currentIndex(), 0);
    EXPECT_EQ(zoom->currentIndex(), 0);

    // A reset of the standard toolbar restarts both timers and replaces no button.
    QWidget* before = frame->PageBox();
    frame->OnToolbarReset(311);
    EXPECT_TRUE(frame->IsControlsTimerActive());
    EXPECT_TRUE(frame->IsStatusTimerActive());
    EXPECT_EQ(frame->PageBox(), before);
    EXPECT_EQ(frame->ImageToolBar()->actions().size(), 29);
}

// Pane 4 counts copies, not jobs, and takes in both queues: 2 and 3 queued through QueueOutputJob
// plus 4 in m_outputWorkQueue make 9.
TEST_F(AppCoreMainFrame, StatusTimerShowsLprStateCopiesAndResult) {
    frame->OnStatusTimer();
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("LPR Print : OFF"));
    EXPECT_EQ(frame->PaneText(4), QStringLiteral("LPR残り : 0"));
    EXPECT_EQ(frame->PaneText(5), QString());

    app.m_ENABLEFTPPRINT = 1;
    app.QueueOutputJob(Job(2));
    app.QueueOutputJob(Job(3));
    {
        // The work queue is filled directly here, so the test takes the lock itself. The block
        // ends before the next calls on the app and the frame, which may need the same lock.
        std::lock_guard lock(app.m_outputLock);
        app.m_outputWorkQueue.push_back(Job(4));
    }
    app.SetOutputJobName(QStringLiteral("sheet.tif"));
    frame->OnStatusTimer();
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("LPR Print : ON"));
    EXPECT_EQ(frame->PaneText(4), QStringLiteral("LPR残り : 9"));
    EXPECT_EQ(frame->PaneText(5), QStringLiteral("sheet.tif"));
    // A result other than 0 takes the place of the job name in pane 5, even though the name is
    // still set.
    app.m_outputResult = 7;
    frame->OnStatusTimer();
    EXPECT_EQ(frame->PaneText(5), QStringLiteral("HotFolder変換エラー"));
}

namespace {

// Counts the paints of the status bar and of its panes.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    // The event is only counted and then passed on; returning true would swallow the paint and
    // leave the pane undrawn.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

// A pane is drawn anew when its text changes, with the next paint of the window, and the status
// bar is left alone while nothing it shows changed.
TEST_F(AppCoreMainFrame, StatusPanesAreDrawnWhenTheirTextChangesOnly) {
    frame->show();
    frame->OnStatusTimer();
    // A window that is not yet exposed gets no paint events, so counting before this point would
    // prove nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame));
    // The counter is destroyed at the end of the test, before TearDown deletes the frame, and Qt
    // drops the filters of a destroyed object by itself.
    PaintCounter counter;
    frame->statusBar()->installEventFilter(&counter);
    for (int i : {3, 4, 5})
        frame->Pane(i)->installEventFilter(&counter);
    // Runs the pending paints, then reads and clears the counter so that the next step sees only
    // its own. Qt may merge several updates into one paint, so only "some" or "none" is compared,
    // not a number.
    const auto drawn = [&] {
        QApplication::processEvents();
        const int paints = counter.paints;
        counter.paints = 0;
        return paints > 0;
    };
    drawn(); // whatever the first show left to draw
    // The steps build on each other and must stay in this order: each keeps the state of those
    // before it, and a "nothing changed" step is meaningful only after the change it follows.
    const struct {
        const char* step;
        std::function<void()> change;
        bool drawn;
        int pane;
        QString text;
    } steps[] = {
        {"nothing changed", [] {}, false, 3, QStringLiteral("LPR Print : OFF")},
        {"printing turned on", [this] { app.m_ENABLEFTPPRINT = 1; }, true, 3,
         QStringLiteral("LPR Print : ON")},
        {"nothing changed since", [] {}, false, 3, QStringLiteral("LPR Print : ON")},
        {"copies queued", [this] { app.QueueOutputJob(Job(2)); }, true, 4, QStringLiteral("LPR残り : 2")},
        {"a job name", [this] { app.SetOutputJobName(QStringLiteral("sheet.tif")); }, true, 5,
         QStringLiteral("sheet.tif")},
        {"the same again", [] {}, false, 5, QStringLiteral("sheet.tif")},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.change();
        // The handler is called directly, so a step does not have to wait for the timer's next
        // tick.
        frame->OnStatusTimer();
        EXPECT_EQ(frame->PaneText(step.pane), step.text);
        EXPECT_EQ(drawn(), step.drawn);
    }
}

// Result 0 shows the job name, and codes with a string of their own show that string. The gaps 5
// and 9 as well as -1 give an empty text.
TEST(AppCoreStatusTexts, OutputResultTable) {
    struct Case {
        int result;
        int stringId; // 0: empty, -1: the job name
    };
    const Case cases[] = {{0, -1},  {1, 203}, {2, 204}, {3, 205}, {4, 206}, {5, 0},
                          {6, 219}, {7, 220}, {8, 240}, {9, 0},   {-1, 0}};
    for (const Case& c : cases) {
        const QString expected = c.stringId == -1  ? QStringLiteral("job")
                                 : c.stringId == 0 ? QString()
                                                   : LoadResString(c.stringId);
        EXPECT_EQ(OutputResultText(c.result, QStringLiteral("job")), expected) << c.result;
        if (c.stringId > 0) {
            // Without this check a missing string resource would go unnoticed, as an empty text
            // would compare equal to another empty one.
            EXPECT_FALSE(expected.isEmpty());
        }
    }
}

// The timer sums the queues while a producer appends to them from another thread.
TEST_F(AppCoreMainFrame, StatusTimerReadsTheQueuesUnderTheLock) {
    // The producer sets the flag once its 20000 jobs are queued, which ends the reading loop
    // below. It is atomic because both threads use it.
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int i = 0; i < 20000 && !stop; ++i)
            app.QueueOutputJob(Job(1));
        stop = true;
    });
    int last = 0;
    while (!stop) {
        frame->OnStatusTimer();
        // Cuts off the label, string 202, by its length, so that only the digits are left to
        // convert.
        const int shown = frame->PaneText(4).mid(LoadResString(202).size()).toInt();
        // Nothing takes jobs out of the queue during the test, so each reading must be at least as
        // large as the one before.
        EXPECT_GE(shown, last); // never a torn or shrinking count
        last = shown;
    }
    // After the join no append is still under way, so the last reading must show exactly 20000,
    // one copy for each job.
    producer.join();
    frame->OnStatusTimer();
    EXPECT_EQ(frame->PaneText(4), LoadResString(202) + QStringLiteral("20000"));
}

// The flags are set one at a time with the others at 0, so each must hold the window open by
// itself. The refusal is silent, and once all three are 0 the close goes through.
TEST_F(AppCoreMainFrame, RefusesToCloseWhileWorkRuns) {
    frame->show();
    const std::function<void(int)> flags[] = {[&](int v) { app.m_scanning = v; },
                                              [&](int v) { app.m_scanStopping = v; },
                                              [&](int v) { app.m_printPreviewActive = v; }};
    for (const auto& setFlag : flags) {
        setFlag(1);
        EXPECT_FALSE(frame->close());
        EXPECT_TRUE(frame->isVisible());
        setFlag(0);
    }
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_TRUE(frame->close());
}

// Only the second document runs a CSV job, so each close asks just one question, box 3508. No
// cancels the whole close: both children stay open and the one asked about becomes active.
TEST_F(AppCoreMainFrame, CsvJobAsksOnceAndNoKeepsItsChildActive) {
    frame->show();
    CScanPrefDoc* plain = NewScanDoc();
    CScanPrefDoc* csv = NewScanDoc();
    ASSERT_TRUE(plain && csv);
    csv->m_csvJobMode = 1;
    // Start the walk from the plain document.
    frame->MdiArea()->setActiveSubWindow(frame->MdiArea()->subWindowList().first());
    ASSERT_EQ(frame->ActiveDocument(), plain);

    testenv::ExpectBoxes({IDNO});
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3508});
    EXPECT_EQ(frame->ActiveDocument(), csv);
    EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 2);

    testenv::ExpectBoxes({IDYES});
    EXPECT_TRUE(frame->close());
    // The list of box ids runs on from the first close, so two entries mean one question for each
    // attempt.
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3508, 3508}));
}

// With no child open, the command first creates a settings document and then puts it into CSV
// mode.
TEST_F(AppCoreMainFrame, CsvLinkWithoutChildMakesADocumentInCsvMode) {
    ASSERT_TRUE(frame->Command(ID_CSV_LINK)->isEnabled());
    EXPECT_TRUE(frame->SendCommand(ID_CSV_LINK));
    auto* doc = qobject_cast<CScanPrefDoc*>(frame->ActiveDocument());
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->m_csvJobMode, 1);
    // The check mark and the enabled state are refreshed by UpdateCommandUI, so the test calls it
    // after each change of state before looking at the command.
    frame->UpdateCommandUI();
    EXPECT_TRUE(frame->Command(ID_CSV_LINK)->isChecked());
    app.m_scanning = 1;
    frame->UpdateCommandUI();
    EXPECT_FALSE(frame->Command(ID_CSV_LINK)->isEnabled());
    // SendCommand returns false for a disabled command, so a scan blocks it for callers in code as
    // well as in the menu.
    EXPECT_FALSE(frame->SendCommand(ID_CSV_LINK));
    app.m_scanning = 0;
}

TEST_F(AppCoreMainFrame, DirectPrintRunsTheActiveImageViewsPrint) {
    const QString file = testenv::NewFolder() + QStringLiteral("/page.tif");
    appcoretest::WriteImageFile(file);
    NewScanDoc();
    frame->OnDirectPrint(); // a settings document is active: nothing to print
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(imageTemplate->OpenDocumentFile(file, frame->MdiArea()));
    ASSERT_NE(doc, nullptr);
    ASSERT_NE(doc->GetTIFFView(), nullptr);
    // subWindowList gives the children in the order they were created, so the last one is the
    // image document opened just above.
    frame->MdiArea()->setActiveSubWindow(frame->MdiArea()->subWindowList().last());
    // The command is sent for a command-line print, which prints without a dialog.
    app.m_directPrint = 1;
    frame->OnDirectPrint();
    // Exactly one request: the call makes the view print once and does not repeat it.
    EXPECT_EQ(doc->GetTIFFView()->m_printRequests, 1);
}

TEST_F(AppCoreMainFrame, EnableBarsHidesAndRestoresTheBars) {
    // Children of a hidden window report isVisible as false, so without this the checks for hidden
    // bars would pass whatever EnableBars did.
    frame->show();
    frame->EnableBars(false);
    EXPECT_FALSE(frame->menuBar()->isVisible());
    EXPECT_FALSE(frame->StandardToolBar()->isEnabled());
    EXPECT_FALSE(frame->ImageToolBar()->isVisible());
    frame->EnableBars(true);
    EXPECT_TRUE(frame->menuBar()->isVisible());
    EXPECT_TRUE(frame->ImageToolBar()->isEnabled());
}

TEST_F(AppCoreMainFrame, PlacementFollowsMovesAndResizes) {
    frame->show();
    frame->setGeometry(40, 50, 1000, 760);
    // Gives the event loop time to deliver the move and resize events before the stored placement
    // is read.
    QTest::qWait(20);
    EXPECT_EQ(app.m_WindowPosition.length, 44u);
    EXPECT_EQ(app.m_WindowPosition.showCmd, 1u);
    // The frame's rectangle, title bar and borders included.
    EXPECT_EQ(app.m_WindowPosition.left, frame->frameGeometry().left());
    EXPECT_EQ(app.m_WindowPosition.top, frame->frameGeometry().top());
    // The right and bottom edges are exclusive, so right minus left is the full width.
    // QRect::right() would be one less.
    EXPECT_EQ(app.m_WindowPosition.right - app.m_WindowPosition.left, frame->frameGeometry().width());
    EXPECT_EQ(app.m_WindowPosition.bottom - app.m_WindowPosition.top, frame->frameGeometry().height());
}

// The size is first cut to the available area, then the position is moved inside it. The area ends
// at x 1366 and y 768, so an 800 x 600 window saved at 3000, 900 lands at 566, 168. A height of
// 860 shrinks to 744, and an empty rectangle takes the whole area.
TEST(AppCoreMainFrameGeometry, SavedOrDefaultGeometryIsFittedIntoTheScreen) {
    // A 1366 x 768 screen with a 24-pixel panel at its top.
    const QRect available(0, 24, 1366, 744);
    const struct {
        const char* name;
        QRect wanted, fitted;
    } cases[] = {
        {"fits", {100, 100, 1000, 600}, {100, 100, 1000, 600}},
        {"saved on a taller screen", {0, 0, 1200, 860}, {0, 24, 1200, 744}},
        {"past the right edge", {1000, 100, 800, 600}, {566, 100, 800, 600}},
        {"above and left of the screen", {-300, -200, 800, 600}, {0, 24, 800, 600}},
        {"larger than the screen", {-10, -10, 2000, 1200}, {0, 24, 1366, 744}},
        {"on a screen no longer there", {3000, 900, 800, 600}, {566, 168, 800, 600}},
        {"no geometry: the whole area", QRect(), {0, 24, 1366, 744}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainFrame::FitToScreen(c.wanted, available), c.fitted) << c.name;
}

TEST_F(AppCoreMainFrame, MenusHoldTheSettingsCommandsWhereTheMainMenuListsThem) {
    // Finds the top-level menu that holds the command directly; entries of nested submenus are not
    // searched, and a command in none of them gives null.
    auto menuOf = [this](int id) -> QMenu* {
        for (QAction* top : frame->menuBar()->actions())
            if (top->menu() && top->menu()->actions().contains(frame->Command(id)))
                return top->menu();
        return nullptr;
    };
    QMenu* help = menuOf(ID_APP_ABOUT);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->title(), LoadResString(60006));
    QList<int> helpIds;
    for (QAction* a : help->actions())
        if (!a->isSeparator())
            helpIds.append(a->data().toInt());
    // The lists are compared in order, so moving an entry within the help menu fails the test too.
    // Separators were left out above.
    EXPECT_EQ(helpIds, (QList<int>{ID_APP_ABOUT, ID_SCANNER_INFO, ID_ENV_SETTINGS, ID_STDSIZE_CORRECTION}));
    QMenu* tools = menuOf(ID_FILENAME_TOOL);
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->title(), LoadResString(60004));
    for (int id : {ID_CSV_LINK, ID_CSV_WIZARD, ID_COLOR_PROFILES, ID_CALIBRATION})
        EXPECT_EQ(menuOf(id), tools) << id;
}

TEST_F(AppCoreMainFrame, ScreenshotShowsTabsBarsAndPanes) {
    NewScanDoc();
    NewScanDoc();
    app.m_ENABLEFTPPRINT = 1;
    frame->OnStatusTimer();
    frame->show();
    QTest::qWait(50);
    const QString png = testenv::NewFolder(QStringLiteral("shot")) + QStringLiteral("/mainframe.png");
    // grab() renders the widget into a picture in memory, so nothing covering the window can show
    // up in it.
    const QImage shot = frame->grab().toImage();
    ASSERT_TRUE(shot.save(png));
    // The saved file is read back, so the checks below apply to the PNG itself and not to the
    // picture in memory.
    const QImage back(png);
    ASSERT_FALSE(back.isNull());
    EXPECT_GE(back.width(), 900);
    EXPECT_GE(back.height(), 720);
    // Not a blank picture: many distinct colours.
    QSet<QRgb> colours;
    // Every seventh pixel in both directions is enough for a colour count: at 900 x 720 that is
    // 129 x 103, or 13287 samples.
    for (int y = 0; y < back.height(); y += 7)
        for (int x = 0; x < back.width(); x += 7)
            colours.insert(back.pixel(x, y));
    EXPECT_GT(colours.size(), 8);
    // The parts the picture should show are there as visible widgets.
    EXPECT_TRUE(frame->menuBar()->isVisible());
    EXPECT_TRUE(frame->StandardToolBar()->isVisible());
    EXPECT_TRUE(frame->ImageToolBar()->isVisible());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(frame->Pane(i)->isVisible()) << i;
    EXPECT_EQ(frame->MdiArea()->subWindowList().size(), 2);
    EXPECT_EQ(frame->PaneText(3), QStringLiteral("LPR Print : ON"));

    // Every button of both toolbars shows an icon: the theme's where the command table names
    // one, a drawn face otherwise; none is blank.
    int themed = 0;
    for (QToolBar* bar : {frame->StandardToolBar(), frame->ImageToolBar()}) {
        for (QAction* a : bar->actions()) {
            if (a->isSeparator())
                continue;
            // For a plain action the toolbar returns the button it made itself, for an embedded
            // control the control's own widget.
            QWidget* w = bar->widgetForAction(a);
            auto* button = qobject_cast<QToolButton*>(w);
            if (!button)
                continue; // the page, zoom and despeckle boxes
            // The button's default action carries the command id and the icon. An embedded button
            // without one falls back on the toolbar's action at its position.
            QAction* command = button->defaultAction() ? button->defaultAction() : a;
            const int id = command->data().toInt();
            EXPECT_FALSE(button->icon().isNull()) << id;
            const CommandFace* face = FindCommandFace(id);
            // Each button's command needs an entry in the face table; a toolbar button added
            // without one stops the test here, with its id.
            ASSERT_NE(face, nullptr) << id;
            // A null iconName marks a face that is drawn, and those have no theme name to compare.
            if (face->iconName) {
                EXPECT_EQ(command->icon().name(), QString::fromLatin1(face->iconName)) << id;
                ++themed;
            }
        }
    }
    // The lower limit makes sure that the loop did meet themed buttons; otherwise it could pass by
    // skipping them.
    EXPECT_GE(themed, 25);
}

// The list shows the children in the order they were created, so row 0 is a. The second document
// was opened last, so making a active is a real change.
TEST_F(AppCoreMainFrame, WindowManagerActivatesAndClosesChildren) {
    frame->show();
    CScanPrefDoc* a = NewScanDoc();
    CScanPrefDoc* b = NewScanDoc();
    a->SetTitle(QStringLiteral("first"));
    b->SetTitle(QStringLiteral("second"));
    CWindowManagerDlg dlg(frame->MdiArea());
    ASSERT_EQ(dlg.List()->count(), 2);
    EXPECT_EQ(dlg.List()->item(0)->text(), QStringLiteral("first"));
    // The selection is cleared first so that the row picked next is the only one, whatever the
    // dialog had selected.
    dlg.List()->clearSelection();
    dlg.List()->item(0)->setSelected(true);
    dlg.ActivateSelected();
    EXPECT_EQ(frame->ActiveDocument(), a);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    dlg.List()->clearSelection();
    dlg.List()->item(1)->setSelected(true);
    // The dialog was already accepted above, but the object still exists and can be used. Closing
    // a child also takes its row out of the list.
    dlg.CloseSelected();
    ASSERT_EQ(dlg.List()->count(), 1);
    EXPECT_EQ(dlg.List()->item(0)->text(), QStringLiteral("first"));
}

} // namespace

namespace {

// The main window's close during a scan stop: held back while the stop waits, run after it.
class StartStop : public AppCoreMainFrame {};

TEST_F(StartStop, ExitAskedForDuringTheStopWaitRunsAfterIt) {
    frame->show();
    // The fixture does not set this pointer. The host is given only the app, so the frame has to
    // be reachable through it.
    app.m_pMainFrame = frame;
    CAppScanViewsHost host(app);

    // A close refused while a scan runs is not carried over to a later stop.
    app.m_scanning = 1;
    // This refusal comes from the running scan, not from a stop, so it must not leave an exit
    // pending. The stop that starts and ends next would otherwise close the window.
    EXPECT_FALSE(frame->close());
    app.m_scanning = 0;
    host.SetStopInProgress(1);
    host.SetStopInProgress(0);
    // A close held back may run from the event loop, so the queued events are worked off before
    // the window is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(frame->isVisible());

    host.SetStopInProgress(1);
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(frame->isVisible());
    // The refused close is remembered only because it came while the stop was in progress.
    EXPECT_TRUE(frame->ExitPendingAfterStop());
    host.SetStopInProgress(0);
    // The stop flag is cleared before the held-back close runs; a flag still set would make the
    // frame refuse that close again.
    EXPECT_EQ(app.m_scanStopping, 0);
    QCoreApplication::processEvents();
    EXPECT_FALSE(frame->isVisible());
    // The pending mark is used up by the close.
    EXPECT_FALSE(frame->ExitPendingAfterStop());
    EXPECT_TRUE(testenv::Boxes().empty());
}

} // namespace
