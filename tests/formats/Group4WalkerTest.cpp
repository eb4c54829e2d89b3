// The Group 4 row walker against libtiff's own decode of the same strip: pages of several
// producers it must walk to the end, and damaged or mislabelled data where its answer must be
// libtiff's (the walker never calls sound a strip libtiff decodes with a complaint).
#include "formats/Group4Walker.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cstdarg>
#include <cstdint>
#include <gtest/gtest.h>
#include <random>
#include <tiffio.h>
#include <vector>

namespace group4_test {

// A 1-bit page, rows of (width + 7) / 8 bytes, a set bit black.
struct Bitmap {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rows;
    size_t Stride() const { return (width + 7) / 8; }
    void Set(uint32_t x, uint32_t y) { rows[y * Stride() + x / 8] |= uint8_t(0x80 >> (x % 8)); }
};

Bitmap Blank(uint32_t width, uint32_t height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.rows.assign(b.Stride() * height, 0);
    return b;
}

// Lines of glyph-sized boxes with holes, as a page of printed text codes.
Bitmap TextLike(uint32_t width, uint32_t height, unsigned seed) {
    Bitmap b = Blank(width, height);
    std::mt19937 rng(seed);
    for (uint32_t top = 20; top + 32 < height; top += 44)
        for (uint32_t x = 40; x + 40 < width;) {
            const uint32_t w = 6 + rng() % 18, h = 18 + rng() % 12;
            for (uint32_t y = top; y < top + h; ++y)
                for (uint32_t i = x; i < x + w; ++i)
                    if (i < x + 3 || i + 3 >= x + w || y < top + 3 || y + 3 >= top + h || rng() % 11 == 0)
                        b.Set(i, y);
            x += w + 3 + rng() % (rng() % 9 == 0 ? 40 : 8);
        }
    return b;
}

Bitmap Noise(uint32_t width, uint32_t height, unsigned blackPercent, unsigned seed) {
    Bitmap b = Blank(width, height);
    std::mt19937 rng(seed);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (rng() % 100 < blackPercent)
                b.Set(x, y);
    return b;
}

Bitmap Solid(uint32_t width, uint32_t height) {
    Bitmap b = Blank(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            b.Set(x, y);
    return b;
}

// A change at every pixel, and every other row the other way round.
Bitmap Stripes(uint32_t width, uint32_t height) {
    Bitmap b = Blank(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = (y & 1); x < width; x += 2)
            b.Set(x, y);
    return b;
}

// Row y: a white run of 9y pixels, a black run of 9y + 5, then white: runs of each colour in
// every make-up band up to 2700 and, 9 being prime to 64, with every terminating length.
Bitmap RunLengths(uint32_t height) {
    Bitmap b = Blank(9 * height + 9 * height + 5 + 1, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 9 * y; x < 9 * y + 9 * y + 5; ++x)
            b.Set(x, y);
    return b;
}

// Horizontal codes of every pair of runs from 1 to 63 pixels, either colour first: under a white
// row, a row of white and black runs from its start; under a row that turns black at 8, a row that
// turns black there too (a vertical code) and goes on in black and white runs.
Bitmap ShortRunPairs() {
    constexpr uint32_t kTurn = 8;
    Bitmap b = Blank(6000, 4 * 63);
    for (uint32_t first = 1; first <= 63; ++first) {
        const uint32_t y = 4 * (first - 1);
        for (const bool blackFirst : {false, true}) {
            const uint32_t row = y + (blackFirst ? 3 : 1);
            uint32_t x = blackFirst ? kTurn : 0;
            if (blackFirst)
                for (uint32_t i = kTurn; i < b.width; ++i)
                    b.Set(i, row - 1);
            for (uint32_t second = 1; second <= 63; ++second) {
                for (uint32_t i = 0; i < (blackFirst ? first : second); ++i)
                    b.Set(x + (blackFirst ? 0 : first) + i, row);
                x += first + second;
            }
            if (blackFirst)
                for (; x < b.width; ++x)
                    b.Set(x, row);
        }
    }
    return b;
}

int CountReport(TIFF*, void* user, const char*, const char*, va_list) {
    ++*static_cast<int*>(user);
    return 1;
}

// The raw bytes of strip 0 of directory 0.
std::vector<uint8_t> RawStrip(const QString& path) {
    std::vector<uint8_t> raw;
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return raw;
    raw.resize(size_t(TIFFGetStrileByteCount(tif, 0)));
    if (TIFFReadRawStrip(tif, 0, raw.data(), tmsize_t(raw.size())) != tmsize_t(raw.size()))
        raw.clear();
    TIFFClose(tif);
    return raw;
}

// libtiff's Group 4 coder on a page, one strip.
std::vector<uint8_t> LibtiffGroup4(const Bitmap& b, const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!tif)
        return {};
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, b.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, b.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, b.height);
    std::vector<uint8_t> row(b.Stride());
    for (uint32_t y = 0; y < b.height; ++y) {
        std::copy_n(b.rows.begin() + std::ptrdiff_t(y * b.Stride()), b.Stride(), row.begin());
        TIFFWriteScanline(tif, row.data(), y, 0);
    }
    TIFFClose(tif);
    return RawStrip(path);
}

// libtiff's answer on the data as the strip of a page of `width` x `rows`: decoded to its last
// row without an error or a warning.
bool LibtiffDecodesWhole(const std::vector<uint8_t>& data, uint32_t width, uint32_t rows, bool msbFirst,
                         const QString& path) {
    TIFF* out = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!out)
        return false;
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, msbFirst ? FILLORDER_MSB2LSB : FILLORDER_LSB2MSB);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFWriteRawStrip(out, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
    TIFFClose(out);

    int reports = 0;
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, CountReport, &reports);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, CountReport, &reports);
    TIFF* tif = TIFFOpenExt(QFile::encodeName(path).constData(), "r", opts);
    TIFFOpenOptionsFree(opts);
    if (!tif)
        return false;
    reports = 0;
    std::vector<uint8_t> pixels(size_t(TIFFStripSize(tif)));
    const bool ok = TIFFReadEncodedStrip(tif, 0, pixels.data(), tmsize_t(pixels.size())) > 0 && reports == 0;
    TIFFClose(tif);
    return ok;
}

// The data with the bits of every byte in the other order (FillOrder 2 for 1, and back).
std::vector<uint8_t> ReversedBits(std::vector<uint8_t> d) {
    for (uint8_t& b : d) {
        uint8_t r = 0;
        for (int i = 0; i < 8; ++i)
            r = uint8_t(r << 1 | ((b >> i) & 1));
        b = r;
    }
    return d;
}

// Damage of one kind at byte `at`: 0 a bit flipped, 1 the byte changed, 2 the data cut after it,
// 3 a byte put in before it, 4 the byte taken out.
void Damage(std::vector<uint8_t>& d, size_t at, unsigned kind, std::mt19937& rng) {
    switch (kind) {
    case 0:
        d[at] ^= uint8_t(1u << (rng() % 8));
        break;
    case 1:
        d[at] = uint8_t(rng());
        break;
    case 2:
        d.resize(at + 1);
        break;
    case 3:
        d.insert(d.begin() + std::ptrdiff_t(at), uint8_t(rng()));
        break;
    default:
        d.erase(d.begin() + std::ptrdiff_t(at));
        break;
    }
}

bool WalkStrip(const std::vector<uint8_t>& data, uint32_t width, uint32_t rows, bool msbFirst = true) {
    CGroup4Walker walker;
    return walker.IsSound(data.data(), data.size(), width, rows, msbFirst);
}

std::vector<uint8_t> ToBytes(const QByteArray& a) {
    return std::vector<uint8_t>(a.begin(), a.end());
}

int RunProgram(const QString& program, const QStringList& args, const QString& dir) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!testenv::FinishProcess(p))
        return -1;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

struct Strip {
    std::string name;
    std::vector<uint8_t> data;
    uint32_t width = 0, rows = 0;
    bool msbFirst = true;
};

} // namespace group4_test

using namespace group4_test;

// Pages of libtiff (its coder directly and through tiffcp, in both bit orders), Ghostscript's own
// coder, and the Group 4 images of the test corpus: each is walked to its last row, as libtiff
// decodes it.
TEST(ForeignFilesGroup4Walker, SoundPagesOfEveryProducerAreWalkedToTheEnd) {
    const QString dir = testenv::NewFolder(QStringLiteral("g4walk"));
    const auto path = [&](const char* name) { return QDir(dir).filePath(QString::fromLatin1(name)); };
    std::vector<Strip> strips;

    const struct {
        const char* name;
        Bitmap page;
    } pages[] = {
        {"libtiff text", TextLike(2480, 400, 1)},
        {"libtiff noise 50%", Noise(1000, 64, 50, 2)},
        {"libtiff noise 5%, odd width", Noise(777, 50, 5, 3)},
        {"libtiff white, long runs", Blank(5000, 3)},
        {"libtiff black, long runs", Solid(5000, 3)},
        {"libtiff a change at every pixel", Stripes(64, 8)},
        {"libtiff runs of every length", RunLengths(300)},
        {"libtiff pairs of short runs, either colour first", ShortRunPairs()},
        {"libtiff one pixel wide", Noise(1, 9, 50, 4)},
    };
    for (const auto& p : pages)
        strips.push_back({p.name, LibtiffGroup4(p.page, path("libtiff.tif")), p.page.width, p.page.height});

    // tiffcp from an uncompressed page, with the first bit high and low in each byte.
    {
        const Bitmap text = TextLike(1700, 300, 5);
        TIFF* tif = TIFFOpen(QFile::encodeName(path("plain.tif")).constData(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, text.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, text.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, text.height);
        TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(text.rows.data()), tmsize_t(text.rows.size()));
        TIFFClose(tif);
        for (const bool msb : {true, false}) {
            ASSERT_EQ(RunProgram(QStringLiteral("tiffcp"),
                                 {QStringLiteral("-c"), QStringLiteral("g4"), QStringLiteral("-r"),
                                  QStringLiteral("9999"), QStringLiteral("-f"),
                                  msb ? QStringLiteral("msb2lsb") : QStringLiteral("lsb2msb"),
                                  path("plain.tif"), path("cp.tif")},
                                 dir),
                      0);
            strips.push_back({msb ? "tiffcp -f msb2lsb" : "tiffcp -f lsb2msb", RawStrip(path("cp.tif")),
                              text.width, text.height, msb});
        }
    }

    // Ghostscript codes the page again with its own coder when it writes a PDF of img2pdf's.
    {
        const Bitmap text = TextLike(1700, 400, 6);
        LibtiffGroup4(text, path("t.tif"));
        ASSERT_EQ(
            RunProgram(QStringLiteral("img2pdf"), {path("t.tif"), QStringLiteral("-o"), path("t.pdf")}, dir),
            0);
        ASSERT_EQ(RunProgram(QStringLiteral("gs"),
                             {QStringLiteral("-q"), QStringLiteral("-dNOPAUSE"), QStringLiteral("-dBATCH"),
                              QStringLiteral("-sDEVICE=pdfwrite"),
                              QStringLiteral("-sOutputFile=") + path("gs.pdf"), path("t.pdf")},
                             dir),
                  0);
        ASSERT_EQ(RunProgram(QStringLiteral("pdfimages"),
                             {QStringLiteral("-ccitt"), path("gs.pdf"), path("gs")}, dir),
                  0);
        strips.push_back({"Ghostscript pdfwrite", ToBytes(testenv::ReadFileBytes(path("gs-000.ccitt"))),
                          text.width, text.height});
    }

    // The corpus: PDFs of tiff2pdf, qpdf and a red/black page, and a multi-page TIFF.
    const QString corpus = QDir(testenv::SourceDir()).filePath(QStringLiteral("tests/fuzz/corpus"));
    const struct {
        const char* file;
        uint32_t width, rows;
        int images;
    } pdfs[] = {{"t2p_bw", 64, 48, 1}, {"qpdf_objstm_g4", 160, 60, 1}, {"p_rb", 40, 40, 2}};
    for (const auto& pdf : pdfs) {
        const QString root = path(pdf.file);
        ASSERT_EQ(RunProgram(QStringLiteral("pdfimages"),
                             {QStringLiteral("-ccitt"),
                              corpus + QStringLiteral("/pdfparse/") + QString::fromLatin1(pdf.file) +
                                  QStringLiteral(".pdf"),
                              root},
                             dir),
                  0);
        for (int i = 0; i < pdf.images; ++i)
            strips.push_back({std::string(pdf.file) + " image " + std::to_string(i),
                              ToBytes(testenv::ReadFileBytes(
                                  root + QStringLiteral("-%1.ccitt").arg(i, 3, 10, QLatin1Char('0')))),
                              pdf.width, pdf.rows});
    }
    strips.push_back({"corpus g4.tif", RawStrip(corpus + QStringLiteral("/imagereader/g4.tif")), 24, 10});

    for (const Strip& s : strips) {
        SCOPED_TRACE(s.name);
        ASSERT_FALSE(s.data.empty());
        EXPECT_TRUE(LibtiffDecodesWhole(s.data, s.width, s.rows, s.msbFirst, path("check.tif")));
        EXPECT_TRUE(WalkStrip(s.data, s.width, s.rows, s.msbFirst));
    }
}

// Damage and wrong labels on libtiff's coding of a text page and of a noise page: the walker
// answers as libtiff's decode does.
TEST(ForeignFilesGroup4Walker, DamagedOrMislabelledStripsAnswerAsADecodeDoes) {
    const QString dir = testenv::NewFolder(QStringLiteral("g4damage"));
    const QString scratch = QDir(dir).filePath(QStringLiteral("s.tif"));
    const QString check = QDir(dir).filePath(QStringLiteral("check.tif"));
    const Bitmap text = TextLike(1240, 300, 7);
    const Bitmap noise = Noise(300, 40, 30, 8);
    const std::vector<uint8_t> textData = LibtiffGroup4(text, scratch);
    const std::vector<uint8_t> noiseData = LibtiffGroup4(noise, scratch);
    ASSERT_FALSE(textData.empty());
    ASSERT_FALSE(noiseData.empty());

    const auto flipped = [](std::vector<uint8_t> d, size_t bit) {
        d[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
        return d;
    };
    const auto zeroed = [](std::vector<uint8_t> d, size_t at) {
        d[at] = d[at + 1] = 0;
        return d;
    };
    const auto cut = [](std::vector<uint8_t> d, size_t drop) {
        d.resize(d.size() - drop);
        return d;
    };
    // libtiff ends a strip with EOFB (24 bits) and fill bits: the last three bytes hold no row.
    const struct {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t width, rows;
        bool msbFirst;
        bool sound;
    } cases[] = {
        {"text as coded", textData, text.width, text.height, true, true},
        {"without EOFB", cut(textData, 3), text.width, text.height, true, true},
        {"noise without EOFB", cut(noiseData, 3), noise.width, noise.height, true, true},
        {"low bit first, said so", ReversedBits(textData), text.width, text.height, false, true},
        {"low bit first, said high", ReversedBits(textData), text.width, text.height, true, false},
        {"truncated to half", cut(textData, textData.size() / 2), text.width, text.height, true, false},
        {"last row cut", cut(noiseData, 5), noise.width, noise.height, true, false},
        {"one byte left", cut(textData, textData.size() - 1), text.width, text.height, true, false},
        {"bit flipped early", flipped(noiseData, 37), noise.width, noise.height, true, false},
        {"bit flipped in the middle", flipped(noiseData, noiseData.size() * 4), noise.width, noise.height,
         true, false},
        {"two zero bytes in the middle", zeroed(noiseData, noiseData.size() / 2), noise.width, noise.height,
         true, false},
        {"rows one pixel too long", noiseData, noise.width - 1, noise.height, true, false},
        {"rows one pixel too short", noiseData, noise.width + 1, noise.height, true, false},
        {"one row more than coded, EOFB there", noiseData, noise.width, noise.height + 1, true, false},
        {"one row more than coded, no EOFB", cut(noiseData, 3), noise.width, noise.height + 1, true, false},
        {"twice the rows coded", textData, text.width, text.height * 2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool libtiff = LibtiffDecodesWhole(c.data, c.width, c.rows, c.msbFirst, check);
        const bool walker = WalkStrip(c.data, c.width, c.rows, c.msbFirst);
        EXPECT_EQ(libtiff, c.sound);
        EXPECT_EQ(walker, libtiff);
    }
}

// Whatever the damage, a strip the walker calls sound decodes without a complaint: a fixed run of
// single-bit flips, byte changes and cuts on a page that has every kind of code.
TEST(ForeignFilesGroup4Walker, NoDamagedStripIsCalledSoundThatADecodeRefuses) {
    const QString dir = testenv::NewFolder(QStringLiteral("g4sweep"));
    const QString check = QDir(dir).filePath(QStringLiteral("check.tif"));
    Bitmap page = TextLike(600, 120, 9);
    const Bitmap noise = Noise(600, 20, 40, 10);
    std::copy(noise.rows.begin(), noise.rows.end(), page.rows.begin() + std::ptrdiff_t(50 * page.Stride()));
    const std::vector<uint8_t> data = LibtiffGroup4(page, QDir(dir).filePath(QStringLiteral("p.tif")));
    ASSERT_GT(data.size(), 100u);
    std::mt19937 rng(11);
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        std::vector<uint8_t> d = data;
        const size_t at = rng() % (d.size() - 3); // damage the rows, not the end-of-block code
        Damage(d, at, unsigned(i % 3), rng);
        const bool walker = WalkStrip(d, page.width, page.height);
        const bool libtiff = LibtiffDecodesWhole(d, page.width, page.height, true, check);
        SCOPED_TRACE(i);
        if (walker) {
            EXPECT_TRUE(libtiff);
        }
        refused += walker ? 0 : 1;
    }
    // Some damage leaves codes that still make whole rows (another picture, decoded without a
    // complaint): the walker takes a few of those too, so the rule above is put to the test.
    EXPECT_GT(300 - refused, 0);
}

// Pages of many widths, not only whole bytes, with white, black, noisy and text-like rows, from
// libtiff's coder: each is walked to its end, and cut short, read at a width one pixel off or
// with a row more, the walker answers as libtiff's decode does. The cuts end the data at every
// byte of its last eight and beyond, where the walker reads its bits one byte at a time.
TEST(ForeignFilesGroup4Walker, EveryWidthAndEveryCutAnswersAsADecodeDoes) {
    const QString dir = testenv::NewFolder(QStringLiteral("g4widths"));
    const QString scratch = QDir(dir).filePath(QStringLiteral("s.tif"));
    const QString check = QDir(dir).filePath(QStringLiteral("check.tif"));
    const uint32_t widths[] = {1,  2,  3,  7,   8,   9,   15,  16,   17,   31,  33,
                               63, 64, 65, 127, 129, 255, 257, 1023, 1728, 2481};
    const uint32_t rows = 24;
    int sound = 0, refused = 0;
    for (const uint32_t width : widths) {
        Bitmap page = Blank(width, rows);
        const Bitmap noise = Noise(width, rows, 35, width);
        const Bitmap text = TextLike(std::max<uint32_t>(width, 120), 60, width);
        for (uint32_t y = 0; y < rows; ++y) {
            switch (y % 6) {
            case 1: // black
                for (uint32_t x = 0; x < width; ++x)
                    page.Set(x, y);
                break;
            case 2:
            case 3: // noise
                std::copy_n(noise.rows.begin() + std::ptrdiff_t(y * page.Stride()), page.Stride(),
                            page.rows.begin() + std::ptrdiff_t(y * page.Stride()));
                break;
            case 4: // a row of glyphs
                for (uint32_t x = 0; x < width; ++x)
                    if (text.rows[(20 + y) * text.Stride() + x / 8] & (0x80 >> (x % 8)))
                        page.Set(x, y);
                break;
            default: // white
                break;
            }
        }
        const std::vector<uint8_t> data = LibtiffGroup4(page, scratch);
        ASSERT_GT(data.size(), 3u);
        const auto cut = [&](size_t drop) {
            return std::vector<uint8_t>(data.begin(), data.end() - std::ptrdiff_t(drop));
        };
        struct Case {
            std::string name;
            std::vector<uint8_t> data;
            uint32_t width, rows;
        };
        std::vector<Case> cases = {
            {"as coded", data, width, rows},
            {"one pixel wider", data, width + 1, rows},
            {"a row more", data, width, rows + 1},
            {"a row more, no EOFB", cut(3), width, rows + 1},
        };
        if (width > 1)
            cases.push_back({"one pixel narrower", data, width - 1, rows});
        for (size_t drop = 3; drop < std::min<size_t>(data.size(), 14); ++drop)
            cases.push_back({"last " + std::to_string(drop) + " bytes cut", cut(drop), width, rows});
        for (const Case& c : cases) {
            SCOPED_TRACE("width " + std::to_string(width) + ", " + c.name);
            const bool libtiff = LibtiffDecodesWhole(c.data, c.width, c.rows, true, check);
            const bool walker = WalkStrip(c.data, c.width, c.rows);
            EXPECT_EQ(walker, libtiff);
            if (c.name == "as coded") {
                EXPECT_TRUE(walker);
            }
            ++(walker ? sound : refused);
        }
    }
    // Both answers are put to the test.
    EXPECT_GT(sound, 0);
    EXPECT_GT(refused, 0);
}

// Pages with every shape of row the walk takes its own way (rows repeating the row above, as
// text does; rows beginning black, whose row below refers to a run of no pixels; a change at
// every pixel; dense dots; noise), in both bit orders, walked as coded and after a fixed run of
// random damage (bits flipped, bytes changed, put in, taken out, the data cut): every page as
// coded is walked to its end, and no damaged page is called sound that libtiff's decode refuses.
TEST(ForeignFilesGroup4Walker, DamagedPagesOfEveryShapeAreCalledSoundOnlyWhenTheyDecode) {
    const QString dir = testenv::NewFolder(QStringLiteral("g4mutate"));
    const QString scratch = QDir(dir).filePath(QStringLiteral("s.tif"));
    const QString check = QDir(dir).filePath(QStringLiteral("check.tif"));

    Bitmap blackStarts = TextLike(500, 90, 21);
    for (uint32_t y = 0; y < blackStarts.height; ++y)
        for (uint32_t x = 0; x < y % 4; ++x) // rows of 0 to 3 black pixels first
            blackStarts.Set(x, y);
    Bitmap dots = Blank(700, 120); // as the benchmark's Group 4 pages
    for (uint32_t y = 0; y < dots.height; ++y)
        for (uint32_t x = 20; x < dots.width - 20; ++x)
            if ((y / 30) % 3 != 0 && ((x * 13 + y * 7) % 29) < 4)
                dots.Set(x, y);
    Bitmap repeats = Blank(1000, 80); // glyph strokes running down many rows unchanged
    for (uint32_t y = 5; y < 75; ++y)
        for (uint32_t x = 10; x + 10 < repeats.width; x += 12)
            for (uint32_t i = 0; i < ((y / 10) % 2 ? 3u : 5u); ++i)
                repeats.Set(x + i, y);
    const struct {
        const char* name;
        Bitmap page;
    } pages[] = {
        {"text", TextLike(1240, 200, 22)},
        {"rows beginning black", blackStarts},
        {"dots", dots},
        {"strokes repeated", repeats},
        {"a change at every pixel", Stripes(97, 12)},
        {"noise", Noise(333, 30, 30, 23)},
        {"pairs of short runs", ShortRunPairs()},
    };
    std::mt19937 rng(24);
    int calledSound = 0;
    for (const auto& p : pages) {
        const std::vector<uint8_t> coded = LibtiffGroup4(p.page, scratch);
        ASSERT_GT(coded.size(), 8u);
        for (const bool msbFirst : {true, false}) {
            const std::vector<uint8_t> data = msbFirst ? coded : ReversedBits(coded);
            SCOPED_TRACE(std::string(p.name) + (msbFirst ? ", high bit first" : ", low bit first"));
            EXPECT_TRUE(WalkStrip(data, p.page.width, p.page.height, msbFirst));
            for (int i = 0; i < 150; ++i) {
                std::vector<uint8_t> d = data;
                for (int edits = 1 + int(rng() % 3); edits > 0 && d.size() > 1; --edits) {
                    const size_t at = rng() % d.size();
                    Damage(d, at, unsigned(rng() % 5), rng);
                }
                if (WalkStrip(d, p.page.width, p.page.height, msbFirst)) {
                    SCOPED_TRACE(i);
                    EXPECT_TRUE(LibtiffDecodesWhole(d, p.page.width, p.page.height, msbFirst, check));
                    ++calledSound;
                }
            }
        }
    }
    // Damage that leaves whole rows (another picture that decodes) is among the cases, so the
    // rule is put to the test.
    EXPECT_GT(calledSound, 0);
}
