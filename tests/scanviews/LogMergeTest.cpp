// Conversion of result-log rows into one multipage file (32854): the rows' pages joined in list
// order into a TIFF, PDF or KVD file chosen in the save dialog, built beside it and put in its
// place only when every step succeeded.
#include "LogEntryFixture.h"
#include "imaging/PageFileWriter.h"
#include "platform/FileLock.h"
#include "scanviews/LogEntryCommands.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <atomic>

using fixtures::Kind;
using logentrytest::LogEntryFixture;

namespace {

// Runs a tool; its exit code and its output as text.
int RunTool(const QString& program, const QStringList& args, QString* out) {
    // The output is handed over whatever the exit code, so a caller can print it when the tool
    // fails; out must not be null.
    QByteArray bytes;
    const int code = testenv::RunTool(program, args, &bytes);
    *out = QString::fromUtf8(bytes);
    return code;
}

// The page widths tiffinfo reports, in file order.
QList<int> WidthsByTiffinfo(const QString& path) {
    QString out;
    EXPECT_EQ(RunTool(QStringLiteral("tiffinfo"), {path}, &out), 0) << out.toStdString();
    QList<int> widths;
    // tiffinfo prints one such line for each page directory, so the matches come in page order and
    // their number is the number of pages.
    const QRegularExpression re(QStringLiteral("Image Width: (\\d+)"));
    for (auto it = re.globalMatch(out); it.hasNext();)
        widths << it.next().captured(1).toInt();
    return widths;
}

// Sources lie in the files folder and targets in out, so a listing of out shows exactly what a
// join made or left behind. A test sets chosen, adds and selects rows, then calls Merge and checks
// the box number, the target and the listing.
class LogMerge : public LogEntryFixture {
protected:
    void SetUp() override {
        LogEntryFixture::SetUp();
        out = testenv::NewFolder(QStringLiteral("out"));
        // Replaces the save dialog. The lambda reads chosen when the command runs, so a test may
        // set or change it at any point before Merge.
        host.m_multipageSaveDialog = [this] { return chosen; };
        multipage = Tiff(QStringLiteral("m.tif"), three);
        singleFile = Tiff(QStringLiteral("s.tif"), {single});
    }
    void TearDown() override {
        // Both hooks are static and would stay active in later tests. They are removed before the
        // base class takes the view down.
        CLogEntryCommands::SetPageCountForTest({});
        CPageFileWriter::SetFailureHook({});
        LogEntryFixture::TearDown();
    }
    // The command's return value is the outcome of the join: true only in the tests where the
    // target was completed.
    bool Merge() { return view->OnCommand(CLogEntryCommands::kCmdToMultipage, 0); }
    // [page 1 of m.tif, s.tif, page 3 of m.tif]
    void AddThreeRows() {
        // Each multipage row stands for one page, so page 2 of m.tif must not appear in the
        // result. The last row has result 3, which is joined like 0.
        AddRow(0, multipage, 1, true);
        AddRow(0, singleFile);
        AddRow(3, multipage, 3, true);
        SelectAll();
    }
    QStringList OutFiles() const { return QDir(out).entryList(QDir::Files, QDir::Name); }
    QString TempPage() const { return GetUserTempFolder() + QStringLiteral("temppage.tif"); }

    QString out;
    // The path the replaced dialog returns; empty means the user cancelled.
    QString chosen;
    QString multipage;
    QString singleFile;
};

// The CSV-workflow side of the join: a row whose file is gone or empty stops it with a message.
class CsvJobKeptWhole : public LogMerge {};

TEST_F(CsvJobKeptWhole, AMissingOrEmptyRowFileStopsTheJoinNamingTheRowAndItsFile) {
    struct Case {
        const char* what;
        bool first;  // the bad row comes first (else second)
        bool absent; // the file is gone (else empty)
    };
    const Case cases[] = {{"empty second", false, false},
                          {"missing second", false, true},
                          {"empty first", true, false},
                          {"missing first", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTreeWidget* list = view->m_pageLog->List();
        // Rows pile up over the cases, two in each, so this is 0, 2, 4 and 6. It also gives every
        // bad file a name of its own, and only the rows from here on are selected.
        const int firstNew = list->topLevelItemCount();
        chosen = out + QStringLiteral("/joined.tif");
        // The target exists beforehand with valid content, so a join that opened it for writing
        // too early would change its bytes.
        ASSERT_TRUE(fixtures::WriteTiff(chosen, {single}));
        const QByteArray before = testenv::ReadFileBytes(chosen);
        const QString bad = files + QStringLiteral("/bad%1.tif").arg(firstNew);
        ASSERT_TRUE(testenv::WriteFileBytes(bad, QByteArray()));
        if (c.first)
            AddRow(0, bad);
        AddRow(0, singleFile);
        if (!c.first)
            AddRow(0, bad);
        list->clearSelection();
        for (int r = firstNew; r < list->topLevelItemCount(); ++r)
            list->topLevelItem(r)->setSelected(true);
        // Removed only after its row is in the log, so the row refers to a file that was there
        // when it was added.
        if (c.absent) {
            ASSERT_TRUE(QFile::remove(bad));
        }
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        EXPECT_FALSE(Merge());
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2140});
        const QString text = testenv::Boxes()[0].request.text;
        // The message counts rows from 1 over the whole list, not within the selection. In the
        // first case the bad row is 0 + 2 = 2, in the last it is 6 + 1 = 7.
        const int badRow = firstNew + (c.first ? 1 : 2);
        EXPECT_TRUE(text.contains(QStringLiteral("%1行目").arg(badRow))) << text.toStdString();
        EXPECT_TRUE(text.contains(bad)) << text.toStdString();
        // The chosen file stays as it was, and nothing is left beside it.
        EXPECT_EQ(testenv::ReadFileBytes(chosen), before);
        EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("joined.tif")});
    }
}

TEST_F(LogMerge, RowsJoinIntoATiffInListOrder) {
    chosen = out + QStringLiteral("/joined.tif");
    AddThreeRows();
    ASSERT_TRUE(Merge());
    // The expected widths are 40, 64 and 56. A 48 would mean that page 2 of m.tif was taken in as
    // well.
    EXPECT_EQ(WidthsByTiffinfo(chosen), (QList<int>{three[0].width, single.width, three[2].width}));
    fixtures::ReadPage page3;
    // Page indexes count from 0, so 2 is the third page. Its pixels are compared too, since the
    // width alone does not show that the content came through.
    ASSERT_TRUE(fixtures::ReadTiffPage(chosen, 2, page3));
    EXPECT_EQ(page3.pixels, three[2].pixels);
    EXPECT_FALSE(QFileInfo::exists(TempPage()));
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("joined.tif")});
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(LogMerge, APdfTargetIsJoinedBesideItAndWrittenFromTheJoinedTiff) {
    chosen = out + QStringLiteral("/a.pdf");
    QStringList counted;
    // Passes the real page count on and only notes which paths were asked for. This reveals the
    // working file a.pdf.tif, which is gone again by the end, as the folder listing shows.
    CLogEntryCommands::SetPageCountForTest([&counted](const QString& path) {
        counted << path;
        return int(fixtures::TiffPageCount(path));
    });
    AddThreeRows();
    ASSERT_TRUE(Merge());
    EXPECT_TRUE(counted.contains(chosen + QStringLiteral(".tif")));
    QString check;
    EXPECT_EQ(RunTool(QStringLiteral("qpdf"), {QStringLiteral("--check"), chosen}, &check), 0)
        << check.toStdString();
    QString images;
    ASSERT_EQ(RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), chosen}, &images), 0);
    // Two heading lines, then one line per image: one image on each of pages 1 to 3.
    QStringList lines = images.split(u'\n', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(lines.size(), 3) << images.toStdString();
    // simplified() folds the column padding into single blanks, so the first field is the page
    // number. Two images on page 1 would fail at the second line, which must say 2.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(lines[i].simplified().section(u' ', 0, 0).toInt(), i + 1);
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("a.pdf")});
}

TEST_F(LogMerge, APdfRowWithARedLayerGivesRedAndBlackPages) {
    chosen = out + QStringLiteral("/joined.tif");
    AddRow(0, RedLayerPdf(QStringLiteral("marks.pdf")));
    AddRow(0, singleFile);
    SelectAll();
    ASSERT_TRUE(Merge());
    // Two rows give two pages: the black image and its red layer end up together on one page, not
    // on one page each.
    EXPECT_EQ(fixtures::TiffPageCount(chosen), 2);
    EXPECT_EQ(RedBlackMismatches(chosen, 0), 0);
}

TEST_F(LogMerge, RefusedTargetsStayUntouched) {
    AddThreeRows();
    const QByteArray before = testenv::ReadFileBytes(singleFile);
    // The file of a log row, exactly and in other letter case, gives 2057.
    for (const QString& target :
         {singleFile, singleFile.left(singleFile.size() - 5) + QStringLiteral("S.TIF")}) {
        // Cutting five characters takes s.tif off the path and S.TIF goes in its place. It is
        // refused as well, although a case-sensitive file system would treat it as another file.
        SCOPED_TRACE(target.toStdString());
        testenv::ClearBoxes();
        chosen = target;
        testenv::ExpectBoxes({IDOK});
        EXPECT_FALSE(Merge());
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2057});
    }
    EXPECT_EQ(testenv::ReadFileBytes(singleFile), before);

    // A file another holder keeps locked gives 2001 with its path.
    chosen = out + QStringLiteral("/locked.tif");
    ASSERT_TRUE(testenv::WriteFileBytes(chosen, "kept"));
    // The lock is held until the test ends, so it is in force during the whole merge.
    CFileLock other;
    ASSERT_TRUE(other.Open(chosen, CFileLock::Exclusive));
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(Merge());
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2001});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(chosen));
    EXPECT_EQ(testenv::ReadFileBytes(chosen), "kept");
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("locked.tif")});
}

TEST_F(LogMerge, PageLimitsOfTiffAndKvdTargets) {
    // Both switches are on so that the KVD case gets as far as its page limit and is not turned
    // down earlier for lack of support.
    host.m_kvdAvailable = true;
    host.m_kvdNewApi = true;
    struct Case {
        const char* target;
        int pagesInTarget; // what the page count reports for the working target
        int box;           // 0: joined
    };
    // With 65534 pages counted one more still fits, with 65535 it does not. The PDF case meets the
    // same limit and message because its pages are first joined into a TIFF. For KVD the count of
    // 10000 is already full.
    const Case cases[] = {
        {"t.tif", 65534, 0}, {"t.tif", 65535, 2015}, {"t.pdf", 65535, 2015}, {"k.kvd", 10000, 2014}};
    AddRow(0, singleFile);
    AddRow(0, Tiff(QStringLiteral("two.tif"), {three[1]}));
    SelectAll();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        testenv::ClearBoxes();
        chosen = out + u'/' + QString::fromLatin1(c.target);
        // Answers 1 for the source two.tif and the case's number for every other path, so a limit
        // is reached without a file of that size.
        CLogEntryCommands::SetPageCountForTest([&](const QString& path) {
            return path.endsWith(QStringLiteral("two.tif")) ? 1 : c.pagesInTarget;
        });
        if (c.box)
            testenv::ExpectBoxes({IDOK});
        EXPECT_EQ(Merge(), c.box == 0);
        EXPECT_EQ(testenv::BoxIds(), c.box ? std::vector<int>{c.box} : std::vector<int>{});
        if (c.box) {
            // No icon bits are set: the limit is reported in a plain box.
            EXPECT_EQ(testenv::Boxes()[0].request.flags & MB_ICONMASK, 0u);
            EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(u' ').toStdString();
        } else {
            EXPECT_EQ(fixtures::TiffPageCount(chosen), 2);
            // The joined file has to go, because the cases after it expect an empty folder.
            QFile::remove(chosen);
        }
    }
}

TEST_F(LogMerge, ARedBlackFirstPageIntoKvdWithoutSupportGives2036AndNoFile) {
    host.m_kvdAvailable = true;
    // KVD output as such is available and only the newer interface is missing, so the refusal
    // comes from the red and black first page.
    host.m_kvdNewApi = false;
    chosen = out + QStringLiteral("/doc.kvd");
    AddRow(0, Tiff(QStringLiteral("rb.tif"), {fixtures::MakePage(Kind::RedBlackPalette, 40, 20)}));
    AddRow(0, singleFile);
    SelectAll();
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(Merge());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2036});
    EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(u' ').toStdString();
}

TEST_F(LogMerge, AFailingAppendLeavesTheEarlierFileAsItWas) {
    chosen = out + QStringLiteral("/joined.tif");
    ASSERT_TRUE(fixtures::WriteTiff(chosen, {single, single}));
    const QByteArray before = testenv::ReadFileBytes(chosen);
    // The first page goes in; the page writer's last step fails for the second.
    std::atomic<int> renames{0};
    // Returning false makes a step fail. Because of the short circuit only rename steps are
    // counted: the first makes the counter 1 and passes, the second makes it 2 and fails, and all
    // other steps pass.
    CPageFileWriter::SetFailureHook(
        [&renames](const char* step) { return std::string(step) != "rename" || ++renames < 2; });
    AddThreeRows();
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(Merge());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2001});
    EXPECT_EQ(testenv::ReadFileBytes(chosen), before);
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("joined.tif")});
    EXPECT_FALSE(QFileInfo::exists(TempPage()));
}

TEST_F(LogMerge, TooLittleSpaceStopsBeforeAnythingIsWritten) {
    chosen = out + QStringLiteral("/joined.tif");
    AddThreeRows();
    struct Case {
        const char* what;
        quint64 targetFree, tempFree;
        int box;
    };
    // Ten bytes cannot hold the pages, while 1u << 30 is 1 GiB and is ample. Each case starves one
    // place only, so the box number tells which of the two checks stopped the join.
    const Case cases[] = {{"the target's volume", 10, 1u << 30, 3536},
                          {"the temporary folder", 1u << 30, 10, 2003}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testenv::ClearBoxes();
        SetFreeSpaceQueryForTest([&](const QString& folder, quint64& bytes) {
            // Folders under out report the target's space and all others the temporary space, even
            // if both really lie on one volume.
            bytes = folder.startsWith(out) ? c.targetFree : c.tempFree;
            return true;
        });
        testenv::ExpectBoxes({IDOK});
        EXPECT_FALSE(Merge());
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.box});
        EXPECT_TRUE(OutFiles().isEmpty()) << OutFiles().join(u' ').toStdString();
    }
}

TEST_F(LogMerge, ARowThatCannotBecomeATiffStopsTheJoinNamingIt) {
    chosen = out + QStringLiteral("/joined.tif");
    ASSERT_TRUE(fixtures::WriteTiff(chosen, {single}));
    const QByteArray before = testenv::ReadFileBytes(chosen);
    const QString broken = files + QStringLiteral("/broken.kvd");
    ASSERT_TRUE(testenv::WriteFileBytes(broken, "not a KVD document"));
    AddRow(0, singleFile);
    // The unreadable row comes after a good one, so the target must stay unchanged even though the
    // first row could be joined.
    AddRow(0, broken);
    SelectAll();
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(Merge());
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2139});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(broken));
    EXPECT_EQ(testenv::ReadFileBytes(chosen), before);
    EXPECT_EQ(OutFiles(), QStringList{QStringLiteral("joined.tif")});
}

TEST_F(LogMerge, CancelChangesNothing) {
    chosen.clear();
    AddThreeRows();
    // The rows are valid, so the cancelled dialog alone stops the command. The working directory
    // is compared because a cancelled command must not leave it changed.
    const QString cwd = QDir::currentPath();
    EXPECT_FALSE(Merge());
    EXPECT_TRUE(OutFiles().isEmpty());
    EXPECT_EQ(QDir::currentPath(), cwd);
    EXPECT_TRUE(testenv::Boxes().empty());
}

} // namespace
