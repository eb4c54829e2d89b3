/*
 * Hides and shows the first column of a two-pane splitter in a live window and checks the active
 * pane, the column count and the widths. The fixture sets the host's thumbnail size first, because
 * the width of a restored column is worked out from it.
 */
#include "docparts/CMultiSplitterWnd.h"

#include "DialogTestSupport.h"
#include "docparts/DocPartsHost.h"

#include <gtest/gtest.h>

namespace {

class MultiSplitter : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultDocPartsHost().m_thumbnailSize = QSize(100, 80);
        splitter.addWidget(thumbs);
        splitter.addWidget(view);
        splitter.resize(800, 300);
        dialogtest::ShowActive(&splitter);
        splitter.setSizes({300, 500});
        QApplication::processEvents();
    }
    // The default host is shared beyond this fixture, so the size must not stay at 100 x 80.
    void TearDown() override { DefaultDocPartsHost().m_thumbnailSize = QSize(128, 128); }

    CMultiSplitterWnd splitter;
    // addWidget makes the splitter the parent, so it deletes both panes.
    QWidget* thumbs = new QWidget;
    QWidget* view = new QWidget;
};

TEST_F(MultiSplitter, ShowWithoutHideChangesNothing) {
    const QList<int> before = splitter.sizes();
    splitter.ShowColumn();
    EXPECT_EQ(splitter.sizes(), before);
    EXPECT_EQ(splitter.m_hiddenCol, -1);
    EXPECT_EQ(splitter.ColumnCount(), 2);
}

TEST_F(MultiSplitter, HideMovesTheActivePaneAndShowRestoresTheThumbnailWidth) {
    splitter.SetActivePane(0);
    QWidget* told = nullptr;
    QObject::connect(&splitter, &CMultiSplitterWnd::activePaneChanged, [&](QWidget* w) { told = w; });
    splitter.HideColumn();
    QApplication::processEvents();
    EXPECT_EQ(splitter.m_hiddenCol, 0);
    EXPECT_FALSE(thumbs->isVisible());
    EXPECT_EQ(splitter.ActivePane(), view);
    EXPECT_EQ(told, view);
    EXPECT_EQ(splitter.ColumnCount(), 1);
    splitter.SetActivePane(0); // the hidden column cannot become active
    EXPECT_EQ(splitter.ActivePane(), view);

    splitter.ShowColumn();
    QApplication::processEvents();
    EXPECT_EQ(splitter.m_hiddenCol, -1);
    EXPECT_TRUE(thumbs->isVisible());
    EXPECT_EQ(splitter.sizes().value(0), 150); // thumbnail width + 50, not the 300 it had
    EXPECT_EQ(splitter.sizes().value(0) + splitter.sizes().value(1), 800 - splitter.handleWidth());
    // Showing the column again does not hand the activation back to it.
    EXPECT_EQ(splitter.ActivePane(), view);
    splitter.ShowColumn(); // a second show does nothing
    EXPECT_EQ(splitter.sizes().value(0), 150);
}

TEST_F(MultiSplitter, HidingKeepsAnActiveSecondPane) {
    splitter.SetActivePane(1);
    splitter.HideColumn();
    // The index still counts the hidden column: the view remains column 1 although one column is
    // left.
    EXPECT_EQ(splitter.ActiveColumn(), 1);
}

} // namespace
