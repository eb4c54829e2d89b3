/*
 * Checks the text stamp from the wording of its lines, through font size and placement, to the
 * pixels on a bitmap and the pages of a TIFF file. The drawing test takes its expected rectangle
 * from the same formatting, font and placement functions that the tests before it pin to fixed
 * values. Bitmap tests pass the stamp record in directly, while file tests supply it through a
 * provider callback and pick the output format through a second one. Both callbacks outlive the
 * call that installs them, so they are set before stamping and cleared at the end of the test.
 */
#include "formats/TextStamp.h"
#include "base/StringPatternRec.h"
#include "formats/ImageFileOps.h"
#include "imaging/ImageCodec.h"
#include "platform/SettingsStore.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFontMetrics>
#include <gtest/gtest.h>
#include <tiffio.h>

using fixtures::Kind;

namespace {

// Corners run 0 top left, 1 top right, 2 bottom left, 3 bottom right, and offsets are measured
// inward from the chosen corner. Text and size percent keep the defaults of TextStampRecord. The
// expected "SAMPLE" and the 100 pixel cell height at 400 dpi rest on those defaults, so changing
// one breaks tests here.
TextStampRecord Record(int corner, int xMm, int yMm, bool text, bool date, int form, bool file) {
    TextStampRecord r;
    r.corner = corner;
    r.xOffsetMm = xMm;
    r.yOffsetMm = yMm;
    r.textOn = text;
    r.dateOn = date;
    r.dateForm = form;
    r.fileNameOn = file;
    r.fontName = QStringLiteral("DejaVu Sans");
    return r;
}

// Day 5 and month 3 differ, so swapped day and month show up, and both are single digits, so
// padding does too: 05/03 in form 1, 03/05 in form 2, but 3 and 5 without zeros in form 3.
const QDateTime kTime(QDate(2024, 3, 5), QTime(14, 7));

// The bounding box of the pixels that differ from white.
QRect InkBox(const CPageBitmap& b) {
    // Starts as a null rectangle, which a union ignores, so the first inked pixel sets the box. A
    // page without ink returns it unchanged, and callers detect that with isEmpty().
    QRect box;
    for (int64_t y = 0; y < b.Height(); ++y)
        for (int64_t x = 0; x < b.Width(); ++x) {
            // Compares colours rather than raw bytes, so one loop serves 1-bit, palette and 24-bit
            // pages. Even a near-white shade counts as ink, so the background has to be exactly
            // white. Coordinates are those of the stored rows, whatever the view perspective.
            const RgbQuad c = b.PixelColour(x, y);
            if (c.red != 255 || c.green != 255 || c.blue != 255)
                box |= QRect(static_cast<int>(x), static_cast<int>(y), 1, 1);
        }
    return box;
}

// Built from width and height because QRect::right() is inclusive while StampRect::right lies one
// past the last column: left 0 and width 10 give a QRect right of 9.
QRect ToQRect(const StampRect& r) {
    return QRect(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.Width()),
                 static_cast<int>(r.Height()));
}

} // namespace

TEST(TextStamp, TextLinesAndDateForms) {
    // Lines are joined by a newline with none at the end, and a part that is switched off leaves
    // no blank line.
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, true, false, 0, true), kTime, QStringLiteral("a.tif")),
              QStringLiteral("SAMPLE\na.tif"));
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, false, true, 0, false), kTime, {}),
              QStringLiteral("2024/03/05 14:07"));
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, false, true, 1, false), kTime, {}),
              QStringLiteral("05/03/2024 14:07"));
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, false, true, 2, false), kTime, {}),
              QStringLiteral("03/05/2024 14:07"));
    // Form 3: the Japanese long date (without weekday), a blank and the time.
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, false, true, 3, false), kTime, {}),
              QStringLiteral("2024年3月5日 14:07"));
    // Form 7 matches no date format: the date line drops out completely although dateOn is set,
    // leaving just the file name.
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, false, true, 7, true), kTime, QStringLiteral("b")),
              QStringLiteral("b"));
    EXPECT_EQ(FormatTextStamp(Record(0, 0, 0, true, true, 0, true), kTime, QStringLiteral("c")),
              QStringLiteral("SAMPLE\n2024/03/05 14:07\nc"));

    // The stored record as the image viewer's default settings.
    StringPatternRec stored;
    // Fills in the defaults first. The 10 mm vertical offset and the font name expected below are
    // not assigned here, so they come from this call.
    InitStringPatternRec(stored);
    stored.corner = 3;
    stored.offsetXMm = 12;
    stored.dateTimeOn = 0;
    stored.sizePercent = 150;
    std::strcpy(stored.fixedText, "承認済");
    // Has to be written before ViewerStampRecord() is called, which reads the record back from
    // this entry.
    CSettingsStore(CSettingsStore::User)
        .PutBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecViewer"),
                   StringPatternRecToBytes(stored));
    const TextStampRecord r = ViewerStampRecord();
    EXPECT_EQ(r.corner, 3);
    EXPECT_EQ(r.xOffsetMm, 12);
    EXPECT_EQ(r.yOffsetMm, 10);
    EXPECT_FALSE(r.dateOn);
    EXPECT_EQ(r.sizePercent, 150);
    EXPECT_EQ(r.fontName, QStringLiteral("MS UI Gothic"));
    EXPECT_EQ(r.text, QStringLiteral("承認済"));
}

TEST(TextStamp, FontSizeAndPlacementAtEachCorner) {
    TextStampRecord rec = Record(3, 10, 10, true, false, 0, false);
    EXPECT_EQ(TextStampCellHeight(rec, 400), 100);
    const QFont font = MakeTextStampFont(rec, 400);
    // A font's real height seldom equals the requested cell height exactly, hence the tolerance of
    // 3 pixels.
    EXPECT_NEAR(QFontMetrics(font).height(), 100, 3);
    const QFontMetrics fm(font);
    const StampRect page{0, 0, 4000, 3000};
    const StampRect r3 = CalcTextStampRect(rec, fm, QStringLiteral("SAMPLE"), page, 400);
    // 10 mm at 400 dpi is 10 / 25.4 * 400 = 157.48, so 157 whole pixels. At the right and bottom
    // the offset is taken off the page size, giving 3843 and 2843.
    EXPECT_EQ(r3.right, 4000 - 157);
    EXPECT_EQ(r3.bottom, 3000 - 157);
    EXPECT_GT(r3.Width(), 100);
    rec.corner = 0;
    const StampRect r0 = CalcTextStampRect(rec, fm, QStringLiteral("SAMPLE"), page, 400);
    EXPECT_EQ(r0.left, 157);
    EXPECT_EQ(r0.top, 157);
    // Moving the stamp to another corner must not change its size.
    EXPECT_EQ(r0.Width(), r3.Width());
    rec.corner = 1;
    const StampRect r1 = CalcTextStampRect(rec, fm, QStringLiteral("SAMPLE\nx"), page, 400);
    EXPECT_EQ(r1.right, 4000 - 157);
    EXPECT_EQ(r1.top, 157);
    // The slack of 2 pixels allows for rounding in the line spacing.
    EXPECT_GE(r1.Height(), 2 * r0.Height() - 2); // two lines
    rec.corner = 2;
    const StampRect r2 = CalcTextStampRect(rec, fm, QStringLiteral("SAMPLE"), page, 400);
    EXPECT_EQ(r2.left, 157);
    EXPECT_EQ(r2.bottom, 3000 - 157);
}

// The stamp lands inside the rectangle computed for each corner, in the colour asked for, and
// the page depth follows the colour.
TEST(TextStamp, DrawsInTheRectangleAndColourOfEachCorner) {
    struct Case {
        int bpp;
        bool greyPage;
        int colour;
        int expectBpp;
    };
    // The page deepens only when it can't hold the colour: red or grey lifts a 1-bit page to 8
    // bits and red lifts a grey page to 24, while black on 1-bit, grey on grey and red on 24-bit
    // keep their depth.
    const Case cases[] = {
        {1, false, StampBlack, 1}, {1, false, StampRed, 8}, {1, false, StampGrey, 8},
        {8, true, StampRed, 24},   {8, true, StampGrey, 8}, {24, false, StampRed, 24},
    };
    for (const Case& c : cases) {
        for (int corner = 0; corner < 4; ++corner) {
            SCOPED_TRACE(testing::Message()
                         << "bpp " << c.bpp << " colour " << c.colour << " corner " << corner);
            CPageBitmap b;
            ASSERT_TRUE(b.Allocate(900, 700, c.bpp));
            if (c.bpp == 8)
                b.Palette() = CPageBitmap::DefaultPalette(8);
            // White is byte 0 on the 1-bit page and 255 at the other depths. A wrong fill would
            // make InkBox() report the whole page as ink.
            for (int64_t y = 0; y < b.Height(); ++y)
                std::memset(b.Row(y), c.bpp == 1 ? 0 : 255, b.BytesPerRow());
            b.SetResolution(200, 200);
            const TextStampRecord rec = Record(corner, 5, 8, true, false, 0, true);
            ASSERT_EQ(StampTextOnBitmapWith(c.colour, b, QStringLiteral("/x/scan.tif"), rec, kTime), 1);
            EXPECT_EQ(b.BitsPerPixel(), c.expectBpp);
            // The stamp call received a full path, but the expected text has only the name. If the
            // folder were drawn too, the ink would be wider than the rectangle computed from this
            // text.
            const QString text = FormatTextStamp(rec, kTime, QStringLiteral("scan.tif"));
            const StampRect expected = CalcTextStampRect(rec, QFontMetrics(MakeTextStampFont(rec, 200)), text,
                                                         {0, 0, 900, 700}, 200);
            const QRect ink = InkBox(b);
            ASSERT_FALSE(ink.isEmpty());
            EXPECT_TRUE(ToQRect(expected).contains(ink))
                << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
            // Ink reaches the aligned side of the rectangle (within a glyph's side bearing).
            if (corner == 1 || corner == 3)
                EXPECT_LE(expected.right - 1 - ink.right(), 12);
            else
                EXPECT_LE(ink.left() - expected.left, 12);
            // The ink has the stamp's colour.
            int hits = 0;
            // Counts only pixels of the exact stamp colour, so the white between the strokes and
            // any other shade inside the box add nothing.
            for (int y = ink.top(); y <= ink.bottom(); ++y)
                for (int x = ink.left(); x <= ink.right(); ++x) {
                    const RgbQuad px = b.PixelColour(x, y);
                    const bool exact = c.colour == StampBlack ? px == MakeQuad(0, 0, 0)
                                       : c.colour == StampRed ? px == MakeQuad(255, 0, 0)
                                                              : px == MakeQuad(128, 128, 128);
                    hits += exact;
                }
            EXPECT_GT(hits, 20);
        }
    }
}

TEST(TextStamp, StampThatDoesNotFitGivesMessage2060) {
    CPageBitmap b;
    // Stays unfilled: the emptiness check below needs a fresh 1-bit bitmap to read as white.
    ASSERT_TRUE(b.Allocate(300, 2000, 1));
    b.SetResolution(200, 200);
    // 30 mm at 200 dpi is 236 pixels, which leaves 64 of the 300 pixel width, too little for the
    // text.
    TextStampRecord rec = Record(0, 30, 10, true, false, 0, false); // starts 236 pixels in
    // The answer must be in place beforehand, since the message box comes up inside the stamp
    // call.
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(StampTextOnBitmapWith(StampBlack, b, QStringLiteral("a.tif"), rec, kTime), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2060});
    // A refused stamp leaves no mark, so the same bitmap can be used again for the turned case.
    EXPECT_TRUE(InkBox(b).isEmpty());
    // Viewed turned by a quarter, the page is 2000 wide and 300 high: the stamp fits.
    b.SetViewPerspective(6);
    // The same offset now leaves 2000 - 236 = 1764 pixels for the text.
    EXPECT_EQ(StampTextOnBitmapWith(StampBlack, b, QStringLiteral("a.tif"), rec, kTime), 1);
}

TEST(TextStamp, StampsEveryPageOfAFile) {
    const QString dir = testenv::NewFolder();
    const QString file = dir + QStringLiteral("/doc.tif");
    std::vector<fixtures::Page> pages = {fixtures::MakePage(Kind::Bilevel, 800, 600, 4, 1, 200),
                                         fixtures::MakePage(Kind::Grey, 800, 600, 5, 2, 200),
                                         fixtures::MakePage(Kind::Rgb, 800, 600, 1, 3, 200)};
    for (auto& p : pages) // white pages, so the stamp is all that changes
        std::fill(p.pixels.begin(), p.pixels.end(), p.kind == Kind::Bilevel ? 0 : 255);
    ASSERT_TRUE(fixtures::WriteTiff(file, pages));
    // Fax4 can hold only 1-bit pages, so deeper ones go to LZW. Both are lossless, which matters
    // because InkBox() would take compression noise in the white for ink.
    SetSaveFormatChooser(
        [](const QString&, int bpp, bool) { return bpp == 1 ? int(FmtTiffFax4) : int(FmtTiffLzw); });
    TextStampRecord rec = Record(3, 10, 10, true, false, 0, true);
    // Captures the record by reference, so the later change to xOffsetMm reaches the next stamp
    // call without installing a new provider.
    SetViewerStampRecordProvider([&] { return rec; });
    // This call takes no time argument. The record has its date switched off, so the result does
    // not depend on the clock.
    ASSERT_EQ(StampTextOnAllPages(nullptr, file, QStringLiteral("doc.tif"), StampBlack), 1);
    ASSERT_EQ(GetImagePageCount(file), 3);
    for (int i = 1; i <= 3; ++i) {
        CPageBitmap b;
        ASSERT_EQ(CImageCodec::LoadPage(file, i, 0, LoadNormal, b), ImgOk);
        const QRect ink = InkBox(b);
        EXPECT_FALSE(ink.isEmpty()) << i;
        EXPECT_LE(ink.right(), 800 - 78) << i; // 10 mm at 200 dpi from the right edge
        EXPECT_LE(ink.bottom(), 600 - 78) << i;
        // Together with the right-hand limit this places the stamp wholly in the right half of the
        // 800 pixel page, as corner 3 requires.
        EXPECT_GT(ink.left(), 400) << i;
    }
    // A stamp that does not fit stops at page 1 and changes nothing.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Keeps the raw bytes, so that even a rewrite with identical pixels would be noticed.
    const QByteArray before = f.readAll();
    f.close();
    // 500 mm at 200 dpi is 3937 pixels, far beyond the 800 pixel page.
    rec.xOffsetMm = 500;
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(StampTextOnAllPages(nullptr, file, QStringLiteral("doc.tif"), StampBlack), 0);
    // One id for a file of three pages shows that the run ended at the first refusal instead of
    // asking again for each page.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2060});
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    // The provider refers to the local record, so it must be gone before this function returns.
    SetViewerStampRecordProvider({});
    SetSaveFormatChooser({});
}

// Stamping every page in colour: each page is written back as the kind of page the stamp made of
// it, so a red stamp on a 1-bit page stays red (a palette page, not a grey one), and grey text
// on an 8-bit grey page keeps the page grey.
TEST(TextStamp, ColourStampsOnEveryPageKeepTheirColour) {
    const QString dir = testenv::NewFolder();
    // Grey pages go to JPEG, palette pages to LZW: a page saved as the wrong kind loses its red.
    SetSaveFormatChooser([](const QString&, int bpp, bool palette) {
        return bpp == 1 ? int(FmtTiffFax4) : palette ? int(FmtTiffLzw) : int(FmtTiffJpeg);
    });
    TextStampRecord rec = Record(0, 5, 5, true, false, 0, false);
    SetViewerStampRecordProvider([&] { return rec; });
    struct Case {
        Kind kind;
        int colour;
        int bitsPerSample;
        uint16_t photometric;
        uint16_t compression;
        RgbQuad ink;
    };
    // Red turns a 1-bit page into an 8-bit palette page, black leaves it 1-bit, and a page that
    // already has a palette with red keeps its kind.
    const Case cases[] = {
        {Kind::Bilevel, StampRed, 8, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, MakeQuad(255, 0, 0)},
        {Kind::Bilevel, StampBlack, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, MakeQuad(0, 0, 0)},
        {Kind::RedBlackPalette, StampRed, 8, PHOTOMETRIC_PALETTE, COMPRESSION_LZW, MakeQuad(255, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " colour " << c.colour);
        fixtures::Page page = fixtures::MakePage(c.kind, 600, 400, 5, 1, 200);
        std::fill(page.pixels.begin(), page.pixels.end(), 0); // white in both kinds
        const QString file = dir + QStringLiteral("/stamp%1-%2.tif").arg(int(c.kind)).arg(c.colour);
        // Two equal pages must give equal results, so a fault that spares the first page and hits
        // the second is caught.
        ASSERT_TRUE(fixtures::WriteTiff(file, {page, page}));
        ASSERT_EQ(StampTextOnAllPages(nullptr, file, QStringLiteral("x.tif"), c.colour), 1);
        for (int i = 0; i < 2; ++i) {
            fixtures::ReadPage back;
            // Reads the TIFF tags as stored, to check the kind of page written. This reader counts
            // pages from 0, whereas LoadPage() below counts from 1.
            ASSERT_TRUE(fixtures::ReadTiffPage(file, i, back));
            EXPECT_EQ(back.bitsPerSample, c.bitsPerSample);
            EXPECT_EQ(back.photometric, c.photometric);
            EXPECT_EQ(back.compression, c.compression);
            CPageBitmap b;
            ASSERT_EQ(CImageCodec::LoadPage(file, i + 1, 0, LoadNormal, b), ImgOk);
            int inked = 0;
            for (int64_t y = 0; y < b.Height(); ++y)
                for (int64_t x = 0; x < b.Width(); ++x)
                    inked += b.PixelColour(x, y) == c.ink;
            // Correct tags alone do not prove the colour survived, so pixels of the exact ink
            // colour are counted as well.
            EXPECT_GT(inked, 50) << "page " << i + 1;
        }
    }
    SetViewerStampRecordProvider({});
    SetSaveFormatChooser({});
}

// A page stored turned is stamped as it is viewed: the top-left corner of the view lies in a
// different corner of the stored rows for each orientation.
TEST(TextStamp, TurnedPagesAreStampedAsViewed) {
    struct Case {
        int perspective;
        bool storedRight; // the ink lies in the right half of the stored page
        bool storedBottom;
    };
    // The values follow the TIFF Orientation tag. With 6, the first stored column is the top of
    // the view and the last stored row its left side, so the view's top left is stored at the
    // bottom left. With 8 it lies at the top right, and with 3 at the bottom right.
    const Case cases[] = {{1, false, false}, {3, true, true}, {6, false, true}, {8, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perspective);
        for (int bpp : {1, 24}) {
            CPageBitmap b;
            ASSERT_TRUE(b.Allocate(600, 400, bpp));
            b.SetResolution(200, 200);
            b.SetViewPerspective(c.perspective);
            TextStampRecord rec = Record(0, 5, 5, true, false, 0, false);
            // Half size keeps the stamp within one quarter of the page. Turned by a quarter, the
            // text runs along the 400 pixel side and has to end before its middle at 200.
            rec.sizePercent = 50;
            ASSERT_EQ(StampTextOnBitmapWith(StampBlack, b, QStringLiteral("a.tif"), rec, kTime), 1);
            const QRect ink = InkBox(b);
            ASSERT_FALSE(ink.isEmpty());
            // Left and right edges are both compared with the middle at 300, so ink that straddles
            // it fails whichever side is expected. The rows are checked likewise against 200.
            EXPECT_EQ(ink.left() >= 300, c.storedRight) << ink.left() << " " << ink.right();
            EXPECT_EQ(ink.right() >= 300, c.storedRight);
            EXPECT_EQ(ink.top() >= 200, c.storedBottom) << ink.top() << " " << ink.bottom();
            EXPECT_EQ(ink.bottom() >= 200, c.storedBottom);
        }
    }
}
