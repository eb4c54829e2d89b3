// The main window as a start shows it on the smallest screen the program is laid out for
// (1366 x 768): its frame fills the available area, the scan-settings form needs no scrolling,
// the print preview opens inside the area, and the page preview dialog belongs to the main window.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "imagedoc/CMyPreviewView.h"
#include "platform/View.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "support/TestEnvironment.h"

#include <QApplication>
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

TEST_F(WindowFitStart, TheFrameFillsTheAvailableAreaAndTheScanFormNeedsNoScrolling) {
    ASSERT_EQ(frame->screen()->geometry().size(), QSize(1366, 768));
    EXPECT_FALSE(frame->isMaximized());
    // Title bar and borders included, the frame is the available area: nothing off the screen,
    // no width left unused.
    EXPECT_EQ(frame->frameGeometry(), Area())
        << frame->frameGeometry().x() << "," << frame->frameGeometry().y() << " "
        << frame->frameGeometry().width() << "x" << frame->frameGeometry().height();

    QWidget* view = ShownView(NewSettingsDocument());
    ASSERT_NE(view, nullptr);
    auto* scroll = view->findChild<QScrollArea*>(QStringLiteral("scrollSettings"));
    ASSERT_NE(scroll, nullptr);
    EXPECT_FALSE(scroll->verticalScrollBar()->isVisible())
        << "the form needs " << scroll->widget()->minimumSizeHint().height() << " pixels, has "
        << scroll->viewport()->height();
    // Also under a window manager, whose title bar takes more height than the thin frame here.
    EXPECT_LE(scroll->widget()->minimumSizeHint().height() + kManagerTitleBar, scroll->viewport()->height());
    // The controls at the bottom of the name list and the run controls are whole in sight.
    for (const char* name : {"IDC_1037", "IDC_1038", "IDC_1039", "IDC_1040", "IDC_1042", "IDC_1045"}) {
        auto* c = view->findChild<QWidget*>(QString::fromLatin1(name));
        ASSERT_NE(c, nullptr) << name;
        EXPECT_TRUE(c->isVisible()) << name;
        EXPECT_EQ(c->visibleRegion().boundingRect(), c->rect()) << name << " is cut or hidden";
    }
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
