// Damaged and hostile files through every path that reads a page: the command line's conversions
// (/C0, /C1, /C2) and the window's page loader (a KVD document decoded as the window opens it).
// Each path gives the file the same verdict: a sound page is read, a page whose data cannot be
// what it claims is refused with the same reason, naming the file the user gave, before memory
// of the claimed size is taken.
#include "PageWindowTestSupport.h"

#include "formats/CKVDDecoder.h"
#include "formats/KvdResult.h"
#include "formats/PageDataCheck.h"
#include "formats/TiffToPdf.h"
#include "imaging/AllocationLimit.h"
#include "imaging/ImagingTypes.h"
#include "platform/SettingsStore.h"
#include "support/ClaimTiff.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "viewer/CThumb.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <functional>
#include <vector>

namespace {

using fixtures::Kind;

// Bytes of a file, empty when it cannot be read.
QByteArray ReadBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteBytes(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Overwrites the stored bytes of every strip of page 1 with noise (the strip table stays).
bool NoiseInStrips(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return false;
    std::vector<std::pair<uint64_t, uint64_t>> strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
        strips.emplace_back(TIFFGetStrileOffset(tif, s), TIFFGetStrileByteCount(tif, s));
    TIFFClose(tif);
    QByteArray bytes = ReadBytes(path);
    uint32_t n = 7;
    for (const auto& [offset, count] : strips)
        for (uint64_t i = offset; i < offset + count && i < uint64_t(bytes.size());
             ++i, n = n * 1103515245u + 12345u)
            bytes[qsizetype(i)] = char(n >> 16);
    return WriteBytes(path, bytes);
}

// The size, depth and pixel bytes of a page bitmap, row after row.
QByteArray Pixels(const CPageBitmap& bitmap) {
    QByteArray b = QStringLiteral("%1x%2x%3:")
                       .arg(bitmap.Width())
                       .arg(bitmap.Height())
                       .arg(bitmap.BitsPerPixel())
                       .toLatin1();
    for (int64_t y = 0; bitmap.IsAllocated() && y < bitmap.Height(); ++y)
        b.append(reinterpret_cast<const char*>(bitmap.Row(y)), qsizetype(bitmap.RowBytes()));
    return b;
}

// Sets the size a JPEG stream's frame header claims.
bool ClaimJpegSize(QByteArray& jpeg, uint16_t width, uint16_t height) {
    for (qsizetype i = 2; i + 9 < jpeg.size();) {
        if (uchar(jpeg[i]) != 0xFF)
            return false;
        const uchar m = uchar(jpeg[i + 1]);
        if (m >= 0xC0 && m <= 0xC3) {
            jpeg[i + 5] = char(height >> 8);
            jpeg[i + 6] = char(height & 0xFF);
            jpeg[i + 7] = char(width >> 8);
            jpeg[i + 8] = char(width & 0xFF);
            return true;
        }
        i += 2 + (qsizetype(uchar(jpeg[i + 2])) << 8 | uchar(jpeg[i + 3]));
    }
    return false;
}

uint32_t GetLe(const QByteArray& b, qsizetype at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | uchar(b[at + i]);
    return v;
}

// Cuts the shared JPEG tables (JPEGTables) of page `page` (1-based) of a little-endian TIFF to
// their first `keep` bytes, the tag's count saying so as a file damaged elsewhere would: the
// bytes stay where they are, or go into the entry when four or fewer are left.
bool CutJpegTables(QByteArray& tiff, int page, uint32_t keep) {
    if (tiff.size() < 8 || !tiff.startsWith("II*"))
        return false;
    qsizetype ifd = GetLe(tiff, 4, 4);
    for (int p = 1; p < page && ifd > 0 && ifd + 2 <= tiff.size(); ++p)
        ifd = GetLe(tiff, ifd + 2 + 12 * qsizetype(GetLe(tiff, ifd, 2)), 4);
    if (ifd <= 0 || ifd + 2 > tiff.size())
        return false;
    for (uint32_t e = 0, n = GetLe(tiff, ifd, 2); e < n; ++e) {
        const qsizetype entry = ifd + 2 + 12 * qsizetype(e);
        if (GetLe(tiff, entry, 2) != 347)
            continue;
        const uint32_t count = GetLe(tiff, entry + 4, 4);
        if (keep >= count || count <= 4)
            return false;
        const QByteArray kept = tiff.mid(GetLe(tiff, entry + 8, 4), keep);
        for (int i = 0; i < 4; ++i)
            tiff[entry + 4 + i] = char((keep >> (8 * i)) & 0xFF);
        if (keep <= 4)
            for (int i = 0; i < 4; ++i)
                tiff[entry + 8 + i] = i < kept.size() ? kept[i] : '\0';
        return true;
    }
    return false;
}

// Where the k-th marker segment (0-based, counting the start marker) of a table stream begins;
// -1 past its end.
qsizetype SegmentAt(const QByteArray& tables, int k) {
    qsizetype i = 0;
    for (int s = 0; s < k && i + 3 < tables.size(); ++s)
        i += uchar(tables[i + 1]) == 0xD8 ? 2
                                          : 2 + (qsizetype(uchar(tables[i + 2])) << 8 | uchar(tables[i + 3]));
    return i + 1 < tables.size() ? i : -1;
}

// Shared JPEG tables cut short. tiffcp writes a start marker (segment 0), two quantisation tables
// (1, 2), the Huffman tables DC 0, AC 0, DC 1, AC 1 (3 to 6) and an end marker (7); a cut keeps
// the bytes before `past` bytes into `segment`. A page decodes right when every table its frame
// and scan use is whole (libjpeg takes the standard Huffman tables 0 and 1, which tiffcp writes,
// where they are left out); a table cut inside makes libjpeg read on into filler bytes: levels
// off, or an error. `reason` is what every path's refusal says; none for a page that is read.
struct TablesCut {
    const char* name;
    int segment, past;
    const char* reason;
};
constexpr TablesCut kTablesCuts[] = {
    {"tiff: JPEG tables end after the start marker", 1, 0,
     "2 ページ目: ストリップ 1 の JPEG データが、定義されていない量子化テーブル 0"},
    {"tiff: JPEG tables end inside a segment's length", 1, 3,
     "2 ページ目: 共有の JPEG テーブル (JPEGTables タグ 347) が途中で切れている"},
    {"tiff: JPEG tables end inside the first quantisation table", 1, 40,
     "2 ページ目: ストリップ 1 の JPEG データが使う量子化テーブル 0 が、共有の"},
    {"tiff: JPEG tables end inside the second quantisation table", 2, 30,
     "2 ページ目: ストリップ 1 の JPEG データが使う量子化テーブル 1 が、共有の"},
    {"tiff: JPEG tables without the second quantisation table's last byte", 3, -1,
     "2 ページ目: ストリップ 1 の JPEG データが使う量子化テーブル 1 が、共有の"},
    {"tiff: JPEG tables end between quantisation and Huffman tables", 3, 0, nullptr},
    {"tiff: JPEG tables end on a lone marker byte", 3, 1, nullptr},
    {"tiff: JPEG tables end inside a Huffman table's counts", 3, 8,
     "2 ページ目: 共有の JPEG テーブル (JPEGTables タグ 347) が途中で切れている"},
    {"tiff: JPEG tables end inside the luminance AC table's values", 4, 30,
     "2 ページ目: ストリップ 1 の JPEG データが使うハフマンテーブル AC 0 が、共有の"},
    {"tiff: JPEG tables end after the luminance tables", 5, 0, nullptr},
    {"tiff: JPEG tables end inside the chrominance AC table's values", 6, 100,
     "2 ページ目: ストリップ 1 の JPEG データが使うハフマンテーブル AC 1 が、共有の"},
    {"tiff: JPEG tables without their end marker", 7, 0, nullptr},
    {"tiff: JPEG tables with half their end marker", 7, 1, nullptr},
};

void PutLe(QByteArray& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
}

// A KVD document of one page holding `image` as it is stored: storage 1 (a one-strip Group 4
// TIFF, colour kind 1) or 2 (a JPEG file, colour kind 24), claiming width x height at 200 dpi.
QByteArray Kvd(int storage, uint32_t width, uint32_t height, const QByteArray& image) {
    QByteArray b("QKVD");
    PutLe(b, 1, 4); // container version
    PutLe(b, 1, 4); // version-6 compatible
    PutLe(b, 0, 4); // flags
    PutLe(b, 1, 4); // pages
    PutLe(b, 0, 12);
    PutLe(b, 64, 4);
    PutLe(b, 1, 4); // image page
    PutLe(b, uint64_t(storage), 4);
    PutLe(b, storage == 1 ? 1 : 24, 4);
    PutLe(b, width, 4);
    PutLe(b, height, 4);
    PutLe(b, 200, 4);
    PutLe(b, 100000, 4);
    PutLe(b, 0, 16); // plane colours, reserved
    PutLe(b, uint64_t(image.size()), 8);
    PutLe(b, 0, 8);
    return b + image;
}

enum class Source { Tiff, Jpeg, Kvd };

// What every path must answer for a file.
struct Row {
    const char* name;
    Source source;
    // Makes the file at the path given; false when it could not.
    std::function<bool(const QString& dir, const QString& path)> make;
    bool refused;
    const char* reasonHolds; // a text every path's refusal holds (the claim, the coding)
    bool dataShort;          // refused because the data cannot describe the claim (not a decode)
    int page = 1;            // the page the window opens (the page at fault)
};

class ForeignFilesEveryPath : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = testenv::NewFolder(QStringLiteral("every-path"));
        // The window decodes KVD documents with the library of the installation.
        CSettingsStore(CSettingsStore::Machine).PutString(QString(), "installpath", testenv::InstallDir());
        // A page the data check lets through must not be held at the size of a hostile claim: a
        // limit far below every claim of the table stands for a machine without the memory, so
        // a claim refused for the memory rather than for its data shows as a wrong verdict.
        SetPageAllocationLimit(int64_t(64) << 20);
    }
    void TearDown() override {
        SetPageAllocationLimit(0);
        testenv::RemoveNewFolders();
    }

    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }

    // A small uncompressed colour page, as a PPM for cjpeg and as a TIFF for tiffcp.
    bool ColourSources(QString& ppm, QString& tif) const {
        const fixtures::Page page = fixtures::MakePage(Kind::Rgb, 640, 480, 1, 3, 100.0);
        ppm = Path(QStringLiteral("colour.ppm"));
        tif = Path(QStringLiteral("colour.tif"));
        QByteArray p = QStringLiteral("P6\n%1 %2\n255\n").arg(page.width).arg(page.height).toLatin1();
        p.append(reinterpret_cast<const char*>(page.pixels.data()), qsizetype(page.pixels.size()));
        return WriteBytes(ppm, p) && fixtures::WriteTiff(tif, {page});
    }
    QByteArray Cjpeg() const {
        QString ppm, tif;
        if (!ColourSources(ppm, tif))
            return {};
        const QString out = Path(QStringLiteral("cjpeg.jpg"));
        if (testenv::RunTool(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("80"),
                                                       QStringLiteral("-outfile"), out, ppm}) != 0)
            return {};
        return ReadBytes(out);
    }
    // A 1-bit Group 4 page of 600 x 400 in one strip, as tiffcp stores it.
    QByteArray Group4Page(bool noise) const {
        const QString plain = Path(QStringLiteral("g4-plain.tif"));
        const QString one = Path(QStringLiteral("g4-one-strip.tif"));
        if (!fixtures::WriteTiff(plain, {fixtures::MakePage(Kind::Bilevel, 600, 400, 1, 5, 200.0)}) ||
            testenv::RunTool(QStringLiteral("tiffcp"),
                             {QStringLiteral("-c"), QStringLiteral("g4"), QStringLiteral("-r"),
                              QStringLiteral("100000"), plain, one}) != 0 ||
            (noise && !NoiseInStrips(one)))
            return {};
        return ReadBytes(one);
    }

    // Two pages of JPEG strips by tiffcp (the same colour page twice, shared tables as libtiff
    // writes them by default), page 2's tables cut where `cut` says in the tables of page 1.
    bool CutTablesTiff(const QString& path, const TablesCut& cut) const {
        QString ppm, tif;
        if (!ColourSources(ppm, tif) ||
            testenv::RunTool(QStringLiteral("tiffcp"),
                             {QStringLiteral("-c"), QStringLiteral("jpeg:75"), QStringLiteral("-r"),
                              QStringLiteral("16"), tif, tif, path}) != 0)
            return false;
        TIFF* in = TIFFOpen(QFile::encodeName(path).constData(), "r");
        if (!in)
            return false;
        uint32_t count = 0;
        void* data = nullptr;
        QByteArray tables;
        if (TIFFGetField(in, TIFFTAG_JPEGTABLES, &count, &data) && data)
            tables = QByteArray(static_cast<const char*>(data), qsizetype(count));
        TIFFClose(in);
        const qsizetype at = SegmentAt(tables, cut.segment);
        const qsizetype keep = at < 0 ? -1 : at + cut.past;
        QByteArray bytes = ReadBytes(path);
        return keep >= 0 && CutJpegTables(bytes, 2, uint32_t(keep)) && WriteBytes(path, bytes);
    }

    std::vector<Row> Rows() {
        auto bytes = [](std::function<QByteArray()> of) {
            return [of](const QString&, const QString& path) {
                const QByteArray b = of();
                return !b.isEmpty() && WriteBytes(path, b);
            };
        };
        auto claimedJpeg = [this](uint16_t side) {
            QByteArray j = Cjpeg();
            return ClaimJpegSize(j, side, side) ? j : QByteArray();
        };
        std::vector<Row> rows = {
            {"tiff: sound Group 4", Source::Tiff, bytes([this] { return Group4Page(false); }), false, "",
             false},
            {"tiff: JPEG strips by tiffcp", Source::Tiff,
             [this](const QString&, const QString& path) {
                 QString ppm, tif;
                 return ColourSources(ppm, tif) &&
                        testenv::RunTool(QStringLiteral("tiffcp"),
                                         {QStringLiteral("-c"), QStringLiteral("jpeg:75"),
                                          QStringLiteral("-r"), QStringLiteral("16"), tif, path}) == 0;
             },
             false, "", false},
            {"tiff: Group 4 garbage", Source::Tiff, bytes([this] { return Group4Page(true); }), true,
             "Group 4", false},
            {"tiff: Group 4 claiming 10M x 10M over 100 bytes", Source::Tiff, bytes([] {
                 return fixtures::ClaimTiff({10000000, 10000000, 4, 1, 1, 0, QByteArray(100, '\0')});
             }),
             true, "10000000×10000000", true},
            {"jpeg: sound, by cjpeg", Source::Jpeg, bytes([this] { return Cjpeg(); }), false, "", false},
            {"jpeg: 12 KB claiming 30000 x 30000", Source::Jpeg, bytes([=] { return claimedJpeg(30000); }),
             true, "30000×30000", true},
            {"kvd: sound JPEG page", Source::Kvd, bytes([this] { return Kvd(2, 640, 480, Cjpeg()); }), false,
             "", false},
            {"kvd: sound Group 4 page", Source::Kvd,
             bytes([this] { return Kvd(1, 600, 400, Group4Page(false)); }), false, "", false},
            {"kvd: JPEG page claiming 65500 x 65500", Source::Kvd,
             bytes([=] { return Kvd(2, 65500, 65500, claimedJpeg(65500)); }), true, "65500×65500", true},
            {"kvd: JPEG page claiming 30000 x 30000", Source::Kvd,
             bytes([=] { return Kvd(2, 30000, 30000, claimedJpeg(30000)); }), true, "30000×30000", true},
            {"kvd: Group 4 page claiming 10M x 10M over 100 bytes", Source::Kvd, bytes([] {
                 return Kvd(1, 10000000, 10000000,
                            fixtures::ClaimTiff({10000000, 10000000, 4, 1, 1, 0, QByteArray(100, '\0')}));
             }),
             true, "10000000×10000000", true},
            {"kvd: Group 4 garbage page", Source::Kvd,
             bytes([this] { return Kvd(1, 600, 400, Group4Page(true)); }), true, "Group 4", false},
        };
        for (const TablesCut& cut : kTablesCuts)
            rows.push_back(
                {cut.name, Source::Tiff,
                 [this, cut](const QString&, const QString& path) { return CutTablesTiff(path, cut); },
                 cut.reason != nullptr, cut.reason ? cut.reason : "", false, 2});
        return rows;
    }

    QString m_dir;
};

const char* Extension(Source s) {
    return s == Source::Tiff ? "tif" : s == Source::Jpeg ? "jpg" : "kvd";
}

} // namespace

TEST_F(ForeignFilesEveryPath, EveryPathGivesTheSameVerdict) {
    auto viewer = pagewindow::MakeViewer();
    int index = 0;
    for (const Row& row : Rows()) {
        SCOPED_TRACE(row.name);
        const QString source =
            Path(QStringLiteral("row%1.%2").arg(++index).arg(QLatin1String(Extension(row.source))));
        ASSERT_TRUE(row.make(m_dir, source));

        // Every refusal, by whichever path, holds the row's reason and names the file given.
        auto expectRefusal = [&](const QString& path, const QString& said) {
            SCOPED_TRACE(path.toStdString());
            EXPECT_TRUE(said.contains(QString::fromUtf8(row.reasonHolds))) << said.toStdString();
            EXPECT_FALSE(said.contains(QLatin1String("VL3WORK"))) << said.toStdString();
            EXPECT_FALSE(said.contains(QLatin1String(".tmp"))) << said.toStdString();
        };

        // The command line: a TIFF goes to PDF and KVD, a KVD to TIFF and PDF.
        std::vector<int> digits;
        if (row.source == Source::Tiff)
            digits = {1, 2};
        else if (row.source == Source::Kvd)
            digits = {0, 1};
        for (const int digit : digits) {
            const char* ext = digit == 0 ? "tif" : digit == 1 ? "pdf" : "kvd";
            const QString target =
                Path(QStringLiteral("out%1-%2.%3").arg(index).arg(digit).arg(QLatin1String(ext)));
            QByteArray log;
            const int exitCode = testenv::RunTool(
                testenv::InstallDir() + QStringLiteral("/velmora"),
                {QStringLiteral("/C%1").arg(digit), source, QStringLiteral("/D:") + target}, &log);
            SCOPED_TRACE(QStringLiteral("/C%1").arg(digit).toStdString());
            if (row.refused) {
                // Damaged data ends every conversion with the status of a source that cannot
                // be read, in one line that names the source and the cause.
                EXPECT_EQ(exitCode, 4) << log.toStdString();
                EXPECT_EQ(log.count("velmora: "), 1) << log.toStdString();
                EXPECT_FALSE(QFileInfo::exists(target));
                const QString said = QString::fromUtf8(log);
                expectRefusal(source, said);
                EXPECT_TRUE(said.contains(QFileInfo(source).fileName())) << log.toStdString();
            } else {
                EXPECT_EQ(exitCode, 0) << log.toStdString();
                EXPECT_GT(QFileInfo(target).size(), 0);
            }
        }

        // The window: a KVD document is decoded into its work file as the window opens it, then
        // its page is loaded like any other.
        QString page = source;
        if (row.source == Source::Kvd) {
            KVDCONVERTER::CKVDDecoder decoder;
            ASSERT_TRUE(decoder.IsLoaded());
            page = Path(QStringLiteral("window%1.tif").arg(index));
            const int decoded = decoder.DecodeToTIFF(source, page);
            if (row.refused) {
                EXPECT_EQ(decoded, int(KVD_PAGE_DATA_UNSOUND));
                expectRefusal(source, decoder.RefusalReason());
                EXPECT_FALSE(QFileInfo::exists(page));
                continue;
            }
            ASSERT_EQ(decoded, 0) << decoder.RefusalReason().toStdString();
        }
        const bool loaded = viewer->OpenPage(page, row.page);
        EXPECT_EQ(loaded, !row.refused);
        if (row.refused) {
            EXPECT_EQ(viewer->m_loadResult, row.dataShort ? int(ImgErrDataShort) : int(ImgErrCorrupt));
            expectRefusal(source, viewer->m_pageCheck.Reason());
        } else {
            EXPECT_EQ(viewer->m_loadResult, int(ImgOk));
            EXPECT_GT(viewer->m_width, 0);
        }
    }
}

// The one check and the window agree on the reason, word for word, with what the conversions
// print: the page named is the page of the file given (the second page of a document whose
// first page is sound).
TEST_F(ForeignFilesEveryPath, TheReasonNamesThePageOfTheFileGiven) {
    const QString source = Path(QStringLiteral("two.tif"));
    fixtures::Page sound = fixtures::MakePage(Kind::Bilevel, 600, 400, COMPRESSION_CCITTFAX4, 1, 200.0);
    fixtures::Page damaged = fixtures::MakePage(Kind::Bilevel, 600, 400, COMPRESSION_CCITTFAX4, 2, 200.0);
    ASSERT_TRUE(fixtures::WriteTiff(source, {sound, damaged}));
    // Noise in the second page's strip.
    {
        TIFF* tif = TIFFOpen(QFile::encodeName(source).constData(), "r");
        ASSERT_NE(tif, nullptr);
        ASSERT_TRUE(TIFFSetDirectory(tif, 1));
        const uint64_t offset = TIFFGetStrileOffset(tif, 0), count = TIFFGetStrileByteCount(tif, 0);
        TIFFClose(tif);
        QByteArray bytes = ReadBytes(source);
        for (uint64_t i = 0; i < count; ++i)
            bytes[qsizetype(offset + i)] = char((i * 37 + 11) & 0xFF);
        ASSERT_TRUE(WriteBytes(source, bytes));
    }
    CPageDataCheck check;
    EXPECT_EQ(check.Judge(source, 1), int(ImgOk));
    EXPECT_TRUE(check.Reason().isEmpty());
    ASSERT_EQ(check.Judge(source, 2), int(ImgErrCorrupt));
    const QString reason = check.Reason();
    EXPECT_TRUE(reason.startsWith(QStringLiteral("2 ページ目"))) << reason.toStdString();

    auto viewer = pagewindow::MakeViewer();
    EXPECT_TRUE(viewer->OpenPage(source, 1));
    EXPECT_FALSE(viewer->OpenPage(source, 2));
    EXPECT_EQ(viewer->m_pageCheck.Reason(), reason);

    for (const int digit : {1, 2}) {
        QByteArray log;
        const QString target = Path(QStringLiteral("two.%1").arg(digit == 1 ? "pdf" : "kvd"));
        EXPECT_EQ(testenv::RunTool(
                      testenv::InstallDir() + QStringLiteral("/velmora"),
                      {QStringLiteral("/C%1").arg(digit), source, QStringLiteral("/D:") + target}, &log),
                  4);
        EXPECT_TRUE(QString::fromUtf8(log).contains(reason)) << log.toStdString();
    }
}

// Shared JPEG tables cut where every table the strips use is still whole decode as the whole
// tables do: page 2 (cut) shows as page 1 (the same strips, whole tables), in the window and in
// its thumbnail. A page whose tables are cut inside a table it uses gets no thumbnail picture,
// and the thumbnail says why, as the window does.
TEST_F(ForeignFilesEveryPath, CutSharedJpegTablesDecodeAsWholeOnesOrNotAtAll) {
    auto viewer = pagewindow::MakeViewer();
    int index = 0;
    for (const TablesCut& c : kTablesCuts) {
        SCOPED_TRACE(c.name);
        const bool sound = c.reason == nullptr;
        const QString path = Path(QStringLiteral("cut%1.tif").arg(++index));
        ASSERT_TRUE(CutTablesTiff(path, c));

        ASSERT_TRUE(viewer->OpenPage(path, 1));
        const QByteArray whole = Pixels(viewer->Bitmap());
        ASSERT_TRUE(viewer->Bitmap().IsAllocated());
        EXPECT_EQ(viewer->OpenPage(path, 2), sound);
        CThumb thumb;
        const QByteArray wholeThumb = thumb.CreateThumbDib(path, 1);
        ASSERT_FALSE(wholeThumb.isEmpty());
        const QByteArray cutThumb = thumb.CreateThumbDib(path, 2);
        // The document's PDF of its pages takes the page, or refuses it with the same reason.
        const QString pdf = Path(QStringLiteral("cut%1.pdf").arg(index));
        QString error;
        EXPECT_EQ(convertTiffToPdf(pdf, nullptr, &error, path, true) == 1, sound) << error.toStdString();
        EXPECT_EQ(QFileInfo::exists(pdf), sound);
        if (!sound) {
            EXPECT_TRUE(error.contains(viewer->m_pageCheck.Reason())) << error.toStdString();
            EXPECT_TRUE(cutThumb.isEmpty());
            EXPECT_FALSE(viewer->m_pageCheck.Reason().isEmpty());
            EXPECT_TRUE(thumb.toolTip().contains(viewer->m_pageCheck.Reason()))
                << thumb.toolTip().toStdString();
            continue;
        }
        EXPECT_TRUE(thumb.toolTip().isEmpty());
        EXPECT_EQ(cutThumb, wholeThumb);
        EXPECT_TRUE(Pixels(viewer->Bitmap()) == whole);
    }
}
