// Page write-back and Save: an edited page reaches the source for every source kind, the working
// copy is replaced whole or keeps its other pages, red-black pages without red become 1-bit.

#include "ImageDocTestSupport.h"

#include "formats/CKVDDecoder.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <sys/stat.h>
#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;

namespace {

class ImageDocSave : public ImageDocTestBase {};

// Tells a replaced file from one written in place: a new file renamed over the old has another
// inode, as both exist at the same time. Gives 0 when stat fails.
ino_t Inode(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}

struct SaveCase {
    const char* name;
    std::function<QString(const QString& dir)> make;
    // Counts from 1, like host.hint, which it is copied to.
    short page; // the page edited
};

} // namespace

TEST_F(ImageDocSave, AnEditedPageReachesTheSourceForEverySourceKind) {
    // Three different kinds of page, so a page that lands in the wrong place or changes its format
    // shows in the pixel comparison at the end.
    const std::vector<fixtures::Page> three = {MakePage(Kind::Bilevel, 64, 48, COMPRESSION_CCITTFAX4, 1),
                                               MakePage(Kind::Grey, 64, 48, COMPRESSION_NONE, 2),
                                               MakePage(Kind::Rgb, 64, 48, COMPRESSION_NONE, 3)};
    const SaveCase cases[] = {
        {"one-page TIFF",
         [](const QString& d) {
             return doctest::WriteTiffFile(d + "/one.tif", {MakePage(Kind::Rgb, 64, 48)});
         },
         1},
        {"three-page TIFF, page 2",
         [&](const QString& d) { return doctest::WriteTiffFile(d + "/three.tif", three); }, 2},
        {"JPEG", [](const QString& d) { return doctest::WriteJpegFile(d + "/p.jpg"); }, 1},
        {"PDF", [](const QString& d) { return doctest::WriteRedLayerPdf(d + "/r.pdf", 128, 64); }, 1},
        {"KVD",
         [](const QString& d) {
             // The edit goes to the second page, so a KVD save that handled just the first would
             // be noticed.
             return doctest::WriteKvdFile(
                 d + "/k.kvd", {MakePage(Kind::Grey, 640, 480), MakePage(Kind::Bilevel, 640, 480)});
         },
         2},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.make(dir);
        // The hint chooses the page the document opens on, and so the page that gets the marks. It
        // is set again before the second Open so that the same page is inspected.
        host.hint = c.page;
        CRQ9TIFFDoc* doc = Open(source);
        ASSERT_NE(doc, nullptr);
        const int pages = doc->m_pageCount;
        // If the fresh page already passed for marked, finding marks after the save would prove
        // nothing.
        ASSERT_FALSE(doctest::HasMarks(doc->m_bitmap));
        doctest::DrawMarks(doc->m_bitmap);
        // The edit travels in two steps: from the bitmap to the working copy here, then from the
        // working copy to the source in OnFileSave.
        ASSERT_TRUE(doc->SaveCurrentPage());
        doc->SetModifiedFlag(true);
        doc->OnFileSave();
        EXPECT_FALSE(doc->IsModified());
        EXPECT_TRUE(testenv::Boxes().empty());
        // The new source is held by the document at once.
        EXPECT_NE(doctest::RunTool("flock", {"-n", source, "true"}), 0);
        Close(doc);

        host.hint = c.page;
        // A new document reads the saved file from disk, so the marks cannot come from the bitmap
        // still held in memory.
        CRQ9TIFFDoc* again = Open(source);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->m_pageCount, pages);
        EXPECT_TRUE(doctest::HasMarks(again->m_bitmap));
        Close(again);
    }
    // The three-page TIFF: valid for tiffinfo, pages 1 and 3 as they were.
    QByteArray out;
    EXPECT_EQ(doctest::RunTool("tiffinfo", {dir + "/three.tif"}, &out), 0) << out.constData();
    EXPECT_EQ(fixtures::TiffPageCount(dir + "/three.tif"), 3);
    // ReadTiffPage counts from 0, so 0 and 2 are pages 1 and 3. Page 2 carries the marks and would
    // not match its original pixels.
    for (int page : {0, 2}) {
        fixtures::ReadPage got;
        ASSERT_TRUE(fixtures::ReadTiffPage(dir + "/three.tif", page, got));
        EXPECT_EQ(got.pixels, three[size_t(page)].pixels) << page;
    }
}

TEST_F(ImageDocSave, OnePageWorkingCopyIsReplacedAMultiPageOneKeepsItsPages) {
    CRQ9TIFFDoc* one = Open(doctest::WriteTiffFile(Path("one.tif"), {MakePage(Kind::Grey, 64, 48)}));
    ASSERT_NE(one, nullptr);
    // Read before the write-back, which is expected to put a new file in place of this one.
    const ino_t before = Inode(one->m_workFile);
    doctest::DrawMarks(one->m_bitmap);
    ASSERT_TRUE(one->SaveCurrentPage());
    EXPECT_NE(Inode(one->m_workFile), before);
    EXPECT_EQ(fixtures::TiffPageCount(one->m_workFile), 1);
    Close(one);

    const std::vector<fixtures::Page> pages = {MakePage(Kind::Grey, 64, 48, 1, 1),
                                               MakePage(Kind::Grey, 64, 48, 1, 2),
                                               MakePage(Kind::Grey, 64, 48, 1, 3)};
    host.hint = 2;
    CRQ9TIFFDoc* many = Open(doctest::WriteTiffFile(Path("many.tif"), pages));
    ASSERT_NE(many, nullptr);
    doctest::DrawMarks(many->m_bitmap);
    ASSERT_TRUE(many->SaveCurrentPage());
    // Still three: the rewritten page must take the place of the old page 2, not be added as a
    // fourth.
    ASSERT_EQ(fixtures::TiffPageCount(many->m_workFile), 3);
    for (int p : {0, 2}) {
        fixtures::ReadPage got;
        ASSERT_TRUE(fixtures::ReadTiffPage(many->m_workFile, p, got));
        EXPECT_EQ(got.pixels, pages[size_t(p)].pixels);
    }
    CPageBitmap page2;
    // LoadPage counts from 1, unlike ReadTiffPage above, so 2 is the edited page.
    ASSERT_EQ(CImageCodec::LoadPage(many->m_workFile, 2, 0, LoadNormal, page2), ImgOk);
    EXPECT_TRUE(doctest::HasMarks(page2));
    Close(many);
}

// A failed write-back leaves the previous page in the working copy.
TEST_F(ImageDocSave, FailedWriteBackKeepsThePreviousPage) {
    CRQ9TIFFDoc* doc = Open(doctest::WriteTiffFile(Path("w.tif"), {MakePage(Kind::Grey, 64, 48)}));
    ASSERT_NE(doc, nullptr);
    const QByteArray before = doctest::Checksum(doc->m_workFile);
    doctest::DrawMarks(doc->m_bitmap);
    // Fails at the "row" step, when the writer has already begun its output. The unchanged
    // checksum below shows that this output did not go straight into the working copy.
    CPageFileWriter::SetFailureHook([](const char* step) { return std::string(step) != "row"; });
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(doc->SaveCurrentPage());
    CPageFileWriter::SetFailureHook({});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2003});
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), before);
    // Nothing is left beside the working copy but the view's undo file.
    QStringList files = QDir(doc->m_workDir).entryList(QDir::Files | QDir::Hidden);
    // The view's undo files are dropped from the list by their name prefix, which leaves the
    // working copy as the one expected file.
    files.removeIf([](const QString& f) { return f.startsWith(QStringLiteral("vl2undo")); });
    EXPECT_EQ(files.size(), 1);
    Close(doc);
}

TEST_F(ImageDocSave, RedBlackPageWithoutRedComesBackOneBit) {
    CRQ9TIFFDoc* doc =
        Open(doctest::WriteTiffFile(Path("rb.tif"), {MakePage(Kind::RedBlackPalette, 64, 48)}));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->IsRedBlackPage());
    // Every red pixel becomes black.
    for (int64_t y = 0; y < doc->m_bitmap.Height(); ++y)
        for (int64_t x = 0; x < doc->m_bitmap.Width(); ++x)
            if (doc->m_bitmap.PixelIndex(x, y) == 1)
                doc->m_bitmap.SetPixelIndex(x, y, 2);
    // The loop above turned index 1, red, into index 2, black. The bitmap still has its palette,
    // so the write-back must look at the pixels to find that no red is left.
    ASSERT_TRUE(doc->SaveCurrentPage());
    // The open document has to take over the new depth together with the file; otherwise its idea
    // of the page and the working copy would disagree.
    EXPECT_EQ(doc->m_bitsPerPixel, 1);
    CImageFileInfo info;
    ASSERT_EQ(ReadImageFileInfo(doc->m_workFile, 1, false, info), ImgOk);
    EXPECT_EQ(info.bitsPerPixel, 1);
    Close(doc);
}
