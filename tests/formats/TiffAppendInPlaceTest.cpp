#include "formats/ImageFileOps.h"
#include "formats/TiffInPlaceAppender.h"
#include "imaging/ImagingTypes.h"
#include "imaging/PageFileWriter.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QFile>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

using fixtures::Kind;

namespace {

QByteArray Bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

ino_t InodeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// How many bytes of `before` are not the same in `after`.
int ChangedBytes(const QByteArray& before, const QByteArray& after) {
    int changed = 0;
    for (qsizetype i = 0; i < before.size(); ++i)
        changed += i >= after.size() || before[i] != after[i];
    return changed;
}

class TiffAppendInPlace : public testing::Test {
protected:
    void SetUp() override {
        dir = testenv::NewFolder();
        target = dir + QStringLiteral("/multi.tif");
        page = dir + QStringLiteral("/page.tif");
        existing = {fixtures::MakePage(Kind::Bilevel, 203, 150, COMPRESSION_CCITTFAX4, 1, 400),
                    fixtures::MakePage(Kind::Grey, 97, 61, COMPRESSION_LZW, 2, 300)};
        added = fixtures::MakePage(Kind::Bilevel, 177, 131, COMPRESSION_CCITTFAX4, 3, 400);
        ASSERT_TRUE(fixtures::WriteTiff(target, existing));
        ASSERT_TRUE(fixtures::WriteTiff(page, {added}));
        SetSaveFormatChooser(
            [](const QString&, int bpp, bool) { return bpp == 1 ? FmtTiffFax4 : FmtTiffLzw; });
    }
    void TearDown() override {
        CTiffInPlaceAppender::SetStepHook({});
        SetSaveFormatChooser({});
    }
    void ExpectPages(const std::vector<fixtures::Page>& pages) {
        ASSERT_EQ(fixtures::TiffPageCount(target), static_cast<int>(pages.size()));
        for (size_t i = 0; i < pages.size(); ++i) {
            fixtures::ReadPage back;
            ASSERT_TRUE(fixtures::ReadTiffPage(target, static_cast<int>(i), back)) << i;
            EXPECT_EQ(back.width, pages[i].width) << i;
            EXPECT_EQ(back.pixels, pages[i].pixels) << "page " << i;
        }
    }
    QString dir, target, page;
    std::vector<fixtures::Page> existing;
    fixtures::Page added;
};

// A scanned page appended to a multipage TIFF goes after the existing bytes: of those only the
// four-byte link of the former last directory changes, and the file grows by about the page's
// own size. Repeated appends chain up in order.
TEST_F(TiffAppendInPlace, PagesGoAfterTheExistingBytes) {
    const QByteArray before = Bytes(target);
    const qint64 pageSize = QFile(page).size();
    ASSERT_EQ(AppendImagePages(nullptr, page, target), 1);
    const QByteArray after = Bytes(target);
    EXPECT_EQ(after.left(before.size()).size(), before.size());
    EXPECT_LE(ChangedBytes(before, after), 4);
    EXPECT_GT(ChangedBytes(before, after), 0); // the link
    EXPECT_LE(after.size() - before.size(), pageSize + 64);
    ExpectPages({existing[0], existing[1], added});

    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(AppendImagePages(nullptr, page, target), 1) << i;
    ExpectPages({existing[0], existing[1], added, added, added, added});
}

// The target's byte order is kept: a page from a little-endian file goes into a big-endian
// target and reads back right.
TEST_F(TiffAppendInPlace, BigEndianTargetKeepsItsByteOrder) {
    TIFF* in = TIFFOpen(QFile::encodeName(target).constData(), "r");
    const QString big = dir + QStringLiteral("/big.tif");
    TIFF* out = TIFFOpen(QFile::encodeName(big).constData(), "wb");
    ASSERT_TRUE(in && out);
    do {
        ASSERT_TRUE(CopyPageRaw(in, out));
    } while (TIFFReadDirectory(in));
    TIFFClose(in);
    TIFFClose(out);
    ASSERT_TRUE(QFile::remove(target));
    ASSERT_TRUE(QFile::rename(big, target));
    ASSERT_EQ(CTiffInPlaceAppender::Append(target, page), ImgOk);
    EXPECT_EQ(Bytes(target).left(2), QByteArray("MM"));
    ExpectPages({existing[0], existing[1], added});
}

// A failure at any step before the link cuts the file back: every byte as before.
TEST_F(TiffAppendInPlace, FailedAppendCutsTheFileBack) {
    const QByteArray before = Bytes(target);
    for (const char* step : {"page", "sync", "link"}) {
        SCOPED_TRACE(step);
        CTiffInPlaceAppender::SetStepHook([step](const char* s) { return std::strcmp(s, step) != 0; });
        EXPECT_EQ(AppendImagePages(nullptr, page, target), 0);
        EXPECT_EQ(Bytes(target), before);
    }
    CTiffInPlaceAppender::SetStepHook({});
    ExpectPages(existing);
}

// A process killed after the new page is on the disk but before the link leaves a longer file
// that still reads exactly as before: same pages, the existing bytes unchanged.
TEST_F(TiffAppendInPlace, KillBetweenDataAndLinkReadsAsBefore) {
    const QByteArray before = Bytes(target);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CTiffInPlaceAppender::SetStepHook([](const char* s) {
            if (std::strcmp(s, "link") == 0)
                raise(SIGKILL);
            return true;
        });
        CTiffInPlaceAppender::Append(target, page);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const QByteArray after = Bytes(target);
    EXPECT_GT(after.size(), before.size());
    EXPECT_EQ(after.left(before.size()), before);
    ExpectPages(existing);
    // The next append goes on from there.
    ASSERT_EQ(AppendImagePages(nullptr, page, target), 1);
    ExpectPages({existing[0], existing[1], added});
}

// Another writer of ours holding the target: busy, nothing written.
TEST_F(TiffAppendInPlace, HeldTargetIsBusy) {
    const QByteArray before = Bytes(target);
    const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    EXPECT_EQ(CTiffInPlaceAppender::Append(target, page), ImgErrFileBusy);
    ::close(fd);
    EXPECT_EQ(Bytes(target), before);
}

// A page stored otherwise than the target stores its pages (a scanned grey or colour page in
// PackBits for a JPEG or LZW target, a Group 4 page for an LZW target) is encoded as the target
// stores it and goes after the existing bytes in place: the file keeps its inode and its bytes but
// the four of the link, and the append writes about twice the page (the page encoded once, then
// appended), however large the file is; a rewrite would write the whole file again.
TEST_F(TiffAppendInPlace, PagesStoredOtherwiseAreEncodedAsTheTargetStoresThemAndGoInPlace) {
    struct Case {
        const char* name;
        Kind kind;
        uint16_t pageCompression;
        int targetFormat;
        uint16_t targetCompression;
        double tolerance; // mean difference of a sample allowed (0: exact)
    } cases[] = {
        {"grey PackBits into JPEG", Kind::Grey, COMPRESSION_PACKBITS, FmtTiffJpeg, COMPRESSION_JPEG, 4.0},
        {"colour PackBits into JPEG", Kind::Rgb, COMPRESSION_PACKBITS, FmtTiffJpeg, COMPRESSION_JPEG, 12.0},
        {"grey PackBits into LZW", Kind::Grey, COMPRESSION_PACKBITS, FmtTiffLzw, COMPRESSION_LZW, 0},
        {"colour PackBits into LZW", Kind::Rgb, COMPRESSION_PACKBITS, FmtTiffLzw, COMPRESSION_LZW, 0},
        {"black-and-white Group 4 into LZW", Kind::Bilevel, COMPRESSION_CCITTFAX4, FmtTiffLzw,
         COMPRESSION_LZW, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A target of many pages, so that a rewrite would write far more than the page.
        std::vector<fixtures::Page> pages;
        for (int i = 0; i < 16; ++i)
            pages.push_back(fixtures::MakePage(c.kind, 240, 180, COMPRESSION_NONE, i, 300));
        ASSERT_TRUE(fixtures::WriteTiff(target, pages));
        const fixtures::Page scanned = fixtures::MakePage(c.kind, 240, 180, c.pageCompression, 40, 300);
        ASSERT_TRUE(fixtures::WriteTiff(page, {scanned}));
        const int format = c.targetFormat;
        SetSaveFormatChooser([format](const QString&, int, bool) { return format; });

        const QByteArray before = Bytes(target);
        const ino_t inode = InodeOf(target);
        const qint64 written0 = testenv::ProcessIoBytes("wchar");
        ASSERT_EQ(AppendImagePages(nullptr, page, target), 1);
        const qint64 written = testenv::ProcessIoBytes("wchar") - written0;
        const QByteArray after = Bytes(target);

        EXPECT_EQ(InodeOf(target), inode) << "the file was replaced";
        EXPECT_LE(ChangedBytes(before, after), 4);
        const qint64 grown = after.size() - before.size();
        ASSERT_GT(grown, 0);
        ASSERT_GT(before.size(), 4 * grown) << "the fixture cannot tell an append from a rewrite";
        EXPECT_GE(written, grown);
        EXPECT_LE(written, 2 * grown + 4096) << "bytes written for one page";

        ASSERT_EQ(fixtures::TiffPageCount(target), 17);
        fixtures::ReadPage back;
        ASSERT_TRUE(fixtures::ReadTiffPage(target, 16, back));
        EXPECT_EQ(back.compression, c.targetCompression);
        ASSERT_EQ(back.width, scanned.width);
        ASSERT_EQ(back.height, scanned.height);
        ASSERT_EQ(back.pixels.size(), scanned.pixels.size());
        if (c.tolerance == 0) {
            EXPECT_EQ(back.pixels, scanned.pixels);
        } else {
            double sum = 0;
            for (size_t i = 0; i < back.pixels.size(); ++i)
                sum += std::abs(int(back.pixels[i]) - int(scanned.pixels[i]));
            EXPECT_LE(sum / double(back.pixels.size()), c.tolerance);
        }
        fixtures::ReadPage first;
        ASSERT_TRUE(fixtures::ReadTiffPage(target, 0, first));
        EXPECT_EQ(first.pixels, pages[0].pixels);
    }
}

} // namespace
