// The viewer toolbar of the main window serves the image frame that has the focus (a preview
// dialog here; the file-name tool and the check-out view host the same frame), before the active
// image document, and is greyed where neither has a page to act on.
#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace {

QString WritePages(const QString& name, int count) {
    return WriteGreyPages(name, count, 96, 64);
}

class ViewerToolbarRouting : public ImageWindowAppTest {
protected:
    void TearDown() override {
        dialog.reset();
        ImageWindowAppTest::TearDown();
    }
    // A modeless dialog over the main window with an image frame showing a file of `pages` pages.
    CImageFileView* OpenPreview(int pages) {
        dialog = std::make_unique<QDialog>(frame);
        dialog->resize(640, 520);
        viewer = new CImageFrameWnd();
        if (!viewer->Create(dialog.get(), QRect(0, 0, 640, 520)))
            return nullptr;
        viewer->InitialUpdateFrame();
        CImageFileView* view = viewer->m_core.m_pImageView;
        const QString path = WritePages(QStringLiteral("preview.tif"), pages);
        if (!view->OpenFile(path, path))
            return nullptr;
        dialog->show();
        QApplication::processEvents();
        return view;
    }
    // A click into the dialog's page viewer: its window becomes active and the viewer takes the focus.
    bool ClickIntoPreview() {
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog.get()))
            return false;
        viewer->m_core.m_pImageView->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
        return true;
    }
    bool Enabled(int id) {
        frame->UpdateCommandUI();
        return frame->Command(id) && frame->Command(id)->isEnabled();
    }

    std::unique_ptr<QDialog> dialog;
    CImageFrameWnd* viewer = nullptr;
};

} // namespace

TEST_F(ViewerToolbarRouting, ButtonsServeTheFocusedFrameUntilTheUserTurnsToADocument) {
    CRQ9TIFFDoc* doc = OpenActive(WritePages(QStringLiteral("document.tif"), 3));
    ASSERT_NE(doc, nullptr);
    CImageFileView* preview = OpenPreview(4);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(ClickIntoPreview());
    EXPECT_EQ(CImageFrameWnd::ToolbarFrame(), viewer);

    ASSERT_TRUE(frame->SendCommand(32209)); // next page
    EXPECT_EQ(preview->m_currentPage, 2);
    EXPECT_EQ(doc->m_currentPage, 1);

    // A click on the main window's toolbar activates the main window first; the button still
    // serves the frame.
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    ASSERT_TRUE(frame->SendCommand(32210)); // last page
    EXPECT_EQ(preview->m_currentPage, 4);
    EXPECT_EQ(doc->m_currentPage, 1);

    // A click into the document hands the toolbar back to it.
    QTest::mouseClick(doc->m_pView->PageArea()->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(CImageFrameWnd::ToolbarFrame(), nullptr);
    ASSERT_TRUE(frame->SendCommand(32209));
    EXPECT_EQ(doc->m_currentPage, 2);
    EXPECT_EQ(preview->m_currentPage, 4);
}

TEST_F(ViewerToolbarRouting, ButtonsFollowTheFrameStateAndGreyWithoutAFrame) {
    // No document and no frame: nothing to page through.
    EXPECT_FALSE(Enabled(32209));
    EXPECT_FALSE(Enabled(32206));

    CImageFileView* preview = OpenPreview(3);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(ClickIntoPreview());
    // The frame's own rules decide: paging needs more than one page; the thumbnail switch is
    // checked while the frame shows its column.
    EXPECT_TRUE(Enabled(32209));
    EXPECT_TRUE(Enabled(32206));
    EXPECT_TRUE(Enabled(32310));
    const bool shown = viewer->m_core.m_showThumbnails != 0;
    EXPECT_EQ(frame->Command(32310)->isChecked(), shown);
    ASSERT_TRUE(frame->SendCommand(32310));
    EXPECT_EQ(viewer->m_core.m_showThumbnails != 0, !shown);
    frame->UpdateCommandUI();
    EXPECT_EQ(frame->Command(32310)->isChecked(), !shown);

    // The dialog closed: the toolbar greys again.
    dialog->hide();
    EXPECT_FALSE(Enabled(32209));
    dialog.reset();
    EXPECT_EQ(CImageFrameWnd::ToolbarFrame(), nullptr);
    EXPECT_FALSE(Enabled(32209));
    EXPECT_FALSE(Enabled(32310));
}
