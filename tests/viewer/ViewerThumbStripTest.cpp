#include "ThumbTestSupport.h"

#include "support/TestEnvironment.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImageFrameWnd.h"
#include "viewer/CThumb.h"
#include "viewer/CThumbnailView.h"
#include "viewer/ViewerFrameHost.h"
#include "viewer/ViewerHost.h"
#include "viewer/WheelScroll.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

using thumbtest::CacheFiles;
using thumbtest::FrameHost;
using thumbtest::MakeFrame;
using thumbtest::WritePages;

namespace {

class ViewerThumbStrip : public ::testing::Test {
protected:
    void SetUp() override {
        SetViewerHost(nullptr);
        SetViewerFrameHost(nullptr);
        DefaultViewerFrameHost().m_showThumbnails = 1;
        DefaultViewerHost().m_highResThumb[1] = DefaultViewerHost().m_highResThumb[2] = false;
        CThumbnailView::LeftButtonDown() = [] { return false; };
    }
    void TearDown() override {
        CThumbnailView::LeftButtonDown() = [] {
            return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
        };
    }

    // A frame of the host kind showing a file of `pages` pages of w x h.
    FrameHost Open(int pages, int hostKind = 1, QSize size = QSize(600, 700), int w = 400, int h = 300) {
        FrameHost f = MakeFrame(hostKind, size);
        const QString path = WritePages(QStringLiteral("pages.tif"), pages, w, h);
        EXPECT_TRUE(f.View().OpenFile(path, path));
        QApplication::processEvents();
        return f;
    }
    static CThumbnailView::CThumbInfoRec& Rec(FrameHost& f, int i) {
        return *f.Strip().m_thumbInfos[size_t(i)];
    }
};

QImage Grab(QWidget* w) {
    return w->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace

// Three pages at 128: a column of 168 x 3 + 24 = 528 pixels, page 3 at y = 360 with its number
// in the 20 pixels above it and the heavy frame on page 1.
TEST_F(ViewerThumbStrip, LaysOutOneColumn) {
    FrameHost f = Open(3);
    CThumbnailView& strip = f.Strip();
    ASSERT_EQ(strip.m_thumbInfos.size(), 3u);
    EXPECT_EQ(strip.ColumnHeight(), 528);
    EXPECT_EQ(strip.m_needsVScroll, 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(Rec(f, i).m_pThumb);
        EXPECT_EQ(Rec(f, i).m_pThumb->geometry(), QRect(16, 24 + 168 * i, 128, 128));
        EXPECT_EQ(Rec(f, i).m_isCurrent, i == 0 ? 1 : 0);
    }
    const QImage shown = Grab(strip.viewport());
    const QRgb face = strip.palette().color(QPalette::Button).rgb() & 0xFFFFFF;
    auto darkIn = [&](QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += qGray(shown.pixel(x, y)) < 100;
        return n;
    };
    EXPECT_GT(darkIn(QRect(18, 340, 20, 20)), 5);      // the number "3"
    EXPECT_EQ(darkIn(QRect(60, 333, 60, 6)), 0);       // nothing between the thumbnails
    EXPECT_EQ(shown.pixel(100, 358) & 0xFFFFFF, 0u);   // frame 2 pixels above page 3
    EXPECT_EQ(shown.pixel(100, 357) & 0xFFFFFF, face); // page 3 has no heavy frame
    EXPECT_EQ(shown.pixel(100, 21) & 0xFFFFFF, 0u);    // page 1 has: 3 pixels above it
}

// The strip follows the viewer's page: page 5 of 8 at 128 in a short strip scrolls to
// 4 x 168 - 152 = 520; page 1 back to the top.
TEST_F(ViewerThumbStrip, ScrollsToTheCurrentPage) {
    FrameHost f = Open(8, 1, QSize(600, 400));
    CThumbnailView& strip = f.Strip();
    ASSERT_EQ(strip.m_needsVScroll, 1);
    ASSERT_TRUE(f.View().GoToPage(5));
    EXPECT_EQ(strip.verticalScrollBar()->value(), 520);
    EXPECT_EQ(Rec(f, 4).m_isCurrent, 1);
    EXPECT_EQ(Rec(f, 0).m_isCurrent, 0);
    ASSERT_TRUE(f.View().GoToPage(1));
    EXPECT_EQ(strip.verticalScrollBar()->value(), 0);
}

// A column taller than 32767 pixels scrolls to exact positions.
TEST_F(ViewerThumbStrip, ScrollsLongColumnsExactly) {
    FrameHost f = Open(200, 1, QSize(600, 400), 60, 40);
    CThumbnailView& strip = f.Strip();
    ASSERT_EQ(strip.ColumnHeight(), 200 * 168 + 24);
    strip.verticalScrollBar()->setSliderPosition(32944);
    strip.verticalScrollBar()->triggerAction(QAbstractSlider::SliderMove);
    QApplication::processEvents();
    strip.viewport()->repaint(); // painting builds the pictures that came into view
    ASSERT_EQ(strip.verticalScrollBar()->value(), 32944);
    // Page 197 (index 196) starts at 24 + 196 x 168 = 32952: 8 pixels below the top.
    ASSERT_TRUE(Rec(f, 196).m_pThumb);
    EXPECT_EQ(Rec(f, 196).m_pThumb->geometry().topLeft(), QPoint(16, 8));
    EXPECT_EQ(Rec(f, 196).m_isLoaded, 1);
    EXPECT_FALSE(Rec(f, 100).m_pThumb); // never in view: no window
}

// A click on another thumbnail shows its page and moves the heavy frame; on the current one
// outside the red rectangle it changes nothing.
TEST_F(ViewerThumbStrip, ClickSelectsPages) {
    FrameHost f = Open(3, 1, QSize(600, 700), 1200, 1600);
    CImageFileView& view = f.View();
    QTest::mouseClick(Rec(f, 2).m_pThumb, Qt::LeftButton, {}, QPoint(64, 64));
    QApplication::processEvents();
    EXPECT_EQ(view.m_currentPage, 3);
    EXPECT_EQ(Rec(f, 2).m_isCurrent, 1);
    EXPECT_EQ(Rec(f, 0).m_isCurrent, 0);
    EXPECT_EQ(f.Strip().m_lastThumbId, 10002);

    // "このページを表示" on the thumbnail last clicked.
    f.Strip().m_lastThumbId = 10001;
    ASSERT_TRUE(f.Strip().OnCommand(32815));
    EXPECT_EQ(view.m_currentPage, 2);
    EXPECT_EQ(Rec(f, 1).m_isCurrent, 1);
    QTest::mouseClick(Rec(f, 2).m_pThumb, Qt::LeftButton, {}, QPoint(64, 64));
    ASSERT_EQ(view.m_currentPage, 3);

    // The red rectangle marks the part of the page the viewer shows.
    ASSERT_EQ(view.SetZoomPercent(100), 100);
    const QImage shown = Grab(Rec(f, 2).m_pThumb);
    const QRect frame = Rec(f, 2).m_frameRect;
    ASSERT_FALSE(frame.isEmpty());
    QRect area;
    ASSERT_TRUE(view.GetViewArea(&area));
    EXPECT_EQ(frame, Rec(f, 2).m_pThumb->MapPageRect(area));
    EXPECT_EQ(shown.pixel(frame.left(), frame.center().y()) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(shown.pixel(frame.center().x(), frame.top()) & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(shown.pixel(frame.center()) & 0xFFFFFF, 0xFF0000u);
    EXPECT_TRUE(Grab(Rec(f, 1).m_pThumb).pixel(frame.left(), frame.center().y()) != qRgb(255, 0, 0));
    const QPoint scroll = view.PageWindow().ScrollPosition();
    QPoint outside(frame.right() + 5, frame.bottom() + 5);
    ASSERT_LT(outside.x(), 128);
    QTest::mousePress(Rec(f, 2).m_pThumb, Qt::LeftButton, {}, outside);
    EXPECT_EQ(f.Strip().m_mouseMode, 2);
    QTest::mouseMove(Rec(f, 2).m_pThumb, outside + QPoint(3, 3));
    QTest::mouseRelease(Rec(f, 2).m_pThumb, Qt::LeftButton, {}, outside + QPoint(3, 3));
    EXPECT_EQ(view.m_currentPage, 3);
    EXPECT_EQ(view.PageWindow().ScrollPosition(), scroll);
    EXPECT_EQ(f.Strip().m_mouseMode, 0);
}

// Dragging inside the red rectangle pans the viewer by the drag times the page-to-thumbnail
// ratio, through the page window's clamped scrolling; in whole-page mode nothing pans.
TEST_F(ViewerThumbStrip, DragInsideTheRedRectanglePans) {
    FrameHost f = Open(1, 1, QSize(600, 500), 3200, 2400);
    CImageFileView& view = f.View();
    CImgViewer& page = view.PageWindow();
    CThumb* thumb = Rec(f, 0).m_pThumb;
    ASSERT_TRUE(thumb);
    struct Case {
        int zoom;
        QPoint drag;
    } cases[] = {{50, QPoint(6, 4)}, {25, QPoint(-3, 5)}, {50, QPoint(-60, -60)}, {0, QPoint(6, 4)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        view.SetZoomPercent(c.zoom);
        page.SetScrollPosition(200, 200);
        thumb->repaint();
        const QRect frame = Rec(f, 0).m_frameRect;
        ASSERT_FALSE(frame.isEmpty());
        const QPoint start = frame.center();
        const QPoint before = page.ScrollPosition();
        QTest::mousePress(thumb, Qt::LeftButton, {}, start);
        QTest::mouseMove(thumb, start + c.drag);
        QTest::mouseRelease(thumb, Qt::LeftButton, {}, start + c.drag);
        const QRect drawn = thumb->m_drawnRect;
        const int sx = page.m_zoomLevel * 3200 / 100, sy = page.m_zoomLevel * 2400 / 100;
        QPoint expected = before;
        if (c.zoom != 0) {
            // The delta is anchor - point; each step is scaled, 0.5 added and truncated.
            const QPoint delta = -c.drag;
            expected -= QPoint(int(double(sx) / drawn.width() * delta.x() + 0.5),
                               int(double(sy) / drawn.height() * delta.y() + 0.5));
            expected = QPoint(std::clamp(expected.x(), 0, page.m_maxScrollX),
                              std::clamp(expected.y(), 0, page.m_maxScrollY));
        }
        EXPECT_NE(expected == before, c.zoom != 0);
        EXPECT_EQ(page.ScrollPosition(), expected);
    }
}

// Each size command rebuilds every visible thumbnail with new cache files, also at the same
// size; the menu checks the size of the present width only.
TEST_F(ViewerThumbStrip, SizeCommandsRebuildAndCheck) {
    FrameHost f = Open(2);
    CThumbnailView& strip = f.Strip();
    strip.LoadVisibleThumbs();
    const QStringList before = CacheFiles();
    ASSERT_EQ(before.size(), 2);
    ASSERT_TRUE(strip.OnCommand(32805)); // "中" while already 128
    const QStringList after = CacheFiles();
    ASSERT_EQ(after.size(), 2);
    for (const QString& file : before)
        EXPECT_FALSE(after.contains(file));

    struct Case {
        int width;
        const char* checked; // "小", "中", "大" or none
    } cases[] = {{64, "小"}, {128, "中"}, {192, "大"}, {100, ""}};
    for (const Case& c : cases) {
        strip.SetThumbSize(c.width, c.width);
        std::unique_ptr<QMenu> menu = strip.BuildContextMenu();
        QStringList checked;
        for (QAction* a : menu->findChildren<QAction*>())
            if (a->isChecked())
                checked << a->text();
        EXPECT_EQ(checked.join(u','), QString::fromUtf8(c.checked)) << c.width;
        EXPECT_EQ(Rec(f, 0).m_pThumb->size(), QSize(c.width, c.width));
    }
}

// 32874 switches the host kind's high-resolution thumbnails and rebuilds them; in the preview
// dialog's viewer (kind 0) it changes nothing.
TEST_F(ViewerThumbStrip, HighResolutionCommandByHostKind) {
    for (int kind : {0, 1, 2}) {
        SCOPED_TRACE(kind);
        DefaultViewerHost().m_highResThumb[1] = DefaultViewerHost().m_highResThumb[2] = false;
        FrameHost f = Open(1, kind);
        f.Strip().LoadVisibleThumbs();
        const QStringList before = CacheFiles();
        ASSERT_EQ(before.size(), 1);
        f.Strip().OnCommand(32874);
        EXPECT_EQ(DefaultViewerHost().DisplayHighResThumb(kind), kind != 0);
        f.Strip().LoadVisibleThumbs();
        EXPECT_EQ(CacheFiles() == before, kind == 0);
        std::unique_ptr<QMenu> menu = f.Strip().BuildContextMenu();
        bool highResChecked = false;
        for (QAction* a : menu->actions())
            if (a->data().toInt() == 32874)
                highResChecked = a->isChecked();
        EXPECT_EQ(highResChecked, kind != 0);
    }
}

// A loading pass ends at once while the left button is held, and after a refresh of the current
// thumbnail (once).
TEST_F(ViewerThumbStrip, LoadingPassYields) {
    FrameHost f = Open(3);
    CThumbnailView& strip = f.Strip();
    for (int i = 0; i < 3; ++i)
        strip.DestroyThumbWindow(Rec(f, i));
    strip.RecalcLayout();
    bool held = true;
    CThumbnailView::LeftButtonDown() = [&] { return held; };
    strip.LoadVisibleThumbs();
    EXPECT_TRUE(CacheFiles().isEmpty());
    held = false;
    strip.m_stopOnce = 1;
    strip.LoadVisibleThumbs();
    EXPECT_TRUE(CacheFiles().isEmpty());
    EXPECT_EQ(strip.m_stopOnce, 0);
    strip.LoadVisibleThumbs();
    EXPECT_EQ(CacheFiles().size(), 3);
}

// The real button state is what the pass reads by default.
TEST_F(ViewerThumbStrip, LoadingPassReadsTheMouseButtons) {
    TearDown(); // the default probe
    FrameHost f = Open(2);
    CThumbnailView& strip = f.Strip();
    for (int i = 0; i < 2; ++i)
        strip.DestroyThumbWindow(Rec(f, i));
    strip.RecalcLayout();
    QWindow* window = f.host->windowHandle();
    ASSERT_TRUE(window);
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(590, 5));
    strip.LoadVisibleThumbs();
    EXPECT_TRUE(CacheFiles().isEmpty());
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(590, 5));
    strip.LoadVisibleThumbs();
    EXPECT_EQ(CacheFiles().size(), 2);
}

// The wheel: n = -delta x lines / 120 line steps, at most a page step; one page step for n = -1
// or page scrolling.
TEST_F(ViewerThumbStrip, WheelRule) {
    struct Case {
        int delta, lines, expected;
    } cases[] = {
        {-120, 3, 168}, {-120, 1, 168},  {120, 3, -504},  {120, 1, -168},
        {40, 3, -168},  {-240, -1, 168}, {120, -1, -168}, {-20, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WheelScrollAmount(c.delta, c.lines, 168, 168), c.expected) << c.delta << " " << c.lines;
}

// Destroying the frame deletes every cache file.
TEST_F(ViewerThumbStrip, ClosingLeavesNoCacheFile) {
    FrameHost f = Open(3);
    f.Strip().LoadVisibleThumbs();
    ASSERT_EQ(CacheFiles().size(), 3);
    f.host.reset();
    EXPECT_TRUE(CacheFiles().isEmpty());
}
