/*
 * Checks how a scan settings document reads, writes and closes its .vl3 file, and how it steers
 * the five form views of its frame. The fixture cases create CScanPrefDoc objects through one
 * CDocTemplate in a fresh folder, while the plain ScanPrefFiles cases call the page-line and
 * name-list functions directly with a fixed date. Message boxes are scripted: a test queues the
 * answers with ExpectBoxes before the call that asks, then compares the recorded ids in order. The
 * fixture cases also share DefaultScanParamHost, whose document count and scan flags decide
 * whether a document may open or close, so it is reset before each of them.
 */
#include "BlockFixture.h"
#include "support/TestEnvironment.h"

#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/FileLock.h"
#include "platform/SettingsStore.h"
#include "platform/View.h"
#include "scanparam/PlaceholderFormView.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"

#include <QFile>
#include <QMdiArea>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QStandardPaths>
#include <QTableView>
#include <gtest/gtest.h>
#include <memory>

using namespace blockfixture;

namespace {

class CTestFormView : public CView, public IScanFormView {
    Q_OBJECT
public:
    using CView::CView;
    void UpdateColorModeControls() override { ++m_refreshed; }
    void StoreNameList() override { ++m_stored; }
    QString FileNameText() const override { return m_fileName; }
    void SetFileNameText(const QString& name) override { m_fileName = name; }
    void SetSelectedRowFileName(const QString& name) override { m_rowName = name; }
    // Returning the view itself lets a test tell which view's progress control the document picked
    // by comparing pointers.
    QWidget* ProgressCtrl() const override { return const_cast<CTestFormView*>(this); }
    void EnableStartButton(bool enable) override { m_startEnabled = enable; }
    bool RunsScan() const override { return m_runsScan; }
    QAbstractItemView* LogList() const override { return m_logList; }
    // Null unless a test supplies a list, so a view has no result log of its own by default.
    QAbstractItemView* m_logList = nullptr;
    int m_refreshed = 0;
    int m_stored = 0;
    QString m_fileName;
    QString m_rowName;
    bool m_startEnabled = true;
    bool m_runsScan = false;
};

// A file that cannot be opened reads as empty, the same as a file of zero bytes. Tests that must
// tell the two apart ask QFile::exists instead.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// The bytes are flushed when f goes out of scope, so the file is complete once this returns. A
// failed ASSERT_TRUE leaves only this helper; the calling test goes on unless it checks for fatal
// failures itself.
void WriteAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Writes a settings file of factory values with nameCount freshly generated names.
void WriteNewPrefFile(const QString& path, int nameCount) {
    CScanParam p;
    p.m_nameCount = nameCount;
    // Has to come before the image is built: BuildPrefFileImage returns false while the name
    // arrays are shorter than m_nameCount.
    FillNewNames(p);
    QByteArray image;
    ASSERT_TRUE(BuildPrefFileImage(p, image));
    WriteAll(path, image);
}

// The folder FactoryBlock needs to reproduce the save folder of a newly created document.
QString Documents() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

class ScanPrefDocTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The host values are global to the process. Without the reset, documents counted by an
        // earlier test would use up the limit of five, and a scanning or creating flag left set
        // would change how the next document opens.
        DefaultScanParamHost() = CScanParamHostValues();
        SetWriteFaultForTest({});
        // The template gets a document factory but no frame or view, so a document starts without
        // a window. Tests that need views attach them through MakeFrame.
        m_template = std::make_unique<CDocTemplate>(
            130, [] { return new CScanPrefDoc; }, nullptr, nullptr);
        m_folder = testenv::NewFolder();
    }
    // The write fault is global too, and the plain TEST cases do not run SetUp, so a fault left
    // behind by a failed assertion would reach them.
    void TearDown() override { SetWriteFaultForTest({}); }

    // Null when the document refuses to be created, for example as the sixth one. The cast is
    // valid because the template's factory makes nothing but CScanPrefDoc.
    CScanPrefDoc* New() {
        return static_cast<CScanPrefDoc*>(m_template->OpenDocumentFile(QString(), nullptr));
    }
    // Null when the file is refused, so callers assert on the result before using it.
    CScanPrefDoc* Open(const QString& path) {
        return static_cast<CScanPrefDoc*>(m_template->OpenDocumentFile(path, nullptr));
    }

    // A frame holding the five form views of a document.
    CChildFrameBase* MakeFrame(CScanPrefDoc* doc, QMdiArea* area) {
        // The views are told apart by their index: 0 scan settings, 1 scan job, 2 check-in, 3
        // check-out, 4 colour copy. The order in which they are added is therefore part of what
        // the view tests check.
        auto* frame = new CChildFrameBase;
        for (int i = 0; i < 5; ++i)
            frame->AddView(new CTestFormView(doc));
        frame->AttachDocument(doc);
        // The area takes the frame over as a child. Tests keep the area as a local variable, so
        // remaining frames are destroyed before the fixture's template.
        area->addSubWindow(frame);
        frame->show();
        return frame;
    }
    // Valid only for frames built by MakeFrame, whose views are all CTestFormView; index must be 0
    // to 4.
    static CTestFormView* FormViewAt(CChildFrameBase* frame, int index) {
        return static_cast<CTestFormView*>(frame->GetViews().at(index));
    }

    std::unique_ptr<CDocTemplate> m_template;
    QString m_folder;
};

} // namespace

TEST_F(ScanPrefDocTest, SavedFileMatchesTheByteLayoutAndReopensUnmodified) {
    CScanPrefDoc* doc = New();
    ASSERT_TRUE(doc);
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 1);
    CScanParam& p = doc->m_scanParam;
    EXPECT_EQ(p.m_fileNames.size(), 1000);
    // A new document has 1000 names, but only the first m_nameCount of them are written. With 3
    // here, the file ends after three page lines.
    p.m_nameCount = 3;
    p.m_resolution = 600;
    p.m_colorMode = 2;
    p.m_synchroCut = 1;
    p.m_quality[2].m_values[IQ_CONTRAST] = 4;
    p.m_fileNames[1] = QStringLiteral("図面");
    p.m_multipageNames[2] = QStringLiteral("mgroup");
    EXPECT_TRUE(p.IsModified());

    const QString path = m_folder + "/plan.vl3";
    ASSERT_TRUE(doc->DoSave(path));
    EXPECT_FALSE(p.IsModified());
    EXPECT_FALSE(doc->IsModified());

    // The expected file is built by hand from the factory block plus the changed fields at their
    // byte offsets, so a moved or resized field shows up as a difference. A plain save and reload
    // would not notice that.
    QByteArray expected = FactoryBlock(Documents());
    Put32(expected, 68, 3);
    Put32(expected, 120, 600);
    Put32(expected, 136, 2);
    Put32(expected, 608, 1);
    // The quality value sits in an array of 4-byte numbers that starts at offset 228; element 10
    // is at 228 + 40 = 268.
    Put32(expected, 228 + 10 * 4, 4);
    const QString base = DatedImageBase();
    // One line per name, file name and group name parted by a comma, ended by CR LF and encoded as
    // UTF-8. Slot 2 shows the changed file name beside the untouched group name, slot 3 the
    // reverse.
    expected += (base + "-0001,m" + base + "\r\n図面,m" + base + "\r\n" + base + "-0003,mgroup\r\n").toUtf8();
    EXPECT_EQ(ReadAll(path), expected);

    CScanPrefDoc* again = Open(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 2);
    EXPECT_FALSE(again->m_scanParam.IsModified());
    EXPECT_FALSE(again->IsModified());
    EXPECT_EQ(again->m_scanParam.BlockBytes(), p.BlockBytes());
    // The reopened document holds just the three names that were in the file, not the 1000 of the
    // document that wrote it.
    EXPECT_EQ(again->m_scanParam.m_fileNames, p.m_fileNames.mid(0, 3));
    EXPECT_EQ(again->m_scanParam.m_multipageNames, p.m_multipageNames.mid(0, 3));
    EXPECT_EQ(again->GetPathName(), path);
}

TEST_F(ScanPrefDocTest, OldFormatFileOpensConvertedWithItsPageLines) {
    // An old file has a 664-byte header, shorter than the current 1820-byte block, and its fields
    // lie elsewhere: the resolution is at 108 instead of 120, the name count at 180 instead of 68.
    QByteArray old(664, '\0');
    Put32(old, 0, 0x5000);
    Put32(old, 108, 300); // resolution
    PutDouble(old, 168, 50.0);
    Put32(old, 180, 2); // name count
    Put32(old, 360, 3); // copy mode 3
    PutText(old, 404, "/old/folder");
    // The page lines follow the header directly, from byte 664 on, in the same form as in a
    // current file.
    old += "first,mfirst\r\nsecond,msecond\r\n";
    const QString path = m_folder + "/old.vl3";
    WriteAll(path, old);

    CScanPrefDoc* doc = Open(path);
    ASSERT_TRUE(doc);
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(doc->m_scanParam.m_convertedFromOld, 1);
    // Conversion leaves the document modified, although it has just been opened, because its
    // settings no longer match what is on disk.
    EXPECT_TRUE(doc->m_scanParam.IsModified());
    EXPECT_EQ(doc->m_scanParam.m_resolution, 300);
    // Copy mode 3 of the old file is not carried over as it is; it becomes 0.
    EXPECT_EQ(doc->m_scanParam.m_copyMode, 0);
    EXPECT_STREQ(doc->m_scanParam.m_saveFolder, "/old/folder");
    EXPECT_EQ(doc->m_scanParam.m_fileNames, (QStringList{"first", "second"}));
    EXPECT_EQ(doc->m_scanParam.m_multipageNames, (QStringList{"mfirst", "msecond"}));
}

TEST_F(ScanPrefDocTest, RefusedFilesShowMessage1015AndChangeNothing) {
    // 1500 bytes cut the 1820-byte block short while its beginning stays intact.
    QByteArray truncated = FactoryBlock("/x").left(1500);
    QByteArray badSignature = FactoryBlock("/x");
    Put32(badSignature, 4, 0);
    QByteArray random(1 << 20, '\0'); // larger than any header, no header in it
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    QRandomGenerator rng(7);
    for (char& c : random)
        c = char(rng.bounded(256));
    // 700 bytes are enough for the 664-byte old header, so this one cannot be turned away for
    // being too short; its contents have to be checked.
    QByteArray oldLooking = random.left(700);
    Put32(oldLooking, 0, 1);
    const std::pair<const char*, QByteArray> cases[] = {{"truncated", truncated},
                                                        {"bad signature", badSignature},
                                                        {"oversized random", random},
                                                        {"random old-looking", oldLooking}};

    CScanPrefDoc doc;
    // The saved state is given 500 and the current state 501. With two different values the checks
    // below can tell whether a refused file touched either of them.
    doc.m_scanParam.m_resolution = 500;
    doc.m_scanParam.MarkSaved();
    doc.m_scanParam.m_resolution = 501;
    doc.m_scanParam.m_fileNames = QStringList{"keep"};
    const QByteArray current = doc.m_scanParam.BlockBytes();
    for (const auto& [what, bytes] : cases) {
        const QString path = m_folder + "/bad.vl3";
        WriteAll(path, bytes);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        EXPECT_FALSE(doc.OnOpenDocument(path)) << what;
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1015}) << what;
        // Each case runs on the same document, so a change made by one refused file would also
        // show in the cases after it.
        EXPECT_EQ(doc.m_scanParam.BlockBytes(), current) << what;
        EXPECT_EQ(doc.m_scanParam.m_saved.m_resolution, 500) << what;
        EXPECT_EQ(doc.m_scanParam.m_fileNames, QStringList{"keep"}) << what;
    }
    // A refused open does not take one of the five document places.
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 0);
}

TEST_F(ScanPrefDocTest, ExtensionAndEmptyFileRules) {
    CScanParam p;
    p.m_nameCount = 1;
    QByteArray image;
    // One name is called for but the arrays are still empty, so no image can be built.
    ASSERT_TRUE(BuildPrefFileImage(p, image) == false); // no names yet
    FillNewNames(p);
    ASSERT_TRUE(BuildPrefFileImage(p, image));

    // The extension is compared without regard to case.
    WriteAll(m_folder + "/a.VL3", image);
    EXPECT_TRUE(Open(m_folder + "/a.VL3"));

    // The contents are the same valid image as before, so the extension alone causes the refusal.
    WriteAll(m_folder + "/a.vl4", image);
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(Open(m_folder + "/a.vl4"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1015});

    // A file of zero bytes opens like a new document, with 1000 dated names, instead of being
    // refused as truncated.
    WriteAll(m_folder + "/empty.vl3", QByteArray());
    CScanPrefDoc* doc = Open(m_folder + "/empty.vl3");
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_scanParam.m_fileNames.size(), 1000);
    EXPECT_EQ(doc->m_scanParam.m_fileNames.first(), DatedImageBase() + "-0001");
    // The two successful opens count; the refused .vl4 between them does not.
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 2);
}

TEST_F(ScanPrefDocTest, HugeNameCountIsHeldToItsRange) {
    QByteArray bytes = FactoryBlock("/x");
    // Offset 68 is the name count and 64 the current index. One value lies far above its range and
    // the other below it, so both ends are covered by one open.
    Put32(bytes, 68, 0x7FFFFFFF);
    Put32(bytes, 64, -5);
    bytes += "only\r\n";
    WriteAll(m_folder + "/big.vl3", bytes);
    // Held in the one pass that lists each change.
    testenv::ExpectBoxes({IDOK});
    CScanPrefDoc* doc = Open(m_folder + "/big.vl3");
    ASSERT_TRUE(doc);
    // Two fields were corrected, yet a single box reports them.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{6970});
    EXPECT_EQ(doc->m_scanParam.m_nameCount, 9999);
    EXPECT_EQ(doc->m_scanParam.m_currentIndex, 0);
    EXPECT_EQ(doc->m_scanParam.m_fileNames.size(), 9999);
    // The count is held to 9999 before the names are filled in, so the last one is at index 9998
    // with the number 9999. Its base is the dated one, not the text of the single page line.
    EXPECT_EQ(doc->m_scanParam.m_fileNames.at(9998), DatedImageBase() + "-9999");
}

TEST_F(ScanPrefDocTest, NameListBesideTheFileSuppliesTheNames) {
    // The list is found by its name: job.csv in the same folder as job.vl3. Four names against two
    // list rows also bring up the message about a short list.
    ASSERT_NO_FATAL_FAILURE(WriteNewPrefFile(m_folder + "/job.vl3", 4));
    WriteAll(m_folder + "/job.csv", "001,drawing.tif\r\n002,plan.PDF\r\n");

    // Yes accepts the column that was found, column 2 with drawing.tif in it; OK then closes the
    // notice that the list is short.
    testenv::ExpectBoxes({IDYES, IDOK});
    CScanPrefDoc* doc = Open(m_folder + "/job.vl3");
    ASSERT_TRUE(doc);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1016, 1017}));
    EXPECT_EQ(testenv::Boxes().at(0).request.text.left(16), QStringLiteral("2列目に drawing.tif"));
    // The endings .tif and .PDF are dropped. The two slots without a row continue from the last
    // name, numbered from 0002, and the count stays 4.
    EXPECT_EQ(doc->m_scanParam.m_fileNames, (QStringList{"drawing", "plan", "plan-0002", "plan-0003"}));
    EXPECT_EQ(doc->m_scanParam.m_nameCount, 4);
}

TEST_F(ScanPrefDocTest, NameListColumnFromTheSetting) {
    // The value is a column number counted from 1, so 2 picks the second field. With a column set,
    // no question is asked.
    CSettingsStore().PutInt("Settings", "openPrefWithCSVoption", 2);
    // Without the setting an open asks for the column; later tests rely on that question.
    const auto unset = qScopeGuard([] { CSettingsStore().Remove("Settings", "openPrefWithCSVoption"); });
    ASSERT_NO_FATAL_FAILURE(WriteNewPrefFile(m_folder + "/set.vl3", 5));
    // The second row has no second field, and its only field is taken instead. The first row gives
    // b without its .pdf.
    WriteAll(m_folder + "/set.csv", "a,b.pdf\nc\n");
    CScanPrefDoc* doc = Open(m_folder + "/set.vl3");
    ASSERT_TRUE(doc);
    EXPECT_TRUE(testenv::Boxes().empty());
    // Here the count drops from 5 to the two rows of the list, unlike the open that asks first,
    // where the missing names are generated.
    EXPECT_EQ(doc->m_scanParam.m_nameCount, 2);
    EXPECT_EQ(doc->m_scanParam.m_fileNames, (QStringList{"b", "c"}));
}

TEST(ScanPrefFiles, PageLinesAndGeneratedNames) {
    // A fixed date makes the dated base predictable: 5 March gives image0305.
    const QDate march5(2026, 3, 5);
    CScanParam p;
    p.m_nameCount = 5;
    ReadPageLines("s1,m1\r\ns2  \r\ns3.x,m3\r\n", p, march5);
    EXPECT_EQ(p.m_fileNames, (QStringList{"s1", "s2", "s3.x", "s3-0002", "s3-0003"}));
    EXPECT_EQ(p.m_multipageNames, (QStringList{"m1", "mimage0305", "m3", "ms3-0002", "ms3-0003"}));

    CScanParam q;
    q.m_nameCount = 3;
    FillNewNames(q, march5);
    EXPECT_EQ(q.m_fileNames, (QStringList{"image0305-0001", "image0305-0002", "image0305-0003"}));
    EXPECT_EQ(q.m_multipageNames, (QStringList{"mimage0305", "mimage0305", "mimage0305"}));

    CScanParam r;
    r.m_nameCount = 2;
    ReadPageLines(QByteArray(), r, march5);
    // Without any line the dated base is used, but numbering still starts at 0002, as if a line
    // had come before. FillNewNames starts at 0001.
    EXPECT_EQ(r.m_fileNames, (QStringList{"image0305-0002", "image0305-0003"}));
}

TEST(ScanPrefFiles, NamesGeneratedFromTheLastPageLineAreValidNames) {
    // The names after the last line are built from its text up to the first "."; a separator in
    // that text must not reach the generated names.
    const QDate march5(2026, 3, 5);
    struct Case {
        QByteArray lines;
        QStringList fileNames;
        QStringList multipageNames;
    };
    // The base for later names is the whole line up to the first dot, not just the file name
    // field. For a/b,c.d that is a/b,c; without the slash and the comma it becomes abc, hence
    // abc-0002, while the first slot is ab with the group c.d.
    const Case cases[] = {
        {"sub/x.tif\r\n", {"subx.tif", "subx-0002"}, {"mimage0305", "msubx-0002"}},
        {"a/b,c.d\r\n", {"ab", "abc-0002"}, {"c.d", "mabc-0002"}},
        {"plain.tif\r\n", {"plain.tif", "plain-0002"}, {"mimage0305", "mplain-0002"}},
    };
    for (const Case& c : cases) {
        CScanParam p;
        p.m_nameCount = 2;
        ReadPageLines(c.lines, p, march5);
        EXPECT_EQ(p.m_fileNames, c.fileNames) << c.lines.constData();
        EXPECT_EQ(p.m_multipageNames, c.multipageNames) << c.lines.constData();
    }
}

TEST(ScanPrefFiles, NameListMessagesAndTheirButtons) {
    const QDate march5(2026, 3, 5);
    const QString csv = testenv::NewFolder() + "/m.csv";
    struct Case {
        const char* what;
        QByteArray text;
        int option;
        std::vector<int> answers;
        std::vector<std::pair<int, unsigned>> boxes; // string id, flags
    };
    // longName already ends its line, so the extra line break in the second case adds an empty
    // row. That row gets a numbered name made from the 300-letter one, and this is the name that
    // has to be cut.
    const QByteArray longName = QByteArray(300, 'n') + "\n";
    const Case cases[] = {
        {"column found, list short",
         "001,drawing.tif\n",
         0,
         {IDYES, IDOK},
         {{1016, MB_YESNO}, {1017, MB_OK | MB_ICONINFORMATION}}},
        // The value itself is already cut when made valid; its numbered follower is longer.
        {"name cut", longName + "\n", 1, {IDOK}, {{1018, MB_OK | MB_ICONINFORMATION}}},
    };
    // No column dialog is supplied, so these cases have to be settled by the message boxes or the
    // given column alone.
    NameListPrompts none;
    for (const Case& c : cases) {
        QFile f(csv);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        // Closed here because f lives until the end of the loop body; otherwise the import could
        // read the file before the buffered text reaches it.
        f.close();
        CScanParam p;
        p.m_nameCount = 2;
        FillNewNames(p, march5);
        testenv::ClearBoxes();
        testenv::ExpectBoxes(c.answers);
        ASSERT_TRUE(ImportNameList(csv, p, c.option, none, march5)) << c.what;
        std::vector<std::pair<int, unsigned>> seen;
        for (const auto& box : testenv::Boxes())
            seen.emplace_back(box.request.stringId, box.request.flags);
        EXPECT_EQ(seen, c.boxes) << c.what;
    }
}

TEST(ScanPrefFiles, NameListValuesAndNumbering) {
    const QDate march5(2026, 3, 5);
    const QString csv = testenv::NewFolder() + "/n.csv";
    // f is closed when the lambda returns, so the text is on disk before the import that follows.
    auto write = [&](const QByteArray& text) {
        QFile f(csv);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text);
    };
    NameListPrompts none;

    CScanParam p;
    // The empty second row takes its name from the row before it, plan-0002, and is still counted,
    // which makes three names.
    write("plan\n\nx.jpeg\n");
    ASSERT_TRUE(ImportNameList(csv, p, 1, none, march5));
    EXPECT_EQ(p.m_fileNames, (QStringList{"plan", "plan-0002", "x"}));
    EXPECT_EQ(p.m_nameCount, 3);

    // An empty first line has no field for the set column, so the column dialog decides.
    CScanParam q;
    q.m_nameCount = 2;
    write("\nnext\n");
    NameListPrompts first;
    // The column counts from 1 and the row from 0, so this means the first field, starting at the
    // first line. The empty first line has no name before it to continue from and therefore gets
    // the dated name.
    first.chooseColumn = [](const QStringList&, int& column, int& row) {
        column = 1;
        row = 0;
        return true;
    };
    ASSERT_TRUE(ImportNameList(csv, q, 1, first, march5));
    EXPECT_EQ(q.m_fileNames.mid(0, 2), (QStringList{"image0305-0001", "next"}));

    // Multi-page settings take the names as group names.
    CScanParam m;
    // The list goes to the group names, so the file names are generated as for a new document, and
    // the count follows the two rows.
    m.m_multipage = 1;
    write("g1\ng2\n");
    ASSERT_TRUE(ImportNameList(csv, m, 1, none, march5));
    EXPECT_EQ(m.m_multipageNames, (QStringList{"g1", "g2"}));
    EXPECT_EQ(m.m_fileNames.mid(0, 2), (QStringList{"image0305-0001", "image0305-0002"}));
    EXPECT_EQ(m.m_nameCount, 2);

    // Asked, refused, then the column dialog is cancelled: the names stay.
    CScanParam c;
    c.m_nameCount = 2;
    FillNewNames(c, march5);
    write("a.tif,b\n");
    testenv::ExpectBoxes({IDNO});
    NameListPrompts cancel;
    // Cancelling still makes the import return true: the user chose to keep the names, which is
    // not a failure. False is what a list file that does not exist gives, as at the end of this
    // test.
    cancel.chooseColumn = [](const QStringList&, int&, int&) { return false; };
    ASSERT_TRUE(ImportNameList(csv, c, 0, cancel, march5));
    EXPECT_EQ(c.m_fileNames, (QStringList{"image0305-0001", "image0305-0002"}));
    EXPECT_EQ(c.m_nameCount, 2);

    // The column dialog's choice: column 2 from the second row.
    NameListPrompts choose;
    // The dialog receives the lines of the list. Row 1 is the second line, so the heading is
    // skipped and column 2 gives y and w.
    choose.chooseColumn = [](const QStringList& lines, int& column, int& row) {
        EXPECT_EQ(lines.size(), 3);
        column = 2;
        row = 1;
        return true;
    };
    CScanParam d;
    d.m_nameCount = 2;
    write("head1,head2\nx,y\nz,w\n");
    ASSERT_TRUE(ImportNameList(csv, d, 0, choose, march5));
    EXPECT_EQ(d.m_fileNames.mid(0, 2), (QStringList{"y", "w"}));

    EXPECT_FALSE(ImportNameList(csv + ".missing", d, 0, none, march5));
}

TEST_F(ScanPrefDocTest, FailedSaveKeepsTheOldFileAndStaysModified) {
    CScanPrefDoc* doc = New();
    ASSERT_TRUE(doc);
    doc->m_scanParam.m_nameCount = 2;
    const QString path = m_folder + "/s.vl3";
    ASSERT_TRUE(doc->DoSave(path));
    const QByteArray before = ReadAll(path);

    doc->m_scanParam.m_resolution = 300;
    // The fault applies to every path, so the write fails whichever file the save opens first.
    SetWriteFaultForTest([](const QString&) { return true; });
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(doc->DoSave(path));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1020});
    EXPECT_TRUE(doc->m_scanParam.IsModified());
    EXPECT_EQ(ReadAll(path), before);

    // A slot beyond the name arrays is a failed save too.
    SetWriteFaultForTest({});
    testenv::ClearBoxes();
    // A new document has 1000 name slots, so slots 1000 to 1999 do not exist. The save must fail
    // before the file is touched, which the comparison with the earlier bytes confirms.
    doc->m_scanParam.m_nameCount = 2000;
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(doc->DoSave(path));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1020});
    EXPECT_TRUE(doc->m_scanParam.IsModified());
    EXPECT_EQ(ReadAll(path), before);
}

TEST_F(ScanPrefDocTest, ResultLogIsWrittenOnRequest) {
    CScanPrefDoc* doc = New();
    ASSERT_TRUE(doc);
    doc->m_scanParam.m_nameCount = 1;
    QStandardItemModel model(0, 7);
    QTableView list;
    list.setModel(&model);
    doc->m_pLogList = &list;
    const QString path = m_folder + "/plan.vl3";

    // An empty list asks nothing and writes nothing.
    ASSERT_TRUE(doc->DoSave(path));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_FALSE(QFile::exists(path + ".log"));

    const QStringList rows[] = {{"1", "a.tif", "A4", "OK", "A4", "on", "off"},
                                {"2", "b.tif", "A3", "エラー", "A3", "off", "1 x 1"}};
    for (const QStringList& row : rows) {
        QList<QStandardItem*> items;
        for (const QString& cell : row)
            items << new QStandardItem(cell);
        model.appendRow(items);
    }
    // Declining the log does not fail the save; the settings file is written all the same.
    testenv::ExpectBoxes({IDNO});
    ASSERT_TRUE(doc->DoSave(path));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1019});
    EXPECT_FALSE(QFile::exists(path + ".log"));

    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDYES});
    ASSERT_TRUE(doc->DoSave(path));
    // One line per row, with the seven cells parted by commas, CR LF at the end and UTF-8 text.
    EXPECT_EQ(ReadAll(path + ".log"),
              QStringLiteral("1,a.tif,A4,OK,A4,on,off\r\n2,b.tif,A3,エラー,A3,off,1 x 1\r\n").toUtf8());
}

TEST_F(ScanPrefDocTest, FilesHeldElsewhereAreNotWrittenOver) {
    // A settings file or result log that another process of ours holds exclusively cannot be
    // created: the save fails with the framework's message naming that file, which stays as it was.
    struct Case {
        const char* what;
        // Selects which of the two files is locked: the result log if true, the settings file if
        // false.
        bool lockLog;
        bool saved;
        bool settingsWritten;
    };
    // The settings are written before the log. A held log therefore still leaves a successful save
    // and an unmodified document, while a held settings file stops the save at once.
    const Case cases[] = {{"settings file held", false, false, false},
                          {"result log held", true, false, true}};
    for (const Case& c : cases) {
        CScanPrefDoc* doc = New();
        ASSERT_TRUE(doc);
        doc->m_scanParam.m_nameCount = 1;
        doc->m_scanParam.m_resolution = 300;
        QStandardItemModel model(0, 7);
        model.appendRow(new QStandardItem("1"));
        QTableView list;
        list.setModel(&model);
        doc->m_pLogList = &list;

        const QString path = m_folder + "/held.vl3";
        const QString held = c.lockLog ? ResultLogPathFor(path) : path;
        // Both files need known contents before the lock is taken, since the lock is there to keep
        // them from being written.
        WriteAll(path, "old");
        WriteAll(ResultLogPathFor(path), "old log");
        CFileLock lock;
        ASSERT_TRUE(lock.Open(held, CFileLock::Exclusive));

        testenv::ClearBoxes();
        // With the log held, the question whether to write it comes first and the message about
        // the held file second. With the settings file held, the log question is never reached.
        testenv::ExpectBoxes(c.lockLog ? std::vector<int>{IDYES, IDOK} : std::vector<int>{IDOK});
        EXPECT_EQ(doc->DoSave(path), c.saved) << c.what;
        // Only the last box is compared, because the number of boxes differs between the two
        // cases.
        EXPECT_EQ(testenv::BoxIds().back(), 61698) << c.what;
        EXPECT_TRUE(testenv::Boxes().back().request.text.contains(held)) << c.what;
        EXPECT_EQ(ReadAll(held), c.lockLog ? QByteArray("old log") : QByteArray("old")) << c.what;
        EXPECT_EQ(ReadAll(path) != QByteArray("old"), c.settingsWritten) << c.what;
        EXPECT_EQ(doc->m_scanParam.IsModified(), !c.settingsWritten) << c.what;
        lock.Release();
    }

    // The block on its own is not written over a held file either.
    const QString path = m_folder + "/block.vl3";
    WriteAll(path, "old");
    CFileLock lock;
    ASSERT_TRUE(lock.Open(path, CFileLock::Exclusive));
    CScanParam p;
    p.m_resolution = 300;
    EXPECT_FALSE(p.Save(path));
    EXPECT_TRUE(p.IsModified());
    EXPECT_EQ(ReadAll(path), QByteArray("old"));
}

TEST_F(ScanPrefDocTest, ColourCopyViewLogListBecomesTheDocumentsLogList) {
    QMdiArea area;
    CScanPrefDoc* doc = New();
    CChildFrameBase* frame = MakeFrame(doc, &area);
    doc->m_scanParam.m_nameCount = 1;
    doc->m_scanParam.m_cmsDocument = 1;
    QStandardItemModel settingsModel(0, 7), cmsModel(0, 7);
    QTableView settingsList, cmsList;
    settingsList.setModel(&settingsModel);
    cmsList.setModel(&cmsModel);
    settingsModel.appendRow(new QStandardItem("settings"));
    cmsModel.appendRow(new QStandardItem("copy"));
    doc->m_pLogList = &settingsList;
    // The document's list and the list of view 4 hold different rows, so the log text shows which
    // of them was written.
    FormViewAt(frame, 4)->m_logList = &cmsList;
    const QString path = m_folder + "/cms.vl3";

    // Saved from the colour-copy view: its list is written and stays the document's list.
    const struct {
        FormViewKind shown;
        QByteArray log;
    } steps[] = {{FormViewKind::ColourCopy, "copy,,,,,,\r\n"},
                 {FormViewKind::ScanSettings, "copy,,,,,,\r\n"}};
    for (const auto& step : steps) {
        if (step.shown == FormViewKind::ColourCopy)
            doc->ShowSimpleColourCopyView();
        else
            doc->ShowSettingsView();
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDYES});
        // In the second step the settings view is shown, yet the log still says copy: the first
        // save has already replaced the document's list.
        ASSERT_TRUE(doc->DoSave(path));
        EXPECT_EQ(doc->m_pLogList, &cmsList);
        EXPECT_EQ(ReadAll(ResultLogPathFor(path)), step.log);
    }
}

TEST_F(ScanPrefDocTest, SixthDocumentIsRefusedSilently) {
    std::vector<CScanPrefDoc*> docs;
    for (int i = 0; i < 5; ++i) {
        docs.push_back(New());
        ASSERT_TRUE(docs.back()) << i;
    }
    // Null and no message box, both for a new document and for opening an existing file.
    EXPECT_EQ(New(), nullptr);
    ASSERT_NO_FATAL_FAILURE(WriteNewPrefFile(m_folder + "/six.vl3", 1));
    EXPECT_EQ(Open(m_folder + "/six.vl3"), nullptr);
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 5);

    docs.front()->OnCloseDocument();
    docs.front()->OnCloseDocument(); // a second close does not count twice
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 4);
    EXPECT_TRUE(Open(m_folder + "/six.vl3"));
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 5);

    // While a scan runs, opening is refused too.
    docs[1]->OnCloseDocument();
    // One document was closed just before, leaving four, so the limit cannot be the reason for
    // this refusal.
    DefaultScanParamHost().m_scanning = true;
    EXPECT_EQ(Open(m_folder + "/six.vl3"), nullptr);
}

TEST_F(ScanPrefDocTest, NewColourCopyDocumentTakesTheFlag) {
    // The flag applies to the next document only. Creating it clears the flag, so the second New
    // below gives an ordinary document.
    DefaultScanParamHost().m_creatingCms = true;
    CScanPrefDoc* doc = New();
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->m_scanParam.m_cmsDocument, 1);
    EXPECT_EQ(doc->m_scanParam.m_colorMode, 3);
    // The colour-copy values count as the document's starting state and do not make it modified.
    EXPECT_FALSE(doc->m_scanParam.IsModified());
    EXPECT_FALSE(DefaultScanParamHost().m_creatingCms);
    EXPECT_EQ(New()->m_scanParam.m_cmsDocument, 0);
}

TEST_F(ScanPrefDocTest, CsvCloseRuleAsksAndKeepsTheJobOnNo) {
    QMdiArea area;
    CScanPrefDoc* doc = New();
    ASSERT_TRUE(doc);
    CChildFrameBase* frame = MakeFrame(doc, &area);
    doc->ShowScanjobView();
    ASSERT_EQ(doc->m_csvJobMode, 1);

    testenv::ExpectBoxes({IDNO});
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3508});
    // The mask picks the default-button bits out of the flags: No is preselected, so pressing
    // Enter does not drop the job.
    EXPECT_EQ(testenv::Boxes().at(0).request.flags & MB_DEFMASK, unsigned(MB_DEFBUTTON2));
    EXPECT_EQ(doc->m_csvJobMode, 1);
    EXPECT_FALSE(doc->IsClosing());

    // Yes goes on to the save question of changed settings; Cancel keeps the frame.
    doc->m_scanParam.m_resolution = 300;
    // Two boxes in a row: Yes to leaving the CSV job, then Cancel at the save question. Either a
    // No to the first or a Cancel to the second keeps the frame open.
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDYES, IDCANCEL});
    EXPECT_FALSE(frame->close());
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3508, 61699}));

    // While a scan runs the frame stays open without a question.
    doc->m_csvJobMode = 0;
    testenv::ClearBoxes();
    // The settings are still modified here, so without the scan this close would ask the save
    // question.
    DefaultScanParamHost().m_scanning = true;
    EXPECT_FALSE(frame->close());
    EXPECT_TRUE(testenv::Boxes().empty());
    DefaultScanParamHost().m_scanning = false;

    // Outside CSV mode, changed settings ask the save question; No closes without saving.
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDNO});
    EXPECT_TRUE(frame->close());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{61699});
    // Closing the document's frame closes the document as well and gives its place back.
    EXPECT_EQ(DefaultScanParamHost().m_scanDocCount, 0);
}

TEST_F(ScanPrefDocTest, SavingAnUntitledDocumentOnCloseAsksForItsPath) {
    QMdiArea area;
    CScanPrefDoc* doc = New();
    CChildFrameBase* frame = MakeFrame(doc, &area);
    doc->m_scanParam.m_nameCount = 1;
    doc->m_scanParam.m_resolution = 300;
    const QString path = m_folder + "/asked.vl3";
    int asked = 0;
    // An empty path stands for a cancelled prompt. The first close is then given up and nothing is
    // written; the second one gets a path, saves and closes.
    CScanPrefDoc::SetSavePathPrompt([&](CScanPrefDoc*) {
        ++asked;
        return asked == 1 ? QString() : path; // cancelled first, then a path
    });
    testenv::ExpectBoxes({IDYES});
    EXPECT_FALSE(frame->close());
    EXPECT_FALSE(QFile::exists(path));
    testenv::ExpectBoxes({IDYES});
    EXPECT_TRUE(frame->close());
    // The prompt is static and holds references to asked and path, which are local to this test,
    // so it must be removed before they go out of scope.
    CScanPrefDoc::SetSavePathPrompt({});
    EXPECT_EQ(asked, 2);
    // The first 1820 bytes of the file are the settings block; the page line comes after it.
    EXPECT_EQ(ReadAll(path).left(1820), doc->m_scanParam.BlockBytes());
    EXPECT_FALSE(doc->m_scanParam.IsModified());
}

TEST_F(ScanPrefDocTest, ViewSwitchingUsesTheDocumentsOwnFrame) {
    QMdiArea area;
    CScanPrefDoc* a = New();
    CScanPrefDoc* b = New();
    CChildFrameBase* frameA = MakeFrame(a, &area);
    CChildFrameBase* frameB = MakeFrame(b, &area);
    // The other document's frame is made active on purpose. Switching a's view must find a's own
    // frame and leave frameB at index 0.
    area.setActiveSubWindow(frameB);

    CView* shown = a->ShowCheckinView();
    ASSERT_TRUE(shown);
    EXPECT_EQ(frameA->GetActiveViewIndex(), 2);
    EXPECT_EQ(frameB->GetActiveViewIndex(), 0);
    EXPECT_EQ(a->m_pActiveView, shown);
    EXPECT_EQ(GetFormViewKind(shown), FormViewKind::Checkin);

    EXPECT_EQ(frameA->GetViews().at(3), a->ShowCheckoutView());
    a->ShowScanjobView();
    EXPECT_EQ(a->m_csvJobMode, 1);
    EXPECT_EQ(frameA->GetActiveViewIndex(), 1);

    // Leaving the CSV workflow returns to the view it was entered from.
    a->ShowSettingsView();
    EXPECT_EQ(a->m_csvJobMode, 0);
    EXPECT_EQ(frameA->GetActiveViewIndex(), 0);
    // Marks the CSV workflow as entered from the colour-copy view, so ShowSettingsView leads back
    // to index 4 instead of 0.
    a->m_csvFromCmsView = 1;
    a->ShowScanjobView();
    a->ShowSettingsView();
    EXPECT_EQ(frameA->GetActiveViewIndex(), 4);
    b->ShowSimpleColourCopyView();
    EXPECT_EQ(frameB->GetActiveViewIndex(), 4);

    // The parameters each view edits.
    CScanParam jobParams;
    // Outside CSV mode the settings view still edits the document's own parameters. Once the mode
    // is on, the check-in view gets the job's parameters, while the check-out view has none.
    a->m_pScanjobParam = &jobParams;
    EXPECT_EQ(GetViewScanParam(frameA->GetViews().at(0)), &a->m_scanParam);
    EXPECT_EQ(GetViewScanParam(frameA->GetViews().at(1)), nullptr);
    a->m_csvJobMode = 1;
    EXPECT_EQ(GetViewScanParam(frameA->GetViews().at(2)), &jobParams);
    EXPECT_EQ(GetViewScanParam(frameA->GetViews().at(3)), nullptr);

    // Refreshing reaches the shown view only where its mode has colour-mode controls.
    a->m_csvJobMode = 0;
    a->ShowSettingsView();
    a->RefreshActiveView();
    // The refresh arrives at view 4, the colour-copy view, even though ShowSettingsView was the
    // last call. In CSV mode the count below stays at 1.
    EXPECT_EQ(FormViewAt(frameA, 4)->m_refreshed, 1);
    a->m_csvJobMode = 1;
    a->RefreshActiveView();
    EXPECT_EQ(FormViewAt(frameA, 4)->m_refreshed, 1);

    // A document without a frame finds no view.
    CScanPrefDoc* lone = New();
    EXPECT_EQ(lone->ShowCheckinView(), nullptr);
    EXPECT_EQ(lone->m_pActiveView, nullptr);
}

TEST_F(ScanPrefDocTest, FileNameOfThePreviewGoesBackIntoTheActiveView) {
    QMdiArea area;
    CScanPrefDoc* doc = New();
    CChildFrameBase* frame = MakeFrame(doc, &area);
    auto view = [&](int i) { return FormViewAt(frame, i); };
    doc->ShowSettingsView();

    testenv::ExpectBoxes({IDOK});
    doc->SetCurrentFileName(QStringLiteral("plan:01"));
    // The colon is not allowed in a file name, so the user is told and the corrected name goes
    // into both the name field and the selected row.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1001});
    EXPECT_FALSE(view(0)->m_fileName.contains(':'));
    EXPECT_FALSE(view(0)->m_fileName.isEmpty());
    EXPECT_EQ(view(0)->m_rowName, view(0)->m_fileName);
    EXPECT_EQ(doc->GetCurrentFileName(), view(0)->m_fileName);

    // Multi-page settings, a colour copy that keeps no files and CSV job mode leave it alone.
    doc->m_scanParam.m_multipage = 1;
    doc->SetCurrentFileName(QStringLiteral("other"));
    doc->m_scanParam.m_multipage = 0;
    doc->m_scanParam.m_cmsDocument = 1;
    doc->SetCurrentFileName(QStringLiteral("other"));
    // With the scans kept, a colour copy has file names of its own again, and the name is
    // accepted.
    doc->m_scanParam.m_saveScans = 1;
    doc->SetCurrentFileName(QStringLiteral("copy1"));
    EXPECT_EQ(view(0)->m_fileName, QStringLiteral("copy1"));
    doc->m_csvJobMode = 1;
    doc->SetCurrentFileName(QStringLiteral("other"));
    EXPECT_EQ(view(0)->m_fileName, QStringLiteral("copy1"));
    // In CSV mode the document reports no current file name, although the view still shows copy1.
    EXPECT_EQ(doc->GetCurrentFileName(), QString());
}

TEST_F(ScanPrefDocTest, ProgressBarAndStartButtonsFollowTheMode) {
    QMdiArea area;
    CScanPrefDoc* doc = New();
    CChildFrameBase* frame = MakeFrame(doc, &area);
    auto view = [&](int i) { return FormViewAt(frame, i); };

    doc->ShowSettingsView();
    EXPECT_EQ(doc->GetActiveProgressCtrl(), view(0));
    doc->ShowCheckoutView();
    EXPECT_EQ(doc->GetActiveProgressCtrl(), nullptr);
    // Enters CSV mode, which stays on for the rest of this test. The check-in view supplies its
    // progress control in that mode too.
    doc->ShowScanjobView();
    EXPECT_EQ(doc->GetActiveProgressCtrl(), nullptr);
    doc->ShowCheckinView();
    EXPECT_EQ(doc->GetActiveProgressCtrl(), view(2));

    doc->DisableIdleStartButtons(); // no scan: nothing changes
    EXPECT_TRUE(view(0)->m_startEnabled);
    DefaultScanParamHost().m_scanning = true;
    // Marks the check-in view as the one running the scan, so its button must stay usable while
    // the idle settings view loses its own.
    view(2)->m_runsScan = true;
    doc->DisableIdleStartButtons();
    EXPECT_FALSE(view(0)->m_startEnabled);
    EXPECT_TRUE(view(2)->m_startEnabled);
    EXPECT_TRUE(view(1)->m_startEnabled);
    EXPECT_TRUE(view(4)->m_startEnabled);
}

TEST_F(ScanPrefDocTest, SaveTakesTheNamesFromTheViews) {
    QMdiArea area;
    CScanPrefDoc* doc = New();
    CChildFrameBase* frame = MakeFrame(doc, &area);
    // Reduced from the 1000 names of a new document, so that the saved file has a single page
    // line.
    doc->m_scanParam.m_nameCount = 1;
    ASSERT_TRUE(doc->DoSave(m_folder + "/v.vl3"));
    EXPECT_EQ(FormViewAt(frame, 0)->m_stored, 1);
    EXPECT_EQ(FormViewAt(frame, 4)->m_stored, 0);
    doc->m_scanParam.m_cmsDocument = 1;
    doc->ShowSimpleColourCopyView();
    ASSERT_TRUE(doc->DoSave(m_folder + "/v.vl3"));
    // For a colour copy, both the settings view and the colour-copy view store their names before
    // the save. In the earlier save of ordinary settings, view 4 was left out.
    EXPECT_EQ(FormViewAt(frame, 0)->m_stored, 2);
    EXPECT_EQ(FormViewAt(frame, 4)->m_stored, 1);
}

#include "ScanPrefDocTest.moc"
