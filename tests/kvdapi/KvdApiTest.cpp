// The KVD library on its own: records, locking, atomic writes, and corrupt or truncated files.

#include "kvdapi/kvdapi.h"
#include "support/FixtureImages.h"
#include "support/KvdLayout.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// The first value is the record's size: the same record with 16 there is refused as
// KVD_E_INVALIDARG. The second value alone separates the two modes, 0 to read and 1 to update.
const kvdOpenModeRec kRead{12, 0, 1};
const kvdOpenModeRec kUpdate{12, 1, 1};

// The scale is in thousandths of a percent, so the default 100000 stores a page at 100 % and 50000
// at half size. Fields not set here stay zero through the empty initialiser.
kvdCreateOptionRec Options(int scale = 100000) {
    kvdCreateOptionRec o{};
    o.size = 40;
    o.field2 = 1;
    o.field3 = 1;
    o.scale = scale;
    o.format = 2;
    return o;
}

// The result is a temporary that lives to the end of the call it is passed to. A caller that keeps
// the pointer longer, as the merge test does in its input array, has to hold the QByteArray in a
// variable of its own.
QByteArray Path(const QString& p) {
    return QFile::encodeName(p);
}

// A two-page document (a Group 4 page and a JPEG page) in a fresh folder.
QString MakeDocument(QString* folderOut = nullptr) {
    // The folder keeps p.tif and p.jpg beside the document, and the tests use them again as
    // further input. The checks are EXPECT and not ASSERT because gtest's ASSERT macros return
    // without a value, which a function returning a QString cannot do.
    const QString dir = testenv::NewFolder("api");
    const QString tif = dir + "/p.tif";
    const QString jpg = dir + "/p.jpg";
    EXPECT_TRUE(fixtures::WriteTiff(
        tif, {fixtures::MakePage(fixtures::Kind::Bilevel, 96, 64, COMPRESSION_CCITTFAX4)}));
    EXPECT_TRUE(fixtures::WriteJpeg(jpg, fixtures::MakePage(fixtures::Kind::Grey, 48, 32)));
    const QString doc = dir + "/d.kvd";
    const auto opt = Options();
    EXPECT_EQ(KVD_CreateKvdFromImageFile(Path(tif), Path(doc), &opt), 0);
    KVDHANDLE h = nullptr;
    EXPECT_EQ(KVD_OpenDocumentHandle(Path(doc), &h, &kUpdate), 0);
    // Position 2 in a document of one page appends. Inserting needs the handle opened with
    // kUpdate; one opened with kRead answers KVD_E_ACCESS_DENIED.
    EXPECT_EQ(KVD_CreateKvdFromImageFileAndInsertDocument(h, 2, Path(jpg), &opt, 0), 0);
    EXPECT_EQ(KVD_SaveDocument(h, 0), 0);
    KVD_CloseDocumentHandle(h, 0);
    if (folderOut)
        *folderOut = dir;
    return doc;
}

// Opens a document to read and walks every query; the result of the open.
KVDRESULT Exercise(const QString& doc, const QString& scratch) {
    // Only a failed open is reported to the caller. Once a document has opened, its information
    // queries must succeed, so a damaged file that gets past the open and then fails one of them
    // fails the test here.
    KVDHANDLE h = nullptr;
    const KVDRESULT r = KVD_OpenDocumentHandle(Path(doc), &h, &kRead);
    if (r != 0)
        return r;
    kvdDocumentInfoRec info{};
    info.size = 40;
    EXPECT_EQ(KVD_GetDocumentInformation(h, &info), 0);
    // The count may come from a damaged file, so the walk stops after four pages whatever it
    // claims. A count of zero or less skips the loop.
    for (int p = 1; p <= info.pageCount && p <= 4; ++p) {
        kvdPageInfoRec page{};
        page.size = 60;
        EXPECT_EQ(KVD_GetPageInformation(h, p, &page), 0);
        kvdPageColorInfoRec colour{};
        colour.size = 12;
        EXPECT_EQ(KVD_GetPageColorInformation(h, p, &colour, 0), 0);
        // The results of this call and of the conversion below are dropped: damaged image data may
        // make either fail although the document opened. What counts is that both return.
        KVD_GetCompressedPageImage(h, p, Path(scratch + "/img"), 0);
        // The colour value is the one the page reported just above, so the colour query has to
        // come before the conversion.
        const kvdImageOptionRec opt{20, 400, colour.colorValue, 3, 0};
        KVD_ConvertPageToImageFile(h, p, Path(scratch + "/page.pdf"), &opt);
    }
    KVD_CloseDocumentHandle(h, 0);
    return 0;
}

} // namespace

TEST(KvdApi, VersionAndRecordSizes) {
    // The buffer is zeroed and one byte longer than the size passed, so the text is terminated for
    // atoi whatever the call writes. atoi stops at the first character that is no digit, so only
    // the leading number of the version is compared.
    char buf[1024] = {};
    ASSERT_EQ(KVD_GetInformation(1, buf, 1023, 0), 0);
    EXPECT_GE(std::atoi(buf), 7);
    EXPECT_EQ(KVD_GetInformation(1, buf, 2, 0), KVD_E_INSUFFICIENT_BUFFER);

    const QString doc = MakeDocument();
    KVDHANDLE h = nullptr;
    // Only the size differs from kRead, so the refusal can come from nothing else.
    const kvdOpenModeRec badMode{16, 0, 1};
    EXPECT_EQ(KVD_OpenDocumentHandle(Path(doc), &h, &badMode), KVD_E_INVALIDARG);
    ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &h, &kRead), 0);
    kvdDocumentInfoRec info{};
    info.size = 36;
    EXPECT_EQ(KVD_GetDocumentInformation(h, &info), KVD_E_INVALIDARG);
    info.size = 40;
    ASSERT_EQ(KVD_GetDocumentInformation(h, &info), 0);
    EXPECT_EQ(info.pageCount, 2);
    // The 32-byte form writes 32 bytes only.
    kvdPageInfoRec page;
    // The fill shows which bytes the call wrote. widthPx lies beyond the first 32 bytes, so after
    // the short form it must still read 0x5A5A5A5A; the 60-byte form below then fills it with the
    // JPEG's width, 48.
    std::memset(&page, 0x5A, sizeof page);
    page.size = 32;
    ASSERT_EQ(KVD_GetPageInformation(h, 1, &page), 0);
    EXPECT_EQ(page.pageType, KVD_PAGE_IMAGE);
    EXPECT_EQ(page.colorKind, KVD_COLOR_BILEVEL);
    EXPECT_EQ(page.widthPx, 0x5A5A5A5A);
    page.size = 60;
    ASSERT_EQ(KVD_GetPageInformation(h, 2, &page), 0);
    EXPECT_EQ(page.colorKind, KVD_COLOR_GREY);
    EXPECT_EQ(page.widthPx, 48);
    // Pages count from 1, so in this document of two pages both 3 and 0 are out of range.
    EXPECT_EQ(KVD_GetPageInformation(h, 3, &page), KVD_E_INVALIDARG);
    EXPECT_EQ(KVD_GetPageInformation(h, 0, &page), KVD_E_INVALIDARG);
    const QString dir = QFileInfo(doc).absolutePath();
    // Success is answered with the kind of image written, not with 0, so a caller cannot test this
    // result the way it tests the other calls.
    EXPECT_EQ(KVD_GetCompressedPageImage(h, 1, Path(dir + "/1.tif"), 0), KVD_IMAGE_TIFF);
    EXPECT_EQ(KVD_GetCompressedPageImage(h, 2, Path(dir + "/2.jpg"), 0), KVD_IMAGE_JPEG);
    EXPECT_EQ(testenv::ReadFileBytes(dir + "/2.jpg"),
              testenv::ReadFileBytes(dir + "/p.jpg")); // stored as given
    EXPECT_EQ(KVD_GetPageImage(h, 1, nullptr, 0), KVD_E_NOTIMPL);
    // A document opened to read cannot be changed.
    const auto opt = Options();
    EXPECT_EQ(KVD_CreateKvdFromImageFileAndInsertDocument(h, 1, Path(dir + "/p.tif"), &opt, 0),
              KVD_E_ACCESS_DENIED);
    KVD_CloseDocumentHandle(h, 0);
    // Scales outside 8 % to 400 % and unknown files are refused.
    const auto tiny = Options(7999);
    // 7999 is one step under 8000, the 8 % limit.
    EXPECT_EQ(KVD_CreateKvdFromImageFile(Path(dir + "/p.tif"), Path(dir + "/x.kvd"), &tiny),
              KVD_E_INVALIDARG);
    // The options are valid here, so the missing input is the only thing wrong with the call.
    EXPECT_EQ(KVD_CreateKvdFromImageFile(Path(dir + "/none.tif"), Path(dir + "/x.kvd"), &opt),
              KVD_E_FILE_NOT_FOUND);
    // Neither refused call may leave an output file behind, not even an empty one.
    EXPECT_FALSE(QFile::exists(dir + "/x.kvd"));
}

TEST(KvdApi, LocksAnswerInUse) {
    const QString doc = MakeDocument();
    // An updating handle shuts out every other open, while readers share the document and shut out
    // only an updater. All the handles belong to one process, so the lock has to tell handles
    // apart and not just processes.
    KVDHANDLE writer = nullptr, other = nullptr;
    ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &writer, &kUpdate), 0);
    EXPECT_EQ(KVD_OpenDocumentHandle(Path(doc), &other, &kUpdate), KVD_E_SHARING_VIOLATION);
    EXPECT_EQ(KVD_OpenDocumentHandle(Path(doc), &other, &kRead), KVD_E_SHARING_VIOLATION);
    // After a save the lock stays on the new file.
    const QString tif = QFileInfo(doc).absolutePath() + "/p.tif";
    const auto opt = Options();
    ASSERT_EQ(KVD_CreateKvdFromImageFileAndInsertDocument(writer, 3, Path(tif), &opt, 0), 0);
    ASSERT_EQ(KVD_SaveDocument(writer, 0), 0);
    EXPECT_EQ(KVD_OpenDocumentHandle(Path(doc), &other, &kRead), KVD_E_SHARING_VIOLATION);
    // Creating a document over a locked one is refused as well; otherwise the file would be
    // replaced beneath the handle that holds it.
    EXPECT_EQ(KVD_CreateKvdFromImageFile(Path(tif), Path(doc), &opt), KVD_E_SHARING_VIOLATION);
    KVD_CloseDocumentHandle(writer, 0);
    KVDHANDLE r1 = nullptr, r2 = nullptr;
    ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &r1, &kRead), 0);
    ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &r2, &kRead), 0);
    EXPECT_EQ(KVD_OpenDocumentHandle(Path(doc), &other, &kUpdate), KVD_E_SHARING_VIOLATION);
    kvdDocumentInfoRec info{};
    info.size = 40;
    ASSERT_EQ(KVD_GetDocumentInformation(r1, &info), 0);
    // The two pages of MakeDocument and the one inserted above.
    EXPECT_EQ(info.pageCount, 3);
    KVD_CloseDocumentHandle(r1, 0);
    KVD_CloseDocumentHandle(r2, 0);
    // No work files are left beside the document.
    EXPECT_EQ(QDir(QFileInfo(doc).absolutePath()).entryList({".d.kvd*"}, QDir::Files | QDir::Hidden).size(),
              0);
}

TEST(KvdApi, MergeKeepsPageOrder) {
    QString dir;
    const QString a = MakeDocument(&dir);
    const QString b = dir + "/b.kvd";
    // Half scale marks the page of b.kvd. Both documents hold the same grey JPEG, so the scale is
    // what tells the two grey pages apart after the merge.
    const auto opt = Options(50000);
    ASSERT_EQ(KVD_CreateKvdFromImageFile(Path(dir + "/p.jpg"), Path(b), &opt), 0);
    // The array below keeps bare pointers into these two, so they must outlive the merge call.
    const QByteArray pa = Path(a), pb = Path(b);
    // The one-page document goes first, so the result must be its grey page at 50000, then the
    // bilevel and grey pages of the other at 100000.
    const char* inputs[] = {pb.constData(), pa.constData()};
    ASSERT_EQ(KVD_MergeKvdFiles(inputs, 2, Path(dir + "/m.kvd"), 0), 0);
    KVDHANDLE h = nullptr;
    ASSERT_EQ(KVD_OpenDocumentHandle(Path(dir + "/m.kvd"), &h, &kRead), 0);
    std::vector<int> kinds, scales;
    for (int p = 1; p <= 3; ++p) {
        kvdPageInfoRec page{};
        page.size = 60;
        ASSERT_EQ(KVD_GetPageInformation(h, p, &page), 0);
        kinds.push_back(page.colorKind);
        scales.push_back(page.scale);
    }
    KVD_CloseDocumentHandle(h, 0);
    EXPECT_EQ(kinds, std::vector<int>({KVD_COLOR_GREY, KVD_COLOR_BILEVEL, KVD_COLOR_GREY}));
    EXPECT_EQ(scales, std::vector<int>({50000, 100000, 100000}));
    // The missing file comes second, after an input that can be read, and still no output may
    // remain.
    const char* missing[] = {pa.constData(), "/nonexistent/x.kvd"};
    EXPECT_EQ(KVD_MergeKvdFiles(missing, 2, Path(dir + "/m2.kvd"), 0), KVD_E_FILE_NOT_FOUND);
    EXPECT_FALSE(QFile::exists(dir + "/m2.kvd"));
}

TEST(KvdApi, CorruptAndTruncatedFilesGiveErrorCodes) {
    QString dir;
    const QString doc = MakeDocument(&dir);
    const QByteArray good = testenv::ReadFileBytes(doc);
    // The undamaged document must pass first, so that later errors can be put down to the damage.
    ASSERT_EQ(Exercise(doc, dir), 0);
    const QString bad = dir + "/bad.kvd";
    // Every truncation is refused.
    for (int len = 0; len < good.size(); len += (len < 200 ? 1 : 97)) {
        // Lengths run from 0, the empty file, one by one up to 200 and then in steps of 97. They
        // stay below the full size, so the intact document is not among them.
        ASSERT_TRUE(testenv::WriteFileBytes(bad, good.left(len)));
        EXPECT_EQ(Exercise(bad, dir), KVD_E_BAD_FORMAT) << len;
    }
    // Changed bytes in the header and page records give an error or a document that still answers
    // every query; bytes inside the stored images may break them, never the reader.
    for (int pos = 0; pos < good.size(); pos += (pos < 200 ? 1 : 53)) {
        // Where the byte already has the value tried, the file is unchanged and opens normally,
        // which is one reason a result of 0 is accepted below.
        for (char v : {char(0), char(0xFF), char(0x7F)}) {
            // A fresh copy each time, so only one byte differs from the good document.
            QByteArray data = good;
            data[pos] = v;
            ASSERT_TRUE(testenv::WriteFileBytes(bad, data));
            const KVDRESULT r = Exercise(bad, dir);
            EXPECT_TRUE(r == 0 || r == KVD_E_BAD_FORMAT || r == KVD_E_PROTECTED) << pos;
        }
    }
    // Extra bytes at the end.
    ASSERT_TRUE(testenv::WriteFileBytes(bad, good + "x"));
    EXPECT_EQ(Exercise(bad, dir), KVD_E_BAD_FORMAT);
}

// A 1-bit page is stored as a Group 4 page with the same look, whatever its photometric
// interpretation: min-is-white, min-is-black, or a two-entry palette in either order.
TEST(KvdApi, BilevelPagesKeepTheirLookInEveryPhotometric) {
    const QString dir = testenv::NewFolder("bilevel");
    // A width of 77 is nine full bytes and five bits, so each row ends in a partly used byte.
    const auto page = fixtures::MakePage(fixtures::Kind::Bilevel, 77, 41, COMPRESSION_NONE, 5);
    struct Case {
        const char* name;
        uint16_t photometric;
        bool firstEntryBlack; // palette order (palette pages only)
    };
    const std::vector<Case> cases = {
        {"miniswhite", PHOTOMETRIC_MINISWHITE, false},
        {"minisblack", PHOTOMETRIC_MINISBLACK, false},
        {"palette-white-black", PHOTOMETRIC_PALETTE, false},
        {"palette-black-white", PHOTOMETRIC_PALETTE, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Bits set where the sample value means black.
        const bool setIsBlack = c.photometric == PHOTOMETRIC_MINISWHITE ||
                                (c.photometric == PHOTOMETRIC_PALETTE && !c.firstEntryBlack);
        const QString src = dir + "/" + c.name + ".tif";
        TIFF* tif = TIFFOpen(Path(src).constData(), "w");
        ASSERT_NE(tif, nullptr);
        // libtiff wants the tags that describe the layout set before the first scanline is
        // written. No compression is set, so the rows go in uncompressed and the Group 4 data
        // checked below must be the library's own encoding.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, c.photometric);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 200.0f);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        // Both entries start at 0, black, and one is raised to white: entry 1 when the first is to
        // be black, otherwise entry 0. The same table serves red, green and blue, which keeps the
        // colours neutral.
        std::vector<uint16_t> map(2);
        map[c.firstEntryBlack ? 1 : 0] = 65535;
        if (c.photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        std::vector<uint8_t> row(size_t(page.BytesPerRow()));
        for (int y = 0; y < page.height; ++y) {
            for (size_t i = 0; i < row.size(); ++i) {
                const uint8_t b = page.pixels[size_t(y * page.BytesPerRow()) + i];
                // The fixture's set bits mean black. Where a set bit means white in the file, the
                // byte is inverted, so 0xF0 is written as 0x0F and the page looks the same.
                row[i] = setIsBlack ? b : uint8_t(~b);
            }
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), uint32_t(y), 0), 1);
        }
        // Closing writes out the directory, so it has to happen before the library reads the file.
        TIFFClose(tif);

        const QString doc = dir + "/" + c.name + ".kvd";
        const auto opt = Options();
        ASSERT_EQ(KVD_CreateKvdFromImageFile(Path(src), Path(doc), &opt), 0);
        KVDHANDLE h = nullptr;
        ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &h, &kRead), 0);
        const QString stored = dir + "/" + c.name + ".stored.tif";
        EXPECT_EQ(KVD_GetCompressedPageImage(h, 1, Path(stored), 0), KVD_IMAGE_TIFF);
        KVD_CloseDocumentHandle(h, 0);
        fixtures::ReadPage got;
        // The TIFF reader counts pages from 0, the KVD calls from 1.
        ASSERT_TRUE(fixtures::ReadTiffPage(stored, 0, got));
        EXPECT_EQ(got.compression, COMPRESSION_CCITTFAX4);
        ASSERT_EQ(got.width, page.width);
        ASSERT_EQ(got.height, page.height);
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x) {
                // Pixels run from the high bit down: x = 10 is in byte 1 of its row under the mask
                // 0x20. The loop stops at the page width, so the unused bits of the last byte are
                // not compared.
                const size_t at = size_t(y * page.BytesPerRow() + x / 8);
                const uint8_t bit = uint8_t(0x80 >> (x % 8));
                ASSERT_EQ(bool(got.pixels[at] & bit), bool(page.pixels[at] & bit)) << x << "," << y;
            }
    }
}

// A document written page by page through an open handle is the layout's header, records and
// stored images, byte for byte, however the pages went in: saved once or after every page,
// appended after the document was closed and opened again, or inserted before pages already
// saved. The handle that saved reads every page back, and so does a new one.
TEST(KvdApi, PagesWrittenThroughTheHandleAreTheLayoutByteForByte) {
    const QString dir = testenv::NewFolder("pages");
    struct Input {
        QString path;
        kvdlayout::StoredPage stored;
    };
    std::vector<Input> inputs;
    // Writes the next input and notes what the document should hold for it. Names follow the count
    // so far, so in1.tif becomes page 1. The image bytes stay empty until the file is read back
    // below.
    auto addTiff = [&](int w, int h, int seed, double dpi, uint32_t scale) {
        const QString path = dir + QStringLiteral("/in%1.tif").arg(inputs.size() + 1);
        ASSERT_TRUE(fixtures::WriteTiff(
            path, {fixtures::MakePage(fixtures::Kind::Bilevel, w, h, COMPRESSION_CCITTFAX4, seed, dpi)}));
        // A one-strip Group 4 page is stored as its file.
        inputs.push_back({path, {1, KVD_COLOR_BILEVEL, uint32_t(w), uint32_t(h), uint32_t(dpi), scale, {}}});
    };
    // A JPEG is noted with storage 2 and a Group 4 TIFF with 1, the same numbers
    // KVD_GetCompressedPageImage must return for them.
    auto addJpeg = [&](fixtures::Kind kind, int w, int h, int seed, double dpi, uint32_t scale) {
        const QString path = dir + QStringLiteral("/in%1.jpg").arg(inputs.size() + 1);
        ASSERT_TRUE(fixtures::WriteJpeg(path, fixtures::MakePage(kind, w, h, COMPRESSION_NONE, seed, dpi)));
        const uint32_t colour = kind == fixtures::Kind::Grey ? KVD_COLOR_GREY : KVD_COLOR_RGB;
        inputs.push_back({path, {2, colour, uint32_t(w), uint32_t(h), uint32_t(dpi), scale, {}}});
    };
    // Each page has its own size and resolution, so pages that changed places would show in the
    // queries as well as in the bytes.
    addTiff(96, 64, 1, 200, 100000);
    addJpeg(fixtures::Kind::Grey, 48, 32, 2, 150, 100000);
    addTiff(130, 70, 3, 300, 50000);
    addJpeg(fixtures::Kind::Rgb, 40, 30, 4, 100, 250000);
    kvdlayout::Document expected;
    for (Input& in : inputs) {
        // The input file's own bytes are the expected image. They must be filled in before the
        // page is copied into the expected document.
        in.stored.images[0] = testenv::ReadFileBytes(in.path);
        ASSERT_FALSE(in.stored.images[0].isEmpty());
        expected.pages.push_back(in.stored);
    }
    const QByteArray expectedBytes = kvdlayout::Assemble(expected);

    // Each case writes pages 1 to 4, in that order in the end, and leaves its handle open after
    // its last save. A step: create the document from page n, open it for update, insert page n
    // at position p, save, close.
    enum Op { Create, Open, Insert, Save, Close };
    // Open, Save and Close use neither number and leave both at 0.
    struct Step {
        Op op;
        int page = 0;
        int position = 0;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The last case traced: page 4 alone; 2 at position 1 gives 2, 4; 1 at position 1 gives 1, 2,
    // 4; after reopening, 3 at position 3 gives 1, 2, 3, 4.
    const std::vector<Case> cases = {
        {"one save", {{Create, 1}, {Open}, {Insert, 2, 2}, {Insert, 3, 3}, {Insert, 4, 4}, {Save}}},
        {"a save after every page",
         {{Create, 1}, {Open}, {Insert, 2, 2}, {Save}, {Insert, 3, 3}, {Save}, {Insert, 4, 4}, {Save}}},
        {"appended after reopening",
         {{Create, 1},
          {Open},
          {Insert, 2, 2},
          {Save},
          {Close},
          {Open},
          {Insert, 3, 3},
          {Insert, 4, 4},
          {Save}}},
        {"inserted before saved pages",
         {{Create, 4},
          {Open},
          {Insert, 2, 1},
          {Save},
          {Insert, 1, 1},
          {Save},
          {Close},
          {Open},
          {Insert, 3, 3},
          {Save}}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(cases[c].name);
        const QString doc = dir + QStringLiteral("/doc%1.kvd").arg(c);
        KVDHANDLE open = nullptr;
        for (size_t i = 0; i < cases[c].steps.size(); ++i) {
            const Step& step = cases[c].steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i + 1);
            // Steps without a page have number 0, which must not reach the index page - 1.
            const QByteArray image = step.page > 0 ? Path(inputs[size_t(step.page - 1)].path) : QByteArray();
            const auto opt =
                Options(step.page > 0 ? int(inputs[size_t(step.page - 1)].stored.scale) : 100000);
            switch (step.op) {
            case Create:
                // Creating works on the file and yields no handle, so each case needs an Open
                // before its first Insert.
                ASSERT_EQ(KVD_CreateKvdFromImageFile(image, Path(doc), &opt), 0);
                break;
            case Open:
                ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &open, &kUpdate), 0);
                break;
            case Insert:
                ASSERT_EQ(KVD_CreateKvdFromImageFileAndInsertDocument(open, step.position, image, &opt, 0),
                          0);
                break;
            case Save:
                ASSERT_EQ(KVD_SaveDocument(open, 0), 0);
                break;
            case Close:
                ASSERT_EQ(KVD_CloseDocumentHandle(open, 0), 0);
                // Cleared so that the check after the steps catches a case that ends without an
                // open handle.
                open = nullptr;
                break;
            }
        }
        ASSERT_NE(open, nullptr);
        // The first pass queries the handle that did the saving, without reopening anything; the
        // null entry stands for a second pass that opens its own.
        for (KVDHANDLE h : {open, KVDHANDLE(nullptr)}) {
            // Taken before h is filled in by the open below, since afterwards both passes have a
            // handle that is not null.
            const bool saver = h != nullptr;
            SCOPED_TRACE(saver ? "the handle that saved" : "a new handle");
            if (!saver) {
                // The updating handle must go first: while it is open, the document cannot be
                // opened to read.
                ASSERT_EQ(KVD_CloseDocumentHandle(open, 0), 0);
                EXPECT_EQ(testenv::ReadFileBytes(doc), expectedBytes);
                ASSERT_EQ(KVD_OpenDocumentHandle(Path(doc), &h, &kRead), 0);
            }
            kvdDocumentInfoRec info{};
            info.size = 40;
            ASSERT_EQ(KVD_GetDocumentInformation(h, &info), 0);
            ASSERT_EQ(info.pageCount, 4);
            for (int p = 1; p <= 4; ++p) {
                const kvdlayout::StoredPage& want = inputs[size_t(p - 1)].stored;
                kvdPageInfoRec page{};
                page.size = 60;
                ASSERT_EQ(KVD_GetPageInformation(h, p, &page), 0);
                EXPECT_EQ(page.widthPx, int32_t(want.width)) << p;
                EXPECT_EQ(page.dpi, int32_t(want.dpi)) << p;
                EXPECT_EQ(page.scale, int32_t(want.scale)) << p;
                const QString image = dir + QStringLiteral("/back%1").arg(p);
                EXPECT_EQ(KVD_GetCompressedPageImage(h, p, Path(image), 0), int(want.storage)) << p;
                EXPECT_EQ(testenv::ReadFileBytes(image), want.images[0]) << p;
            }
            // The saving handle was already closed at the start of the second pass, so only the
            // new one is closed here.
            if (!saver)
                KVD_CloseDocumentHandle(h, 0);
        }
    }
}
