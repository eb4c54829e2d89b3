// CPDFParse and CPDFParse::SaveAsTIFF on PDFs built here byte by byte and on PDFs of other tools.

#include "FormatsTestSupport.h"
#include "formats/CBase85.h"
#include "formats/CPDFParse.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/file.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a PDF from object bodies; a stream object is a dictionary text plus its data.
struct PdfBuilder {
    // The flag, not the presence of data, decides whether Build writes the stream keywords, so a
    // stream without bytes still comes out as a stream.
    struct Obj {
        int num;
        std::string dict;
        Bytes data;
        bool stream;
    };
    // Objects are written in the order they were added, whatever their numbers. Tests use this to
    // put a decoy in front of the real object or a palette at the end of the file.
    std::vector<Obj> objs;
    // Must begin with "<<": with a cross-reference table, Build drops these two characters and
    // puts "<< /Size n" in their place.
    std::string trailer = "<< /Root 1 0 R >>";
    bool xref = false; // write a cross-reference table (and /Size, startxref) after the objects
    void Add(int num, const std::string& dict) { objs.push_back({num, dict, {}, false}); }
    // The dictionary text has to carry its own /Length. Nothing is computed or checked here, which
    // lets a test state a length that does not fit the data.
    void AddStream(int num, const std::string& dict, const Bytes& data) {
        objs.push_back({num, dict, data, true});
    }
    // Changes nothing in the builder, so a test can write the file and call Build again to get the
    // same bytes for finding offsets in it.
    Bytes Build() const {
        std::string s = "%PDF-1.3\r\n";
        Bytes out(s.begin(), s.end());
        auto put = [&](const std::string& t) { out.insert(out.end(), t.begin(), t.end()); };
        std::map<int, size_t> offsets;
        for (const auto& o : objs) {
            // Taken before the header is written, so the offset points at the first digit of the
            // object number, where a cross-reference entry has to point. If a number were added
            // twice, the table would name the later one.
            offsets[o.num] = out.size();
            put(std::to_string(o.num) + " 0 obj\r\n" + o.dict + "\r\n");
            if (o.stream) {
                put("stream\r\n");
                out.insert(out.end(), o.data.begin(), o.data.end());
                put("\r\nendstream\r\n");
            }
            put("endobj\r\n");
        }
        if (!xref) {
            put("trailer\r\n" + trailer + "\r\n%%EOF\r\n");
            return out;
        }
        const size_t xrefAt = out.size();
        // The map is sorted, so its last key is the highest object number. With objects 1 to 5 and
        // 15 the size is 16, because the table also counts object 0.
        const int size = offsets.empty() ? 1 : offsets.rbegin()->first + 1;
        // Object 0 is the head of the free list, which the format writes with generation 65535.
        put("xref\r\n0 " + std::to_string(size) + "\r\n0000000000 65535 f\r\n");
        for (int n = 1; n < size; ++n) {
            char entry[24];
            const auto it = offsets.find(n);
            // Each entry has to be exactly 20 bytes, as readers find entry n by multiplication: 10
            // digits, a space, 5 digits, a space, the letter and CR LF. Numbers without an object,
            // such as 6 to 14 beside a decoy 15, become free entries with offset 0.
            std::snprintf(entry, sizeof entry, "%010zu 00000 %c\r\n",
                          it == offsets.end() ? size_t(0) : it->second, it == offsets.end() ? 'f' : 'n');
            put(entry);
        }
        // For size 16 the default trailer becomes "<< /Size 16 /Root 1 0 R >>". The number after
        // startxref is the offset of the word "xref", saved before the table was appended.
        put("trailer\r\n<< /Size " + std::to_string(size) + trailer.substr(2) + "\r\nstartxref\r\n" +
            std::to_string(xrefAt) + "\r\n%%EOF\r\n");
        return out;
    }
    QString Write(const QString& name) const {
        const QString path = testenv::NewFolder("pdf") + "/" + name;
        QFile f(path);
        const Bytes b = Build();
        // EXPECT is used because ASSERT returns without a value and so works only in void
        // functions. The QFile closes when it goes out of scope, so the bytes are in the file
        // before a caller opens the path.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
        return path;
    }
};

// A one-page skeleton: catalog 1, pages 2, page 3 with the given XObjects, content 4.
void AddPage(PdfBuilder& pdf, const std::string& xobjects, const std::string& content, int w = 64, int h = 48,
             int pageObj = 3) {
    pdf.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Add(2, "<< /Type /Pages /Kids [ " + std::to_string(pageObj) + " 0 R ] /Count 1 >>");
    // The page size assumes 200 dpi and is rounded down to whole points: 64 x 48 pixels give 23 x
    // 17 (from 23.04 and 17.28). The contents are fixed as object 4, so callers number their own
    // objects from 5 or clear of 1 to 4.
    pdf.Add(pageObj, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 " + std::to_string(w * 72 / 200) + " " +
                         std::to_string(h * 72 / 200) + " ] /Resources << /XObject << " + xobjects +
                         " >> >> /Contents 4 0 R >>");
    pdf.AddStream(4, "<< /Length " + std::to_string(content.size()) + " >>",
                  Bytes(content.begin(), content.end()));
}

Bytes Deflate(const Bytes& in) {
    // compressBound gives the worst-case size, and compress then overwrites len with the bytes
    // really used, so the buffer has to be cut down afterwards. The result has the zlib header and
    // checksum that FlateDecode data carries.
    uLongf len = compressBound(uLong(in.size()));
    Bytes out(len);
    EXPECT_EQ(compress(out.data(), &len, in.data(), uLong(in.size())), Z_OK);
    out.resize(len);
    return out;
}

// The raw single strip of a page encoded by libtiff with the given compression.
Bytes EncodeStrip(const fixtures::Page& page, uint16_t compression) {
    fixtures::Page p = page;
    p.compression = compression;
    const QString path = testenv::NewFolder("enc") + "/p.tif";
    // Going through a real TIFF file gives compressed bytes made by libtiff itself, independent of
    // the parser under test.
    EXPECT_TRUE(fixtures::WriteTiff(path, {p}));
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    Bytes strip;
    EXPECT_NE(tif, nullptr);
    if (!tif)
        return strip;
    // Just strip 0 is read below. A page split over several strips would give a stream holding
    // only its top rows.
    EXPECT_EQ(TIFFNumberOfStrips(tif), 1u);
    uint64_t* counts = nullptr;
    // The array belongs to libtiff and is gone after TIFFClose, so the size is taken from it while
    // the file is open.
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    strip.resize(size_t(counts[0]));
    // The raw read copies the strip without decoding it, which is what makes it usable as the data
    // of a PDF stream.
    TIFFReadRawStrip(tif, 0, strip.data(), tmsize_t(strip.size()));
    TIFFClose(tif);
    return strip;
}

std::string ImageDict(int w, int h, int bpc, const std::string& cs, const std::string& filter, size_t length,
                      const std::string& extra = "") {
    // The filter text goes in as it stands, so it can be one name, an array of names, or "[ ]" for
    // plain samples. Text in extra must start with a space, since it follows the digits of /Length
    // directly.
    return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /BitsPerComponent " + std::to_string(bpc) + " /ColorSpace " + cs + " /Filter " + filter +
           " /Length " + std::to_string(length) + extra + " >>";
}

// 1-bit fixture pixels (set bit = black) as DeviceGray samples (0 = black).
Bytes AsDeviceGray(const fixtures::Page& p) {
    Bytes out = p.pixels;
    // The unused bits at the end of a row are flipped as well. That does no harm to the
    // comparisons, because ExpectSamePixels looks only at bits inside the width.
    for (auto& b : out)
        b = uint8_t(~b);
    return out;
}

// An ASSERT in here leaves just this helper, not the test that called it. The size checks come
// first because the pixel loop uses the expected row length for both buffers.
void ExpectSamePixels(const QString& tiff, int index, const fixtures::Page& expected) {
    fixtures::ReadPage got;
    ASSERT_TRUE(fixtures::ReadTiffPage(tiff, index, got));
    ASSERT_EQ(got.width, expected.width);
    ASSERT_EQ(got.height, expected.height);
    if (expected.kind == fixtures::Kind::Bilevel) {
        // Compare only the pixels inside the width.
        const int bpr = expected.BytesPerRow();
        // At a width of 61 a row takes 8 bytes. The last pixel, x = 60, is in byte 7 under mask
        // 0x80 >> 4 = 0x08, and the three bits below it are padding whose value is left open.
        for (int y = 0; y < expected.height; ++y)
            for (int x = 0; x < expected.width; ++x) {
                const bool e = expected.pixels[size_t(y * bpr + x / 8)] & (0x80 >> (x % 8));
                const bool g = got.pixels[size_t(y * bpr + x / 8)] & (0x80 >> (x % 8));
                ASSERT_EQ(e, g) << "pixel " << x << "," << y;
            }
    } else {
        EXPECT_EQ(got.pixels, expected.pixels);
    }
}

// The first page's image reads back as `data` and saves to tiff as a page with the pixels of `page`.
void ExpectFirstImage(CPDFParse& parser, const Bytes& data, const fixtures::Page& page,
                      const QString& tiff = testenv::NewFolder("out") + "/first.tif") {
    ASSERT_EQ(parser.IsValid(), 1);
    Bytes got;
    // ImageData returns 0 for success, unlike IsValid and SaveAsTIFF, which return 1. It hands out
    // the stream as stored, still compressed, so callers pass the encoded bytes as `data`, not the
    // pixels.
    ASSERT_EQ(parser.ImageData(parser.Pages().m_pages[0]->m_image[0], got), 0);
    EXPECT_EQ(got, data);
    // The default target is evaluated anew at each call, so calls in a loop ask for a new folder
    // each time. Callers that want to look at the file afterwards pass their own path.
    ASSERT_EQ(parser.SaveAsTIFF(tiff), 1);
    ExpectSamePixels(tiff, 0, page);
}

// A one-page Group 4 file: a decoy object 15 (whose header holds "5 0 obj")
// before the page's image 5.
PdfBuilder G4PageFile(const Bytes& g4, bool xref, const std::string& length = "") {
    // The decoy is a complete, decodable image. Picking it by mistake would not fail the load; it
    // shows up as a width of 32 and other pixels.
    const auto decoy = fixtures::MakePage(fixtures::Kind::Bilevel, 32, 16, 1, 3);
    const Bytes g4decoy = EncodeStrip(decoy, COMPRESSION_CCITTFAX4);
    PdfBuilder pdf;
    pdf.xref = xref;
    pdf.AddStream(15,
                  ImageDict(32, 16, 1, "/DeviceGray", "/CCITTFaxDecode", g4decoy.size(),
                            " /DecodeParms << /K -1 /Columns 32 /Rows 16 >>"),
                  g4decoy);
    AddPage(pdf, "/Im5 5 0 R", "q 23 0 0 17 0 0 cm /Im5 Do Q");
    std::string dict = ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4.size(),
                                 " /DecodeParms << /K -1 /Columns 64 /Rows 48 >>");
    // Swaps only the digits after "/Length " (8 characters), so the dictionary states a wrong
    // length while the data stays whole. Build takes its offsets later, from the changed text, so
    // a cross-reference table still fits the file.
    if (!length.empty())
        dict.replace(dict.find("/Length ") + 8, std::to_string(g4.size()).size(), length);
    pdf.AddStream(5, dict, g4);
    return pdf;
}

} // namespace

TEST(PdfParse, FindsObjectsByExactNumber) {
    // Object 15 (a decoy image of another size) comes before object 5, which the page names.
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    // Without a cross-reference table the parser has to find the objects by their headers in the
    // text, which is where "15 0 obj" could be taken for object 5.
    CPDFParse parser(G4PageFile(g4, false).Write("exact.pdf"), false);
    ASSERT_EQ(parser.IsValid(), 1);
    ASSERT_EQ(parser.Pages().m_pages.size(), 1u);
    EXPECT_EQ(parser.Pages().m_pages[0]->m_image[0].width, 64);
    const QString tiff = testenv::NewFolder("out") + "/exact.tif";
    ExpectFirstImage(parser, g4, page, tiff);
    // A page with a single image has no red layer, so no side file may appear next to the target.
    EXPECT_FALSE(QFile::exists(tiff + ".br.tif"));
}

TEST(PdfParse, RejectsFilesThatAreNotImagePdfs) {
    const QString dir = testenv::NewFolder("bad");
    struct Case {
        const char* name;
        std::string text;
        // A code of 0 does not mean that the file was read: some of these files fail to load and
        // still report 0. IsValid is what tells a caller whether the load worked.
        int errorCode;
    };
    const std::vector<Case> cases = {
        {"short.pdf", "%PDF-1.", 0},
        {"text.pdf", "hello world, not a pdf at all", 0},
        {"nocatalog.pdf", "%PDF-1.3\r\n1 0 obj\r\n<< /Type /Pages /Kids [ 3 0 R ] /Count 1 >>\r\nendobj\r\n",
         1},
        {"nopages.pdf",
         "%PDF-1.3\r\n1 0 obj\r\n<< /Type /Catalog /Pages 2 0 R >>\r\nendobj\r\n2 0 obj\r\n<< /Type /Pages "
         "/Kids [ ] "
         "/Count 0 >>\r\nendobj\r\n",
         0},
        {"missingpage.pdf",
         "%PDF-1.3\r\n1 0 obj\r\n<< /Type /Catalog /Pages 2 0 R >>\r\nendobj\r\n2 0 obj\r\n<< /Type /Pages "
         "/Kids [ 9 0 R "
         "] /Count 1 >>\r\nendobj\r\n",
         1},
    };
    for (const auto& c : cases) {
        const QString path = dir + "/" + c.name;
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.text.data(), qint64(c.text.size()));
        // Closed here so that the text has reached the file before the parsers open it.
        f.close();
        for (bool firstOnly : {false, true}) {
            CPDFParse parser(path, firstOnly);
            EXPECT_EQ(parser.IsValid(), 0) << c.name;
            EXPECT_EQ(parser.ErrorCode(), c.errorCode) << c.name;
            // A save after a failed load has to return 0 by itself, without relying on callers to
            // check IsValid first. That it creates no file either is checked once after the loop.
            EXPECT_EQ(parser.SaveAsTIFF(dir + "/out.tif"), 0) << c.name;
        }
    }
    EXPECT_FALSE(QFile::exists(dir + "/out.tif"));
    CPDFParse missing(dir + "/none.pdf", false);
    EXPECT_EQ(missing.ErrorCode(), CPDFParse::ErrOpen);
}

TEST(PdfParse, OneBitFlateAndLzwKeepTheirPolarity) {
    // The width of 61 is not a multiple of 8, so each row ends in three padding bits and a mistake
    // in the row length would shift the rows below.
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 61, 40);
    const Bytes samples = AsDeviceGray(page);
    struct Case {
        const char* filter;
        Bytes data;
    };
    fixtures::Page greyLayout = page; // libtiff LZW of the DeviceGray samples
    // LZW and PackBits code bytes without regard to what black means, so a TIFF strip written from
    // inverted pixels is valid data for a DeviceGray image. PDF's RunLengthDecode uses the same
    // runs as PackBits.
    greyLayout.pixels = samples;
    const std::vector<Case> cases = {
        {"/FlateDecode", Deflate(samples)},
        {"/LZWDecode", EncodeStrip(greyLayout, COMPRESSION_LZW)},
        {"/RunLengthDecode", EncodeStrip(greyLayout, COMPRESSION_PACKBITS)},
    };
    for (const auto& c : cases) {
        PdfBuilder pdf;
        AddPage(pdf, "/Im5 5 0 R", "q 22 0 0 14 0 0 cm /Im5 Do Q");
        pdf.AddStream(5, ImageDict(61, 40, 1, "/DeviceGray", c.filter, c.data.size()), c.data);
        CPDFParse parser(pdf.Write("polarity.pdf"), false);
        ASSERT_EQ(parser.IsValid(), 1) << c.filter;
        const QString tiff = testenv::NewFolder("out") + "/p.tif";
        ASSERT_EQ(parser.SaveAsTIFF(tiff), 1) << c.filter;
        SCOPED_TRACE(c.filter);
        // Compared with the original page, not with the inverted samples: an inversion left out or
        // done twice on the way would make the very first pixel differ.
        ExpectSamePixels(tiff, 0, page);
    }
}

TEST(PdfParse, LineWrappedAscii85DecodesToTheImage) {
    const auto page = fixtures::MakePage(fixtures::Kind::Grey, 30, 20, 1, 2);
    const Bytes flate = Deflate(page.pixels);
    // Encode ASCII85 and wrap it every 17 characters with LF or CR LF line ends.
    std::string a85;
    // Each group of four bytes is read as one big-endian number and written as five base-85
    // digits. "Man " is 0x4D616E20 = 1298230816 and becomes "9jqo^".
    for (size_t i = 0; i < flate.size(); i += 4) {
        uint32_t v = 0;
        const size_t n = std::min<size_t>(4, flate.size() - i);
        for (size_t k = 0; k < 4; ++k)
            v = v << 8 | (k < n ? flate[i + k] : 0);
        // The short form "z" stands for four zero bytes, so a shorter group of zeros at the end
        // must be spelled out or its length would be lost.
        if (v == 0 && n == 4) {
            a85 += 'z';
            continue;
        }
        char group[5];
        // The division yields the lowest digit first, so the group is filled from its end.
        for (int k = 4; k >= 0; --k) {
            group[k] = char('!' + v % 85);
            v /= 85;
        }
        // A last group of n bytes keeps n + 1 characters, which is how a decoder knows its length:
        // one byte leaves two characters. Full groups keep all five.
        a85.append(group, n + 1);
    }
    for (const char* eol : {"\n", "\r\n"}) {
        std::string wrapped;
        // 17 is not a multiple of 5, so line ends fall inside groups as well as between them. A
        // decoder that restarted its group at a line end would give wrong bytes.
        for (size_t i = 0; i < a85.size(); i += 17)
            wrapped += a85.substr(i, 17) + eol;
        // The end mark is part of the stream data and is counted in /Length, so the decoder meets
        // it and has to stop there.
        wrapped += "~>";
        PdfBuilder pdf;
        AddPage(pdf, "/Im5 5 0 R", "q 10 0 0 7 0 0 cm /Im5 Do Q", 30, 20);
        pdf.AddStream(5,
                      ImageDict(30, 20, 8, "/DeviceGray", "[ /ASCII85Decode /FlateDecode ]", wrapped.size()),
                      Bytes(wrapped.begin(), wrapped.end()));
        CPDFParse parser(pdf.Write("a85.pdf"), false);
        ASSERT_EQ(parser.IsValid(), 1);
        const QString tiff = testenv::NewFolder("out") + "/a85.tif";
        ASSERT_EQ(parser.SaveAsTIFF(tiff), 1);
        ExpectSamePixels(tiff, 0, page);
    }
}

TEST(PdfParse, Ascii85Decoder) {
    struct Case {
        std::string text;
        bool ok;
        Bytes bytes;
    };
    // The third row ends in a group of two characters, which gives the single byte 'i'. In the
    // fourth, 'v' lies one past 'u', the highest digit. "s8W-!" is exactly 2^32 - 1, and '#' in
    // place of '!' adds 2, which no longer fits in 32 bits.
    const std::vector<Case> cases = {
        {"z9jqo^", true, {0, 0, 0, 0, 'M', 'a', 'n', ' '}},
        {"9jqo^BlbD-", true, {'M', 'a', 'n', ' ', 'i', 's', ' ', 'd'}},
        {"9jqo^\nBl\r\nbD-B`~>", true, {'M', 'a', 'n', ' ', 'i', 's', ' ', 'd', 'i'}},
        {"9jqo^v", false, {}},
        {"s8W-!", true, {0xFF, 0xFF, 0xFF, 0xFF}},
        {"s8W-#", false, {}}, // above 2^32 - 1
        {"", true, {}},
    };
    for (const auto& c : cases) {
        CBase85 dec;
        Bytes out;
        EXPECT_EQ(dec.Decode(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), out), c.ok)
            << c.text;
        // After a refusal the contents of the output are left open, so only successful cases
        // compare the bytes and the length. Empty text counts as success with length 0.
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
            EXPECT_EQ(dec.Length(), int32_t(c.bytes.size()));
        }
    }
}

TEST(PdfParse, PalettesAreBoundsCheckedAndMapped) {
    const auto page = fixtures::MakePage(fixtures::Kind::RedBlackPalette, 40, 30);
    const Bytes flate = Deflate(page.pixels);
    // A palette stream of three entries at the very end of the file, and a hex palette.
    const Bytes wrb = {255, 255, 255, 255, 0, 0, 0, 0, 0};
    for (bool inlineHex : {false, true}) {
        PdfBuilder pdf;
        AddPage(pdf, "/Im5 5 0 R", "q 14 0 0 10 0 0 cm /Im5 Do Q", 40, 30);
        // The 255 is the highest index, which promises 256 entries or 768 bytes, while the table
        // holds three entries in 9 bytes. In the stream form a reader that trusted the 255 would
        // run past the object.
        const std::string cs = inlineHex ? "[ /Indexed /DeviceRGB 255 <FFFFFF FF0000 000000> ]"
                                         : "[ /Indexed /DeviceRGB 255 6 0 R ]";
        pdf.AddStream(5, ImageDict(40, 30, 8, cs, "/FlateDecode", flate.size()), flate);
        if (!inlineHex)
            pdf.AddStream(6, "<< /Length 9 >>", wrb);
        CPDFParse parser(pdf.Write("pal.pdf"), false);
        ASSERT_EQ(parser.IsValid(), 1);
        const auto& im = parser.Pages().m_pages[0]->m_image[0];
        ASSERT_TRUE(im.indexed);
        Bytes data;
        ASSERT_EQ(parser.ImageData(im, data), 0);
        // The image data stays the compressed indexes. The colours travel separately in the
        // image's red, green and blue maps, so a caller of ImageData needs both to show the
        // picture.
        ASSERT_EQ(data, flate);
        // The maps have a slot for each value a byte can take, so no 8-bit index can reach outside
        // them even though the table is shorter. Asserted before the entries are indexed below.
        ASSERT_EQ(im.red.size(), 256u);
        EXPECT_EQ(im.red[1], 65535); // 8-bit 255 widened as TIFF colour maps hold it
        EXPECT_EQ(im.green[1], 0);
        EXPECT_EQ(im.red[3], 0); // entries the table does not hold stay zero
        const QString tiff = testenv::NewFolder("out") + "/pal.tif";
        ASSERT_EQ(parser.SaveAsTIFF(tiff), 1);
        fixtures::ReadPage got;
        ASSERT_TRUE(fixtures::ReadTiffPage(tiff, 0, got));
        EXPECT_EQ(got.photometric, PHOTOMETRIC_PALETTE);
        // The indexes come back unchanged, and entry 1 is still red in the file. Had the colours
        // been sorted or merged, the indexes would differ.
        EXPECT_EQ(got.pixels, page.pixels);
        EXPECT_EQ(got.red[1], 65535);
        EXPECT_EQ(got.red[2], 0);
    }
    // A grey-ramp palette gives a plain grey page.
    std::string ramp = "<";
    // Entry i is the grey (i, i, i), for example 7F7F7F for 127. An index then equals its grey
    // value, so the page can be written as greyscale without touching the samples. The buffer
    // holds six digits and the closing zero.
    for (int i = 0; i < 256; ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02X%02X%02X", i, i, i);
        ramp += hex;
    }
    ramp += ">";
    const auto grey = fixtures::MakePage(fixtures::Kind::Grey, 40, 30);
    const Bytes gflate = Deflate(grey.pixels);
    PdfBuilder pdf;
    AddPage(pdf, "/Im5 5 0 R", "q 14 0 0 10 0 0 cm /Im5 Do Q", 40, 30);
    pdf.AddStream(
        5, ImageDict(40, 30, 8, "[ /Indexed /DeviceRGB 255 " + ramp + " ]", "/FlateDecode", gflate.size()),
        gflate);
    CPDFParse parser(pdf.Write("ramp.pdf"), false);
    ASSERT_EQ(parser.IsValid(), 1);
    const QString tiff = testenv::NewFolder("out") + "/ramp.tif";
    ASSERT_EQ(parser.SaveAsTIFF(tiff), 1);
    fixtures::ReadPage got;
    ASSERT_TRUE(fixtures::ReadTiffPage(tiff, 0, got));
    // The palette is dropped in the saved page, which is why the photometric is checked as well as
    // the pixels: they alone would be equal in both forms.
    EXPECT_EQ(got.photometric, PHOTOMETRIC_MINISBLACK);
    EXPECT_EQ(got.pixels, grey.pixels);
}

TEST(PdfParse, StreamsAreBoundsCheckedAndKeepLeadingLineFeeds) {
    // RunLength data whose first byte is 0x0A (a literal run of 11 bytes) must not lose it.
    fixtures::Page page = fixtures::MakePage(fixtures::Kind::Bilevel, 88, 4);
    Bytes rle;
    const Bytes samples = AsDeviceGray(page);
    // Each row is 88 / 8 = 11 bytes. A literal run is headed by its length minus one, so the
    // header is 10, which is also the code of a line feed. A reader that skipped more than one
    // line end after "stream" would swallow it.
    for (int y = 0; y < 4; ++y) {
        rle.push_back(10);
        rle.insert(rle.end(), samples.begin() + y * 11, samples.begin() + y * 11 + 11);
    }
    // 128 is the end-of-data mark of RunLength coding. With it the stream has 4 * 12 + 1 = 49
    // bytes.
    rle.push_back(128);
    PdfBuilder pdf;
    AddPage(pdf, "/Im5 5 0 R", "q 32 0 0 1 0 0 cm /Im5 Do Q", 88, 4);
    pdf.AddStream(5, ImageDict(88, 4, 1, "/DeviceGray", "/RunLengthDecode", rle.size()), rle);
    CPDFParse parser(pdf.Write("lf.pdf"), false);
    ExpectFirstImage(parser, rle, page);

    // A stream cut off by the end of the file, with a length past the end.
    Bytes cut = pdf.Build();
    const std::string text(cut.begin(), cut.end());
    // The search runs from the end because the image was added last; the first match would be the
    // page contents in object 4.
    const size_t imageStream = text.rfind(">>\r\nstream\r\n");
    ASSERT_NE(imageStream, std::string::npos);
    // The text found is 12 bytes long, so this keeps 17 - 12 = 5 of the 49 data bytes, and the
    // file ends without "endstream". This constructor takes the bytes directly instead of a path.
    cut.resize(imageStream + 14 + 3);
    CPDFParse truncated(cut, false);
    EXPECT_EQ(truncated.IsValid(), 0);
}

TEST(PdfParse, TwoImagePageSplitsIntoPageAndRedLayer) {
    const auto black = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 1);
    const auto red = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 2);
    const auto plain = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 3);
    const Bytes g4black = EncodeStrip(black, COMPRESSION_CCITTFAX4);
    const Bytes g4red = EncodeStrip(red, COMPRESSION_CCITTFAX4);
    const Bytes g4plain = EncodeStrip(plain, COMPRESSION_CCITTFAX4);
    const std::string parms = " /DecodeParms << /K -1 /Columns 64 /Rows 48 >>";
    PdfBuilder pdf;
    pdf.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    // Neither page has a /MediaBox, so both have to inherit this one. The first page has the
    // higher object number, which shows whether the order of /Kids is followed.
    pdf.Add(2, "<< /Type /Pages /Kids [ 10 0 R 3 0 R ] /Count 2 /MediaBox [ 0 0 23 17 ] >>");
    // Page 1: one image. Page 2: the red layer is listed first; the content's red fill names it.
    pdf.Add(10,
            "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im7 7 0 R >> >> /Contents 11 0 R >>");
    pdf.AddStream(11, "<< /Length 28 >>",
                  Bytes({'q', ' ', '2', '3', ' ', '0', ' ', '0', ' ', '1', '7', ' ', '0', ' ',
                         '0', ' ', 'c', 'm', ' ', '/', 'I', 'm', '7', ' ', 'D', 'o', ' ', 'Q'}));
    pdf.Add(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Im6 6 0 R /Im5 5 0 R >> >> /Contents "
               "4 0 R >>");
    // The resources list Im6 first but the content draws Im5 first, so the roles cannot come from
    // the resource order. The block with the fill colour 1 0 0 draws Im6 and marks it as the red
    // layer.
    const std::string content =
        "q 23 0 0 17 0 0 cm /Im5 Do Q\r\nq BX 1 0 0 rg 23 0 0 17 0 0 cm /Im6 Do EX Q\r\n";
    pdf.AddStream(4, "<< /Length " + std::to_string(content.size()) + " >>",
                  Bytes(content.begin(), content.end()));
    pdf.AddStream(5, ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4black.size(), parms), g4black);
    // The red layer is an image mask, which has neither a colour space nor a bit depth in its
    // dictionary. The reader has to treat it as a 1-bit image all the same.
    pdf.AddStream(
        6,
        "<< /Type /XObject /Subtype /Image /Width 64 /Height 48 /ImageMask true /Filter /CCITTFaxDecode "
        "/Length " +
            std::to_string(g4red.size()) + parms + " >>",
        g4red);
    pdf.AddStream(7, ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4plain.size(), parms), g4plain);
    const QString path = pdf.Write("redblack.pdf");

    CPDFParse firstOnly(path, true);
    ASSERT_EQ(firstOnly.IsValid(), 1);
    // With the first-page option the load leaves the later page unread. SaveAsTIFF has to read it
    // when its turn comes, and the loop below expects the same files from both parsers.
    EXPECT_FALSE(firstOnly.Pages().m_pages[1]->m_read);

    CPDFParse parser(path, false);
    ASSERT_EQ(parser.IsValid(), 1);
    const auto& page2 = *parser.Pages().m_pages[1];
    EXPECT_EQ(page2.m_baseImage, 6);
    // The first image is the one for the main TIFF and the second the one for the side file, as
    // the saves below show.
    EXPECT_EQ(page2.m_image1Num, 5);
    EXPECT_EQ(page2.m_image2Num, 6);

    for (CPDFParse* p : {&firstOnly, &parser}) {
        const QString tiff = testenv::NewFolder("out") + "/rb.tif";
        ASSERT_EQ(p->SaveAsTIFF(tiff), 1);
        EXPECT_EQ(fixtures::TiffPageCount(tiff), 2);
        ExpectSamePixels(tiff, 0, plain);
        ExpectSamePixels(tiff, 1, black);
        // The side file has as many pages as the main one, so page n of both belong together. The
        // first page has no red layer, and a blank page holds its place.
        ASSERT_EQ(fixtures::TiffPageCount(tiff + ".br.tif"), 2);
        fixtures::ReadPage blank;
        ASSERT_TRUE(fixtures::ReadTiffPage(tiff + ".br.tif", 0, blank));
        // The blank page has a resolution of its own, 400, and does not take over the 200 of the
        // page it stands for.
        EXPECT_EQ(blank.xdpi, 400.0f);
        // In these fixtures a set bit is black, so all zero bytes mean an empty page.
        EXPECT_TRUE(std::all_of(blank.pixels.begin(), blank.pixels.end(), [](uint8_t b) { return b == 0; }));
        ExpectSamePixels(tiff + ".br.tif", 1, red);
        fixtures::ReadPage first;
        ASSERT_TRUE(fixtures::ReadTiffPage(tiff, 0, first));
        // The plain quotient is 64 * 72 / 23 = 200.35, which is outside the tolerance of 0.01. The
        // parser has to bring it to the round 200, undoing the rounding of the page size to whole
        // points.
        EXPECT_NEAR(first.xdpi, 200.0f, 0.01f); // 64 px over 23 pt
    }

    // One page alone, as a viewer asks for it: the page and, when it has one, its red layer.
    const QString dir = testenv::NewFolder("range");
    // The two numbers are the zero-based first page and the count, so 1, 1 means the second page
    // alone.
    ASSERT_EQ(parser.SaveAsTIFF(dir + "/p2.tif", 1, 1), 1);
    EXPECT_EQ(fixtures::TiffPageCount(dir + "/p2.tif"), 1);
    ExpectSamePixels(dir + "/p2.tif", 0, black);
    ASSERT_EQ(fixtures::TiffPageCount(dir + "/p2.tif.br.tif"), 1);
    ExpectSamePixels(dir + "/p2.tif.br.tif", 0, red);
    ASSERT_EQ(parser.SaveAsTIFF(dir + "/p1.tif", 0, 1), 1);
    EXPECT_EQ(fixtures::TiffPageCount(dir + "/p1.tif"), 1);
    ExpectSamePixels(dir + "/p1.tif", 0, plain);
    // A blank page is written for pages without a red layer only when another page of the saved
    // range has one. Here none has, so there is no side file at all.
    EXPECT_FALSE(QFile::exists(dir + "/p1.tif.br.tif"));
    // A range outside the document writes nothing.
    for (const auto& [first, count] : {std::pair{2, 1}, std::pair{1, 2}, std::pair{-1, 1}, std::pair{0, 0}}) {
        // With two pages the ranges start past the end, run one page past it, start before 0, and
        // hold no page. A range that is partly inside is refused as a whole, not shortened.
        EXPECT_EQ(parser.SaveAsTIFF(dir + "/none.tif", first, count), 0) << first << "+" << count;
        EXPECT_FALSE(QFile::exists(dir + "/none.tif"));
    }
}

TEST(PdfParse, SaveLeavesAHeldOrExistingTargetAloneOnFailure) {
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    PdfBuilder pdf;
    AddPage(pdf, "/Im5 5 0 R", "q 23 0 0 17 0 0 cm /Im5 Do Q");
    pdf.AddStream(5,
                  ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4.size(),
                            " /DecodeParms << /K -1 /Columns 64 /Rows 48 >>"),
                  g4);
    CPDFParse parser(pdf.Write("held.pdf"), false);
    ASSERT_EQ(parser.IsValid(), 1);
    const QString tiff = testenv::NewFolder("out") + "/held.tif";
    {
        // The block closes the file, so "keep" is written out before the lock is taken and the
        // content is compared.
        QFile f(tiff);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    const int fd = ::open(QFile::encodeName(tiff).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // flock ties the lock to this one opening of the file, so another opening conflicts with it
    // even in the same process. That lets the test play the other program that holds the target.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(parser.SaveAsTIFF(tiff), 0);
    ::close(fd);
    QFile f(tiff);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The save must notice the lock before it truncates or replaces anything; a check made after
    // opening for writing would already have emptied the file.
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
}

// PDFs made by other tools from TIFF pages open as images and give back the pixels.
TEST(PdfParse, OpensPdfsOfOtherTools) {
    const QString img2pdf = QStandardPaths::findExecutable("img2pdf");
    const QString tiff2pdf = QStandardPaths::findExecutable("tiff2pdf");
    // One of the two tools is enough to run the test. It is skipped only when both are missing, so
    // a pass can mean that one tool was covered.
    if (img2pdf.isEmpty() && tiff2pdf.isEmpty())
        GTEST_SKIP() << "neither img2pdf nor tiff2pdf is installed";
    const QString dir = testenv::NewFolder("tools");
    struct Case {
        fixtures::Page page;
        const char* name;
    };
    const std::vector<Case> cases = {
        {fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, COMPRESSION_CCITTFAX4), "g4"},
        {fixtures::MakePage(fixtures::Kind::Bilevel, 61, 40, COMPRESSION_NONE), "bw"},
        {fixtures::MakePage(fixtures::Kind::Grey, 50, 30, COMPRESSION_NONE), "grey"},
        {fixtures::MakePage(fixtures::Kind::Rgb, 50, 30, COMPRESSION_NONE), "rgb"},
        {fixtures::MakePage(fixtures::Kind::RedBlackPalette, 50, 30, COMPRESSION_NONE), "palette"},
    };
    for (const auto& c : cases) {
        const QString src = dir + "/" + c.name + ".tif";
        ASSERT_TRUE(fixtures::WriteTiff(src, {c.page}));
        std::vector<std::pair<QString, QStringList>> tools;
        if (!img2pdf.isEmpty())
            tools.push_back({img2pdf, {src, "-o", dir + "/" + c.name + ".img2pdf.pdf"}});
        if (!tiff2pdf.isEmpty())
            tools.push_back({tiff2pdf, {"-o", dir + "/" + c.name + ".tiff2pdf.pdf", src}});
        for (const auto& [tool, args] : tools) {
            // The output path has a different place in each argument list, third for img2pdf and
            // second for tiff2pdf. Changing the lists above means changing these indexes.
            const QString out = tool == img2pdf ? args[2] : args[1];
            QProcess proc;
            proc.start(tool, args);
            ASSERT_TRUE(testenv::FinishProcess(proc));
            // A tool that refuses a page kind is no failure of the parser, so that pairing is
            // passed over. Once a PDF exists, though, everything below has to succeed.
            if (proc.exitCode() != 0 || !QFile::exists(out))
                continue; // the tool does not take this page kind
            SCOPED_TRACE((out).toStdString());
            CPDFParse parser(out, false);
            ASSERT_EQ(parser.IsValid(), 1);
            const QString tif = out + ".tif";
            ASSERT_EQ(parser.SaveAsTIFF(tif), 1);
            fixtures::ReadPage got;
            ASSERT_TRUE(fixtures::ReadTiffPage(tif, 0, got));
            EXPECT_NEAR(got.xdpi, c.page.dpi, 1.0);
            // A palette page may come back as a palette, with the same indexes, or as RGB. RGB has
            // three bytes per pixel and cannot be compared with the one-byte indexes, so for it
            // only the load, the save and the resolution are checked.
            if (got.photometric == PHOTOMETRIC_PALETTE) {
                ASSERT_EQ(c.page.kind, fixtures::Kind::RedBlackPalette);
                EXPECT_EQ(got.pixels, c.page.pixels);
            } else if (c.page.kind == fixtures::Kind::RedBlackPalette) {
                continue; // written as RGB by the tool
            } else {
                ExpectSamePixels(tif, 0, c.page);
            }
        }
    }
}

// The image drawn after the red fill colour ends up as the second image (the red layer); when
// that block names neither of the page's images they trade places all the same.
TEST(PdfParse, RedFillBlockDecidesWhichImageIsTheRedLayer) {
    const auto a = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 1);
    const auto b = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 2);
    const Bytes g4a = EncodeStrip(a, COMPRESSION_CCITTFAX4);
    const Bytes g4b = EncodeStrip(b, COMPRESSION_CCITTFAX4);
    const std::string parms = " /DecodeParms << /K -1 /Columns 64 /Rows 48 >>";
    struct Case {
        const char* redName; // nullptr: no red fill block
        int first, second;
    };
    // The numbers are the objects expected as page image and as red layer. For /Im9, which the
    // page does not have, the images are drawn in the order 5, 6 and still end up as 6, 5.
    const std::vector<Case> cases = {
        {"/Im6", 5, 6},
        {"/Im5", 6, 5},
        {"/Im9", 6, 5},
        {nullptr, 5, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redName ? c.redName : "no red block");
        // Both images are drawn; the one not in the red block first (the page's images are those
        // its content draws, in the order it draws them).
        const std::string red = c.redName ? c.redName : "";
        // Starts with the image that is not red. For "/Im5" this is Im6, so the drawing order is
        // already 6, 5 and matches the expected roles.
        std::string content =
            std::string("q 23 0 0 17 0 0 cm ") + (red == "/Im5" ? "/Im6" : "/Im5") + " Do Q\r\n";
        // Without a red block Im6 is drawn the plain way, so both images are still in use and only
        // the missing colour tells the cases apart.
        content += c.redName ? "q BX 1 0 0 rg 23 0 0 17 0 0 cm " + red + " Do EX Q\r\n"
                             : std::string("q 23 0 0 17 0 0 cm /Im6 Do Q\r\n");
        // The red block draws neither image here, and without this line Im6 would not be drawn at
        // all and so would not count as an image of the page.
        if (red == "/Im9")
            content += "q 23 0 0 17 0 0 cm /Im6 Do Q\r\n";
        PdfBuilder pdf;
        AddPage(pdf, "/Im5 5 0 R /Im6 6 0 R", content);
        pdf.AddStream(5, ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4a.size(), parms), g4a);
        pdf.AddStream(6, ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4b.size(), parms), g4b);
        CPDFParse parser(pdf.Write("swap.pdf"), false);
        ASSERT_EQ(parser.IsValid(), 1);
        const auto& page = *parser.Pages().m_pages[0];
        EXPECT_EQ(page.m_image1Num, c.first);
        EXPECT_EQ(page.m_image2Num, c.second);
    }
}

// What the reader cannot decode it refuses, with an error code of its own, instead of passing
// bytes on as a page: an encrypted document, filters and filter parameters it does not know,
// Decode arrays no TIFF page can state, and data that ends before the image does. Each case is a
// one-page PDF built here; the refusal comes from the load (IsValid) or, for compressed data cut
// short, from the save, and in both parser modes the earlier target stays as it was.
TEST(PdfParse, RefusesWhatItCannotDecode) {
    const auto bilevel = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 4);
    const auto grey = fixtures::MakePage(fixtures::Kind::Grey, 40, 30, 1, 5);
    const Bytes g4 = EncodeStrip(bilevel, COMPRESSION_CCITTFAX4);
    const Bytes greyFlate = Deflate(grey.pixels);
    fixtures::Page greyLayout = grey;
    const Bytes greyLzw = EncodeStrip(greyLayout, COMPRESSION_LZW);
    const Bytes greyPackBits = EncodeStrip(greyLayout, COMPRESSION_PACKBITS);
    const QString jpegPath = testenv::NewFolder("jpeg") + "/g.jpg";
    ASSERT_TRUE(fixtures::WriteJpeg(jpegPath, grey));
    QFile jf(jpegPath);
    ASSERT_TRUE(jf.open(QIODevice::ReadOnly));
    const QByteArray jpegBytes = jf.readAll();
    const Bytes greyJpeg(jpegBytes.begin(), jpegBytes.end());
    const Bytes labSamples(size_t(40) * 30 * 3, 128); // L* 50, a* and b* in the middle of their range
    // Keeps the given part of the data from the front. For plain samples, 29.0 / 30 takes off the
    // last of the 30 rows; rounding goes down, so it can only cut more, never less.
    auto cut = [](const Bytes& b, double keep) {
        return Bytes(b.begin(), b.begin() + ptrdiff_t(b.size() * keep));
    };
    const std::string g4Parms = " /DecodeParms << /K -1 /Columns 64 /Rows 48 >>";

    struct Case {
        const char* name;
        std::function<void(PdfBuilder&)> build; // adds image object 5 (and what else it needs)
        int errorCode;                          // CPDFParse::errorcodes; 0 = read correctly
        // Defaults for the cases that are about the image data alone. Cases about what the page
        // draws replace the content, and those that need more objects replace the resources too.
        std::string content = "q 23 0 0 17 0 0 cm /Im5 Do Q";
        std::string xobjects = "/Im5 5 0 R";
    };
    auto bilevelImage = [&](const std::string& filter, const Bytes& data, const std::string& extra = "") {
        // Captures by value because the function runs long after this call: the arguments, such as
        // the result of cut, are temporaries that are gone by then. Capturing by reference would
        // leave it reading freed memory.
        return [=](PdfBuilder& pdf) {
            pdf.AddStream(5, ImageDict(64, 48, 1, "/DeviceGray", filter, data.size(), extra), data);
        };
    };
    auto greyImage = [&](const std::string& filter, const Bytes& data, const std::string& extra = "",
                         const std::string& cs = "/DeviceGray") {
        return [=](PdfBuilder& pdf) {
            pdf.AddStream(5, ImageDict(40, 30, 8, cs, filter, data.size(), extra), data);
        };
    };
    const std::vector<Case> cases = {
        // Control cases: the same images unharmed are read.
        {"Group 4", bilevelImage("/CCITTFaxDecode", g4, g4Parms), 0},
        {"Flate grey", greyImage("/FlateDecode", greyFlate), 0},
        {"JPEG grey", greyImage("/DCTDecode", greyJpeg), 0},
        {"plain samples", greyImage("[ ]", grey.pixels), 0},
        // Encrypted documents: the trailer, or the cross-reference stream that stands for it.
        {"encrypted (trailer)",
         [&](PdfBuilder& pdf) {
             // The factory returns a function, and the trailing (pdf) runs it at once to add the
             // image. The image itself is sound, so the refusal can come only from the encryption.
             bilevelImage("/CCITTFaxDecode", g4, g4Parms)(pdf);
             pdf.Add(9, "<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>");
             pdf.trailer = "<< /Root 1 0 R /Encrypt 9 0 R /ID [ <01> <01> ] >>";
         },
         CPDFParse::ErrEncrypted},
        {"encrypted (cross-reference stream)",
         [&](PdfBuilder& pdf) {
             bilevelImage("/CCITTFaxDecode", g4, g4Parms)(pdf);
             pdf.Add(9, "<< /Filter /Standard /V 2 /R 3 /O <00> /U <00> /P -4 >>");
             // The trailer of this file has no /Encrypt, so the key has to be found in the
             // dictionary of the /XRef stream. Its widths 1 + 2 + 1 make one entry of 4 bytes, the
             // length of the data.
             pdf.AddStream(10, "<< /Type /XRef /Size 11 /W [ 1 2 1 ] /Root 1 0 R /Encrypt 9 0 R /Length 4 >>",
                           Bytes(4, 0));
         },
         CPDFParse::ErrEncrypted},
        // Filters and chains it does not decode.
        {"unknown filter", bilevelImage("/JBIG2Decode", g4), CPDFParse::ErrUndecodable},
        {"hex filter over binary data", bilevelImage("/ASCIIHexDecode", g4), CPDFParse::ErrUndecodable},
        {"hex text in front of Group 4",
         [&](PdfBuilder& pdf) {
             std::string hex;
             for (uint8_t b : g4) {
                 char two[3];
                 std::snprintf(two, sizeof two, "%02X", b);
                 hex += two;
                 // The size counts the line feeds already added. The first one comes after 61
                 // bytes, at 122 digits, so the text has breaks that the hex decoder must skip.
                 if (hex.size() % 61 == 0)
                     hex += '\n';
             }
             hex += '>';
             // Uses the short filter names, and the null in /DecodeParms keeps the second entry
             // lined up with the second filter. Read without its place, the Group 4 parameters
             // would go to the hex filter.
             bilevelImage("[ /AHx /CCF ]", Bytes(hex.begin(), hex.end()),
                          " /DecodeParms [ null << /K -1 /Columns 64 /Rows 48 >> ]")(pdf);
         },
         0},
        {"two compressions", greyImage("[ /FlateDecode /DCTDecode ]", greyFlate), CPDFParse::ErrUndecodable},
        {"ASCII85 inside Flate", greyImage("[ /FlateDecode /ASCII85Decode ]", greyFlate),
         CPDFParse::ErrUndecodable},
        // Parameters that change how the data decodes.
        {"CCITT columns", bilevelImage("/CCITTFaxDecode", g4, " /DecodeParms << /K -1 /Columns 1728 >>"),
         CPDFParse::ErrUndecodable},
        {"CCITT rows", bilevelImage("/CCITTFaxDecode", g4, " /DecodeParms << /K -1 /Rows 96 >>"),
         CPDFParse::ErrUndecodable},
        {"CCITT byte-aligned rows",
         bilevelImage("/CCITTFaxDecode", g4, " /DecodeParms << /K -1 /EncodedByteAlign true >>"),
         CPDFParse::ErrUndecodable},
        // A predictor over rows of another shape is undone over those rows.
        {"predictor over other columns",
         greyImage("/FlateDecode", greyFlate, " /DecodeParms << /Predictor 2 /Columns 20 >>"), 0},
        {"predictor of an unknown kind",
         greyImage("/FlateDecode", greyFlate, " /DecodeParms << /Predictor 3 >>"), CPDFParse::ErrUndecodable},
        {"parameters held in another object",
         [&](PdfBuilder& pdf) {
             greyImage("[ /FlateDecode ]", greyFlate, " /DecodeParms [ 11 0 R ]")(pdf);
             // The image names its parameters only by reference. If the reader did not follow it,
             // the data would look like plain Flate and load, so the refusal proves that object 11
             // was read.
             pdf.Add(11, "<< /Predictor 12 /Colors 3 /Columns 40 >>");
         },
         CPDFParse::ErrUndecodable},
        {"LZW without early change", greyImage("/LZWDecode", greyLzw, " /DecodeParms << /EarlyChange 0 >>"),
         CPDFParse::ErrUndecodable},
        // A Decode array that maps samples to other values is applied to them.
        {"Decode of another range", greyImage("/FlateDecode", greyFlate, " /Decode [ 0 0.5 ]"), 0},
        {"Decode of the wrong length", greyImage("/FlateDecode", greyFlate, " /Decode [ 0 1 0 1 ]"),
         CPDFParse::ErrUndecodable},
        // Colour spaces: L*a*b* is read with its white point (which it must have); those no page
        // holds are refused with their reason.
        {"L*a*b* samples",
         greyImage("[ ]", labSamples, "",
                   "[ /Lab << /WhitePoint [ 0.9505 1 1.089 ] /Range [ -50 50 -50 50 ] >> ]"),
         0},
        {"L*a*b* samples one row short",
         greyImage("[ ]", cut(labSamples, 29.0 / 30), "", "[ /Lab << /WhitePoint [ 0.9642 1 0.8249 ] >> ]"),
         CPDFParse::ErrUndecodable},
        {"L*a*b* without a white point",
         greyImage("[ ]", labSamples, "", "[ /Lab << /Range [ -9 9 -9 9 ] >> ]"), CPDFParse::ErrColourSpace},
        {"Separation", greyImage("/FlateDecode", greyFlate, "", "[ /Separation /Spot /DeviceGray 11 0 R ]"),
         CPDFParse::ErrColourSpace},
        // Data that ends before the image does.
        {"plain samples one row short", greyImage("[ ]", cut(grey.pixels, 29.0 / 30)),
         CPDFParse::ErrUndecodable},
        {"Group 4 cut short", bilevelImage("/CCITTFaxDecode", cut(g4, 0.5), g4Parms),
         CPDFParse::ErrUndecodable},
        // More rows coded than the image has: libtiff's decode, which the Group 4 walker leaves
        // such data to, reads the image's rows whole.
        {"Group 4 coding rows past the image",
         [&](PdfBuilder& pdf) {
             // The strip codes 48 rows while the dictionary says 40 in both places. Surplus rows
             // are accepted, in contrast to data that runs out early, which is refused.
             pdf.AddStream(5,
                           ImageDict(64, 40, 1, "/DeviceGray", "/CCITTFaxDecode", g4.size(),
                                     " /DecodeParms << /K -1 /Columns 64 /Rows 40 >>"),
                           g4);
         },
         0},
        {"Flate cut short", greyImage("/FlateDecode", cut(greyFlate, 0.5)), CPDFParse::ErrUndecodable},
        {"LZW cut short", greyImage("/LZWDecode", cut(greyLzw, 0.5)), CPDFParse::ErrUndecodable},
        {"RunLength cut short", greyImage("/RunLengthDecode", cut(greyPackBits, 0.5)),
         CPDFParse::ErrUndecodable},
        {"JPEG cut short", greyImage("/DCTDecode", cut(greyJpeg, 0.6)), CPDFParse::ErrUndecodable},
        // Pages that draw more than their images.
        {"clipped image", bilevelImage("/CCITTFaxDecode", g4, g4Parms), 0,
         "/Span << /ActualText (f Tj) >> BDC q 0 0 23 17 re W n 23 0 0 17 0 0 cm /Im5 Do Q EMC"},
        {"text besides the image", bilevelImage("/CCITTFaxDecode", g4, g4Parms), CPDFParse::ErrNotImageOnly,
         "q 23 0 0 17 0 0 cm /Im5 Do Q BT /F1 12 Tf 2 2 Td (Total) Tj ET"},
        // The invisible text layer of OCR draws nothing; text shown visibly is refused still.
        {"invisible text over the image", bilevelImage("/CCITTFaxDecode", g4, g4Parms), 0,
         "q 23 0 0 17 0 0 cm /Im5 Do Q BT 3 Tr /F1 1 Tf 5 0 0 9 2 2 Tm <0054006F> Tj [(al)] TJ ET"},
        {"text visible again after its mode", bilevelImage("/CCITTFaxDecode", g4, g4Parms),
         CPDFParse::ErrNotImageOnly, "q 23 0 0 17 0 0 cm /Im5 Do Q BT 3 Tr (a) Tj 0 Tr (b) Tj ET"},
        {"invisible mode restored away by Q", bilevelImage("/CCITTFaxDecode", g4, g4Parms),
         CPDFParse::ErrNotImageOnly, "q 23 0 0 17 0 0 cm /Im5 Do Q q 3 Tr Q BT (b) Tj ET"},
        {"filled rectangle", bilevelImage("/CCITTFaxDecode", g4, g4Parms), CPDFParse::ErrNotImageOnly,
         "q 23 0 0 17 0 0 cm /Im5 Do Q 0 0 5 5 re f"},
        {"text in a form",
         [&](PdfBuilder& pdf) {
             // The image alone would be accepted and the page content shows no text operator. The
             // text is found only by looking into the form that /Fm1 Do draws.
             bilevelImage("/CCITTFaxDecode", g4, g4Parms)(pdf);
             const std::string form = "BT (x) Tj ET";
             pdf.AddStream(12,
                           "<< /Type /XObject /Subtype /Form /BBox [ 0 0 9 9 ] /Length " +
                               std::to_string(form.size()) + " >>",
                           Bytes(form.begin(), form.end()));
         },
         CPDFParse::ErrNotImageOnly, "q 23 0 0 17 0 0 cm /Im5 Do Q /Fm1 Do", "/Im5 5 0 R /Fm1 12 0 R"},
        {"three images",
         [&](PdfBuilder& pdf) {
             for (int n : {5, 6, 7}) {
                 // The factory numbers its image 5 each time, so the object just added is given
                 // its own number afterwards. One image or two can be kept as page and red layer;
                 // a third has no place.
                 bilevelImage("/CCITTFaxDecode", g4, g4Parms)(pdf);
                 pdf.objs.back().num = n;
             }
         },
         CPDFParse::ErrNotImageOnly, "q 23 0 0 17 0 0 cm /Im5 Do /Im6 Do /Im7 Do Q",
         "/Im5 5 0 R /Im6 6 0 R /Im7 7 0 R"},
    };
    const QString dir = testenv::NewFolder("refuse");
    const QString out = dir + "/out.tif";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PdfBuilder pdf;
        // Adds objects 1 to 4 before the case adds its own. A case may replace the trailer, which
        // is read only when the file is written.
        AddPage(pdf, c.xobjects, c.content);
        c.build(pdf);
        const QString path = pdf.Write("case.pdf");
        for (bool firstOnly : {false, true}) {
            SCOPED_TRACE(firstOnly ? "first page only" : "every page");
            // The target is set up afresh for each mode, since a successful case has replaced it
            // with a TIFF.
            QFile::remove(out);
            QFile earlier(out);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier");
            earlier.close();
            CPDFParse parser(path, firstOnly);
            // Some cases fail at load and others only here, when compressed data is decoded. The
            // error code is read after both steps, so the table need not say which one refuses.
            const int saved = parser.IsValid() ? parser.SaveAsTIFF(out) : 0;
            EXPECT_EQ(parser.ErrorCode(), c.errorCode);
            EXPECT_EQ(saved, c.errorCode == 0 ? 1 : 0);
            if (c.errorCode != 0)
                EXPECT_EQ(fmt_test::ReadAll(out), "earlier");
            else
                EXPECT_EQ(fixtures::TiffPageCount(out), 1);
            EXPECT_FALSE(QFile::exists(out + ".br.tif"));
            // The one file is the target itself. Hidden names are listed too, so a temporary file
            // left behind by a failed save would be counted.
            EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden).size(), 1);
        }
    }
    EXPECT_FALSE(CPDFParse::ErrorText(CPDFParse::ErrEncrypted).isEmpty());
    EXPECT_NE(CPDFParse::ErrorText(CPDFParse::ErrEncrypted), CPDFParse::ErrorText(CPDFParse::ErrUndecodable));
}

// A page after the first that cannot be decoded fails the save of a first-page-only parser; it
// is never left out of the file as a page without an image would be.
TEST(PdfParse, LaterPageThatCannotBeDecodedFailsTheSave) {
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48, 1, 6);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    PdfBuilder pdf;
    pdf.Add(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.Add(2, "<< /Type /Pages /Kids [ 3 0 R 6 0 R ] /Count 2 >>");
    for (int p : {3, 6}) {
        // The numbers follow from the page: page 3 has contents 4 and image 5, page 6 has contents
        // 7 and image 8.
        const int image = p + 2;
        pdf.Add(p, "<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 23 17 ] /Resources << /XObject << /Im" +
                       std::to_string(image) + " " + std::to_string(image) + " 0 R >> >> /Contents " +
                       std::to_string(p + 1) + " 0 R >>");
        const std::string draw = "q 23 0 0 17 0 0 cm /Im" + std::to_string(image) + " Do Q";
        pdf.AddStream(p + 1, "<< /Length " + std::to_string(draw.size()) + " >>",
                      Bytes(draw.begin(), draw.end()));
    }
    pdf.AddStream(
        5, ImageDict(64, 48, 1, "/DeviceGray", "/CCITTFaxDecode", g4.size(), " /DecodeParms << /K -1 >>"),
        g4);
    // The data is good Group 4, but the filter name is one the parser does not decode, so the
    // second page has to be refused because of its dictionary.
    pdf.AddStream(8, ImageDict(64, 48, 1, "/DeviceGray", "/JBIG2Decode", g4.size()), g4);
    CPDFParse parser(pdf.Write("two.pdf"), true);
    // The load succeeds because it reads just the first page. A valid parser is therefore no
    // promise that the save will work, and ErrorCode has to be asked again after it.
    ASSERT_EQ(parser.IsValid(), 1);
    const QString out = testenv::NewFolder("out") + "/two.tif";
    EXPECT_EQ(parser.SaveAsTIFF(out), 0);
    EXPECT_EQ(parser.ErrorCode(), CPDFParse::ErrUndecodable);
    // The first page could be written, but a file holding part of the document must not be left at
    // the target.
    EXPECT_FALSE(QFile::exists(out));
}

// An 8-bit grey image with a Decode of [1 0] (how an inverted grey page is written) reads back
// with its values turned round, not as stored.
TEST(PdfParse, InvertedGreyDecodeKeepsItsMeaning) {
    const auto grey = fixtures::MakePage(fixtures::Kind::Grey, 40, 30, 1, 7);
    Bytes stored = grey.pixels;
    for (auto& b : stored)
        b = uint8_t(255 - b);
    PdfBuilder pdf;
    AddPage(pdf, "/Im5 5 0 R", "q 23 0 0 17 0 0 cm /Im5 Do Q");
    const Bytes flate = Deflate(stored);
    // The array [ 1 0 ] maps a stored 0 to full white and 255 to black. A grey value of 40 is
    // stored as 215 and has to come back as 255 - 215 = 40.
    pdf.AddStream(5, ImageDict(40, 30, 8, "/DeviceGray", "/FlateDecode", flate.size(), " /Decode [ 1 0 ]"),
                  flate);
    CPDFParse parser(pdf.Write("inverted.pdf"), false);
    ASSERT_EQ(parser.IsValid(), 1);
    const QString out = testenv::NewFolder("out") + "/inv.tif";
    ASSERT_EQ(parser.SaveAsTIFF(out), 1);
    ExpectSamePixels(out, 0, grey);
}

TEST(PdfParse, ScanWithoutCrossReferenceFindsHeadersAcrossChunks) {
    // The file has no cross-reference table, so its objects, its trailer and its page tree are
    // found by scanning it; tiny chunks put headers, "endobj" and "trailer" across chunk ends.
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    const QString plain = G4PageFile(g4, false).Write("scan.pdf");
    PdfBuilder encrypted = G4PageFile(g4, false);
    // No object 9 exists in this file. The mere key in the trailer has to be enough for the
    // refusal, whatever can be read of the encryption dictionary.
    encrypted.trailer = "<< /Root 1 0 R /Encrypt 9 0 R >>";
    const QString locked = encrypted.Write("scanlocked.pdf");
    // At chunk size 1 each keyword is spread over several reads, and the small odd sizes move the
    // break to different places within it. The default size is the control.
    for (size_t chunk : {size_t(1), size_t(2), size_t(3), size_t(4), size_t(5), size_t(7), size_t(13),
                         size_t(64), CPdfByteSource::kDefaultChunk}) {
        SCOPED_TRACE(chunk);
        CPDFParse parser(plain, false, chunk);
        ExpectFirstImage(parser, g4, page);

        CPDFParse refused(locked, false, chunk);
        EXPECT_EQ(refused.IsValid(), 0);
        EXPECT_EQ(refused.ErrorCode(), CPDFParse::ErrEncrypted);
    }
}

TEST(PdfParse, FileCutShortAfterLoadFailsTheSaveAndKeepsTheTarget) {
    // The image data is read again when its page is written: a file cut short in between makes
    // the save fail without touching the target.
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    for (bool xref : {false, true}) {
        SCOPED_TRACE(xref);
        // The builder gives the same bytes each time, so offsets found in this copy also hold for
        // the file written from the second call.
        const Bytes bytes = G4PageFile(g4, xref).Build();
        const QString path = G4PageFile(g4, xref).Write("cut.pdf");
        CPDFParse parser(path, false);
        ASSERT_EQ(parser.IsValid(), 1);
        const std::string text(bytes.begin(), bytes.end());
        const size_t image = text.rfind(">>\r\nstream\r\n");
        ASSERT_NE(image, std::string::npos);
        // Skips the 12 bytes of the text found and keeps half of the image data. With a
        // cross-reference table the cut removes that as well, but the parser used it during the
        // load.
        ASSERT_TRUE(QFile::resize(path, qint64(image + 12 + g4.size() / 2)));

        const QString tiff = testenv::NewFolder("out") + "/cut.tif";
        {
            QFile f(tiff);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("keep");
        }
        EXPECT_EQ(parser.SaveAsTIFF(tiff), 0);
        EXPECT_EQ(parser.ErrorCode(), CPDFParse::ErrUndecodable);
        QFile f(tiff);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), QByteArray("keep"));
        EXPECT_FALSE(QFile::exists(tiff + ".br.tif"));
        Bytes data;
        // On failure ImageData returns the error code itself, so a caller who reads an image
        // directly gets the same reason as one who saves.
        EXPECT_EQ(parser.ImageData(parser.Pages().m_pages[0]->m_image[0], data), CPDFParse::ErrUndecodable);
    }
}

TEST(PdfParse, LengthPastTheEndOfTheFile) {
    // A /Length reaching past the end of the file is not followed: the data ends at its
    // "endstream", or, without one, the image cannot be read.
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    for (bool xref : {false, true}) {
        SCOPED_TRACE(xref);
        const PdfBuilder pdf = G4PageFile(g4, xref, "99999999");
        // Both ways of finding the object are covered, with and without the table. In each the
        // stated 99999999 must neither be read nor allocated as it stands; the comparison shows
        // the data ending exactly where it should.
        CPDFParse parser(pdf.Write("long.pdf"), false);
        ExpectFirstImage(parser, g4, page);

        // The same file ending inside the image's data.
        const Bytes bytes = pdf.Build();
        const std::string text(bytes.begin(), bytes.end());
        const size_t image = text.rfind(">>\r\nstream\r\n");
        ASSERT_NE(image, std::string::npos);
        const QString cutPath = testenv::NewFolder("pdf") + "/longcut.pdf";
        {
            QFile f(cutPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(bytes.data()), qint64(image + 12 + g4.size() / 2));
        }
        CPDFParse cut(cutPath, false);
        // Here the loss is seen during the load already: the length points past the end and no
        // "endstream" follows, so the end of the data cannot be told.
        EXPECT_EQ(cut.IsValid(), 0);
        EXPECT_EQ(cut.ErrorCode(), CPDFParse::ErrUndecodable);
    }
}

TEST(PdfParse, TornUpdateLongerThanTheSearchChunkIsPassedOver) {
    // Bytes after the last "%%EOF" without a "startxref" of their own (an update cut off while it
    // was written) are passed over however long they are: the file reads through its last
    // complete cross-reference section, with one page. A scan of the text would take the torn
    // update's longer page tree (two pages).
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 64, 48);
    const Bytes g4 = EncodeStrip(page, COMPRESSION_CCITTFAX4);
    const Bytes base = G4PageFile(g4, true).Build();
    const std::string text(base.begin(), base.end());
    const size_t startxref = text.rfind("startxref");
    // The sizes include one that puts the last "startxref" across the end of a 64 KiB search chunk.
    const size_t across = startxref + 4 + 65536 - base.size();
    for (size_t tornSize : {size_t(200), across, size_t(3 * 65536 + 17)}) {
        SCOPED_TRACE(tornSize);
        // Object 6 is a page tree naming page 3 twice, and no cross-reference section mentions it.
        // Counting the pages thus shows whether the table or a scan was used.
        std::string torn = "6 0 obj\r\n<< /Type /Pages /Kids [ 3 0 R 3 0 R ] /Count 2 >>\r\nendobj\r\n";
        // Pads with spaces up to the wanted size. The smallest, 200, is longer than the text, so
        // the object is never cut; the largest puts more than three chunks between the end of the
        // file and the last "startxref".
        torn.resize(tornSize, ' ');
        Bytes bytes = base;
        bytes.insert(bytes.end(), torn.begin(), torn.end());
        const QString path = testenv::NewFolder("pdf") + "/torn.pdf";
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        }
        CPDFParse parser(path, false);
        ASSERT_EQ(parser.IsValid(), 1);
        EXPECT_EQ(parser.Pages().m_pages.size(), 1u);
    }
}
