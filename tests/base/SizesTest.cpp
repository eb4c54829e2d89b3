/*
 * Checks the standard sheet sizes and what is built on them: the table of 77 sizes with its stored
 * byte image, unit conversion, save format codes, the matching of a measured sheet to a size, and
 * the text pattern record. The expected rows are literals held here, and a newly built
 * CStdSizeTable is compared with them. The layout tests read raw bytes at fixed offsets, so a
 * changed field order shows up even when writing and reading still agree with each other. Each
 * test that needs a table builds its own; two tests also write to the settings store, under
 * different value names.
 */
#include "base/CSheetTableMarloe.h"
#include "base/CStdSizeTable.h"
#include "base/SizeUnits.h"
#include "base/StdSizeMatch.h"
#include "base/StringPatternRec.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QtEndian>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>

namespace {

struct ExpectedRow {
    int index;
    const char* name;
    int widthMm, lengthMm, widthPx, lengthPx, widthTenth, lengthTenth;
};

// The built-in standard sizes as published for the program.
const ExpectedRow kExpected[77] = {
    {0, "JIS-A0縦", 841, 1189, 13244, 18724, 8410, 11890},
    {1, "JIS-A1縦", 594, 841, 9354, 13244, 5940, 8410},
    {2, "JIS-A2縦", 420, 594, 6614, 9354, 4200, 5940},
    {3, "JIS-A3縦", 297, 420, 4677, 6614, 2970, 4200},
    {4, "JIS-A4縦", 210, 297, 3307, 4677, 2100, 2970},
    {5, "JIS-A1横", 841, 594, 13244, 9354, 8410, 5940},
    {6, "JIS-A2横", 594, 420, 9354, 6614, 5940, 4200},
    {7, "JIS-A3横", 420, 297, 6614, 4677, 4200, 2970},
    {8, "JIS-A4横", 297, 210, 4677, 3307, 2970, 2100},
    {9, "JIS-B1縦", 728, 1030, 11465, 16220, 7280, 10300},
    {10, "JIS-B2縦", 515, 728, 8110, 11465, 5150, 7280},
    {11, "JIS-B3縦", 364, 515, 5732, 8110, 3640, 5150},
    {12, "JIS-B4縦", 257, 364, 4047, 5732, 2570, 3640},
    {13, "JIS-B5縦", 182, 257, 2866, 4047, 1820, 2570},
    {14, "JIS-B2横", 728, 515, 11465, 8110, 7280, 5150},
    {15, "JIS-B3横", 515, 364, 8110, 5732, 5150, 3640},
    {16, "JIS-B4横", 364, 257, 5732, 4047, 3640, 2570},
    {17, "JIS-B5横", 257, 182, 4047, 2866, 2570, 1820},
    {18, "ISO-B1縦", 707, 1000, 11134, 15748, 7070, 10000},
    {19, "ISO-B2縦", 500, 707, 7874, 11134, 5000, 7070},
    {20, "ISO-B3縦", 353, 500, 5559, 7874, 3530, 5000},
    {21, "ISO-B4縦", 250, 353, 3937, 5559, 2500, 3530},
    {22, "ISO-B5縦", 176, 250, 2772, 3937, 1760, 2500},
    {23, "ISO-B2横", 707, 500, 11134, 7874, 7070, 5000},
    {24, "ISO-B3横", 500, 353, 7874, 5559, 5000, 3530},
    {25, "ISO-B4横", 353, 250, 5559, 3937, 3530, 2500},
    {26, "ISO-B5横", 250, 176, 3937, 2772, 2500, 1760},
    {27, "特A880-A0縦", 880, 1230, 13858, 19370, 8800, 12300},
    {28, "特A880-A1縦", 625, 880, 9843, 13858, 6250, 8800},
    {29, "特A880-A2縦", 440, 625, 6929, 9843, 4400, 6250},
    {30, "特A880-A3縦", 312, 440, 4921, 6929, 3125, 4400},
    {31, "特A880-A4縦", 220, 312, 3464, 4921, 2200, 3125},
    {32, "特A880-A1横", 880, 625, 13858, 9843, 8800, 6250},
    {33, "特A880-A2横", 625, 440, 9843, 6929, 6250, 4400},
    {34, "特A880-A3横", 440, 312, 6929, 4921, 4400, 3125},
    {35, "特A880-A4横", 312, 220, 4921, 3464, 3125, 2200},
    {36, "特A870-A0縦", 870, 1240, 13700, 19527, 8700, 12400},
    {37, "特A870-A1縦", 620, 870, 9763, 13700, 6200, 8700},
    {38, "特A870-A2縦", 436, 621, 6866, 9779, 4360, 6210},
    {39, "特A870-A3縦", 311, 436, 4897, 6866, 3110, 4360},
    {40, "特A870-A4縦", 218, 310, 3433, 4881, 2180, 3100},
    {41, "特A870-A1横", 870, 620, 13700, 9763, 8700, 6200},
    {42, "特A870-A2横", 621, 436, 9779, 6866, 6210, 4360},
    {43, "特A870-A3横", 436, 311, 6866, 4897, 4360, 3110},
    {44, "特A870-A4横", 310, 218, 4881, 3433, 3100, 2180},
    {45, "特A860-A0縦", 860, 1210, 13543, 19055, 8600, 12100},
    {46, "特A860-A1縦", 620, 871, 9764, 13717, 6200, 8710},
    {47, "特A860-A2縦", 435, 620, 6850, 9764, 4350, 6200},
    {48, "特A860-A3縦", 310, 435, 4882, 6850, 3100, 4350},
    {49, "特A860-A1横", 871, 620, 13717, 9764, 8710, 6200},
    {50, "特A860-A2横", 620, 435, 9764, 6850, 6200, 4350},
    {51, "特A860-A3横", 435, 310, 6850, 4882, 4350, 3100},
    {52, "E-ANSI縦", 864, 1118, 13600, 17600, 8636, 11176},
    {53, "D-ANSI縦", 559, 864, 8800, 13600, 5588, 8636},
    {54, "C-ANSI縦", 432, 559, 6800, 8800, 4318, 5588},
    {55, "B-ANSI縦", 279, 432, 4400, 6800, 2794, 4318},
    {56, "A-ANSI縦", 216, 279, 3400, 4400, 2159, 2794},
    {57, "D-ANSI横", 864, 559, 13600, 8800, 8636, 5588},
    {58, "C-ANSI横", 559, 432, 8800, 6800, 5588, 4318},
    {59, "B-ANSI横", 432, 279, 6800, 4400, 4318, 2794},
    {60, "A-ANSI横", 279, 216, 4400, 3400, 2794, 2159},
    {61, "E-Arch縦", 914, 1219, 14400, 19200, 9144, 12192},
    {62, "D-Arch縦", 610, 914, 9600, 14400, 6096, 9144},
    {63, "C-Arch縦", 457, 610, 7200, 9600, 4572, 6096},
    {64, "B-Arch縦", 305, 457, 4800, 7200, 3048, 4572},
    {65, "A-Arch縦", 229, 305, 3600, 4800, 2286, 3048},
    {66, "D-Arch横", 914, 610, 14400, 9600, 9144, 6096},
    {67, "C-Arch横", 610, 457, 9600, 7200, 6096, 4572},
    {68, "B-Arch横", 457, 305, 7200, 4800, 4572, 3048},
    {69, "A-Arch横", 305, 229, 4800, 3600, 3048, 2286},
    {70, "E-Arch30縦", 762, 1067, 12000, 16800, 7620, 10668},
    {71, "D-Arch30縦", 533, 762, 8400, 12000, 5334, 7620},
    {72, "C-Arch30縦", 381, 533, 6000, 8400, 3810, 5334},
    {73, "B-Arch30縦", 267, 381, 4200, 6000, 2667, 3810},
    {74, "D-Arch30横", 762, 533, 12000, 8400, 7620, 5334},
    {75, "C-Arch30横", 533, 381, 8400, 6000, 5334, 3810},
    {76, "B-Arch30横", 381, 267, 6000, 4200, 3810, 2667},
};

// Works at unaligned offsets and on machines of either byte order. There is no range check, so the
// caller must first make sure that offset + 4 lies inside the array, as the image test does by
// asserting the size.
int32_t Le32(const QByteArray& b, int offset) {
    return qFromLittleEndian<int32_t>(b.constData() + offset);
}
// Signed, so that the stored bytes FB FF come back as -5 and not as 65531.
int16_t Le16(const QByteArray& b, int offset) {
    return qFromLittleEndian<int16_t>(b.constData() + offset);
}

} // namespace

// Compares both arrays of a new table with the literals. The second array holds just the upright
// sizes, packed in table order: 43 entries whose rows kUprightStdSizeRows gives, then zeroed
// entries up to the full 77.
TEST(StdSizeTable, BuiltInRowsNamesAndSaveSizes) {
    const CStdSizeTable table;
    for (const ExpectedRow& r : kExpected) {
        const tagStdSizeEntry& e = table.m_stdSizeTable[r.index];
        EXPECT_EQ(e.widthMm, r.widthMm) << r.index;
        EXPECT_EQ(e.lengthMm, r.lengthMm) << r.index;
        EXPECT_EQ(e.widthPx, r.widthPx) << r.index;
        EXPECT_EQ(e.lengthPx, r.lengthPx) << r.index;
        EXPECT_EQ(e.widthTenthMm, r.widthTenth) << r.index;
        EXPECT_EQ(e.lengthTenthMm, r.lengthTenth) << r.index;
        EXPECT_EQ(GetStdSizeName(r.index), QString::fromUtf8(r.name)) << r.index;
    }
    // Fixed save size 29 is E-ANSI; entries 43..76 of the save sizes are zero.
    EXPECT_EQ(table.m_stdSizeTable2[29].widthMm, 864);
    EXPECT_EQ(table.m_stdSizeTable2[29].lengthPx, 17600);
    EXPECT_EQ(table.m_stdSizeTable2[29].lengthTenthMm, 11176);
    // Starting at -1 lets row 0 pass as the first entry. The strict increase also rules out a row
    // listed twice.
    int previous = -1;
    for (int k = 0; k < CStdSizeTable::kSaveSizeCount; ++k) {
        const int row = kUprightStdSizeRows[k];
        EXPECT_GT(row, previous);
        previous = row;
        // 32 bytes are one whole entry: six 4-byte numbers and four 2-byte corrections. Comparing
        // bytes covers the corrections too, which the expected rows do not hold.
        EXPECT_EQ(std::memcmp(&table.m_stdSizeTable2[k], &table.m_stdSizeTable[row], 32), 0) << k;
        EXPECT_TRUE(QString::fromUtf8(kExpected[row].name).endsWith(QStringLiteral("縦"))) << row;
    }
    const tagStdSizeEntry zero{};
    for (int k = CStdSizeTable::kSaveSizeCount; k < CStdSizeTable::kCount; ++k)
        EXPECT_EQ(std::memcmp(&table.m_stdSizeTable2[k], &zero, 32), 0) << k;
    // 77 is the first index past the table, so both ends of the valid range are probed.
    EXPECT_EQ(GetStdSizeName(77), QString());
    EXPECT_EQ(GetStdSizeName(-1), QString());
}

// The image is a 4-byte tag and 77 entries of 32 bytes: 4 + 77 * 32 = 2468. The corrections take
// bytes 16 to 23 of an entry, between the pixel pair and the pair in tenths. Setting the first and
// the last of the four, one of them negative, pins both ends of that block and the sign.
TEST(StdSizeTable, StoredImageIsByteExact) {
    CStdSizeTable table;
    table.m_stdSizeTable[52].corrections[0] = -5;
    table.m_stdSizeTable[52].corrections[3] = 300;
    const QByteArray image = table.ToImage();
    ASSERT_EQ(image.size(), 2468);
    EXPECT_EQ(Le32(image, 0), 129);
    for (const ExpectedRow& r : kExpected) {
        const int at = 4 + r.index * 32;
        EXPECT_EQ(Le32(image, at + 0), r.widthMm);
        EXPECT_EQ(Le32(image, at + 4), r.lengthMm);
        EXPECT_EQ(Le32(image, at + 8), r.widthPx);
        EXPECT_EQ(Le32(image, at + 12), r.lengthPx);
        EXPECT_EQ(Le32(image, at + 24), r.widthTenth);
        EXPECT_EQ(Le32(image, at + 28), r.lengthTenth);
    }
    // Entry 52 starts at 4 + 52 * 32 = 1668, so corrections[0] is at 1684 and corrections[3],
    // three 2-byte numbers further on, at 1690.
    EXPECT_EQ(Le16(image, 4 + 52 * 32 + 16), -5);
    EXPECT_EQ(Le16(image, 4 + 52 * 32 + 22), 300);

    // Through the settings store and back, byte for byte.
    CSettingsStore().PutBinary(QStringLiteral("Settings"), QStringLiteral("SheetSizeTable"), image);
    CStdSizeTable loaded;
    ASSERT_TRUE(loaded.LoadImage(
        CSettingsStore().GetBinary(QStringLiteral("Settings"), QStringLiteral("SheetSizeTable"))));
    // Writing the loaded table again must give the same bytes, which shows that no stored field is
    // dropped or altered on the way in.
    EXPECT_EQ(loaded.ToImage(), image);
    EXPECT_EQ(loaded.m_stdSizeTable[52].corrections[0], -5);
    // The save sizes keep the built-in values, not the stored corrections.
    EXPECT_EQ(loaded.m_stdSizeTable2[29].corrections[0], 0);
}

// Row 0 gets a width of 1 mm before the images are made, so an image taken over even in part could
// show as 1 in place of the built-in 841. A refused image must leave the table as it was.
TEST(StdSizeTable, RefusesImagesOfAnotherSizeOrTag) {
    CStdSizeTable changed;
    changed.m_stdSizeTable[0].widthMm = 1;
    QByteArray wrongTag = changed.ToImage();
    qToLittleEndian<int32_t>(128, wrongTag.data());
    const QByteArray good = changed.ToImage();
    // The first three are a single step away from a good image: a tag of 128 instead of 129, one
    // byte too few (2467) and one too many (2469).
    for (const QByteArray& bad : {wrongTag, good.left(2467), good + '\0', QByteArray()}) {
        CStdSizeTable table;
        EXPECT_FALSE(table.LoadImage(bad)) << bad.size();
        EXPECT_EQ(table.m_stdSizeTable[0].widthMm, 841);
    }
}

TEST(StdSizeTable, SeriesFillFromThePaperList) {
    CStdSizeTable table;
    CSheetTableMarloe sheets;
    EXPECT_EQ(sheets.m_resolution, 400);
    // Eleven rows make index 10, which is checked below, the last valid one.
    sheets.m_rows.resize(11);
    // An empty paper list leaves everything as built.
    const QByteArray before = table.ToImage();
    table.FillSeriesSizes({}, 400, &sheets);
    EXPECT_EQ(table.ToImage(), before);
    // Code 10 is row 0 (JIS-A0), code 76 row 14 (JIS-B2 sideways), which has no sheet row.
    table.FillSeriesSizes({{10, 6000, 8000}, {76, 3000, 2000}, {99, 1, 1}}, 300, &sheets);
    // The pixels are taken as given and the millimetres worked out from the resolution passed in:
    // 6000 * 25.4 / 300 = 508, and 8000 * 25.4 / 300 = 677.3, which becomes 677.
    EXPECT_EQ(table.m_stdSizeTable[0].widthPx, 6000);
    EXPECT_EQ(table.m_stdSizeTable[0].widthMm, 508);  // 6000 px at 300 dpi
    EXPECT_EQ(table.m_stdSizeTable[0].lengthMm, 677); // 8000 px at 300 dpi
    EXPECT_EQ(table.m_stdSizeTable[14].lengthPx, 2000);
    // The sheet row also takes the pixels unscaled, although the sheet table's own resolution is
    // 400 and the list was given at 300.
    EXPECT_EQ(sheets.m_rows[10].width, 6000);
    EXPECT_EQ(sheets.m_rows[10].length, 8000);
    // Rows 0 to 17 are the JIS sizes. Row 18 is the first ISO size, which has no paper code, hence
    // -1.
    EXPECT_EQ(CStdSizeTable::SeriesPaperCode(17), 70);
    EXPECT_EQ(CStdSizeTable::SeriesPaperCode(18), -1);
}

// Each value goes through all three functions, read in turn as pixels, millimetres and tenths.
// Results are rounded to the nearest whole number: 13244 * 25.4 / 400 = 840.99 gives 841, and
// 21600 pixels give 1371.6 and so 1372. A resolution of 0 gives 0 instead of a division by zero.
TEST(Units, ConversionsRoundAsStated) {
    struct Case {
        quint32 value, dpi;
        int pxToMm, mmToPx, tenthToPx;
    } cases[] = {
        {13244, 400, 841, 208567, 20857},
        {841, 400, 53, 13244, 1324},
        {8410, 400, 534, 132441, 13244},
        {21600, 400, 1372, 340157, 34016},
        {100, 0, 0, 0, 0},
        {0, 600, 0, 0, 0},
        // Results beyond the int range saturate.
        {4294967295u, 4294967295u, 25, INT_MAX, INT_MAX},
        {4294967295u, 1, INT_MAX, 169093201, 16909320},
    };
    // In the last case 4294967295 pixels at 1 dpi would be about 109 billion mm, so INT_MAX is
    // expected. The same number as millimetres is 169093200.6 pixels, which fits and is rounded
    // up.
    for (const Case& c : cases) {
        EXPECT_EQ(PixelsToMm(c.value, c.dpi), c.pxToMm) << c.value;
        EXPECT_EQ(MmToPixels(c.value, c.dpi), c.mmToPx) << c.value;
        // Takes the resolution first, while the two calls above take the value first. Both have
        // the same type here, so the compiler would not notice a swap.
        EXPECT_EQ(TenthMmToPixels(c.dpi, c.value), c.tenthToPx) << c.value;
    }
}

// The extension is compared without regard to case, but .tiff is not taken for .tif and ends in
// code 3, as do the depths without a rule, such as 4 bits for .tif. An 8-bit TIFF with a palette
// follows the INDEX setting: INDEX = 1 gives 87, while GRAY = 3 leaves it at 3. At 24 bits the
// GRAY setting counts even when the palette flag is set.
TEST(SaveFormats, CodesByExtensionDepthAndSetting) {
    CompressionSettings s;
    struct Case {
        const char* path;
        int bpp;
        bool palette;
        // Sets the option the case is about. The lambdas capture nothing, which is what lets them
        // convert to a plain function pointer.
        void (*set)(CompressionSettings&);
        int code;
    } cases[] = {
        {"a.tif", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 5; }, 29},
        {"A.TIF", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 1; }, 25},
        {"a.tif", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 2; }, 87},
        {"a.tif", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 3; }, 27},
        {"a.tif", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 4; }, 28},
        {"a.tif", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 6; }, 3},
        {"a.tif", 24, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 3; }, 11},
        {"a.tif", 8, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 2; }, 17},
        {"a.tif", 8, true, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_INDEX = 1; }, 87},
        {"a.tif", 8, true, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 3; }, 3},
        {"a.tif", 24, true, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 1; }, 87},
        {"a.pdf", 8, true, [](CompressionSettings&) {}, 179},
        {"a.pdf", 1, false, [](CompressionSettings&) {}, 149},
        {"a.pdf", 1, false, [](CompressionSettings& c) { c.m_PDF_COMPRESSIONTYPE = 1; }, 3},
        {"a.PDF", 24, false, [](CompressionSettings& c) { c.m_PDF_COMPRESSIONTYPE_GRAY = 1; }, 150},
        {"a.pdf", 8, false, [](CompressionSettings&) {}, 179},
        {"a.jpg", 1, false, [](CompressionSettings&) {}, 10},
        {"a.jpg", 4, false, [](CompressionSettings&) {}, 10},
        {"a.kvd", 1, false, [](CompressionSettings&) {}, 29},
        {"a.kvd", 8, true, [](CompressionSettings&) {}, 87},
        {"a.kvd", 24, false, [](CompressionSettings&) {}, 11},
        {"a.tiff", 1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE = 5; }, 3},
        {"a.png", 24, false, [](CompressionSettings&) {}, 3},
        {"a.tif", 4, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 1; }, 3},
        {"a.pdf", 4, false, [](CompressionSettings& c) { c.m_PDF_COMPRESSIONTYPE_GRAY = 1; }, 3},
        {"a.kvd", 4, false, [](CompressionSettings&) {}, 3},
        {"a.tif", 0, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 1; }, 3},
        {"a.tif", -1, false, [](CompressionSettings& c) { c.m_TIFF_COMPRESSIONTYPE_GRAY = 1; }, 3},
    };
    for (const Case& c : cases) {
        // Fresh settings for each case; otherwise an option set by one case would still hold in
        // the next and could change its code.
        s = CompressionSettings();
        c.set(s);
        EXPECT_EQ(GetSaveFileFormat(QString::fromLatin1(c.path), s, c.bpp, c.palette), c.code)
            << c.path << " bpp " << c.bpp;
    }
    // A higher quality means a lower factor. The last two cases lie off the five steps before them
    // and get the factor of quality 60, so 0 is not treated as the lowest quality.
    struct Q {
        int quality, factor;
    } qs[] = {{10, 100}, {40, 80}, {60, 60}, {80, 40}, {100, 10}, {50, 60}, {0, 60}};
    for (const Q& q : qs)
        EXPECT_EQ(JpegQualityToQFactor(q.quality), q.factor) << q.quality;
}

// Codes 0 to 6 have names. The nearest code outside on either side gives an empty string.
TEST(SaveFormats, PaperTypeNames) {
    const char* names[] = {
        "普通紙",         "マットコート紙",    "光沢紙", "トレーシングペーパー", "バックライトフィルム",
        "マットフィルム", "RIP SWの設定に従う"};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(GetPaperTypeName(i), QString::fromUtf8(names[i])) << i;
    EXPECT_EQ(GetPaperTypeName(7), QString());
    EXPECT_EQ(GetPaperTypeName(-1), QString());
}

// A sideways size takes its corrections from its upright twin, in turned order. Entry 5 (JIS-A1
// sideways) reads {1, 2, 3, 4} from entry 1 and gets {3, 4, 2, 1}: the two pairs change places,
// and the pair that moves to the end is also reversed. An upright entry gets its own values in
// their stored order.
TEST(SizeMatching, Corrections) {
    CStdSizeTable table;
    int16_t* c = table.m_stdSizeTable[1].corrections;
    c[0] = 1, c[1] = 2, c[2] = 3, c[3] = 4;
    table.m_stdSizeTable[5].corrections[0] = 99; // a sideways entry's own values are never read
    int out[4] = {};
    ASSERT_TRUE(GetStdSizeCorrections(5, table, out));
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{3, 4, 2, 1}));
    ASSERT_TRUE(GetStdSizeCorrections(1, table, out));
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_FALSE(GetStdSizeCorrections(77, table, out));
    // The distance to the twin depends on the series. With five upright and four sideways sizes it
    // is 4, as from 8 to 4. The A860 and Arch30 series have four and three, so there it is 3, as
    // from 49 to 46 and from 74 to 71. Upright sizes map to themselves.
    struct Twin {
        int sideways, upright;
    } twins[] = {{8, 4},   {14, 10}, {26, 22}, {32, 28}, {44, 40}, {49, 46}, {51, 48},
                 {57, 53}, {69, 65}, {74, 71}, {76, 73}, {0, 0},   {45, 45}, {52, 52}};
    // In the second check the comparisons act as factors of 0 or 1 and pick one term: the own
    // width for an upright size, the twin's length for a sideways one. For 8 and 4 both sides are
    // 4677.
    for (const Twin& t : twins) {
        EXPECT_EQ(UprightTwinOfStdSize(t.sideways), t.upright) << t.sideways;
        // The twin has the same size turned.
        EXPECT_EQ(table.m_stdSizeTable[t.sideways].widthPx,
                  table.m_stdSizeTable[t.upright].widthPx * (t.sideways == t.upright) +
                      table.m_stdSizeTable[t.upright].lengthPx * (t.sideways != t.upright))
            << t.sideways;
    }
}

// Measures go in as tenths of a millimetre. Copy mode allows 2 mm instead of 1: 843 x 1191 is
// found as 841 x 1189, but 844 is too far off in both modes. In size mode 2 a valid stored index
// decides regardless of the measures, so 100 x 100 still gives row 40. Size mode 3 passes over the
// stored 4 and finds row 19 from 500 x 707.
TEST(SizeMatching, ByWidthAndLength) {
    const CStdSizeTable table;
    struct Case {
        // Filled by position in the cases: a first number of 1 selects copy mode, the second is
        // the size mode, and the last is the stored index, where -1 means unset.
        StdSizeMatchParams p;
        quint32 w, l;
        int index;
        const char* name;
    } cases[] = {
        {{0, 0, 0, 0, -1}, 8410, 11890, 0, "JIS-A0縦"},
        {{0, 0, 0, 0, -1}, 8420, 11900, 0, "JIS-A0縦"}, // only the 1 mm step finds it
        {{0, 0, 0, 0, -1}, 8440, 11890, -1, ""},        // 844 mm: 3 mm off
        {{1, 0, 0, 0, -1}, 8430, 11910, 0, "JIS-A0縦"}, // copy mode: 2 mm either way
        {{1, 0, 0, 0, -1}, 8440, 11890, -1, ""},
        {{0, 0, 6, 0, -1}, 8640, 11180, 52, "E-ANSI縦"},
        {{0, 1, 0, 6, -1}, 2970, 2100, 8, "JIS-A4横"},
        {{0, 0, 9, 0, -1}, 2970, 2100, 8, "JIS-A4横"},   // series outside 0..8: fallback
        {{0, 2, 0, 0, 40}, 100, 100, 40, "特A870-A4縦"}, // size mode 2 takes the stored index
        {{0, 2, 0, 0, -1}, 2100, 2970, 4, "JIS-A4縦"},
        {{0, 2, 0, 0, 77}, 2100, 2970, 4, "JIS-A4縦"}, // out of range counts as unset
        {{0, 2, 0, 0, 100000}, 100, 100, -1, ""},
        {{0, 2, 0, 0, -5}, 100, 100, -1, ""},
        {{0, 3, 0, 0, 4}, 5000, 7070, 19, "ISO-B2縦"},
        {{0, 0, 0, 0, -1}, 0, 0, -1, ""},
    };
    for (const Case& c : cases) {
        // Both outputs start with values that no case expects. This proves that a failed match
        // overwrites them, with -1 and an empty name, and does not leave the caller's old values
        // standing.
        QString name = QStringLiteral("old");
        int index = 1234;
        EXPECT_EQ(MatchStdSizeByWidthLength(c.p, table, c.w, c.l, name, index), c.index >= 0)
            << c.w << "x" << c.l;
        EXPECT_EQ(index, c.index) << c.w << "x" << c.l;
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.w << "x" << c.l;
    }
}

// With the width alone, the direction at the end of the name gives way to シンクロ, for sideways sizes
// too: stored index 76, B-Arch30横, becomes B-Arch30シンクロ. A width can fit two rows: 297 mm is the
// width of rows 3 and 8, and the upright row 3 is expected. Without a match the index is -1, but
// the name is the bare シンクロ, not empty.
TEST(SizeMatching, ByWidthGivesTheSynchroName) {
    const CStdSizeTable table;
    struct Case {
        StdSizeMatchParams p;
        quint32 w;
        int index;
        const char* name;
    } cases[] = {
        {{0, 0, 0, 0, -1}, 8410, 0, "JIS-A0シンクロ"},
        {{0, 0, 1, 0, -1}, 2970, 3, "JIS-A3シンクロ"}, // not in JIS-B: fallback over all
        {{0, 0, 0, 0, -1}, 8640, 52, "E-ANSIシンクロ"},
        {{0, 0, 0, 0, -1}, 10, -1, "シンクロ"},
        {{1, 0, 0, 0, -1}, 8430, 0, "JIS-A0シンクロ"},
        {{0, 2, 0, 0, 200}, 2100, 4, "JIS-A4シンクロ"},
        {{0, 2, 0, 0, 76}, 10, 76, "B-Arch30シンクロ"},
    };
    for (const Case& c : cases) {
        QString name;
        int index = 1234;
        EXPECT_EQ(MatchStdSizeByWidth(c.p, table, c.w, name, index), c.index >= 0) << c.w;
        EXPECT_EQ(index, c.index) << c.w;
        EXPECT_EQ(name, QString::fromUtf8(c.name)) << c.w;
    }
}

// The record is eight 4-byte numbers, two texts of 64 bytes at 32 and 96, and 512 reserved bytes
// from 160 on, 672 bytes in all.
TEST(StringPattern, DefaultsAreByteExact) {
    StringPatternRec rec;
    // Filling the record with 0xAB first shows that InitStringPatternRec sets all of it, including
    // the space behind the texts and the reserved bytes. A byte it missed would differ from the
    // zero expected there.
    std::memset(&rec, 0xAB, sizeof rec);
    InitStringPatternRec(rec);
    const QByteArray bytes = StringPatternRecToBytes(rec);
    ASSERT_EQ(bytes.size(), 672);
    QByteArray expected(672, '\0');
    const int32_t ints[8] = {0, 10, 10, 1, 1, 0, 1, 100};
    for (int i = 0; i < 8; ++i)
        qToLittleEndian<int32_t>(ints[i], expected.data() + i * 4);
    std::memcpy(expected.data() + 32, "MS UI Gothic", 12);
    std::memcpy(expected.data() + 96, "SAMPLE", 6);
    EXPECT_EQ(bytes, expected);

    // A stored value comes back byte for byte, reserved bytes included; other sizes are refused.
    rec.reserved[0] = 7;
    // The first and the last reserved byte are marked, so a block cut short or shifted at either
    // end would be noticed.
    rec.reserved[511] = 9;
    CopyToFixed(rec.fixedText, QStringLiteral("検査済"));
    CSettingsStore().PutBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan"),
                               StringPatternRecToBytes(rec));
    StringPatternRec back;
    ASSERT_TRUE(StringPatternRecFromBytes(
        CSettingsStore().GetBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan")),
        back));
    EXPECT_EQ(std::memcmp(&back, &rec, sizeof rec), 0);
    EXPECT_FALSE(StringPatternRecFromBytes(bytes.left(671), back));
    // A text without its terminator is ended inside its array.
    QByteArray unterminated = bytes;
    // Overwrites the whole second text, terminator included. Reading it keeps 63 characters and
    // gives up the last byte for the terminator.
    std::memset(unterminated.data() + 96, 'z', 64);
    ASSERT_TRUE(StringPatternRecFromBytes(unterminated, back));
    EXPECT_EQ(FromFixed(back.fixedText), QString(63, u'z'));
}

// The tolerance steps compare unsigned numbers: below the tolerance the lower bound wraps round,
// so a sheet narrower than it matches no size, however close a stored size is.
TEST(SizeMatching, ToleranceBoundsAreUnsigned) {
    CStdSizeTable table;
    // No built-in size measures less than 176 mm, so entry 0 is shrunk to 1 x 1 mm to bring a
    // stored size close to zero, where the subtraction wraps.
    table.m_stdSizeTable[0].widthMm = 1;
    table.m_stdSizeTable[0].lengthMm = 1;
    // Bounds are exclusive. The 1 mm step looks between w - 2 and w + 2: for 2 mm that is 0 to 4,
    // and for 0 mm the lower bound wraps to 4294967294. The copy mode step uses 3: for 3 mm that
    // is 0 to 6, but for 1 mm it wraps, so not even a sheet of exactly the stored size is found.
    // The length plays no part when widthOnly is set.
    struct Case {
        bool widthOnly;
        StdSizeMatchParams p;
        quint32 w, l;
        int index;
    } cases[] = {
        {false, {0, 3, 0, 0, -1}, 0, 0, -1},   // 0 mm: the 1 mm step has no lower bound to pass
        {false, {0, 3, 0, 0, -1}, 20, 20, 0},  // 2 mm: 1 mm lies strictly between 0 and 4
        {false, {1, 0, 0, 0, -1}, 10, 10, -1}, // copy mode, 1 mm: 2 mm step wraps round
        {false, {1, 0, 0, 0, -1}, 30, 30, 0},  {true, {0, 3, 0, 0, -1}, 0, 0, -1},
        {true, {0, 3, 0, 0, -1}, 10, 0, 0}, // exact width
        {true, {1, 0, 0, 0, -1}, 20, 0, -1},
    };
    for (const Case& c : cases) {
        // Adds the case to the failure messages of the checks below, which do not name it
        // themselves.
        SCOPED_TRACE(testing::Message() << (c.widthOnly ? "width " : "size ") << c.w << "x" << c.l);
        QString name;
        int index = 1234;
        const bool found = c.widthOnly ? MatchStdSizeByWidth(c.p, table, c.w, name, index)
                                       : MatchStdSizeByWidthLength(c.p, table, c.w, c.l, name, index);
        EXPECT_EQ(found, c.index >= 0);
        EXPECT_EQ(index, c.index);
    }
}
