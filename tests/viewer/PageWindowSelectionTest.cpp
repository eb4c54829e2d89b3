// Selection, mouse tools and clipboard of the page window.
#include "PageWindowTestSupport.h"

#include "imaging/PageRegion.h"
#include "support/TestEnvironment.h"
#include "viewer/ViewerHost.h"

#include <QClipboard>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>

using namespace pagewindow;

namespace {

// The stop at the midpoint makes a drag two move events. ScrollToolDragsThePage counts them, so
// without it that test would see one scroll step.
void Drag(CImgViewer& v, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::mousePress(v.viewport(), Qt::LeftButton, mods, from);
    QTest::mouseMove(v.viewport(), (from + to) / 2);
    QTest::mouseMove(v.viewport(), to);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, mods, to);
}

// A free-form drag: pressed at the first point, moved through the middle ones, released at the
// last.
void Trace(CImgViewer& v, const std::vector<QPoint>& points) {
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, points.front());
    // The last point reaches the window through the release alone, so a two-point trace sends no
    // move at all.
    for (size_t i = 1; i + 1 < points.size(); ++i)
        QTest::mouseMove(v.viewport(), points[i]);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, points.back());
}

// Null when nothing is selected. The tests ask again after a drag instead of keeping the earlier
// pointer.
const CPageRegion* Selection(CImgViewer& v) {
    return v.Selection();
}

class PageWindowSelection : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running, so the tests can count on an open
    // page.
    void SetUp() override {
        v = MakeViewer();
        // 200 x 150 page shown at 100 %, so client and page points are the same.
        ASSERT_TRUE(v->OpenPage(WriteBilevel("sel.tif", 200, 150, {}), 1));
        // Opening alone leaves the page fitted to the 400 x 300 window at a scale of 2, where
        // client (100, 100) would be page (50, 50).
        v->SetZoom(100, false);
        v->m_tool = CImgViewer::ToolRectangle;
    }
    // The clipboard belongs to the whole application, so an image left on it would reach later
    // tests.
    void TearDown() override { QApplication::clipboard()->clear(); }
    std::unique_ptr<CImgViewer> v;
};

TEST_F(PageWindowSelection, ShiftAddsCtrlCutsAndTheFirstPartIsAlwaysAdded) {
    struct Step {
        QPoint from, to;
        Qt::KeyboardModifiers mods;
        size_t records;
        int add;
    };
    // The record count keeps growing: a cut is stored as one more record with additive 0, not by
    // removing an earlier one.
    const Step steps[] = {
        {{10, 10}, {50, 50}, Qt::ControlModifier, 1, 1}, // first part: added despite Ctrl
        {{60, 10}, {90, 50}, Qt::ShiftModifier, 2, 1},
        {{20, 20}, {30, 30}, Qt::ControlModifier, 3, 0},
    };
    for (const Step& s : steps) {
        Drag(*v, s.from, s.to, s.mods);
        ASSERT_EQ(v->Regions().size(), s.records);
        EXPECT_EQ(v->Regions().back()->additive, s.add);
    }
    const CPageRegion* sel = Selection(*v);
    ASSERT_NE(sel, nullptr);
    EXPECT_TRUE(sel->Contains(15, 15));
    EXPECT_TRUE(sel->Contains(70, 40));
    EXPECT_FALSE(sel->Contains(25, 25)); // cut out
    EXPECT_FALSE(sel->Contains(55, 30)); // between the parts
    // A plain drag starts afresh.
    Drag(*v, {100, 100}, {120, 120});
    EXPECT_EQ(v->Regions().size(), 1u);
    EXPECT_FALSE(Selection(*v)->Contains(15, 15));
}

TEST_F(PageWindowSelection, RectanglesAreClippedToThePageOrDropped) {
    Drag(*v, {150, 100}, {300, 250});
    ASSERT_EQ(v->Regions().size(), 1u);
    // From (150, 100) the 200 x 150 page has 50 columns and 50 rows left, so the 150 x 150 drag
    // shrinks to 50 x 50.
    EXPECT_EQ(Selection(*v)->Bounds(), QRect(150, 100, 50, 50));
    Drag(*v, {250, 200}, {300, 250});
    // A drag wholly off the page adds nothing and still discards the selection made before it.
    EXPECT_TRUE(v->Regions().empty());
    EXPECT_EQ(v->Selection(), nullptr);
    Drag(*v, {40, 40}, {40, 90}); // no width
    EXPECT_TRUE(v->Regions().empty());
}

TEST_F(PageWindowSelection, FreeFormClosesWithoutAnOutsidePointAndNeedsThreeCorners) {
    v->m_tool = CImgViewer::ToolFreeForm;
    Trace(*v, {{10, 10}, {100, 10}, {100, 100}, {300, 280}});
    ASSERT_EQ(v->Regions().size(), 1u);
    const std::vector<QPoint> closed{{10, 10}, {100, 10}, {100, 100}, {-1, -1}}; // no release point
    EXPECT_EQ(v->Regions().back()->points, closed);
    // The closing edge runs along the diagonal x = y, so (20, 90) is in the bounding box but
    // outside the shape.
    EXPECT_TRUE(Selection(*v)->Contains(90, 20));
    EXPECT_FALSE(Selection(*v)->Contains(20, 90));
    Trace(*v, {{10, 10}, {60, 60}}); // two corners
    // The rejected trace takes the earlier triangle with it.
    EXPECT_TRUE(v->Regions().empty());
    EXPECT_EQ(v->Selection(), nullptr);
}

TEST_F(PageWindowSelection, AKeySelectsThePage) {
    QTest::keyClick(v.get(), Qt::Key_A);
    ASSERT_EQ(v->Regions().size(), 1u);
    EXPECT_EQ(Selection(*v)->Bounds(), QRect(0, 0, 200, 150));
}

TEST_F(PageWindowSelection, ScrollToolDragsThePage) {
    // No SetZoom follows, so the test relies on the 100 % from SetUp; a page shown whole would
    // have nothing to scroll.
    ASSERT_TRUE(v->OpenPage(WriteBilevel("drag.tif", 2000, 2000, {}), 1));
    v->m_tool = CImgViewer::ToolScroll;
    v->SetScrollPosition(500, 500);
    int steps = 0;
    QObject::connect(v.get(), &CImgViewer::scrolledBy, [&] { ++steps; });
    Drag(*v, {200, 200}, {150, 260});
    // The page follows the hand: 50 pixels left raises x to 550, 60 pixels down lowers y to 440.
    EXPECT_EQ(v->ScrollPosition(), QPoint(550, 440));
    EXPECT_EQ(steps, 2);
}

TEST_F(PageWindowSelection, AZoomClickShowsTheVisibleTopLeftAt100Percent) {
    ASSERT_TRUE(v->OpenPage(WriteBilevel("zoomclick.tif", 4000, 4000, {}), 1));
    v->SetZoom(25, false);
    v->SetScrollPosition(300, 200);
    // Taken before the click, because the conversion depends on the current zoom and position: 300
    // / 0.25 and 200 / 0.25 give page point (1200, 800).
    const QPoint topLeft = v->ClientToPage(QPoint(0, 0));
    int told = -1;
    QObject::connect(v.get(), &CImgViewer::viewAreaChanged, [&](int z) { told = z; });
    v->ArmZoomRect();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 80));
    EXPECT_EQ(v->m_zoomLevel, 100);
    EXPECT_EQ(told, 100);
    EXPECT_EQ(v->m_zoomRectArmed, 0);
    const int ext = v->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize client = v->viewport()->size();
    // The click point plays no part. The old top-left page point lands half the viewport plus one
    // bar extent from the left and top edges, since at 100 % a client position is the page point
    // minus the scroll position.
    EXPECT_EQ(v->ScrollPosition(),
              QPoint(topLeft.x() - client.width() / 2 - ext, topLeft.y() - client.height() / 2 - ext));
}

TEST_F(PageWindowSelection, AZoomRectangleFillsTheWindow) {
    ASSERT_TRUE(v->OpenPage(WriteBilevel("zoomrect.tif", 4000, 4000, {}), 1));
    v->SetZoom(10, false);
    // At 10 % the page is 400 x 400. It is too tall for 300, and the vertical bar then takes width
    // that the page needs, so both bars appear.
    ASSERT_TRUE(v->HasHorizontalBar() && v->HasVerticalBar());
    const int ext = v->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    const QSize client = v->viewport()->size();
    v->ArmZoomRect();
    Drag(*v, {100, 100}, {200, 150});
    // A band of 100 x 50 at 10 % is enlarged until it fills the room the bars leave.
    const double factor =
        std::min(double(client.width() - ext) / 100, double(client.height() - ext) / 50) * 0.10;
    // The tighter side decides, and the level is cut to a whole percent. With a bar extent of 16
    // and a 384 x 284 viewport, 368 / 100 is below 268 / 50, so the level is int(36.8) = 36 and
    // the scale 0.36.
    EXPECT_EQ(v->m_zoomLevel, int(factor * 100));
    EXPECT_DOUBLE_EQ(v->m_zoomScale, v->m_zoomLevel / 100.0);
}

TEST_F(PageWindowSelection, DeskewLineMenuAndDismissal) {
    std::vector<int> commands;
    QObject::connect(v.get(), &CImgViewer::commandToParent, [&](int id) { commands.push_back(id); });
    v->ArmDeskewLine();
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 30));
    EXPECT_EQ(v->m_lineState, 2);
    QTest::mouseMove(v->viewport(), QPoint(150, 30));
    // Exactly level: not drawn.
    QImage shown = Shown(*v);
    EXPECT_FALSE(shown.pixel(80, 30) == qRgb(0, 0, 255));
    QTest::mouseMove(v->viewport(), QPoint(150, 60));
    shown = Shown(*v);
    bool blue = false;
    // Halfway between x 20 and x 150 the line is near y 45. Scanning a range of rows keeps the
    // check independent of exact rasterising.
    for (int y = 25; y < 65 && !blue; ++y)
        blue = shown.pixel(85, y) == qRgb(0, 0, 255);
    EXPECT_TRUE(blue);
    EXPECT_FALSE(v->m_deskewAngleText.isEmpty());
    QTest::mouseClick(v->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(150, 60));
    ASSERT_TRUE(QTest::qWaitFor([&] { return v->DeskewMenu()->isVisible(); }, testenv::kWaitDeadlineMs));
    v->DeskewMenu()->hide(); // dismissed
    EXPECT_TRUE(commands.empty());
    QTest::mouseMove(v->viewport(), QPoint(170, 90));
    // Dismissing the menu leaves the line in state 2, so its end point, held in m_line[2] and
    // m_line[3], follows the mouse again.
    EXPECT_EQ(v->m_lineState, 2);
    EXPECT_EQ(v->m_line[2], 170);
    EXPECT_EQ(v->m_line[3], 90);
    v->DeskewMenu()->actions().at(1)->trigger();
    EXPECT_EQ(commands, std::vector<int>{CImgViewer::kMenuExecute});
}

TEST_F(PageWindowSelection, ClipboardOperations) {
    // Without a selection every operation declines.
    EXPECT_FALSE(v->CopySelection());
    EXPECT_FALSE(v->CutSelection());
    EXPECT_FALSE(v->ClearSelection());
    EXPECT_FALSE(v->PasteClipboard());

    // A triangle on the 24-bit fixture page: the copy is its bounding box, black outside it.
    ASSERT_TRUE(v->OpenPage(FourPageTiff(), 4));
    v->SetZoom(100, false);
    v->m_tool = CImgViewer::ToolFreeForm;
    Trace(*v, {{10, 10}, {50, 10}, {10, 40}, {10, 10}});
    ASSERT_TRUE(v->CopySelection());
    QImage copied = QApplication::clipboard()->image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(copied.size(), QSize(40, 30));
    EXPECT_EQ(copied.pixel(38, 28), qRgb(0, 0, 0)); // outside the triangle
    // Read before the cut turns it white. The copy starts at page (10, 10), so its pixel (2, 2) is
    // page (12, 12).
    const RgbQuad inside = v->Bitmap().PixelColour(12, 12);
    EXPECT_EQ(copied.pixel(2, 2), qRgb(inside.red, inside.green, inside.blue));

    ASSERT_TRUE(v->CutSelection());
    EXPECT_EQ(v->Bitmap().PixelColour(12, 12), MakeQuad(255, 255, 255));
    const RgbQuad kept = v->Bitmap().PixelColour(45, 35);
    // Page (45, 35) is in the bounding box but beyond the slanted edge: the cut follows the
    // outline, not the box.
    EXPECT_NE(kept, MakeQuad(255, 255, 255));

    // A paste larger than the selection is written whole from its corner.
    QImage red(30, 20, QImage::Format_RGB32);
    red.fill(qRgb(255, 0, 0));
    QApplication::clipboard()->setImage(red);
    v->m_tool = CImgViewer::ToolRectangle;
    Drag(*v, {20, 15}, {25, 18});
    ASSERT_TRUE(v->PasteClipboard());
    EXPECT_EQ(v->Bitmap().PixelColour(20, 15), MakeQuad(255, 0, 0));
    // The 30 x 20 image placed at (20, 15) ends at (49, 34). The 5 x 3 selection gives the corner
    // but does not limit the size.
    EXPECT_EQ(v->Bitmap().PixelColour(49, 34), MakeQuad(255, 0, 0));
    EXPECT_NE(v->Bitmap().PixelColour(50, 35), MakeQuad(255, 0, 0));

    // The selection outlives the paste, so this whitens its 5 x 3 pixels and leaves the rest of
    // the red image.
    ASSERT_TRUE(v->ClearSelection());
    EXPECT_EQ(v->Bitmap().PixelColour(22, 16), MakeQuad(255, 255, 255));
    EXPECT_EQ(v->Bitmap().PixelColour(30, 25), MakeQuad(255, 0, 0)); // pasted, outside the selection
}

} // namespace
