// The main window as a start shows it on the smallest screen the program is laid out for
// (1366 x 768): its frame fills the available area, the scan-settings form needs no scrolling,
// the print preview opens inside the area, and the page preview dialog belongs to the main window.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/CEnvSet.h"
#include "app/CScannerChoiceGroup.h"
#include "app/ChildFrame.h"
#include "app/EnvSettings.h"
#include "imagedoc/CMyPreviewView.h"
#include "platform/SettingsStore.h"
#include "platform/View.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// The offscreen platform draws thin frames without a title bar; a window manager's title bar
// takes this much more height on a real screen.
constexpr int kManagerTitleBar = 24;

// A started program whose main window is shown as a first start shows it: no placement stored.
class WindowFitStart : public ShownAppTest {
protected:
    void SetUp() override {
        ShownAppTest::SetUp();
        ASSERT_NE(frame, nullptr);
        frame->show();
        Settle();
    }
    void TearDown() override {
        CMyPreviewView::SetRunnerForTest({});
        ShownAppTest::TearDown();
    }
    QRect Area() const { return frame->screen()->availableGeometry(); }
    CScanPrefDoc* NewSettingsDocument() {
        auto* doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, false));
        Settle();
        return doc;
    }
    static QWidget* ShownView(CScanPrefDoc* doc) {
        auto* own = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
        return own ? own->GetActiveView() : nullptr;
    }
};

} // namespace

TEST_F(WindowFitStart, TheFrameFillsTheAvailableAreaAndTheSettingsFormsNeedNoScrolling) {
    ASSERT_EQ(frame->screen()->geometry().size(), QSize(1366, 768));
    EXPECT_FALSE(frame->isMaximized());
    // Title bar and borders included, the frame is the available area: nothing off the screen,
    // no width left unused.
    EXPECT_EQ(frame->frameGeometry(), Area())
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y() << " "
        << frame->frameGeometry().width() << "x" << frame->frameGeometry().height();

    struct Form {
        const char* name;
        bool colourCopy;
        const char* viewClass;
        std::vector<const char*> controls; // the bottom of the name list and the run controls
    };
    const Form forms[] = {
        {"scan-settings form",
         false,
         "CScanPrefView",
         {"IDC_1037", "IDC_1038", "IDC_1039", "IDC_1040", "IDC_1042", "IDC_1045"}},
        {"colour-copy form",
         true,
         "CScanCMSView",
         {"IDC_1037", "IDC_1038", "IDC_1039", "IDC_1040", "IDC_1042", "IDC_1045", "IDC_1078", "IDC_1126"}},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        auto* doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, f.colourCopy));
        QWidget* view = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                view = ShownView(doc);
                return view && view->objectName() == QLatin1String(f.viewClass);
            },
            testenv::kWaitDeadlineMs));
        Settle();
        auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
            << "the form needs " << scroll->widget()->minimumSizeHint().height() << " pixels, has "
            << scroll->viewport()->height();
        // Also under a window manager, whose title bar takes more height than the thin frame here.
        EXPECT_LE(scroll->widget()->minimumSizeHint().height() + kManagerTitleBar,
                  scroll->viewport()->height());
        for (const char* name : f.controls) {
            auto* c = view->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(c, nullptr) << name;
            EXPECT_TRUE(c->isVisible()) << name;
            EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect()) << name << " is cut or hidden";
        }
        if (qEnvironmentVariableIsSet("VELMORA_SHOT_DIR"))
            frame->grab().save(qEnvironmentVariable("VELMORA_SHOT_DIR") + QStringLiteral("/start-") +
                               QString::fromLatin1(f.name).replace(QLatin1Char(' '), QLatin1Char('-')) +
                               QStringLiteral(".png"));
    }
}

// The environment settings dialog shows every group whole without scrolling, below a window
// manager's title bar, and still does with one more line in its scanner group.
TEST_F(WindowFitStart, TheEnvironmentSettingsDialogShowsEveryGroupWithoutScrolling) {
    EnvSettings settings = EnvSettingsFromApp(app);
    CEnvSet dialog(app, settings, frame);
    dialog.show();
    Settle();
    auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("scrollArea"));
    ASSERT_NE(scroll, nullptr);
    auto* scanner = dialog.findChild<CScannerChoiceGroup*>();
    ASSERT_NE(scanner, nullptr);
    auto expectAllShown = [&] {
        EXPECT_TRUE(Area().contains(dialog.frameGeometry()));
        EXPECT_LE(dialog.frameGeometry().height() + kManagerTitleBar, Area().height());
        EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
            << "the groups need " << scroll->widget()->minimumSizeHint().height() << " pixels, have "
            << scroll->viewport()->height();
        EXPECT_FALSE(scroll->horizontalScrollBar()->isVisible());
        int groups = 0;
        for (QGroupBox* g : scroll->widget()->findChildren<QGroupBox*>()) {
            if (!g->isVisibleTo(&dialog))
                continue; // a group the dialog keeps hidden
            ++groups;
            EXPECT_EQ(g->visibleRegion().boundingRect(), g->rect()) << g->title().toStdString() << " is cut";
        }
        EXPECT_GE(groups, 10);
        for (const char* name : {"IDOK", "IDCANCEL"}) {
            auto* b = dialog.findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->visibleRegion().boundingRect(), b->rect()) << name;
        }
    };
    {
        SCOPED_TRACE("as it opens");
        expectAllShown();
    }
    if (qEnvironmentVariableIsSet("VELMORA_SHOT_DIR"))
        dialog.grab().save(qEnvironmentVariable("VELMORA_SHOT_DIR") + QStringLiteral("/envset.png"));
    // The scanner group may gain a line (a device name typed by hand): it still fits.
    auto* line = new QLineEdit(scanner);
    qobject_cast<QBoxLayout*>(scanner->layout())->addWidget(line);
    Settle();
    {
        SCOPED_TRACE("with one more line in the scanner group");
        expectAllShown();
    }
    dialog.reject();
}

TEST_F(WindowFitStart, APlacementStoredAsTheFramesRectangleComesBackAsThatFrame) {
    // A frame moved and shrunk by the user is stored with its title bar and borders, and a later
    // start places exactly that frame.
    const QRect moved(QPoint(40, 20), QSize(1000, 740));
    frame->setGeometry(
        moved.marginsRemoved(QMargins(frame->geometry().left() - frame->frameGeometry().left(),
                                      frame->geometry().top() - frame->frameGeometry().top(),
                                      frame->frameGeometry().right() - frame->geometry().right(),
                                      frame->frameGeometry().bottom() - frame->geometry().bottom())));
    Settle();
    ASSERT_EQ(frame->frameGeometry(), moved);
    const tagWindowPlacement& p = app.m_WindowPosition;
    EXPECT_EQ(QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1)), moved);

    frame->hide();
    frame->PlaceOnScreen(QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1)));
    frame->show();
    Settle();
    EXPECT_EQ(frame->frameGeometry(), moved);
}

TEST_F(WindowFitStart, PrintPreviewOpensInsideTheAvailableArea) {
    const QString file = testenv::NewFolder() + QStringLiteral("/page.tif");
    appcoretest::WriteImageFile(file);
    ASSERT_NE(AppOpenDocumentFile(app, file), nullptr);
    Settle();
    QRect shown;
    int runs = 0;
    CMyPreviewView::SetRunnerForTest([&](CMyPreviewView& preview) {
        ++runs;
        preview.show();
        Settle();
        shown = preview.frameGeometry();
        preview.CloseAction()->trigger();
        return preview.result();
    });
    ASSERT_TRUE(frame->SendCommand(57609));
    ASSERT_EQ(runs, 1);
    EXPECT_TRUE(Area().contains(shown))
        << shown.x() << "," << shown.y() << " " << shown.width() << "x" << shown.height();
    // Not cut to a sliver either: the page is shown as tall as the area allows.
    EXPECT_GT(shown.height(), Area().height() * 3 / 4);
}

TEST_F(WindowFitStart, ThePreviewDialogIsTheMainWindowsDialogAndStaysAboveIt) {
    CScanPrefDoc* doc = NewSettingsDocument();
    auto* preview = doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr;
    ASSERT_NE(preview, nullptr);
    preview->ShowPreview();
    Settle();
    ASSERT_TRUE(preview->isVisible());
    // A child dialog of the main window, not a window of its own: the window system keeps it
    // above its transient parent.
    EXPECT_EQ(preview->parentWidget(), frame);
    ASSERT_NE(preview->windowHandle(), nullptr);
    EXPECT_EQ(preview->windowHandle()->transientParent(), frame->windowHandle());

    // A click on the main window activates it; the dialog stays up, the main window's dialog,
    // for every later page as well.
    frame->activateWindow();
    frame->raise();
    Settle();
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowHandle()->transientParent(), frame->windowHandle());
    preview->HidePreview();
    Settle();
    preview->ShowPreview();
    Settle();
    EXPECT_TRUE(preview->isVisible());
    EXPECT_EQ(preview->windowHandle()->transientParent(), frame->windowHandle());
    EXPECT_TRUE(Area().contains(preview->frameGeometry()));
    preview->HidePreview();
}

namespace {

// The stored placement as the frame rectangle it names.
QRect StoredFrame(const CVelmora4App& app) {
    const tagWindowPlacement& p = app.m_WindowPosition;
    return QRect(QPoint(p.left, p.top), QPoint(p.right - 1, p.bottom - 1));
}

} // namespace

// Start after start, each placing the frame the one before stored and storing it again at its
// end: the frame neither shrinks nor grows, whether it filled the area at the first start or the
// user had moved and sized it. The frame is placed before its borders are known (a start shows
// it only after placing it), so the guess of the borders must not leak into what is stored.
TEST(WindowFitRestarts, TenStartsInARowPlaceTheSameFrame) {
    struct Case {
        const char* name;
        QRect moved; // where the user puts the frame at the first start; null: left as placed
    };
    for (const Case& c : {Case{"first start fills the area", QRect()},
                          Case{"moved and sized by the user", QRect(QPoint(40, 20), QSize(1000, 740))}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(CSettingsStore().FileName());
        QRect first;
        for (int start = 1; start <= 10; ++start) {
            SCOPED_TRACE(start);
            ResetSettingsDialogs();
            CVelmora4App app;
            ASSERT_TRUE(appcoretest::StartHeadless(app));
            CMainFrame* frame = app.m_pMainFrame;
            ASSERT_NE(frame, nullptr);
            // Shown as a windowed start shows it, which also has its placement written back.
            frame->showNormal();
            app.m_mainWindowShown = true;
            ASSERT_TRUE(QTest::qWaitFor([&] { return frame->frameGeometry() != frame->geometry(); },
                                        testenv::kWaitDeadlineMs))
                << "the window is never framed";
            if (start == 1) {
                if (c.moved.isNull()) {
                    first = frame->screen()->availableGeometry();
                } else {
                    // Settled as placed first, then moved by the user.
                    ASSERT_TRUE(QTest::qWaitFor(
                        [&] { return frame->frameGeometry() == frame->screen()->availableGeometry(); },
                        testenv::kWaitDeadlineMs));
                    const QMargins m(frame->geometry().left() - frame->frameGeometry().left(),
                                     frame->geometry().top() - frame->frameGeometry().top(),
                                     frame->frameGeometry().right() - frame->geometry().right(),
                                     frame->frameGeometry().bottom() - frame->geometry().bottom());
                    frame->setGeometry(c.moved.marginsRemoved(m));
                    first = c.moved;
                }
            }
            // The placement settles once the window manager's borders are known; a frame that is
            // not the first start's by then is wrong.
            const bool settled =
                QTest::qWaitFor([&] { return frame->frameGeometry() == first && StoredFrame(app) == first; },
                                testenv::kWaitDeadlineMs);
            EXPECT_TRUE(settled);
            EXPECT_EQ(frame->frameGeometry(), first)
                << frame->frameGeometry().width() << "x" << frame->frameGeometry().height() << " at "
                << frame->frameGeometry().x() << "," << frame->frameGeometry().y();
            EXPECT_EQ(StoredFrame(app), first);
            app.ExitInstance();
            ResetSettingsDialogs();
        }
    }
}
