// The image view's print, preview, LPR print and colour copy commands in the main window: their
// enabling and texts, and the program's print state while a preview is open.

#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "imagedoc/CMyPreviewView.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QMdiArea>
#include <QMenuBar>
#include <gtest/gtest.h>

namespace {

// Checks the commands against an opened image in two ways: by changing the LPR switch and
// refreshing the command states, and by opening a preview whose test runner acts in the user's
// place. TearDown() takes the runner out again, since it is set on the class and not on one
// preview.
class ImagePrintApp : public ImageWindowAppTest {
protected:
    void TearDown() override {
        // The runner holds a reference to a local of the finished test, so it must not outlast it.
        CMyPreviewView::SetRunnerForTest({});
        ImageWindowAppTest::TearDown();
    }
    CRQ9TIFFDoc* OpenImage() {
        const QString file = testenv::NewFolder() + QStringLiteral("/page.tif");
        appcoretest::WriteImageFile(file);
        return OpenActive(file);
    }
};

TEST_F(ImagePrintApp, LprCommandFollowsTheLprSwitchColourCopyStaysOn) {
    ASSERT_NE(OpenImage(), nullptr);
    for (int lpr : {0, 1}) {
        SCOPED_TRACE(lpr);
        app.m_ENABLEFTPPRINT = lpr;
        // The switch is changed directly, so the states are refreshed by hand: 0 turns 32813 off,
        // 1 turns it on, and the other three stay enabled.
        frame->UpdateCommandUI();
        ASSERT_NE(frame->Command(32813), nullptr);
        EXPECT_EQ(frame->Command(32813)->isEnabled(), lpr == 1);
        EXPECT_TRUE(frame->Command(32883)->isEnabled());
        EXPECT_TRUE(frame->Command(57607)->isEnabled());
        EXPECT_TRUE(frame->Command(57609)->isEnabled());
    }
    EXPECT_EQ(frame->Command(57607)->text(), LoadResString(307));
    EXPECT_EQ(frame->Command(32813)->text(), QStringLiteral("LPRプリント..."));
    EXPECT_EQ(frame->Command(32883)->text(), QStringLiteral("シンプルカラーコピー..."));
}

TEST_F(ImagePrintApp, MainFrameCannotCloseDuringPreviewAndGetsItsBarsBack) {
    ASSERT_NE(OpenImage(), nullptr);
    int runs = 0;
    CMyPreviewView::SetRunnerForTest([&](CMyPreviewView& preview) {
        ++runs;
        EXPECT_EQ(app.m_printPreviewActive, 1);
        EXPECT_FALSE(frame->menuBar()->isEnabled());
        // close() returns false when the window refuses the close event.
        EXPECT_FALSE(frame->close());
        EXPECT_TRUE(frame->isVisible());
        preview.CloseAction()->trigger();
        return preview.result();
    });
    EXPECT_TRUE(frame->SendCommand(57609));
    // Without this count, a preview that never reached the runner would skip the checks inside it
    // unnoticed.
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(app.m_printPreviewActive, 0);
    EXPECT_TRUE(frame->menuBar()->isEnabled());
    EXPECT_TRUE(frame->menuBar()->isVisible());
}

} // namespace
