// Save and Save As that fail part-way leave the user's file byte for byte and no stray file; the
// types Save As offers; the outputs of every type; targets behind symbolic links.

#include "ImageDocTestSupport.h"

#include "base/FileUtils.h"
#include "formats/CKVDDecoder.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "platform/AtomicFileWriter.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <sys/stat.h>
#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;

namespace {

// Fixture for tests that break a write on purpose. The hooks cleared in TearDown are process-wide,
// so they are reset here even when an ASSERT leaves a test early; otherwise the fault would carry
// over into the next test.
class ImageDocSaveAs : public ImageDocTestBase {
protected:
    void TearDown() override {
        SetCopyWriteHookForTest(nullptr);
        CPageFileWriter::SetFailureHook({});
        SetPdfOutputOpener({});
        ImageDocTestBase::TearDown();
    }
    // Save As to a path, as if the user chose it in the dialog.
    void SaveAs(CRQ9TIFFDoc* doc, const QString& target) {
        // The lambda holds its own copy of target, because it stays in host.saveAs after this call
        // returns and answers later requests until another is set.
        host.saveAs = [target](const ImageSaveAsRequest&) { return target; };
        doc->OnFileSaveAs();
    }
};

QStringList FilesIn(const QString& folder) {
    // Hidden and System are included so that a leftover with a dot name, or a node that is not a
    // regular file, shows up too. Sorting by name lets two listings be compared directly.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

enum class Fault { CommitRename, CopyWrite, PageRow, PdfOutput, KvdLibrary };

struct FaultCase {
    const char* writer; // "save" or the Save As type
    Fault fault;
    // An empty list still demands exactly one box; just its id is left open.
    std::vector<int> messages; // the boxes expected (empty: some KVD creation message)
};

// Makes the write of target fail (the working copy's own writes on the way go through).
void Inject(Fault f, const QString& target) {
    switch (f) {
    case Fault::CommitRename:
        CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepReplace, target);
        break;
    case Fault::CopyWrite:
        SetCopyWriteHookForTest([](const QString&, qint64) { return false; });
        break;
    case Fault::PageRow:
        // The hook refuses the "row" step and lets the others pass, so the failure comes after the
        // output has been started. The std::string is needed because comparing two char pointers
        // would compare addresses, not text.
        CPageFileWriter::SetFailureHook([](const char* step) { return std::string(step) != "row"; });
        break;
    case Fault::PdfOutput:
        // /dev/full opens normally but fails writes with a disk-full error. As stdio buffers, that
        // error may surface as late as the flush or fclose, so the PDF writer has to check those
        // as well.
        SetPdfOutputOpener([](const char*) { return std::fopen("/dev/full", "wb"); });
        break;
    case Fault::KvdLibrary:
        // Three library entry points are named together, so a case need not know which of them its
        // Save or Save As goes through.
        qputenv("KVDAPI_FAIL", "KVD_SaveDocument=0x80070070,KVD_CreateKvdFromImageFile=0x80070070,"
                               "KVD_CreateKvdFromMultipleImageFiles=0x80070070");
        break;
    }
}

// Resets every fault Inject can set, whichever was used, so the caller need not pass it again.
void Clear() {
    CAtomicFileWriter::ClearFailureForTest();
    SetCopyWriteHookForTest(nullptr);
    CPageFileWriter::SetFailureHook({});
    SetPdfOutputOpener({});
    qunsetenv("KVDAPI_FAIL");
}

} // namespace

// Every source kind x Save and every Save As type, each made to fail part-way.
TEST_F(ImageDocSaveAs, AFailedWriteLeavesTheTargetAndTheDocumentAsTheyWere) {
    struct Source {
        const char* name;
        std::function<QString(const QString&)> make;
        // Faults for Save depend on the format of the source, so they are listed per source;
        // exportFaults is added to each source's list.
        std::vector<FaultCase> saveFaults;
    };
    const std::vector<Source> sources = {
        {"TIFF",
         [](const QString& d) {
             return doctest::WriteTiffFile(d + "/src.tif", {MakePage(Kind::Rgb, 640, 480)});
         },
         {{"save", Fault::CommitRename, {1010}}, {"save", Fault::CopyWrite, {1010}}}},
        {"JPEG",
         [](const QString& d) { return doctest::WriteJpegFile(d + "/src.jpg", 640, 480); },
         {{"save", Fault::CommitRename, {1010}}}},
        {"PDF",
         [](const QString& d) { return doctest::WriteRedLayerPdf(d + "/src.pdf", 1280, 960); },
         {{"save", Fault::CommitRename, {2020}}, {"save", Fault::PdfOutput, {2020}}}},
        {"KVD",
         [](const QString& d) {
             return doctest::WriteKvdFile(d + "/src.kvd", {MakePage(Kind::Grey, 640, 480)});
         },
         {{"save", Fault::CommitRename, {2021}}, {"save", Fault::KvdLibrary, {}}}},
    };
    // The expected message follows the type written, not the source: 1010 for TIF, 2020 for PDF
    // and JPG, 2021 for KVD. Saving a JPEG source in place differs from exporting to JPG: the
    // table above expects 1010 for it.
    const std::vector<FaultCase> exportFaults = {
        {"TIF", Fault::CommitRename, {1010}}, {"TIF", Fault::CopyWrite, {1010}},
        {"PDF", Fault::CommitRename, {2020}}, {"PDF", Fault::PdfOutput, {2020}},
        {"JPG", Fault::CommitRename, {2020}}, {"JPG", Fault::PageRow, {2020}},
        {"KVD", Fault::CommitRename, {2021}}, {"KVD", Fault::KvdLibrary, {}},
    };
    for (const Source& s : sources) {
        const QString folder = testenv::NewFolder(QStringLiteral("fail"));
        const QString source = s.make(folder);
        // The targets get a folder apart from the source, so the listing taken below covers just
        // the files Save As could have touched.
        const QString out = testenv::NewFolder(QStringLiteral("out"));
        // Save cases come first, then the eight exports: 2 + 8 for TIFF, PDF and KVD and 1 + 8 for
        // JPEG, 39 runs in all.
        std::vector<FaultCase> cases = s.saveFaults;
        cases.insert(cases.end(), exportFaults.begin(), exportFaults.end());
        for (const FaultCase& c : cases) {
            SCOPED_TRACE(std::string(s.name) + " " + c.writer + " fault " + std::to_string(int(c.fault)));
            const bool save = std::string(c.writer) == "save";
            // For Save the target is the source itself, so the same checksum and listing checks
            // serve both paths. An export of "TIF" goes to out/target.tif.
            const QString target = save ? source : out + "/target." + QString::fromLatin1(c.writer).toLower();
            if (!save) {
                // An existing file gives the failed write something to destroy. The block ends the
                // life of f, which flushes and closes it before the checksum is taken.
                QFile f(target);
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                f.write("the user's file");
            }
            // The same source is opened again for each case, which works because the failure
            // before it must have left the file intact.
            CRQ9TIFFDoc* doc = Open(source);
            ASSERT_NE(doc, nullptr);
            doctest::DrawMarks(doc->m_bitmap);
            // Puts the marks into the working copy, so there is a real edit to write and to lose.
            ASSERT_TRUE(doc->SaveCurrentPage());
            doc->SetModifiedFlag(true);
            // Checksum and listing are taken after opening and before the fault is set, so a
            // difference later can come only from the failing write.
            const QByteArray sum = doctest::Checksum(target);
            const QStringList files = FilesIn(QFileInfo(target).absolutePath());
            testenv::ClearBoxes();
            // Boxes are answered wholesale and compared afterwards, since the KVD library cases do
            // not fix which message appears.
            testenv::AnswerAllBoxes(IDOK);
            Inject(c.fault, target);
            if (save)
                EXPECT_FALSE(doc->OnSaveDocument(QString()));
            else
                SaveAs(doc, target);
            // The fault is lifted before the checks and before Close, so it covers this one write
            // and nothing after it.
            Clear();
            testenv::AnswerAllBoxes(0);
            if (c.messages.empty())
                EXPECT_EQ(testenv::BoxIds().size(), 1u);
            else
                EXPECT_EQ(testenv::BoxIds(), c.messages);
            EXPECT_EQ(doctest::Checksum(target), sum);
            EXPECT_EQ(FilesIn(QFileInfo(target).absolutePath()), files);
            // If a failed write cleared the flag, closing would drop the edit without a question.
            EXPECT_TRUE(doc->IsModified());
            // Closing asks again.
            testenv::ClearBoxes();
            // Cancel makes SaveModified return false. The 61699 box shows that the document still
            // counts its edit as unsaved.
            testenv::ExpectBoxes({IDCANCEL});
            EXPECT_FALSE(doc->SaveModified());
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61699});
            testenv::ClearBoxes();
            Close(doc);
        }
    }
}

TEST_F(ImageDocSaveAs, OfferedTypesFollowThePages) {
    struct OfferCase {
        const char* name;
        std::function<QString(const QString&)> make;
        bool newApi;
        QStringList offered;
        // Counts from 1 into offered: 3 in {"tif", "pdf", "jpg", "kvd"} is jpg, the type of the
        // JPEG source.
        int initial;
    };
    const OfferCase cases[] = {
        {"70000-pixel colour page",
         [](const QString& d) {
             // JPEG holds the height in 16 bits, at most 65535 rows, so 70000 rows take jpg off
             // the list. A width of 2 keeps the page small, about 420,000 bytes of pixels.
             return doctest::WriteTiffFile(d + "/tall.tif", {MakePage(Kind::Rgb, 2, 70000)});
         },
         true,
         {"tif", "pdf", "kvd"},
         1},
        {"one colour page",
         [](const QString& d) { return doctest::WriteTiffFile(d + "/c.tif", {MakePage(Kind::Rgb, 32, 32)}); },
         true,
         {"tif", "pdf", "jpg", "kvd"},
         1},
        {"multi-page colour",
         [](const QString& d) {
             // Two pages of a size that would suit JPEG: here the page count alone removes jpg.
             return doctest::WriteTiffFile(d + "/m.tif",
                                           {MakePage(Kind::Rgb, 32, 32), MakePage(Kind::Rgb, 32, 32)});
         },
         true,
         {"tif", "pdf", "kvd"},
         1},
        {"red-black KVD, newer library",
         [](const QString& d) {
             return doctest::WriteKvdFile(d + "/rb.kvd", {MakePage(Kind::RedBlackPalette, 640, 480)});
         },
         true,
         {"tif", "pdf", "kvd"},
         3},
        {"red-black KVD, older library",
         [](const QString& d) {
             // A second file name, because the cases share one folder. Without the newer library
             // kvd is not offered, so the initial choice falls back from 3 to 1, tif.
             return doctest::WriteKvdFile(d + "/rb2.kvd", {MakePage(Kind::RedBlackPalette, 640, 480)});
         },
         false,
         {"tif", "pdf"},
         1},
        {"JPEG",
         [](const QString& d) { return doctest::WriteJpegFile(d + "/j.jpg"); },
         true,
         {"tif", "pdf", "jpg", "kvd"},
         3},
    };
    for (const OfferCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = c.make(dir);
        // Set before Open, so the document is loaded and asked for its types under the same
        // setting.
        host.kvdNewApi = c.newApi;
        CRQ9TIFFDoc* doc = Open(source);
        ASSERT_NE(doc, nullptr);
        host.saveAs = {}; // cancelled
        doc->OnFileSaveAs();
        // The host keeps the request even though the dialog is cancelled, which lets the offer be
        // checked without writing a file.
        EXPECT_EQ(host.lastRequest.extensions, c.offered);
        EXPECT_EQ(host.lastRequest.initialFilter, c.initial);
        EXPECT_EQ(host.lastRequest.initialPath, source);
        EXPECT_TRUE(testenv::Boxes().empty());
        if (!c.newApi) {
            // Save of that KVD source is refused, the source untouched.
            const QByteArray sum = doctest::Checksum(source);
            testenv::ExpectBoxes({IDOK});
            // No page was changed; the flag alone gives Save something to do. It is taken back
            // below so that Close does not ask.
            doc->SetModifiedFlag(true);
            EXPECT_FALSE(doc->OnSaveDocument(QString()));
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2036});
            EXPECT_EQ(doctest::Checksum(source), sum);
            EXPECT_TRUE(doc->IsModified());
            testenv::ClearBoxes();
            doc->SetModifiedFlag(false);
        }
        Close(doc);
    }
}

TEST_F(ImageDocSaveAs, OwnSourceOrAFileAnotherDocumentHoldsGives2001) {
    const QString a = doctest::WriteTiffFile(Path("a.tif"), {MakePage(Kind::Grey, 32, 32)});
    const QString b = doctest::WriteTiffFile(Path("b.tif"), {MakePage(Kind::Grey, 32, 32)});
    CRQ9TIFFDoc* docA = Open(a);
    // docB has to stay open through the loop, as its hold on b is the reason for the second
    // refusal. The first target, a, is docA's own source.
    CRQ9TIFFDoc* docB = Open(b);
    ASSERT_NE(docA, nullptr);
    ASSERT_NE(docB, nullptr);
    const QByteArray sumA = doctest::Checksum(a), sumB = doctest::Checksum(b);
    for (const QString& target : {a, b}) {
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        SaveAs(docA, target);
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        EXPECT_EQ(testenv::Boxes()[0].request.stringId, 2001);
        // The box has to name the refused path, so the user can tell which file is in use.
        EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(target));
    }
    EXPECT_EQ(doctest::Checksum(a), sumA);
    EXPECT_EQ(doctest::Checksum(b), sumB);
    Close(docA);
    Close(docB);
}

// Every type from one colour page: the files pass their checkers; the document keeps its title,
// its modified flag and its source.
TEST_F(ImageDocSaveAs, OutputsOfEveryTypePassTheirCheckers) {
    const QString source = doctest::WriteTiffFile(Path("page.tif"), {MakePage(Kind::Rgb, 640, 480)});
    CRQ9TIFFDoc* doc = Open(source);
    ASSERT_NE(doc, nullptr);
    doctest::DrawMarks(doc->m_bitmap);
    ASSERT_TRUE(doc->SaveCurrentPage());
    doc->SetModifiedFlag(true);
    const QString title = doc->GetTitle();
    const QByteArray sourceSum = doctest::Checksum(source);
    const QString out = testenv::NewFolder(QStringLiteral("out"));
    // The four exports run from one open document, so each also shows that the export before it
    // left the document usable.
    for (const char* ext : {"tif", "pdf", "jpg", "kvd"}) {
        SCOPED_TRACE(ext);
        const QString target = out + "/copy." + ext;
        SaveAs(doc, target);
        EXPECT_TRUE(testenv::Boxes().empty());
        ASSERT_TRUE(QFileInfo::exists(target));
        EXPECT_EQ(doc->GetTitle(), title);
        EXPECT_TRUE(doc->IsModified());
        EXPECT_EQ(doc->GetSourcePath(), source);
    }
    QByteArray text;
    EXPECT_EQ(doctest::RunTool("tiffinfo", {out + "/copy.tif"}, &text), 0) << text.constData();
    EXPECT_EQ(doctest::RunTool("qpdf", {"--check", out + "/copy.pdf"}, &text), 0) << text.constData();
    ASSERT_EQ(doctest::RunTool("pdfimages", {"-list", out + "/copy.pdf"}, &text), 0);
    // pdfimages prints one row per picture with its type as a column. Splitting at newlines (0x0a)
    // and keeping rows with " image " skips the header; one hit means the page is stored as a
    // single picture.
    EXPECT_EQ(QString::fromLatin1(text).split(QLatin1Char(0x0a)).filter(QStringLiteral(" image ")).size(), 1)
        << text.constData();
    CImageFileInfo jpeg;
    ASSERT_EQ(ReadImageFileInfo(out + "/copy.jpg", 1, false, jpeg), ImgOk);
    EXPECT_EQ(jpeg.format, FmtJpegFile);
    EXPECT_EQ(jpeg.width, 640);
    KVDCONVERTER::CKVDDecoder kvd;
    kvdDocumentInfoRec info{};
    int isProtected = 0;
    // This call reports success as 1, unlike CreateFromImage in the test support, where 0 is
    // success.
    ASSERT_EQ(kvd.GetDocumentInfo(out + "/copy.kvd", info, isProtected), 1);
    EXPECT_EQ(info.pageCount, 1);
    // These three are decoded again to show that the edit, not just a valid file, was exported.
    // For kvd the page count above is the check.
    for (const char* ext : {"tif", "pdf", "jpg"}) {
        CPageBitmap bmp;
        ASSERT_EQ(CImageCodec::LoadPage(out + "/copy." + ext, 1, 0, LoadNormal, bmp), ImgOk) << ext;
        EXPECT_TRUE(doctest::HasMarks(bmp)) << ext;
    }
    // The source was not written.
    EXPECT_EQ(doctest::Checksum(source), sourceSum);
    // A later Save still writes the source.
    doc->OnFileSave();
    EXPECT_FALSE(doc->IsModified());
    // The checksum differs only now: SaveCurrentPage had put the marks into the working copy, and
    // the exports must not have passed them on to the source.
    EXPECT_NE(doctest::Checksum(source), sourceSum);
    Close(doc);
}

// Save As of a JPEG source as TIFF writes a one-page TIFF and leaves the JPEG working copy alone.
TEST_F(ImageDocSaveAs, TiffExportOfAJpegSourceKeepsTheJpegWorkingCopy) {
    CRQ9TIFFDoc* doc = Open(doctest::WriteJpegFile(Path("j.jpg")));
    ASSERT_NE(doc, nullptr);
    const QString work = doc->m_workFile;
    const QByteArray workSum = doctest::Checksum(work);
    SaveAs(doc, Path("j.tif"));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(fixtures::TiffPageCount(Path("j.tif")), 1);
    // The document must go on using its JPEG working copy. Switching to the exported TIFF, or
    // leaving a converted file beside the copy, would fail here or in the next check.
    EXPECT_EQ(doc->m_workFile, work);
    EXPECT_FALSE(QFileInfo::exists(work + ".tif"));
    Close(doc);
    Q_UNUSED(workSum);
}

TEST_F(ImageDocSaveAs, TargetBehindASymbolicLinkIsReplacedWithItsMode) {
    const QString source = doctest::WriteTiffFile(Path("page.tif"), {MakePage(Kind::Grey, 64, 48)});
    // The real file lives in a folder of its own, apart from the link, so the listing at the end
    // shows leftovers next to the real file.
    const QString real = testenv::NewFolder(QStringLiteral("real")) + "/real.pdf";
    {
        QFile f(real);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    // 0640 is neither the usual 0644 of a new file nor the 0600 of a temporary one, so a mode that
    // was not carried over shows.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0640), 0);
    const QString link = Path("link.pdf");
    ASSERT_TRUE(QFile::link(real, link));
    CRQ9TIFFDoc* doc = Open(source);
    ASSERT_NE(doc, nullptr);
    SaveAs(doc, link);
    EXPECT_TRUE(testenv::Boxes().empty());
    // Renaming a new file onto the link path would turn the link into a regular file and leave the
    // real one with its old content.
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), real);
    EXPECT_TRUE(doctest::ReadAll(real).startsWith("%PDF"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(real).constData(), &st), 0);
    // The mask drops the file type bits: 0100640 & 07777 gives 0640.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FilesIn(QFileInfo(real).absolutePath()), QStringList{"real.pdf"});
    Close(doc);
}

// A named pipe or a device link as the Save As target is named (61697) and left as it is; nothing
// waits in it.
TEST_F(ImageDocSaveAs, PipesAndDevicesAreRefusedWithoutWaiting) {
    const QString a = doctest::WriteTiffFile(Path("a.tif"), {MakePage(Kind::Grey, 32, 32)});
    const QString fifo = Path("p.tif"), device = Path("zero.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Reading /dev/zero has no end, so a Save As that tried to copy or check the old content would
    // not come back.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    CRQ9TIFFDoc* doc = Open(a);
    ASSERT_NE(doc, nullptr);
    for (const QString& target : {fifo, device}) {
        SCOPED_TRACE(target.toStdString());
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        // Opening a pipe blocks until the other end is opened. The watchdog starts before Save As,
        // and a true result from Finish counts as having waited.
        testenv::PipeWatchdog watchdog(fifo);
        SaveAs(doc, target);
        EXPECT_FALSE(watchdog.Finish()) << "Save As waited in the pipe";
        ASSERT_EQ(testenv::Boxes().size(), 1u);
        EXPECT_EQ(testenv::Boxes()[0].request.stringId, 61697);
        EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(target));
        struct stat st {};
        // lstat looks at the link itself; stat would follow it to /dev/zero and could not tell
        // whether the link is still there.
        ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &st), 0);
        EXPECT_TRUE(target == fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << "the node was replaced";
    }
    Close(doc);
}
