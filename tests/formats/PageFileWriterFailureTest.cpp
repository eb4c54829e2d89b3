#include "formats/ImageFileOps.h"
#include "formats/TextStamp.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageFileWriter.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <tiffio.h>

using fixtures::Kind;

namespace {

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The stored (compressed) bytes of every page, strip after strip, without decoding them.
std::vector<QByteArray> RawPages(const QString& path) {
    std::vector<QByteArray> pages;
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return pages;
    do {
        QByteArray page;
        for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            QByteArray strip(static_cast<qsizetype>(TIFFGetStrileByteCount(t, s)), '\0');
            const tmsize_t got = TIFFReadRawStrip(t, s, strip.data(), strip.size());
            page += got < 0 ? QByteArray("<unreadable>") : strip.left(got);
        }
        pages.push_back(page);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// Fails the row step `failAt` (1-based count of rows written into new pages); every other step
// passes.
void FailRow(int failAt) {
    auto rows = std::make_shared<std::atomic<int>>(0);
    CPageFileWriter::SetFailureHook(
        [rows, failAt](const char* step) { return std::strcmp(step, "row") != 0 || ++*rows != failAt; });
}

// The three original pages: different kinds and codecs, so a page that slips to another
// position or is re-encoded shows in its stored bytes. Large enough to carry a text stamp.
std::vector<fixtures::Page> Originals() {
    return {fixtures::MakePage(Kind::Bilevel, 800, 600, COMPRESSION_CCITTFAX4, 1),
            fixtures::MakePage(Kind::Grey, 800, 600, COMPRESSION_LZW, 2),
            fixtures::MakePage(Kind::Rgb, 800, 600, COMPRESSION_JPEG, 3)};
}
constexpr int kRows = 600;

// What one page of the result must be: original page n ('O', n) or new page n ('N', n).
struct Expect {
    char what;
    int n;
};

enum class Caller {
    SessionReplace,
    SessionInsert,
    SessionAppend,
    StampAllPages,
    SavePageReplace,
    ConvertReplace
};

const char* Name(Caller c) {
    switch (c) {
    case Caller::SessionReplace:
        return "writer session, replace";
    case Caller::SessionInsert:
        return "writer session, insert";
    case Caller::SessionAppend:
        return "writer session, append";
    case Caller::StampAllPages:
        return "stamp on every page";
    case Caller::SavePageReplace:
        return "page save over a page";
    case Caller::ConvertReplace:
        return "page conversion over a page";
    }
    return "?";
}

// The pages a caller's file must hold after its new page `failing` (1..3) failed part-way.
std::vector<Expect> Expected(Caller c, int failing) {
    std::vector<Expect> e;
    switch (c) {
    case Caller::SessionReplace:
    case Caller::StampAllPages: // keeps the pages stamped before the failure
        for (int i = 1; i <= 3; ++i)
            e.push_back({i < failing ? 'N' : 'O', i});
        break;
    case Caller::SessionInsert: // a new page before each original one
        for (int i = 1; i <= 3; ++i) {
            if (i < failing)
                e.push_back({'N', i});
            e.push_back({'O', i});
        }
        break;
    case Caller::SessionAppend:
        e = {{'O', 1}, {'O', 2}, {'O', 3}};
        for (int i = 1; i < failing; ++i)
            e.push_back({'N', i});
        break;
    case Caller::SavePageReplace: // a single page write is abandoned whole
    case Caller::ConvertReplace:
        e = {{'O', 1}, {'O', 2}, {'O', 3}};
        break;
    }
    return e;
}

// New page n of the writer sessions: an 8-bit grey page of one value.
uint8_t NewValue(int n) {
    return static_cast<uint8_t>(40 * n);
}

} // namespace

// A page whose rewrite fails part-way is never lost: over every way of writing into an existing
// file and every caller that rewrites pages in place, with the failure in the first, a middle and
// the last page written, the file keeps its length and each page is either its original, stored
// byte for byte as before, or its complete new version.
TEST(PageFileWriter, AFailedPageRewriteNeverShortensTheFile) {
    const QString dir = testenv::NewFolder();
    const std::vector<fixtures::Page> originals = Originals();
    const QString source = dir + QStringLiteral("/source.tif"); // the page a conversion writes
    ASSERT_TRUE(fixtures::WriteTiff(source, {fixtures::MakePage(Kind::Grey, 800, 600, COMPRESSION_LZW, 9)}));
    SetSaveFormatChooser(
        [](const QString&, int bpp, bool) { return bpp == 1 ? int(FmtTiffFax4) : int(FmtTiffLzw); });
    TextStampRecord rec;
    rec.corner = 0;
    rec.xOffsetMm = rec.yOffsetMm = 5;
    rec.textOn = true;
    rec.fileNameOn = false;
    rec.fontName = QStringLiteral("DejaVu Sans");
    SetViewerStampRecordProvider([&] { return rec; });

    const Caller callers[] = {Caller::SessionReplace, Caller::SessionInsert,   Caller::SessionAppend,
                              Caller::StampAllPages,  Caller::SavePageReplace, Caller::ConvertReplace};
    int caseNo = 0;
    for (Caller caller : callers) {
        for (int failing : {1, 2, 3}) {
            SCOPED_TRACE(std::string(Name(caller)) + ", failure in page " + std::to_string(failing));
            const QString path = dir + QStringLiteral("/doc%1.tif").arg(++caseNo);
            ASSERT_TRUE(fixtures::WriteTiff(path, originals));
            const std::vector<QByteArray> rawBefore = RawPages(path);
            ASSERT_EQ(rawBefore.size(), 3u);
            const QByteArray bytesBefore = FileBytes(path);

            int result = ImgOk;
            switch (caller) {
            case Caller::SessionReplace:
            case Caller::SessionInsert:
            case Caller::SessionAppend: {
                FailRow((failing - 1) * kRows + kRows / 2);
                CPageFileWriter w;
                ASSERT_EQ(w.Begin(path, true, false), ImgOk);
                for (int n = 1; n <= 3 && result == ImgOk; ++n) {
                    const int position = caller == Caller::SessionReplace  ? n
                                         : caller == Caller::SessionInsert ? 2 * n - 1
                                                                           : 0;
                    CPageDesc d;
                    d.width = 800;
                    d.height = kRows;
                    d.bitsPerPixel = 8;
                    d.palette = CPageBitmap::DefaultPalette(8);
                    result = w.WritePage(position, caller == Caller::SessionReplace, d, FmtTiffLzw, 0, true,
                                         [n](int64_t, uint8_t* row) {
                                             std::memset(row, NewValue(n), 800);
                                             return int(ImgOk);
                                         });
                }
                EXPECT_NE(result, ImgOk);
                EXPECT_EQ(w.Commit(), ImgOk);
                break;
            }
            case Caller::StampAllPages:
                FailRow((failing - 1) * kRows + kRows / 2);
                EXPECT_EQ(StampTextOnAllPages(nullptr, path, QStringLiteral("doc.tif"), StampBlack), 0);
                break;
            case Caller::SavePageReplace:
            case Caller::ConvertReplace: {
                FailRow(kRows / 2);
                CImageSaveOptions o;
                o.flags = SaveOptReplacePage;
                o.pageNumber = failing;
                if (caller == Caller::SavePageReplace) {
                    CPageBitmap grey;
                    ASSERT_TRUE(grey.Allocate(800, kRows, 8));
                    result = CImageCodec::SavePage(path, grey, FmtTiffLzw, 0, 0, SaveFlagGrey, &o);
                } else {
                    result = CImageCodec::ConvertFile(source, path, FmtTiffLzw, 0, 0, 1, &o);
                }
                EXPECT_NE(result, ImgOk);
                EXPECT_EQ(FileBytes(path), bytesBefore); // abandoned whole
                break;
            }
            }
            CPageFileWriter::SetFailureHook({});

            const std::vector<Expect> expected = Expected(caller, failing);
            const std::vector<QByteArray> rawAfter = RawPages(path);
            ASSERT_EQ(rawAfter.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                SCOPED_TRACE("page " + std::to_string(i + 1));
                const Expect e = expected[i];
                if (e.what == 'O') {
                    EXPECT_EQ(rawAfter[i], rawBefore[size_t(e.n - 1)]);
                    continue;
                }
                fixtures::ReadPage p;
                ASSERT_TRUE(fixtures::ReadTiffPage(path, int(i), p));
                ASSERT_EQ(p.height, kRows);
                if (caller == Caller::StampAllPages) {
                    // The stamped page: whole, of the original's size, with the stamp in it.
                    const fixtures::Page& o = originals[size_t(e.n - 1)];
                    EXPECT_EQ(p.width, o.width);
                    EXPECT_NE(rawAfter[i], rawBefore[size_t(e.n - 1)]);
                } else {
                    EXPECT_EQ(p.pixels, std::vector<uint8_t>(size_t(800 * kRows), NewValue(e.n)));
                }
            }
        }
    }
    SetViewerStampRecordProvider({});
    SetSaveFormatChooser({});
}

// A failure after the pages are written (the file cannot be synced or put in place) leaves the
// target as it was, for a session and for the stamp alike.
TEST(PageFileWriter, AFailedCommitLeavesTheTargetAsItWas) {
    const QString dir = testenv::NewFolder();
    const QString path = dir + QStringLiteral("/doc.tif");
    SetSaveFormatChooser([](const QString&, int, bool) { return int(FmtTiffLzw); });
    TextStampRecord rec;
    rec.textOn = true;
    rec.fontName = QStringLiteral("DejaVu Sans");
    SetViewerStampRecordProvider([&] { return rec; });
    for (const char* step : {"sync", "rename"}) {
        SCOPED_TRACE(step);
        ASSERT_TRUE(fixtures::WriteTiff(path, Originals()));
        const QByteArray before = FileBytes(path);
        CPageFileWriter::SetFailureHook([step](const char* s) { return std::strcmp(s, step) != 0; });
        EXPECT_EQ(StampTextOnAllPages(nullptr, path, QStringLiteral("doc.tif"), StampBlack), 0);
        EXPECT_EQ(FileBytes(path), before);
        CPageFileWriter::SetFailureHook({});
    }
    SetViewerStampRecordProvider({});
    SetSaveFormatChooser({});
}
