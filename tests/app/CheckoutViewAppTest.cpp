// The main window's viewer commands while a settings document shows its check-out view: the zoom
// steps reach the check-out view's page viewer, and zoom in, zoom out, the view turns and the
// File menu's Close, Save and Save As are greyed; an image window gets them back.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "csvjob/CheckoutFormView.h"
#include "imagedoc/ChildViewTIFF.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "viewer/CImageFileView.h"

#include <QComboBox>
#include <QMdiArea>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class CheckoutViewApp : public OutputDialogsApp {
protected:
    void TearDown() override {
        testenv::AnswerAllBoxes(IDNO);
        OutputDialogsApp::TearDown();
        testenv::AnswerAllBoxes(0);
    }
    // A new settings document in CSV job mode, active, showing its check-out view over these many
    // scanned sheets (each a one-page TIFF).
    CCheckoutFormView* ShowCheckout(int sheets) {
        doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, false));
        own = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
        if (!own)
            return nullptr;
        if (!appcoretest::GiveScannedCsvJob(*doc, sheets))
            return nullptr;
        doc->ShowCheckoutView();
        auto* view = qobject_cast<CCheckoutFormView*>(own->GetActiveView());
        return view && frame->ActiveDocument() == doc ? view : nullptr;
    }
    bool Enabled(int id) {
        frame->UpdateCommandUI();
        return frame->Command(id) && frame->Command(id)->isEnabled();
    }
    static QString ZoomText(CCheckoutFormView* view) {
        auto* box = qobject_cast<QComboBox*>(view->Control(1070));
        return box ? box->currentText() : QString();
    }

    static constexpr int kGreyed[] = {32203, 32204,         32300,        32301,
                                      32302, ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS};
    CScanPrefDoc* doc = nullptr;
    CChildFrame* own = nullptr;
};

TEST_F(CheckoutViewApp, MenuZoomStepsSetTheCheckoutViewersZoom) {
    CCheckoutFormView* view = ShowCheckout(1);
    ASSERT_NE(view, nullptr);
    CImageFileView* viewer = view->ImageView();
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(viewer->m_fileShown, 0);

    struct Step {
        int command;
        int zoom;
        const char* box;
        int cornerAfter; // the corner set before each step is 3
    };
    const Step steps[] = {{32102, 25, "25%", 3}, {32105, 100, "100%", 3},   {32101, 10, "10%", 3},
                          {32104, 75, "75%", 3}, {32100, 0, "全体表示", 0}, {32103, 50, "50%", 3}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.command);
        view->m_scrollCorner = 3;
        EXPECT_TRUE(Enabled(s.command));
        EXPECT_TRUE(frame->SendCommand(s.command));
        EXPECT_EQ(viewer->m_zoomPercent, s.zoom);
        EXPECT_EQ(ZoomText(view), QString::fromUtf8(s.box));
        EXPECT_EQ(view->m_scrollCorner, s.cornerAfter);
    }
}

TEST_F(CheckoutViewApp, ZoomStepsAreGreyedWhileTheViewShowsNoSheet) {
    CCheckoutFormView* view = ShowCheckout(0);
    ASSERT_NE(view, nullptr);
    for (int id = 32100; id <= 32105; ++id) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Enabled(id));
        EXPECT_FALSE(frame->SendCommand(id));
    }
}

TEST_F(CheckoutViewApp, ViewerAndFileCommandsAreGreyedUntilAnImageWindowIsActive) {
    CCheckoutFormView* view = ShowCheckout(1);
    ASSERT_NE(view, nullptr);
    for (int id : kGreyed) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Enabled(id));
    }

    // An image window made active takes the zoom steps and gets its commands back.
    const QString file = testenv::NewFolder(QStringLiteral("checkoutimage")) + QStringLiteral("/page.tif");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Rgb, 2000, 1500)}));
    app.m_canEditImage = 1;
    ASSERT_NE(AppOpenDocumentFile(app, file), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return qobject_cast<CChildViewTIFF*>(frame->MdiArea()->currentSubWindow()) != nullptr; },
        testenv::kWaitDeadlineMs));
    view->ImageView()->SetZoomPercent(50);
    EXPECT_TRUE(frame->SendCommand(32102));
    EXPECT_EQ(view->ImageView()->m_zoomPercent, 50);
    for (int id : {32203, 32204, 32300, 32301, 32302, int(ID_FILE_SAVE), int(ID_FILE_SAVE_AS)}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(Enabled(id));
    }

    // Back to the settings document: greyed again.
    frame->MdiArea()->setActiveSubWindow(own);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->ActiveDocument() == doc; }, testenv::kWaitDeadlineMs));
    for (int id : kGreyed) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(Enabled(id));
    }
}

} // namespace
