/*
 * Drives the tool's convert button over small generated image files and checks the written target,
 * the message boxes shown and what is left in the work folder. The tests write their sources into
 * dir before OpenTool, so that they are there as rows to select, then hand rows, a target and box
 * answers to Convert, which plays the user. Page widths serve as labels that show which source
 * page ended up where. Two tests go below the button: one runs CFileMergeRun itself to cancel it
 * midway, the other checks CProgressDlg alone.
 */
#include "FileNameToolSupport.h"

#include "base/FileUtils.h"
#include "controls/CMyListCtrl.h"
#include "docparts/CProgressDlg.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "imagedoc/CFileMergeRun.h"
#include "imagedoc/FileRenameRules.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <sys/stat.h>

using namespace doctest;
using fixtures::Kind;
using fixtures::MakePage;

namespace {

class FileNameToolConvert : public FileNameToolBase {
protected:
    // The copy hook is set through a free function, not held by the fixture, so it is cleared here
    // even when a failed ASSERT left the test early; otherwise the next test's writes would meet
    // it.
    void TearDown() override {
        SetCopyWriteHookForTest(nullptr);
        FileNameToolBase::TearDown();
    }
    // Runs the convert button on the rows with the save dialog answering target.
    // The boxes shown are answered in order by answers.
    void Convert(const std::vector<int>& rows, const QString& target, std::vector<int> answers = {}) {
        SelectRows(rows);
        host.saveAs = [target](const ImageSaveAsRequest&) { return target; };
        // Forgets the boxes of an earlier conversion, so that BoxIds after this call holds this
        // run's boxes only. Tests that convert twice depend on it.
        testenv::ClearBoxes();
        testenv::ExpectBoxes(std::move(answers));
        // A failing ASSERT in this helper returns from Convert only; the test body goes on and its
        // own checks then run without a conversion.
        ASSERT_TRUE(tool->Button(CFileRenameDlg::kConvert)->isEnabled());
        tool->OnConvert();
    }
    // Files left in the tool's work folder, besides the preview's work file.
    QStringList WorkFiles() const {
        // The preview's work file belongs to the open tool and not to a conversion, so it is no
        // leftover. The tool pointer is tested because CancelStopsBetweenSources calls this
        // without opening the tool.
        QStringList files = QDir(ToolWorkFolder()).entryList(QDir::Files);
        if (tool)
            files.removeAll(GetFileNamePart(tool->m_previewWorkFile));
        return files;
    }
    // The result of GetPageInfoList is dropped here, so callers check the size of the list before
    // they index it.
    std::vector<CTIFFUty::tiffinfoRec> Pages(const QString& path) const {
        std::vector<CTIFFUty::tiffinfoRec> pages;
        CTIFFUty::GetPageInfoList(path, pages);
        return pages;
    }
    // Makes one page of height 40 for each width. Giving each page its own width lets a test read
    // page order and origin back from the converted file.
    QString TiffOfWidths(const QString& name, std::vector<int> widths, Kind kind = Kind::Bilevel) {
        std::vector<fixtures::Page> pages;
        for (int w : widths)
            pages.push_back(MakePage(kind, w, 40, 1, w));
        return WriteTiffFile(Path(name), pages);
    }
};

} // namespace

TEST_F(FileNameToolConvert, TwoTiffsIntoOnePdfInOrder) {
    const QString a = TiffOfWidths(QStringLiteral("a.tif"), {64, 72, 80});
    const QString b = TiffOfWidths(QStringLiteral("b.tif"), {96, 104});
    const QByteArray sa = Checksum(a), sb = Checksum(b);
    OpenTool(dir);
    const QString out = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/x.pdf");
    Convert({0, 1}, out);
    EXPECT_TRUE(testenv::BoxIds().empty());
    // Several files: no JPEG type; the title names a multipage conversion.
    EXPECT_EQ(host.lastRequest.extensions, (QStringList{"tif", "pdf"}));
    EXPECT_EQ(tool->Button(CFileRenameDlg::kConvert)->text(), QStringLiteral("マルチページに変換..."));
    ASSERT_TRUE(QFile::exists(out));
    EXPECT_EQ(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), out}), 0);
    QByteArray list;
    ASSERT_EQ(RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), out}, &list), 0);
    QStringList widths;
    const QList<QByteArray> lines = list.split('\n');
    // The first two lines of the pdfimages list are the column titles and a rule. Column 0 is the
    // page and column 3 the image width, so a row starting "1 0 image 64" gives "1:64". The size
    // test drops the empty piece after the last line break.
    for (int i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> cols = lines[i].simplified().split(' ');
        if (cols.size() > 3)
            widths << QString::fromLatin1(cols[0] + ':' + cols[3]);
    }
    EXPECT_EQ(widths, (QStringList{"1:64", "2:72", "3:80", "4:96", "5:104"}));
    // The sources are only read: their checksums must be those taken before the tool was opened.
    EXPECT_EQ(Checksum(a), sa);
    EXPECT_EQ(Checksum(b), sb);
    EXPECT_EQ(settings.convertFolderPath, GetFolderOfPath(out));
    EXPECT_TRUE(WorkFiles().isEmpty());
}

TEST_F(FileNameToolConvert, TargetThatIsOneOfTheSources) {
    const QString a = TiffOfWidths(QStringLiteral("a.tif"), {64, 72, 80});
    TiffOfWidths(QStringLiteral("b.tif"), {96, 104});
    const QByteArray before = ReadAll(a);
    OpenTool(dir);
    // The final write fails: the source stays whole and the failure is told.
    SetCopyWriteHookForTest([](const QString&, qint64) { return false; });
    Convert({0, 1}, a, {IDOK});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_EQ(ReadAll(a), before);
    // When it succeeds, the result replaces it after all sources were read.
    SetCopyWriteHookForTest(nullptr);
    Convert({0, 1}, a);
    EXPECT_TRUE(testenv::BoxIds().empty());
    // Three pages of a.tif and two of b.tif make 5. Had the target been replaced before a.tif was
    // read, its own pages would be missing.
    EXPECT_EQ(Pages(a).size(), 5u);
    EXPECT_TRUE(WorkFiles().isEmpty());
}

TEST_F(FileNameToolConvert, RefusedSourcesTable) {
    struct Case {
        const char* what;
        // Called inside the loop, after the folder was emptied, so that the case's file is the
        // only row. In the one-line makers the comma operator runs the write, drops its result and
        // yields the bare name.
        std::function<QString()> make; // the source file's name
        const char* targetExt;
        bool newApi;
    };
    const std::vector<Case> cases = {
        {"1-bit page to JPEG", [this] { return TiffOfWidths("bw.tif", {64}), QStringLiteral("bw.tif"); },
         ".jpg", true},
        {"palette page to KVD, older library",
         [this] { return TiffOfWidths("rb.tif", {64}, Kind::RedBlackPalette), QStringLiteral("rb.tif"); },
         ".kvd", false},
        {"70000 pixels wide to KVD",
         [this] {
             WriteTiffFile(Path("wide.tif"), {MakePage(Kind::Bilevel, 70000, 2)});
             return QStringLiteral("wide.tif");
         },
         ".kvd", true},
        {"red-layer PDF to KVD",
         [this] { return WriteRedLayerPdf(Path("red.pdf"), 200, 100), QStringLiteral("red.pdf"); }, ".kvd",
         true},
        {"truncated JPEG",
         [this] {
             const QString p = WriteJpegFile(Path("cut.jpg"));
             QByteArray bytes = ReadAll(p);
             // Cutting the tail keeps the JPEG's header but loses its end marker, so the file
             // still looks like a JPEG from its first bytes and fails only later.
             bytes.chop(40);
             testenv::WriteFileBytes(p, bytes);
             return QStringLiteral("cut.jpg");
         },
         ".tif", true},
        {"multi-page source to JPEG",
         [this] {
             return TiffOfWidths("grey.tif", {64, 64}, Kind::Grey), QStringLiteral("grey.tif");
         },
         ".jpg", true},
    };
    const QString out = testenv::NewFolder(QStringLiteral("out"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case with an empty folder: row 0 is then this case's file and not one left
        // by the case before.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        const QString name = c.make();
        settings.kvdAvailable = true;
        settings.kvdNewApi = c.newApi;
        OpenTool(dir);
        const QString target = out + QStringLiteral("/t") + QLatin1String(c.targetExt);
        Convert({0}, target, {IDNO});
        // A single refused source is asked about with box 3535. The ASSERT also guards the next
        // line, which indexes the first box.
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{3535});
        EXPECT_TRUE(testenv::Boxes()[0].request.text.endsWith(name));
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_TRUE(WorkFiles().isEmpty()) << WorkFiles().join(',').toStdString();
        // The tool is closed before the next round deletes and refills the folder it was opened
        // on.
        CloseTool();
    }
}

TEST_F(FileNameToolConvert, SeveralSourcesAskWith4512AndAllRefusedWritesNothing) {
    TiffOfWidths(QStringLiteral("a.tif"), {64}, Kind::RedBlackPalette);
    TiffOfWidths(QStringLiteral("b.tif"), {64}, Kind::RedBlackPalette);
    settings.kvdAvailable = true;
    settings.kvdNewApi = false;
    OpenTool(dir);
    const QString target = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/t.kvd");
    // Box 4512 comes once for each refused source when several are selected. Yes goes on to the
    // next one, but with both refused there is no page to write, so no target may appear.
    Convert({0, 1}, target, {IDYES, IDYES});
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{4512, 4512}));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(WorkFiles().isEmpty());
}

TEST_F(FileNameToolConvert, RedLayerPdfToTiffGivesWhiteRedBlackPages) {
    WriteRedLayerPdf(Path(QStringLiteral("red.pdf")), 200, 100);
    OpenTool(dir);
    const QString target = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/t.tif");
    Convert({0}, target);
    EXPECT_TRUE(testenv::BoxIds().empty());
    const auto pages = Pages(target);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].bitsPerPixel, 8);
    EXPECT_EQ(pages[0].palette, 1);
    fixtures::ReadPage page;
    ASSERT_TRUE(fixtures::ReadTiffPage(target, 0, page));
    ASSERT_GE(page.red.size(), 3u);
    // Packs a colour map entry into 0xRRGGBB. TIFF colour maps hold 16-bit values, so the high
    // byte is taken: red 0xFFFF with green and blue 0 gives 0xFF0000.
    auto rgb = [&page](int i) {
        return (page.red[i] >> 8) << 16 | (page.green[i] >> 8) << 8 | (page.blue[i] >> 8);
    };
    // The order of the entries matters as much as the colours, since pixels store the index: 0 is
    // white, 1 red, 2 black.
    EXPECT_EQ(rgb(0), 0xFFFFFF);
    EXPECT_EQ(rgb(1), 0xFF0000);
    EXPECT_EQ(rgb(2), 0x000000);
}

TEST_F(FileNameToolConvert, HeldSourceAskedOnce) {
    TiffOfWidths(QStringLiteral("a.tif"), {64, 72});
    TiffOfWidths(QStringLiteral("b.tif"), {96});
    // An open document holds a.tif for both conversions below, so the source is refused for being
    // in use and not for its content.
    CRQ9TIFFDoc* doc = Open(Path(QStringLiteral("a.tif")));
    ASSERT_NE(doc, nullptr);
    OpenTool(dir);
    const QString target = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/t.tif");
    // a.tif has two pages but brings one box, as the question is put for the file. Answering No
    // ends the whole run, so b.tif is not converted either.
    Convert({0, 1}, target, {IDNO});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3534});
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(WorkFiles().isEmpty());

    Convert({0, 1}, target, {IDYES});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3534});
    const auto pages = Pages(target);
    ASSERT_EQ(pages.size(), 1u);
    // Yes skipped the held file and went on: the one page left has the width of b.tif, 96.
    EXPECT_EQ(pages[0].width, 96);
    Close(doc);
}

TEST_F(FileNameToolConvert, HeldTargetRefusedBeforeAnySourceIsRead) {
    TiffOfWidths(QStringLiteral("a.tif"), {64});
    TiffOfWidths(QStringLiteral("held.tif"), {80});
    const QString target = Path(QStringLiteral("held.tif"));
    const QByteArray before = ReadAll(target);
    // The target is held open by a document and is also row 1 of the list, so the box number tells
    // which check came first.
    CRQ9TIFFDoc* doc = Open(target);
    ASSERT_NE(doc, nullptr);
    OpenTool(dir);
    // The held file is also a source: reading it would ask 3534.
    Convert({0, 1}, target, {IDOK});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2001});
    EXPECT_EQ(ReadAll(target), before);
    Close(doc);
}

TEST_F(FileNameToolConvert, KvdPageLimit) {
    // One page already in the work file, then a source that would pass the limit.
    WriteTiffFile(Path(QStringLiteral("a.tif")), {MakePage(Kind::Bilevel, 8, 8)});
    // b.tif alone has 10000 pages; with the page from a.tif the total would be 10001. Pages of 8
    // by 8 pixels keep the file small.
    WriteTiffFile(Path(QStringLiteral("b.tif")),
                  std::vector<fixtures::Page>(10000, MakePage(Kind::Bilevel, 8, 8)));
    settings.kvdAvailable = true;
    OpenTool(dir);
    const QString out = testenv::NewFolder(QStringLiteral("out"));
    Convert({0, 1}, out + QStringLiteral("/t.kvd"), {IDOK});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2014});
    EXPECT_FALSE(QFile::exists(out + QStringLiteral("/t.kvd")));
    EXPECT_TRUE(WorkFiles().isEmpty());
}

TEST_F(FileNameToolConvert, CancelStopsBetweenSources) {
    TiffOfWidths(QStringLiteral("a.tif"), {64});
    TiffOfWidths(QStringLiteral("b.tif"), {96});
    const QString target = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/t.pdf");
    CFileMergeRun run(settings);
    int shown = 0;
    // Clicks cancel at the second progress report. The count must then stay at 2, which shows that
    // the run reported no further step after the click.
    run.m_afterProgress = [&](CProgressDlg& progress) {
        if (++shown == 2)
            progress.m_cancelButton->click();
    };
    const auto outcome = run.Run({{dir + "/", "a.tif"}, {dir + "/", "b.tif"}}, target, nullptr);
    EXPECT_EQ(outcome, CFileMergeRun::Stopped);
    EXPECT_EQ(shown, 2);
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(WorkFiles().isEmpty());
}

TEST(FileNameToolProgressDlg, PercentCancelAndOwner) {
    QWidget owner;
    owner.show();
    {
        CProgressDlg dlg;
        ASSERT_TRUE(dlg.CreateForOwner(&owner));
        // The dialog blocks its owner but must stay usable itself, or its cancel button could not
        // be pressed.
        EXPECT_FALSE(owner.isEnabled());
        EXPECT_TRUE(dlg.isEnabled());
        dlg.ShowPercent(100);
        EXPECT_EQ(dlg.m_percentText->text(), QStringLiteral("100%"));
        dlg.ShowPercent(50);
        EXPECT_EQ(dlg.m_percentText->text(), QStringLiteral("50%"));
        EXPECT_EQ(dlg.m_progressBar->value(), 50);
        dlg.m_cancelButton->click();
        // Closing the window does not dismiss the dialog while the work goes on: it stays visible
        // and the earlier cancel press stays recorded.
        dlg.close();
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(dlg.m_cancelPressed, 1);
    }
    // Leaving the block destroyed the dialog without a call to DestroyWindow, and that alone must
    // enable the owner again.
    EXPECT_TRUE(owner.isEnabled());
    // A range of 0..3 at step 2 shows 66 %.
    CProgressDlg third;
    third.m_rangeUpper = 3;
    ASSERT_TRUE(third.CreateForOwner(&owner));
    third.ShowPercent(2);
    // 2 * 100 / 3 is 66.67, and the fraction is cut off, not rounded up to 67.
    EXPECT_EQ(third.m_percentText->text(), QStringLiteral("66%"));
    third.DestroyWindow();
    EXPECT_TRUE(owner.isEnabled());
}

TEST_F(FileNameToolConvert, OneFileOffersJpegAndConvertsIt) {
    // A single grey page is used because 1-bit pages and files of several pages are refused for
    // JPEG, as RefusedSourcesTable shows.
    TiffOfWidths(QStringLiteral("g.tif"), {64}, Kind::Grey);
    settings.kvdAvailable = true;
    OpenTool(dir);
    const QString target = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/g.jpg");
    Convert({0}, target);
    EXPECT_EQ(host.lastRequest.extensions, (QStringList{"tif", "pdf", "jpg", "kvd"}));
    EXPECT_EQ(tool->Button(CFileRenameDlg::kConvert)->text(), QStringLiteral("変換..."));
    EXPECT_TRUE(testenv::BoxIds().empty());
    // FF D8 is the marker a JPEG file starts with, so this checks the content and not just the
    // name's ending.
    EXPECT_TRUE(ReadAll(target).startsWith("\xFF\xD8"));
    EXPECT_EQ(GetImagePageCount(target), 1);
}

// A named pipe or a device link among the sources is asked about as a file that cannot be read
// (skipped, the other sources converted), and one as the target is refused before any source is
// read; nothing waits in the pipe and neither node is replaced.
TEST_F(FileNameToolConvert, PipesAndDevicesAreRefusedWithoutWaiting) {
    TiffOfWidths(QStringLiteral("a.tif"), {64, 72});
    const QString fifo = Path(QStringLiteral("p.tif"));
    const QString device = Path(QStringLiteral("zero.tif"));
    // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never reaches
    // an end, so a run that simply read either node would hang.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    OpenTool(dir);
    const QStringList listed = ListedNames();
    // Fixes which row is which before rows are selected by number: 0 is the readable file, 1 the
    // pipe, 2 the device link.
    ASSERT_EQ(listed, (QStringList{"a.tif", "p.tif", "zero.tif"}));
    const QString target = testenv::NewFolder(QStringLiteral("out")) + QStringLiteral("/t.tif");
    {
        // The watchdog lives in its own block, so it is gone before the loop below sets a new one
        // on the same pipe.
        testenv::PipeWatchdog watchdog(fifo);
        Convert({0, 1, 2}, target, {IDYES, IDYES});
        EXPECT_FALSE(watchdog.Finish()) << "the run waited in the pipe";
    }
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3534, 3534}));
    EXPECT_EQ(Pages(target).size(), 2u) << "the readable source was not converted";
    for (const QString& node : {fifo, device}) {
        SCOPED_TRACE(node.toStdString());
        testenv::PipeWatchdog watchdog(fifo);
        // Row 0 is the readable file, so the refusal with 2001 can only come from the target.
        Convert({0}, node, {IDOK});
        EXPECT_FALSE(watchdog.Finish()) << "the run waited in the pipe";
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2001});
    }
    struct stat st {};
    // lstat looks at the node itself. With stat the link would be followed to the device, and
    // S_ISLNK could not hold.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
    ASSERT_EQ(::lstat(QFile::encodeName(device).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the device link was replaced";
    EXPECT_TRUE(WorkFiles().isEmpty());
}
