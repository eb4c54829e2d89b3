// Page edits of the page window: save and undo, turns, deskew, despeckle, hatching, the text
// stamp, the colour conversions of the selection and the size corrections.
#include "PageWindowTestSupport.h"

#include "formats/ImageFileOps.h"
#include "formats/RedBlackPlanes.h"
#include "imaging/AllocationLimit.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageEditOps.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestPictures.h"
#include "viewer/PageEditTools.h"
#include "viewer/ViewerHost.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTest>
#include <array>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

using namespace pagewindow;

namespace {

// Joins the pixel rows into one buffer, so that two pages can be compared with a single ==. Width,
// depth, resolution and palette are not part of it, which is why tests that could see those change
// check them separately.
std::vector<uint8_t> Bytes(const CPageBitmap& b) {
    std::vector<uint8_t> out;
    for (int64_t y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.Row(y), b.Row(y) + b.RowBytes());
    return out;
}

// Writes the bitmap as an uncompressed TIFF page and opens it in the window.
bool Show(CImgViewer& v, const CPageBitmap& b, const QString& name) {
    const QString path = QDir(testenv::Home()).filePath(name);
    // Loops call Show again and again with the same name, so the file of the previous round is
    // removed before the new one is written.
    QFile::remove(path);
    // An 8-bit page is saved as grey if its palette is a grey one; otherwise it keeps its colour
    // palette. WhatEachPageKindAllows depends on this difference surviving the save and the
    // reopening.
    const bool grey = b.BitsPerPixel() == 8 && b.GreyPaletteKind() != 0;
    if (CImageCodec::SavePage(path, b, FmtTiffNone, 0, 0, grey ? SaveFlagGrey : 0u, nullptr) != ImgOk)
        return false;
    return v.OpenPage(path, 1);
}

// Makes a blank page. On 8-bit pages index 0 is white, 1 red and 2 black; on 1-bit pages 1 is ink.
// The 1-bit case relies on Allocate handing out a white page, since nothing is filled in here.
CPageBitmap Page(int bpp, int w, int h, double dpi = 200) {
    CPageBitmap b;
    b.Allocate(w, h, bpp);
    if (bpp == 8) { // white-red-black, all white
        b.Palette() = NewWhiteRedBlackPalette();
        std::fill_n(b.Data(), b.BytesPerRow() * h, 0);
    }
    b.SetResolution(dpi, dpi);
    return b;
}

// QRect's bottom() and right() are the last row and column inside the rectangle, hence the <= in
// both loops: QRect(0, 100, 200, 2) paints rows 100 and 101. There is no clipping, so the
// rectangle must lie on the page.
void Fill(CPageBitmap& b, const QRect& r, uint32_t value) {
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            PutPixelValue(b, x, y, value);
}

// Selects a rectangle with real mouse events. The points are viewport coordinates; they equal page
// pixels because callers first set the zoom to 100 and the scroll position to (0, 0). The end
// point is exclusive: (10, 10) to (90, 60) selects columns 10 to 89 and rows 10 to 59.
void Drag(CImgViewer& v, QPoint from, QPoint to) {
    v.m_tool = CImgViewer::ToolRectangle;
    QTest::mousePress(v.viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(v.viewport(), to);
    QTest::mouseRelease(v.viewport(), Qt::LeftButton, Qt::NoModifier, to);
}

// A stand-in raster tool: logs "<command> present|missing" for its input and prints `answer`.
QString StandInTool(const QString& answer, QString* log) {
    const QString dir = testenv::NewFolder(QStringLiteral("tool"));
    *log = dir + QStringLiteral("/runs.log");
    const QString path = dir + QStringLiteral("/tolvex");
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The script takes the input file as its first argument and the command as its second. It
    // appends one log line per call and writes no image, which suits deskew, where the printed
    // answer counts, and makes despeckle fail.
    f.write(QStringLiteral(
                "#!/bin/sh\n"
                "if [ -f \"$1\" ]; then echo \"$2 present\" >> '%1'; else echo \"$2 missing\" >> '%1'; fi\n"
                "echo %2\n")
                .arg(*log, answer)
                .toUtf8());
    f.close();
    // The script is started as a program, so it needs the execute bit, which a newly written file
    // does not get.
    f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    return path;
}

QStringList Runs(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

QString RealTool() {
    return testenv::InstallDir() + QStringLiteral("/tolvex");
}

// Gives each test its own viewer. The viewer is a member, so it is still alive while TearDown
// resets the shared settings.
class PageEdit : public ::testing::Test {
protected:
    void SetUp() override {
        v = MakeViewer(400, 300);
        testenv::ClearBoxes();
    }
    // These three settings are global and would leak into the next test. GoogleTest runs TearDown
    // even after a failed ASSERT has left the test early, so a limit or provider set in the middle
    // of a test is still taken back here.
    void TearDown() override {
        SetPageAllocationLimit(0);
        DefaultViewerHost() = CViewerHostValues();
        SetImageOpsSettingsProvider({});
    }
    std::unique_ptr<CImgViewer> v;
};

// ---------------------------------------------------------------- deskew

TEST_F(PageEdit, AutoDeskewTurnsOnlyBetweenTheLimits) {
    struct Case {
        const char* answer;
        bool turns;
        int runs;
    };
    // The answers are read around 1000. 500 and 1500, both 500 away, turn the page; 1501 is one
    // too far, while 994 and 1006, 6 away, are too close. An answer that turns the page ends after
    // one run; a rejected or unreadable one leads to a second run, which here gets the same
    // answer.
    const Case cases[] = {{"1006", false, 2}, {"1501", false, 2},    {"1500", true, 1}, {"994", false, 2},
                          {"500", true, 1},   {"garbage", false, 2}, {"", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // At 100 dpi margins of 25 mm take about 98 pixels a side, leaving an inner part of
        // roughly 404 x 304. So the first run has an input file too, unlike on the small page in
        // the next test.
        CPageBitmap b = Page(1, 600, 500, 100);
        // Without a mark, a turned blank page would have the same bytes as before and the
        // comparison below could not see the turn.
        Fill(b, QRect(100, 240, 400, 4), 1);
        ASSERT_TRUE(Show(*v, b, QStringLiteral("deskew.tif")));
        QString log;
        const QString tool = StandInTool(QString::fromLatin1(c.answer), &log);
        // Success is reported for rejected and unreadable answers as well; a page left as it was
        // does not count as an error.
        EXPECT_TRUE(v->AutoDeskew(tool));
        EXPECT_EQ(Bytes(v->Bitmap()) != Bytes(b), c.turns);
        EXPECT_EQ(v->Bitmap().Width(), 600);
        const QStringList runs = Runs(log);
        ASSERT_EQ(runs.size(), c.runs);
        for (const QString& run : runs)
            EXPECT_EQ(run, QStringLiteral("DESKEW present")); // the tool always had its input
    }
}

TEST_F(PageEdit, AutoDeskewOfAPageSmallerThanTheMarginsRunsOnTheWholePageOnly) {
    // 25 mm at 200 dpi is 196 pixels a side: a 300-pixel page has no inner part.
    CPageBitmap b = Page(1, 300, 1000, 200);
    ASSERT_TRUE(Show(*v, b, QStringLiteral("small.tif")));
    QString log;
    EXPECT_TRUE(v->AutoDeskew(StandInTool(QStringLiteral("1006"), &log)));
    // The first run is the one on the inner part, 300 - 2 * 196 being negative, so its input does
    // not exist. 1006 is not an answer that turns the page, and the second run, on the whole page,
    // follows.
    EXPECT_EQ(Runs(log), QStringList({QStringLiteral("DESKEW missing"), QStringLiteral("DESKEW present")}));
}

// The angle of the darkest horizontal rule between columns x0 and x1, in degrees (clockwise
// positive, as drawn downward to the right).
double RuleAngle(const CPageBitmap& b, int x0, int x1, int yFrom, int yTo) {
    // Mean row of the inked pixels in one column, so a rule several pixels thick gives its middle.
    // The rows yFrom to yTo - 1 must hold no other ink, or the mean shifts. A column without ink
    // gives -1, which the checks below report.
    auto centre = [&](int x) {
        double sum = 0, n = 0;
        for (int y = yFrom; y < yTo; ++y)
            if (b.PixelIndex(x, y))
                sum += y, n += 1;
        return n ? sum / n : -1.0;
    };
    const double a = centre(x0), c = centre(x1);
    EXPECT_GE(a, 0);
    EXPECT_GE(c, 0);
    // Rows count downward, so a right end lower than the left gives a positive angle: 11 rows over
    // 160 columns is about 3.9 degrees.
    return std::atan2(c - a, double(x1 - x0)) * 180.0 / M_PI;
}

TEST_F(PageEdit, TheRealToolLevelsAPageTurnedByTwoDegrees) {
    const int W = 1400, H = 1200;
    // Turned counter-clockwise.
    const QImage img = fixtures::TurnedPlan(W, H, QRect(250, 250, 900, 700), 700, -2.0);
    CPageBitmap b = Page(1, W, H, 200);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (qGray(img.pixel(x, y)) < 128)
                b.SetPixelIndex(x, y, 1);
    ASSERT_TRUE(Show(*v, b, QStringLiteral("turned.tif")));
    // Over the 600 columns from 400 to 1000 a slope of 2 degrees moves the rule by about 21 rows,
    // well within the 120 rows searched.
    const double before = RuleAngle(v->Bitmap(), 400, 1000, 640, 760);
    // Proves that the page really is tilted, and in the expected direction, before the tool runs;
    // otherwise a level result would say nothing.
    ASSERT_NEAR(before, -2.0, 0.2);
    ASSERT_TRUE(v->AutoDeskew(RealTool()));
    EXPECT_NEAR(RuleAngle(v->Bitmap(), 400, 1000, 640, 760), 0.0, 0.1);
}

TEST_F(PageEdit, DeskewByLineLevelsTheLineAndIgnoresAVerticalOne) {
    CPageBitmap b = Page(1, 200, 150);
    Fill(b, QRect(20, 70, 160, 3), 1);
    ASSERT_TRUE(Show(*v, b, QStringLiteral("line.tif")));
    // Vertical and a single point: nothing changes, the line is gone.
    for (const auto& line : {std::array<int, 4>{50, 10, 50, 90}, std::array<int, 4>{50, 10, 50, 10}}) {
        // Arming comes first, then the end points go straight into m_line as x, y, x, y in place
        // of a mouse drag.
        v->ArmDeskewLine();
        std::copy(line.begin(), line.end(), v->m_line);
        v->DeskewByLine();
        EXPECT_EQ(Bytes(v->Bitmap()), Bytes(b));
        // A line that turned nothing must still be cleared, so that it is not left over for the
        // next one.
        EXPECT_EQ(v->m_lineState, 0);
        EXPECT_EQ(v->m_line[2], 0);
    }
    // A line drawn downward to the right turns the page counter-clockwise.
    v->ArmDeskewLine();
    // Drops 11 rows over 160 columns, about 3.9 degrees. Levelling it tilts the horizontal rule
    // the other way by that much, so the limit of -3.0 below leaves room for pixel rounding.
    const int line[4] = {20, 60, 180, 71};
    std::copy(line, line + 4, v->m_line);
    v->DeskewByLine();
    EXPECT_NE(Bytes(v->Bitmap()), Bytes(b));
    // The rule's right end rose relative to its left end.
    EXPECT_LT(RuleAngle(v->Bitmap(), 40, 160, 40, 110), -3.0);
}

// ---------------------------------------------------------------- despeckle

struct SpeckPage {
    // The page together with the places of its marks, so that a test can look up each speck and
    // the block after the cleaning.
    CPageBitmap page;
    std::vector<QPoint> specks;
    QRect block;
};

// Specks of one pixel at the left and right, and a 20 x 20 block of "text" in the middle, in
// the value given (1 on 1-bit pages; an index on palette pages).
SpeckPage MakeSpecks(int bpp, uint32_t specks, uint32_t block, int yOffset = 0) {
    // Two specks lie left of column 150 and two right of it, and the block spans columns 140 to
    // 159. A selection that ends at 150 therefore takes half the specks and cuts through the
    // block. yOffset moves all marks down, or up if negative.
    SpeckPage s;
    s.page = Page(bpp, 300, 200);
    for (const QPoint& p : {QPoint(20, 30), QPoint(60, 150), QPoint(240, 40), QPoint(280, 170)}) {
        s.specks.push_back(p + QPoint(0, yOffset));
        PutPixelValue(s.page, p.x(), p.y() + yOffset, specks);
    }
    s.block = QRect(140, 90 + yOffset, 20, 20);
    Fill(s.page, s.block, block);
    return s;
}

TEST_F(PageEdit, DespeckleRemovesSpecksAndKeepsText) {
    struct Case {
        const char* name;
        int bpp;
        bool selection;
    };
    for (const Case& c : {Case{"1-bit", 1, false}, Case{"1-bit selected", 1, true},
                          Case{"black-red", 8, false}, Case{"black-red selected", 8, true}}) {
        SCOPED_TRACE(c.name);
        // On the black-red page: black specks and block above, red ones below.
        SpeckPage black = MakeSpecks(c.bpp, c.bpp == 1 ? 1 : 2, c.bpp == 1 ? 1 : 2);
        // Stays empty in the 1-bit cases, so its speck list adds nothing to the checks below.
        SpeckPage red;
        if (c.bpp == 8) {
            // The black marks sit 20 rows higher than the red ones: the black block takes rows 70
            // to 89 and the red one rows 90 to 109, touching without overlap. This page serves for
            // its positions; its marks are then painted onto the red page.
            black = MakeSpecks(8, 2, 2, -20);
            red = MakeSpecks(8, 1, 1, 0);
            for (const QPoint& p : black.specks)
                PutPixelValue(red.page, p.x(), p.y(), 2);
            Fill(red.page, black.block, 2);
            // From here black.page is the page to show in both depths. The move takes just the
            // bitmap; red.specks and red.block are still needed for the checks.
            black.page = std::move(red.page);
        }
        ASSERT_TRUE(Show(*v, black.page, QStringLiteral("specks.tif")));
        v->SetZoom(100, false);
        v->SetScrollPosition(0, 0);
        if (c.selection)
            Drag(*v, QPoint(0, 1), QPoint(150, 199)); // the left half (QTest takes (0, 0) for the centre)
        ASSERT_TRUE(v->Despeckle(3, RealTool()));
        const CPageBitmap& b = v->Bitmap();
        ASSERT_EQ(b.BitsPerPixel(), c.bpp);
        // Compares colours rather than palette indexes, so the check holds even if the cleaned
        // page orders its palette differently.
        auto colourAt = [&](QPoint p) { return b.PixelColour(p.x(), p.y()); };
        const RgbQuad white = MakeQuad(255, 255, 255), blk = MakeQuad(0, 0, 0), rd = MakeQuad(255, 0, 0);
        std::vector<std::pair<QPoint, RgbQuad>> specks;
        for (const QPoint& p : black.specks)
            specks.push_back({p, blk});
        for (const QPoint& p : red.specks)
            specks.push_back({p, rd});
        for (const auto& [p, colour] : specks) {
            // With a selection, specks from column 150 on must survive in their own colour;
            // without one, every speck must go.
            const bool cleaned = !c.selection || p.x() < 150;
            EXPECT_EQ(colourAt(p), cleaned ? white : colour) << p.x() << "," << p.y();
        }
        // The blocks (half inside the selection) keep every pixel.
        for (int y = black.block.top(); y <= black.block.bottom(); ++y)
            for (int x = black.block.left(); x <= black.block.right(); ++x)
                ASSERT_EQ(colourAt(QPoint(x, y)), blk);
        if (c.bpp == 8) {
            for (int y = red.block.top(); y <= red.block.bottom(); ++y)
                for (int x = red.block.left(); x <= red.block.right(); ++x)
                    ASSERT_EQ(colourAt(QPoint(x, y)), rd);
        }
    }
}

TEST_F(PageEdit, DespeckleWithoutAWorkingToolLeavesThePage) {
    SpeckPage s = MakeSpecks(1, 1, 1);
    ASSERT_TRUE(Show(*v, s.page, QStringLiteral("notool.tif")));
    QString log;
    // Two ways to fail: a program that cannot be started, and one that runs and answers but leaves
    // no image. Both must return false and leave pixels and depth alone.
    for (const QString& tool :
         {QStringLiteral("/nonexistent/tolvex"), StandInTool(QStringLiteral("0"), &log)}) {
        SCOPED_TRACE(tool.toStdString());
        EXPECT_FALSE(v->Despeckle(3, tool)); // the stand-in writes no result
        EXPECT_EQ(Bytes(v->Bitmap()), Bytes(s.page));
        EXPECT_EQ(v->Bitmap().BitsPerPixel(), 1);
    }
}

// ---------------------------------------------------------------- hatching and stamp

TEST_F(PageEdit, HatchingChangesOnlyTheSelectionAndTakesRedWhereItIsNeeded) {
    // Patterns 3 and 5 draw in red, which a 1-bit page cannot hold, so the page becomes 8-bit.
    // Patterns 0 and 2 draw in black and keep it at 1 bit.
    struct Case {
        int pattern;
        int depthAfter;
        RgbQuad ink;
    };
    for (const Case& c : {Case{3, 8, MakeQuad(255, 0, 0)}, Case{5, 8, MakeQuad(255, 0, 0)},
                          Case{0, 1, MakeQuad(0, 0, 0)}, Case{2, 1, MakeQuad(0, 0, 0)}}) {
        SCOPED_TRACE(c.pattern);
        CPageBitmap b = Page(1, 200, 150);
        Fill(b, QRect(0, 100, 200, 2), 1); // a black rule below the selection
        ASSERT_TRUE(Show(*v, b, QStringLiteral("hatch.tif")));
        v->SetZoom(100, false);
        v->SetScrollPosition(0, 0);
        Drag(*v, QPoint(10, 10), QPoint(90, 60));
        ASSERT_TRUE(v->ShadeRegions(c.pattern));
        const CPageBitmap& out = v->Bitmap();
        ASSERT_EQ(out.BitsPerPixel(), c.depthAfter);
        // The viewer keeps its own copy of the depth, which has to follow the bitmap when the
        // hatching raises it.
        EXPECT_EQ(v->m_bitsPerPixel, c.depthAfter);
        int inked = 0;
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 200; ++x) {
                // Half open, like the selection made by Drag. Outside it a pixel must keep its
                // colour, even where the page changed depth; inside it may be the ink or the old
                // white, but no third colour.
                const bool inside = x >= 10 && x < 90 && y >= 10 && y < 60;
                const RgbQuad was = y >= 100 && y < 102 ? MakeQuad(0, 0, 0) : MakeQuad(255, 255, 255);
                const RgbQuad now = out.PixelColour(x, y);
                if (!inside)
                    ASSERT_EQ(now, was) << x << "," << y;
                else if (now == c.ink)
                    ++inked;
                else
                    ASSERT_EQ(now, was);
            }
        // The selection has 80 * 50 = 4000 pixels; more than 400 must be inked, so a stray dot
        // does not pass as hatching.
        EXPECT_GT(inked, 80 * 50 / 10);
    }
}

TEST_F(PageEdit, StampTakesTheDepthItsColourNeeds) {
    struct Case {
        const char* name;
        int bpp;
        bool grey;
        int colour;
        int depthAfter;
        bool greyAfter;
    };
    // Colour 0 is black, 1 red and 2 grey. The page gains just enough depth: red fits a 1-bit page
    // once it has a colour palette, but a grey page has no red entry and goes to 24 bits.
    const Case cases[] = {{"grey on 1-bit", 1, false, 2, 8, true},
                          {"red on grey", 8, true, 1, 24, false},
                          {"red on 1-bit", 1, false, 1, 8, false},
                          {"black on 1-bit", 1, false, 0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPageBitmap b;
        b.Allocate(1200, 900, c.bpp); // 8-bit pages allocate with a grey ramp
        b.SetResolution(200, 200);
        ASSERT_TRUE(Show(*v, b, QStringLiteral("stamp.tif")));
        // Starts at a value the call does not give back, so the 0 checked below must have been
        // written by StampText.
        int overflow = -1;
        ASSERT_TRUE(v->StampText(overflow, c.colour, QStringLiteral("/some/where/page7.tif")));
        EXPECT_EQ(overflow, 0);
        const CPageBitmap& out = v->Bitmap();
        ASSERT_EQ(out.BitsPerPixel(), c.depthAfter);
        if (c.depthAfter == 8) {
            EXPECT_EQ(out.GreyPaletteKind() != 0, c.greyAfter);
        }
        int inked = 0;
        for (int64_t y = 0; y < out.Height(); ++y)
            for (int64_t x = 0; x < out.Width(); ++x)
                inked += !(out.PixelColour(x, y) == MakeQuad(255, 255, 255));
        EXPECT_GT(inked, 200);
    }
}

TEST_F(PageEdit, AStampThatLeavesThePageDrawsNothing) {
    // 500 mm is about 3937 pixels at 200 dpi, far beyond the 600-pixel page. The host values are
    // shared, and TearDown puts the defaults back.
    DefaultViewerHost().m_scanStamp.xOffsetMm = 500;
    CPageBitmap b = Page(1, 600, 400);
    ASSERT_TRUE(Show(*v, b, QStringLiteral("overflow.tif")));
    int overflow = 0;
    // A stamp that does not fit still returns true; the caller learns of it through overflow
    // alone.
    EXPECT_TRUE(v->StampText(overflow, 0, QStringLiteral("x.tif")));
    EXPECT_EQ(overflow, 1);
    EXPECT_EQ(Bytes(v->Bitmap()), Bytes(b));
}

// ---------------------------------------------------------------- colour conversions

TEST_F(PageEdit, ConversionsOfTheSelection) {
    // A white-red-black page with a blue entry 3: columns of white, red, black and blue.
    CPageBitmap b = Page(8, 120, 80);
    b.Palette()[3] = MakeQuad(0, 0, 255);
    // Columns ten pixels wide, repeating after 40: x = 35 is blue (3 % 4 = 3) and x = 65 is black
    // (6 % 4 = 2). The checks below use both.
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 120; ++x)
            b.SetPixelIndex(x, y, (x / 10) % 4);
    // Reopens the untouched page before selecting and converting, so no conversion sees the result
    // of an earlier one.
    auto run = [&](bool freeForm, bool toBlackWhite) {
        EXPECT_TRUE(Show(*v, b, QStringLiteral("convert.tif")));
        v->SetZoom(100, false);
        v->SetScrollPosition(0, 0);
        if (freeForm) {
            // A triangle whose bounding box is (20, 10) to (100, 60).
            v->m_tool = CImgViewer::ToolFreeForm;
            QTest::mousePress(v->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
            QTest::mouseMove(v->viewport(), QPoint(100, 10));
            QTest::mouseMove(v->viewport(), QPoint(60, 60));
            QTest::mouseRelease(v->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(60, 60));
        } else {
            Drag(*v, QPoint(20, 10), QPoint(100, 60));
        }
        EXPECT_TRUE(v->Selection() != nullptr);
        toBlackWhite ? v->ConvertToBW() : v->ConvertToWhiteRed();
    };
    const RgbQuad white = MakeQuad(255, 255, 255), black = MakeQuad(0, 0, 0), red = MakeQuad(255, 0, 0);
    for (bool freeForm : {false, true}) {
        SCOPED_TRACE(freeForm ? "free form" : "rectangle");
        run(freeForm, true);
        const QRect box = v->Selection()->Bounds();
        // (65, 55) lies in the box; the triangle leaves it out.
        EXPECT_TRUE(box.contains(QPoint(65, 55)));
        // At row 55 the triangle's right edge, from (100, 10) to (60, 60), is at x = 64, so column
        // 65 lies just outside it, while the rectangle holds it.
        EXPECT_EQ(v->Selection()->Contains(65, 55), !freeForm);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 120; ++x) {
                const RgbQuad was = b.PixelColour(x, y);
                // The conversion works on the bounding box even for a free form: whatever is not
                // white in the box turns black, outside the triangle too.
                const RgbQuad expected = box.contains(QPoint(x, y)) && !(was == white) ? black : was;
                ASSERT_EQ(v->Bitmap().PixelColour(x, y), expected) << x << "," << y;
            }
    }
    // For a rectangle each colour other than white turns red, blue included. One row through the
    // selection is enough, as the colours vary by column.
    run(false, false);
    for (int x = 0; x < 120; ++x) {
        const RgbQuad was = b.PixelColour(x, 30);
        const RgbQuad expected = x >= 20 && x < 100 && !(was == white) ? red : was;
        ASSERT_EQ(v->Bitmap().PixelColour(x, 30), expected) << x; // blue too, by palette index
    }
    // White-and-red by colour (a free form) turns only black into red.
    run(true, false);
    EXPECT_EQ(v->Bitmap().PixelColour(65, 55), red); // column 65 is black, outside the triangle
    EXPECT_EQ(v->Bitmap().PixelColour(35, 30), MakeQuad(0, 0, 255));
}

TEST_F(PageEdit, WhatEachPageKindAllows) {
    struct Case {
        const char* name;
        int bpp;
        bool grey;
        bool deskew, toBW, toWhiteRed;
    };
    // Deskew and the colour conversions need a 1-bit or a colour palette page. Conversion to black
    // and white is not offered where the page is 1-bit already.
    const Case cases[] = {{"1-bit", 1, false, true, false, true},
                          {"grey", 8, true, false, false, false},
                          {"palette", 8, false, true, true, true},
                          {"24-bit", 24, false, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPageBitmap b;
        b.Allocate(40, 30, c.bpp);
        // Allocate gives 8-bit pages a grey ramp, so the colour palette has to be set to get the
        // other 8-bit kind.
        if (!c.grey && c.bpp == 8)
            b.Palette() = NewWhiteRedBlackPalette();
        ASSERT_TRUE(Show(*v, b, QStringLiteral("kind.tif")));
        EXPECT_EQ(v->CanDeskew(), c.deskew);
        EXPECT_EQ(v->CanConvertToBW(), c.toBW);
        EXPECT_EQ(v->CanConvertToWhiteRed(), c.toWhiteRed);
    }
}

// ---------------------------------------------------------------- turns and sizes

TEST_F(PageEdit, TurnsRefitExceptByHalfATurn) {
    for (int page = 1; page <= 4; ++page) {
        ASSERT_TRUE(v->OpenPage(FourPageTiff(), page));
        v->SetZoom(0, false);
        // A copy of its own, because the turns below change the viewer's bitmap.
        CPageBitmap original;
        original.CopyFrom(v->Bitmap());
        const int bpp = original.BitsPerPixel();
        for (int degrees : {90, 180, 270}) {
            SCOPED_TRACE(testing::Message() << "page " << page << ", " << degrees);
            v->m_zoomScale = 0.123; // a scale a refit would not give
            ASSERT_TRUE(v->RotateBitmap(degrees));
            // A half turn keeps width and height, so the scale must stay exactly as set. A quarter
            // turn swaps 64 x 48 to 48 x 64 and must work out a new scale.
            EXPECT_EQ(degrees == 180, v->m_zoomScale == 0.123);
            EXPECT_EQ(v->Bitmap().BitsPerPixel(), bpp);
            EXPECT_EQ(v->m_width, degrees == 180 ? 64 : 48);
            CPageBitmap expected;
            expected.CopyFrom(original);
            RotatePageRightAngle(expected, degrees);
            EXPECT_EQ(Bytes(v->Bitmap()), Bytes(expected));
            // Right-angle turns lose no pixels: 90 followed by 270 gives the original bytes, which
            // also readies the page for the next angle.
            ASSERT_TRUE(v->RotateBitmap(360 - degrees)); // back
            EXPECT_EQ(Bytes(v->Bitmap()), Bytes(original));
        }
    }
}

TEST_F(PageEdit, TurnByAnyAngleKeepsTheSizeWithWhiteCorners) {
    CPageBitmap b;
    b.Allocate(100, 60, 8); // grey
    for (int64_t y = 0; y < 60; ++y)
        std::fill_n(b.Row(y), 100, 0);
    ASSERT_TRUE(Show(*v, b, QStringLiteral("black.tif")));
    // Seen from the centre, the corners lie 50 across and 30 down. Turned by 30 degrees, two of
    // them land 58 across and the other two 51 down, outside the black area, so all four must be
    // filled with white.
    ASSERT_TRUE(v->RotateByAngle(-30.0));
    const CPageBitmap& out = v->Bitmap();
    EXPECT_EQ(out.Width(), 100);
    EXPECT_EQ(out.Height(), 60);
    for (const QPoint& corner : {QPoint(0, 0), QPoint(99, 0), QPoint(0, 59), QPoint(99, 59)})
        EXPECT_EQ(out.PixelColour(corner.x(), corner.y()), MakeQuad(255, 255, 255));
    EXPECT_EQ(out.PixelColour(50, 30), MakeQuad(0, 0, 0));
}

TEST_F(PageEdit, ScaleToCanvasUsesAFractionalFactorAndCentres) {
    // cw and ch are the canvas asked for, w and h the page size that results.
    struct Case {
        int cw, ch;
        int w, h;
    };
    // 100 x 50 page: 1.5 times into 150 x 75; an odd difference of 1 leaves the page one short.
    for (const Case& c : {Case{150, 75, 150, 75}, Case{201, 100, 200, 100}, Case{205, 100, 204, 100},
                          Case{100, 100, 100, 100}}) {
        SCOPED_TRACE(testing::Message() << c.cw << "x" << c.ch);
        CPageBitmap b = Page(1, 100, 50);
        Fill(b, QRect(0, 0, 100, 50), 1);
        ASSERT_TRUE(Show(*v, b, QStringLiteral("canvas.tif")));
        // The factor is the smaller of the two ratios. For 205 x 100 it is min(2.05, 2) = 2,
        // giving 200 x 100; the 5 spare columns make 5 / 2 = 2 on each side, so the page ends up
        // 204 wide.
        v->ScaleToCanvas(c.cw, c.ch, 100, 50);
        const CPageBitmap& out = v->Bitmap();
        ASSERT_EQ(out.Width(), c.w);
        ASSERT_EQ(out.Height(), c.h);
        EXPECT_EQ(v->m_width, c.w);
        // Where the scaled page should begin: (204 - 200) / 2 = 2 in the 205 case and 0 in the
        // others, which therefore have no margin column to check.
        const int left = (c.w - int(100 * std::min(double(c.ch) / 50, double(c.cw) / 100))) / 2;
        EXPECT_EQ(out.PixelIndex(left, c.h / 2), 1);
        if (left > 0) {
            EXPECT_EQ(out.PixelIndex(left - 1, c.h / 2), 0);
        }
    }
}

TEST_F(PageEdit, TrimAndPadPlacesThePageOnTheTarget) {
    CPageBitmap b = Page(8, 40, 30);
    // Only red and black pixels, so index 0 in the result can come from padding alone.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            b.SetPixelIndex(x, y, 1 + (x + y) % 2);
    struct Case {
        const char* name;
        int tw, th, ox, oy;
    };
    const Case cases[] = {{"cut both", 20, 10, -5, -3},
                          {"cut across, pad down", 20, 50, -5, 7},
                          {"pad across, cut down", 60, 20, 8, -4},
                          {"pad both", 50, 40, 4, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Show(*v, b, QStringLiteral("trim.tif")));
        v->TrimAndPad(c.tw, c.th, c.ox, c.oy, 40, 30);
        const CPageBitmap& out = v->Bitmap();
        ASSERT_EQ(out.Width(), c.tw);
        ASSERT_EQ(out.Height(), c.th);
        for (int y = 0; y < c.th; ++y)
            for (int x = 0; x < c.tw; ++x) {
                // The offset says where the page's top left corner lands on the target. With -5,
                // -3 the target's (0, 0) shows page pixel (5, 3); with 4, 6 the page starts at (4,
                // 6) and what lies before it is white.
                const int sx = x - c.ox, sy = y - c.oy;
                const int expected = sx >= 0 && sy >= 0 && sx < 40 && sy < 30 ? b.PixelIndex(sx, sy) : 0;
                ASSERT_EQ(out.PixelIndex(x, y), expected) << x << "," << y;
            }
    }
}

// ---------------------------------------------------------------- save, undo, memory

TEST_F(PageEdit, UndoRestoresOnceAndASecondUndoFails) {
    EXPECT_FALSE(v->Undo()); // no undo copy yet
    QString previous;
    for (int page = 1; page <= 4; ++page) { // every page kind comes back exactly
        SCOPED_TRACE(page);
        ASSERT_TRUE(v->OpenPage(FourPageTiff(), page));
        CPageBitmap original;
        original.CopyFrom(v->Bitmap());
        EXPECT_EQ(v->SaveUndoImage(), 1);
        // Kept in a local to show that Undo deletes the file but leaves its name in m_undoPath,
        // and that the next undo copy gets a new name.
        const QString undo = v->m_undoPath;
        ASSERT_TRUE(QFile::exists(undo));
        EXPECT_NE(undo, previous);
        ASSERT_TRUE(v->RotateBitmap(90));
        ASSERT_TRUE(v->Undo());
        EXPECT_EQ(v->m_width, 64);
        EXPECT_EQ(v->Bitmap().BitsPerPixel(), original.BitsPerPixel());
        EXPECT_EQ(Bytes(v->Bitmap()), Bytes(original));
        EXPECT_EQ(v->m_undoPath, undo);
        EXPECT_FALSE(QFile::exists(undo));
        // Undo used up its file, so there is nothing left to go back to.
        EXPECT_FALSE(v->Undo());
        previous = undo;
    }
    // A second undo copy deletes the first.
    v->SaveUndoImage();
    const QString first = v->m_undoPath;
    v->SaveUndoImage();
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_TRUE(QFile::exists(v->m_undoPath));
}

TEST_F(PageEdit, SavedPagesAreReadByTiffinfoAtTheirDepthAndByteOrder) {
    struct Case {
        int page;
        int bitsPerSample, samples;
    };
    // The 24-bit page is stored as three samples of 8 bits, the others as a single sample per
    // pixel.
    const Case cases[] = {{1, 1, 1}, {2, 8, 1}, {3, 8, 1}, {4, 8, 3}};
    for (int intel : {1, 0}) {
        // The provider is asked for the settings when an image operation needs them, so it
        // captures the byte order by value. It must be in place before SaveImageAs.
        SetImageOpsSettingsProvider([intel] {
            ImageOpsSettings s;
            s.tiffByteOrderIntel = intel;
            return s;
        });
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "page " << c.page << " intel " << intel);
            ASSERT_TRUE(v->OpenPage(FourPageTiff(), c.page));
            const QString target = testenv::NewFolder() + QStringLiteral("/saved.tif");
            ASSERT_TRUE(v->SaveImageAs(target));
            QProcess info;
            info.start(QStringLiteral("tiffinfo"), {target});
            ASSERT_TRUE(testenv::FinishProcess(info));
            const QString out = QString::fromUtf8(info.readAllStandardOutput());
            EXPECT_EQ(info.exitCode(), 0) << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("Bits/Sample: %1").arg(c.bitsPerSample)))
                << out.toStdString();
            EXPECT_TRUE(out.contains(QStringLiteral("Samples/Pixel: %1").arg(c.samples)))
                << out.toStdString();
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // A TIFF file starts with II for little-endian and MM for big-endian byte order, so
            // two bytes tell whether the setting was obeyed.
            EXPECT_EQ(f.read(2), intel ? QByteArray("II") : QByteArray("MM"));
            // And it holds the page as shown.
            CPageBitmap back;
            ASSERT_EQ(CImageCodec::LoadPage(target, 1, 0, LoadNormal, back), ImgOk);
            EXPECT_EQ(Bytes(back), Bytes(v->Bitmap()));
        }
    }
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(PageEdit, ASaveThatFailsSaysSo) {
    ASSERT_TRUE(v->OpenPage(FourPageTiff(), 1));
    // The answer to the message box is lined up before the save that brings the box up.
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(v->SaveImageAs(QStringLiteral("/nonexistent/folder/x.tif")));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>({2003}));
}

TEST_F(PageEdit, ShortMemoryShowsTheMessageAndLeavesThePage) {
    struct Op {
        const char* name;
        std::function<void(CImgViewer&)> run;
    };
    // Each operation needs a new bitmap. The stamp uses grey, colour 2, because that forces the
    // 1-bit page to 8 bits. Scale and trim have no result checked here; the message and the
    // unchanged page show their failure.
    const Op ops[] = {
        {"turn", [](CImgViewer& w) { EXPECT_FALSE(w.RotateBitmap(90)); }},
        {"free turn", [](CImgViewer& w) { EXPECT_FALSE(w.RotateByAngle(3.5)); }},
        {"scale", [](CImgViewer& w) { w.ScaleToCanvas(130, 100, 64, 48); }},
        {"trim", [](CImgViewer& w) { w.TrimAndPad(80, 80, 3, 3, 64, 48); }},
        {"stamp",
         [](CImgViewer& w) {
             int overflow = 0;
             EXPECT_FALSE(w.StampText(overflow, 2, QString()));
         }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        ASSERT_TRUE(v->OpenPage(FourPageTiff(), 1));
        CPageBitmap before;
        before.CopyFrom(v->Bitmap());
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        // Set after the page is open and copied, since both need page memory themselves, and
        // lifted right after the operation so that the next round can open its page.
        SetPageAllocationLimit(1);
        op.run(*v);
        SetPageAllocationLimit(0);
        // Exactly one message per operation: the boxes were cleared at the start of this round, so
        // none from an earlier operation counts.
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>({2006}));
        EXPECT_EQ(v->Bitmap().Width(), 64);
        EXPECT_EQ(v->Bitmap().BitsPerPixel(), 1);
        EXPECT_EQ(Bytes(v->Bitmap()), Bytes(before));
    }
}

} // namespace
