// Loading, zoom, scrolling and painting of the page window.
#include "PageWindowTestSupport.h"

#include "docparts/DocPartsHost.h"
#include "imaging/AllocationLimit.h"
#include "viewer/ViewerHost.h"

#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace pagewindow;

namespace {

// The colour expected wherever the viewport shows no page.
const QRgb kBackground = qRgb(128, 150, 192);

void Wheel(CImgViewer& v, int delta, Qt::KeyboardModifiers mods) {
    // The pixel delta stays empty and the angle delta carries the movement; 120 is one wheel
    // notch, negative when turned towards the user. sendEvent delivers it at once, so the result
    // can be checked on return.
    QWheelEvent e(QPointF(50, 50), v.viewport()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, delta),
                  Qt::NoButton, mods, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.viewport(), &e);
}

class PageWindow : public ::testing::Test {
protected:
    // Both settings are global and outlive the window, so a display mode, scanner flag or limit
    // set by one test would change the next.
    void TearDown() override {
        DefaultViewerHost() = CViewerHostValues();
        SetPageAllocationLimit(0);
    }
};

TEST_F(PageWindow, OpensEveryKindOfPage) {
    struct Case {
        bool pdf;
        int page;
        int bpp;
        bool paletteColour;
    };
    auto v = MakeViewer();
    // Pages 2 and 3 both have 8 bits per pixel; the palette flag alone tells grey from colour. The
    // PDF cases expect the same values as the TIFF pages they were converted from.
    for (const Case c : {Case{false, 1, 1, false}, Case{false, 2, 8, false}, Case{false, 3, 8, true},
                         Case{false, 4, 24, false}, Case{true, 1, 1, false}, Case{true, 4, 24, false}}) {
        const QString path = c.pdf ? FourPagePdf() : FourPageTiff();
        ASSERT_TRUE(v->OpenPage(path, c.page)) << c.pdf << " " << c.page;
        EXPECT_EQ(v->m_bitsPerPixel, c.bpp);
        EXPECT_EQ(v->GetOrientedSize(), QSize(64, 48));
        EXPECT_EQ(v->IsPaletteColor(), c.paletteColour);
        // Level 0 stands for the whole-page fit, with the real factor in m_zoomScale. Here 400 /
        // 64 and 300 / 48 are both 6.25.
        EXPECT_EQ(v->m_zoomLevel, 0);
        // Whole page: the page fills the window's shorter side, no bars.
        EXPECT_DOUBLE_EQ(v->m_zoomScale, std::min(400.0 / 64, 300.0 / 48));
        EXPECT_FALSE(v->HasHorizontalBar() || v->HasVerticalBar());
    }
    EXPECT_FALSE(v->OpenPage(FourPageTiff(), 9));
    EXPECT_FALSE(v->OpenPage(QStringLiteral("/no/such.tif"), 1));
}

TEST_F(PageWindow, AnEqualZoomChangesNothing) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(WriteBilevel("big.tif", 3000, 2000, {}), 1));
    v->SetZoom(50, false);
    v->SetScrollPosition(123, 77);
    int scrolled = 0;
    // Connected after the first zoom and scroll, so the count covers the repeated SetZoom alone.
    QObject::connect(v.get(), &CImgViewer::scrolledBy, [&] { ++scrolled; });
    v->SetZoom(50, false);
    EXPECT_EQ(v->ScrollPosition(), QPoint(123, 77));
    EXPECT_DOUBLE_EQ(v->m_zoomScale, 0.5);
    EXPECT_EQ(scrolled, 0);
}

TEST_F(PageWindow, WholePageHasNoBarsIgnoresThePlainWheelAndRefits) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(WriteBilevel("tall.tif", 1000, 4000, {}), 1));
    EXPECT_FALSE(v->HasHorizontalBar() || v->HasVerticalBar());
    Wheel(*v, -120, Qt::NoModifier);
    EXPECT_EQ(v->m_zoomLevel, 0);
    EXPECT_EQ(v->ScrollPosition(), QPoint(0, 0));
    // Height is the tighter side: 300 / 4000 = 0.075 against 400 / 1000 = 0.4. At a height of 600
    // the fit doubles to 0.15.
    EXPECT_DOUBLE_EQ(v->m_zoomScale, 300.0 / 4000);
    v->resize(400, 600);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(v->m_zoomScale, 600.0 / 4000);
}

TEST_F(PageWindow, BarsOnlyWhereNeededAndANewBarIsCentred) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(WriteBilevel("wide.tif", 2000, 200, {}), 1));
    v->SetZoom(50, false); // 1000 x 100 in 400 x 300
    EXPECT_TRUE(v->HasHorizontalBar());
    EXPECT_FALSE(v->HasVerticalBar());
    const int ext = v->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The horizontal bar costs height, not width, so the full 400 columns count: the maximum is
    // 600 and the centre 300.
    EXPECT_EQ(v->m_maxScrollX, 1000 - 400);
    EXPECT_EQ(v->ScrollPosition(), QPoint((1000 - 400) / 2, 0));
    EXPECT_EQ(v->m_viewHeight, 300 - ext);
    EXPECT_EQ(v->m_lineStepX, 40);
    // Kept positions stay where they are; carried positions move in proportion.
    v->SetScrollPosition(300, 0);
    v->SetZoom(100, false); // 2000 x 200: maximum 1600; the old one was 1000 - 400
    EXPECT_EQ(v->ScrollPosition().x(), 300 * 1600 / 600);
    // The second argument true keeps the position in pixels. The new maximum is 1500 - 400 = 1100,
    // so 800 still fits; moving in proportion would give 550.
    v->SetZoom(75, true);
    EXPECT_EQ(v->ScrollPosition().x(), 800);
}

TEST_F(PageWindow, CtrlWheelStepsTheZoomAndFallsBackToWholePage) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(WriteBilevel("long.tif", 200, 70000, {}), 1));
    v->SetZoom(1, false); // 2 x 700: still a vertical bar
    Wheel(*v, -120, Qt::ControlModifier);
    // A step down from 1 stays at 1 instead of reaching 0, which would mean whole page. The step
    // up then adds 5.
    EXPECT_EQ(v->m_zoomLevel, 1);
    Wheel(*v, 120, Qt::ControlModifier);
    EXPECT_EQ(v->m_zoomLevel, 6);
    // A page that needs no bar at its new zoom is shown whole.
    ASSERT_TRUE(v->OpenPage(WriteBilevel("small.tif", 300, 200, {}), 1));
    // The page is 30 x 20 here and smaller still after the step down, so the level becomes 0
    // rather than 5.
    v->SetZoom(10, false);
    Wheel(*v, -120, Qt::ControlModifier);
    EXPECT_EQ(v->m_zoomLevel, 0);
}

TEST_F(PageWindow, PlainAndShiftWheelScroll) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(WriteBilevel("sq.tif", 2000, 2000, {}), 1));
    // With true the position stays at (0, 0); false would centre the new bars and shift the values
    // expected below.
    v->SetZoom(100, true);
    int scrolled = 0;
    QObject::connect(v.get(), &CImgViewer::scrolledBy, [&] { ++scrolled; });
    Wheel(*v, -120, Qt::NoModifier);
    EXPECT_EQ(v->ScrollPosition(), QPoint(0, 120));
    Wheel(*v, -120, Qt::ShiftModifier);
    EXPECT_EQ(v->ScrollPosition(), QPoint(120, 120));
    EXPECT_EQ(scrolled, 2);
}

TEST_F(PageWindow, ClientAndPagePointsAgreeAtEveryZoom) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(WriteBilevel("grid.tif", 5000, 5000, {}), 1));
    for (int zoom : {1, 37, 100}) {
        v->SetZoom(zoom, false);
        v->SetScrollPosition(v->m_maxScrollX / 3, v->m_maxScrollY / 2);
        const double s = zoom / 100.0;
        const QPoint pos = v->ScrollPosition();
        for (const QPoint page : {QPoint(0, 0), QPoint(2345, 2500), QPoint(4999, 4999)}) {
            // Truncation maps several page pixels to one client pixel when reduced. At 37 %, page
            // x 2345 gives 867.65, so 867, which leads back to about 2343; adding 1 / s + 1 passes
            // 2345 again. The points may lie outside the viewport, even at negative coordinates,
            // and must still convert.
            const QPoint client(int(page.x() * s) - pos.x(), int(page.y() * s) - pos.y());
            const QPoint back = v->ClientToPage(client);
            // The client pixel holds the page point: back is the first page pixel of that pixel.
            EXPECT_LE(back.x(), page.x()) << zoom;
            EXPECT_GT(back.x() + 1 / s + 1, page.x()) << zoom;
            EXPECT_LE(back.y(), page.y()) << zoom;
            EXPECT_GT(back.y() + 1 / s + 1, page.y()) << zoom;
            if (zoom == 100) {
                EXPECT_EQ(back, page);
            }
        }
        const QRect visible = v->GetVisibleRect();
        EXPECT_EQ(visible.topLeft(), v->ClientToPage(QPoint(0, 0)));
    }
}

TEST_F(PageWindow, APageOf70000RowsScrollsToItsLastRow) {
    auto v = MakeViewer();
    // 70000 rows do not fit in 16 bits, so a position narrowed to that size would miss the black
    // last row.
    ASSERT_TRUE(v->OpenPage(WriteBilevel("70000.tif", 64, 70000, [](int, int y) { return y == 69999; }), 1));
    v->SetZoom(100, false);
    v->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    const int bottom = v->viewport()->height() - 1;
    // The 64-pixel width needs no horizontal bar, so the maximum is 70000 - 300 = 69700 and client
    // row 299 shows row 69999.
    EXPECT_EQ(v->ClientToPage(QPoint(0, bottom)).y(), 69999);
    EXPECT_EQ(Shown(*v).pixel(10, bottom), qRgb(0, 0, 0));
    EXPECT_EQ(v->GetVisibleRect().bottom(), 69999);
}

TEST_F(PageWindow, ThinLinesSurviveReductionInThinLineModeOnly) {
    const QString path = WriteBilevel("line.tif", 1000, 1000, [](int, int y) { return y == 503; });
    for (bool thin : {true, false}) {
        // Must be set before MakeViewer, because the window already has its paint mode when it is
        // returned.
        DefaultViewerHost().m_displayMode = thin ? 1 : 0;
        auto v = MakeViewer();
        EXPECT_EQ(v->m_paintMode, thin ? CImgViewer::PaintThinLine : CImgViewer::PaintGrey);
        ASSERT_TRUE(v->OpenPage(path, 1));
        v->SetZoom(10, false);
        const QImage shown = Shown(*v);
        int darkest = 255;
        // Row 503 lands near shown row 50. Ten page rows share each shown row, so the line either
        // stays black or blends with white into grey; the scan finds it without fixing the exact
        // row.
        for (int y = 0; y < 100; ++y)
            darkest = std::min(darkest, qGray(shown.pixel(50, y)));
        if (thin)
            EXPECT_EQ(darkest, 0);
        else
            EXPECT_TRUE(darkest > 0 && darkest < 255) << darkest;
        EXPECT_EQ(shown.pixel(50, 120), kBackground); // below the page
    }
}

TEST_F(PageWindow, InsideAScannerCallTheOldPictureStaysUntilTheFlagClears) {
    auto v = MakeViewer();
    // Squares of 40 page pixels measure 20 on screen at 50 % and 8 at 20 %, so a repaint at the
    // new zoom would differ visibly.
    ASSERT_TRUE(v->OpenPage(
        WriteBilevel("pattern.tif", 800, 800, [](int x, int y) { return (x / 40 + y / 40) % 2; }), 1));
    v->SetZoom(50, false);
    const QImage before = Shown(*v);
    DefaultViewerHost().m_inScannerCall = true;
    v->SetZoom(20, false); // the bars go: the window grows by their width
    // The viewport is larger now, so the comparison is limited to the area of the earlier picture.
    EXPECT_EQ(Shown(*v).copy(before.rect()), before);
    DefaultViewerHost().m_inScannerCall = false;
    // The next tick of the outline timer makes up the held-off paint.
    QImage after;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QApplication::processEvents();
            return v->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32) != before;
        },
        testenv::kWaitDeadlineMs));
    after = Shown(*v);
    EXPECT_EQ(after.pixel(200, 200), kBackground); // 800 x 20 % = 160 pixels of page
    EXPECT_NE(after.pixel(100, 10), kBackground);
}

TEST_F(PageWindow, APageOverTheAllocationLimitFailsAndShowsTheBackground) {
    auto v = MakeViewer();
    ASSERT_TRUE(v->OpenPage(FourPageTiff(), 4));
    // One byte less than the 24-bit page needs: 64 x 48 x 3 = 9216. The 1-bit page opened at the
    // end needs far less.
    SetPageAllocationLimit(64 * 48 * 3 - 1);
    EXPECT_FALSE(v->OpenPage(FourPageTiff(), 4));
    // The failed load also drops the page that was open before it.
    EXPECT_FALSE(v->HasBitmap());
    const QImage shown = Shown(*v);
    EXPECT_EQ(shown.pixel(0, 0), kBackground);
    EXPECT_EQ(shown.pixel(200, 150), kBackground);
    EXPECT_TRUE(v->OpenPage(FourPageTiff(), 1)); // a smaller page still loads
}

TEST_F(PageWindow, LoadProgressMovesTheOwnersControl) {
    auto v = MakeViewer();
    QProgressBar bar;
    std::vector<int> values;
    QObject::connect(&bar, &QProgressBar::valueChanged, [&](int x) { values.push_back(x); });
    v->SetProgressProvider([&] { return &bar; });
    ASSERT_TRUE(v->OpenPage(WriteBilevel("rows.tif", 16, 2500, {}), 1));
    // Progress arrives as zero-based row numbers at the end of each full thousand, then returns to
    // 0; the last 500 rows report nothing. A new QProgressBar ranges from 0 to 100 and ignores
    // larger values, so its range has to change before 999 can arrive.
    EXPECT_EQ(values, (std::vector<int>{0, 999, 1999, 0}));
    // The bar is local to this test, so the shared host must not keep a pointer to it after the
    // load.
    EXPECT_EQ(DocPartsHost().BusyProgressControl(), nullptr);
}

TEST_F(PageWindow, RotatedViewSwapsTheSizeAndShowsTheTurnedPage) {
    auto v = MakeViewer(400, 400);
    // A black top-left block of 10 x 5 on a 200 x 100 page.
    ASSERT_TRUE(
        v->OpenPage(WriteBilevel("turn.tif", 200, 100, [](int x, int y) { return x < 10 && y < 5; }), 1));
    v->RotatePerspective(90);
    EXPECT_EQ(v->GetOrientedSize(), QSize(100, 200));
    v->SetZoom(100, false);
    const QImage shown = Shown(*v);
    // A clockwise quarter turn makes the 10 x 5 block 5 wide and 10 high, covering x 95 to 99 and
    // y 0 to 9.
    EXPECT_EQ(shown.pixel(97, 2), qRgb(0, 0, 0)); // now at the top right
    EXPECT_EQ(shown.pixel(2, 2), qRgb(255, 255, 255));
    v->RotatePerspective(270);
    // Turns add up: 90 + 270 is a full circle, which brings the perspective back to 1.
    EXPECT_EQ(v->Bitmap().ViewPerspective(), 1);
}

} // namespace
