// The result log of the scan-settings view: rows of handed-over pages, the scan log, the restore.
#include "ScanPrefFixture.h"
#include "base/AppPaths.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/ScanOwner.h"
#include "scanparam/PageLogList.h"
#include "scanviews/ScanResultLog.h"
#include "support/FixtureImages.h"
#include "support/KvdTestLibrary.h"

#include <QApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QThread>
#include <QTreeWidget>
#include <thread>

using scanpreftest::ScanPrefFixture;

namespace {

constexpr int kDpi = 400;
// Adding 0.5 before the cut rounds to the nearest pixel: 297 mm is 297 * 400 / 25.4 = 4677.2, so
// 4677, and 105 mm is 1653.5, so 1654.
int Px(int mm) {
    return static_cast<int>(mm * kDpi / 25.4 + 0.5);
}

// The view as the scan engine's owner for the two log calls.
class LogOwner : public ScanOwner {
public:
    // The view is borrowed and has to outlive this owner. Its settings and the two log calls are
    // passed through; the other calls do nothing or answer empty, and with Preview() null no page
    // request can be made through this owner.
    explicit LogOwner(CScanPrefView* v) : m_view(v) {}
    ScanOwnerKind Kind() const override { return ScanOwnerKind::SettingsView; }
    CScanParam* ViewScanParam() override { return m_view->Params(); }
    QString DocumentTitle() const override { return QString(); }
    void ShowStatusText(int, long) override {}
    void ControlSysMenu(int, long) override {}
    void SetProgressPos(int) override {}
    void StorePageSettings(const tagScanParamBlock&) override {}
    PreviewHost* Preview() override { return nullptr; }
    void AddLogRow(const ScanLogRowData& row) override { m_view->AddLogRow(row); }
    void AppendScanLogLine() override { m_view->AppendScanLogLine(); }

private:
    CScanPrefView* m_view;
};

class ResultLog : public ScanPrefFixture {
protected:
    // The order matters: NewDocument provides doc and view, and m_scanParam has to be complete
    // before its block is copied into m_pageScanParam. From then on the two are separate copies,
    // so a test must change the one that the code under test reads, or copy the block again.
    void SetUp() override {
        ScanPrefFixture::SetUp();
        ASSERT_TRUE(NewDocument() && view);
        // The fixed-size field is zeroed first, so a shorter path leaves no rest of a longer one
        // behind it.
        std::memset(doc->m_scanParam.m_saveFolder, 0, sizeof doc->m_scanParam.m_saveFolder);
        CopyToFixed(doc->m_scanParam.m_saveFolder, saveFolder);
        doc->m_scanParam.m_saveToSubfolder = 0;
        doc->m_scanParam.m_outputType = 0; // TIFF
        doc->m_scanParam.m_currentIndex = 0;
        doc->m_pageScanParam = doc->m_scanParam.Block();
        // Width and height in pixels, resolution, bits per pixel and a palette flag;
        // SavedSizeAndColourColumn changes the last two to choose the colour text.
        const int info[5] = {Px(210), Px(297), kDpi, 1, 0};
        std::copy(std::begin(info), std::end(info), doc->m_savedPageInfo);
        responses.clear();
        SetMessageBoxResponder([this](const MessageBoxRequest& r) {
            responses << r.stringId;
            return IDOK;
        });
    }
    void TearDown() override {
        // The responder captures this fixture and the write hook belongs to the log class, not to
        // one log. Both are cleared here, or a later test could call into a dead object or find
        // its log writes failing.
        SetMessageBoxResponder({});
        ScanResultLog::SetWriteHookForTest({});
        ScanPrefFixture::TearDown();
    }
    static ScanLogRowData Row(int widthMm, int lengthMm, int result = 0) {
        ScanLogRowData r;
        const int g[6] = {Px(widthMm), Px(lengthMm), Px(widthMm), Px(lengthMm), kDpi, 1};
        std::copy(std::begin(g), std::end(g), r.geometry);
        r.pageResult = result;
        r.deskewText = QStringLiteral("deskew");
        r.despeckleText = QStringLiteral("speck");
        return r;
    }
    QStringList LastColumns() const {
        QTreeWidget* list = view->m_pageLog->List();
        QStringList c;
        // On an empty list the index is -1 and topLevelItem gives null, so the caller gets seven
        // empty texts.
        QTreeWidgetItem* item = list->topLevelItem(list->topLevelItemCount() - 1);
        for (int i = 0; i < 7; ++i)
            c << (item ? item->text(i) : QString());
        return c;
    }
    // Column 1 of the name list holds the single-page name and column 2 the multipage one. The
    // ending is fixed to TIFF, so the PDF and KVD tests build their names themselves.
    QString Name(int column) const { return view->NameListText(0, column) + QStringLiteral(".tif"); }

    QList<int> responses;
};

// A size close to a standard one takes its name, 211 x 297 still being A4; others are written as
// two four-digit numbers. Three cases give the width alone: size mode 1, synchro cut set, and copy
// mode 1 with the 123 x 101 page. The page settings decide this, so they are set before each row
// is added.
TEST_F(ResultLog, ReadingSizeColumn) {
    struct Case {
        int copyMode, sizeMode, synchroCut, widthMm, lengthMm;
        QString expected;
    };
    const Case cases[] = {
        {0, 0, 0, 210, 297, QStringLiteral("JIS-A4縦")},
        {0, 0, 0, 211, 297, QStringLiteral("JIS-A4縦")},
        {0, 0, 0, 123, 456, QStringLiteral("0123 x 0456")},
        {0, 1, 0, 123, 297, QStringLiteral("123mmシンクロ")},
        {1, 0, 0, 123, 101, QStringLiteral("123mmシンクロ")},
        {0, 3, 1, 210, 297, QStringLiteral("210mmシンクロ")},
    };
    for (const Case& c : cases) {
        doc->m_pageScanParam.m_copyMode = c.copyMode;
        doc->m_pageScanParam.m_sizeMode = c.sizeMode;
        doc->m_pageScanParam.m_synchroCut = c.synchroCut;
        view->AddLogRow(Row(c.widthMm, c.lengthMm));
        EXPECT_EQ(LastColumns()[2], c.expected) << c.widthMm << "x" << c.lengthMm;
    }
    EXPECT_EQ(view->m_logRows.size(), 6);
    EXPECT_EQ(view->m_pageLog->List()->topLevelItemCount(), 6);
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(ResultLog, FileColumnAndPageOfAMultipageTiff) {
    doc->m_pageScanParam.m_multipage = 1;
    const QString target = saveFolder + QLatin1Char('/') + Name(2);
    using fixtures::Kind;
    // The file already holds its three pages when the row is added, and the row's page number
    // comes from counting them, hence " - page 3".
    ASSERT_TRUE(fixtures::WriteTiff(target, {fixtures::MakePage(Kind::Bilevel, 32, 32),
                                             fixtures::MakePage(Kind::Bilevel, 32, 32),
                                             fixtures::MakePage(Kind::Bilevel, 32, 32)}));
    ScanLogRowData saved = Row(210, 297);
    saved.filePath = target; // the session holds the multipage target
    view->AddLogRow(saved);
    EXPECT_EQ(LastColumns()[1], Name(2) + QStringLiteral(" - page 3"));
    EXPECT_EQ(view->m_logRows.last().pageInFile, 3);
    EXPECT_EQ(view->m_logRows.last().multipage, 1);
    // A page with result 2 and no file path gets the multipage name with a bare blank behind it in
    // place of a page number.
    view->AddLogRow(Row(210, 297, 2));
    EXPECT_EQ(LastColumns()[1], Name(2) + QStringLiteral(" "));
    // Both record paths come from the name list, whatever the multipage flag.
    EXPECT_EQ(FromFixed(view->m_logRows.last().filePath), saveFolder + QLatin1Char('/') + Name(1));
    EXPECT_EQ(FromFixed(view->m_logRows.last().multipagePath), target);
    EXPECT_EQ(QFileInfo(target).size() > 0, true); // the page count left the file alone
    EXPECT_EQ(fixtures::TiffPageCount(target), 3);
}

// Pages of a multipage PDF that wait for their text are not in the file yet: they count in the
// page number all the same. When a page goes in later, its row's result follows what became of it.
TEST_F(ResultLog, PagesWaitingForTheirTextCountInThePageAndTheirRowsFollowTheWrite) {
    doc->m_scanParam.m_outputType = 1; // PDF
    doc->m_pageScanParam.m_multipage = 1;
    const QString name = view->NameListText(0, 2) + QStringLiteral(".pdf");
    for (int page = 1; page <= 3; ++page) {
        ScanLogRowData row = Row(210, 297);
        row.filePath = saveFolder + QLatin1Char('/') + name; // not written yet
        // Tickets 11, 12 and 13 go to rows 0, 1 and 2 and are the key by which a later report
        // finds its row. queuedPages supplies the page number here, since there is no file whose
        // pages could be counted.
        row.textTicket = 10 + page;
        row.queuedPages = page;
        view->AddLogRow(row);
        EXPECT_EQ(LastColumns()[1], name + QStringLiteral(" - page %1").arg(page));
    }
    // Until its page is in the file a row says that it waits for its text; once written it says
    // "saved", with the note of the text layer beside it.
    const QString waiting = LastColumns()[3];
    EXPECT_EQ(waiting, LoadResString(7403));
    const QString saved = LoadResString(228);
    struct Case {
        int ticket, pageResult;
        QString note;
        int row;
        QString column3;
    };
    const QString note = LoadResString(2971);
    const Case cases[] = {
        {11, 0, note, 0, saved + QLatin1Char(' ') + note}, // saved without its text
        {13, 4, QString(), 2, PageResultText(4)},          // could not be written
    };
    QTreeWidget* list = view->m_pageLog->List();
    for (const Case& c : cases) {
        // Ticket 11 ends as saved with a note beside it, and ticket 13 as a failed write, result
        // 4, whose text replaces the waiting one. Ticket 12 is not reported, so row 1 must go on
        // waiting.
        view->NoteLogRowTextLayer(c.ticket, c.pageResult, c.note);
        EXPECT_EQ(list->topLevelItem(c.row)->text(3), c.column3) << c.ticket;
        EXPECT_EQ(view->m_logRows[c.row].result, c.pageResult) << c.ticket;
    }
    EXPECT_EQ(list->topLevelItem(1)->text(3), waiting) << "a row without a note changed";
    view->NoteLogRowTextLayer(99, 4, note); // no such row: nothing changes
    EXPECT_EQ(list->topLevelItem(1)->text(3), waiting);
    EXPECT_EQ(view->m_logRows[1].result, 0);
}

TEST_F(ResultLog, RowsKeepOnlyAHandleThatExpiresWithTheSession) {
    auto hold = std::make_shared<SavedPageHold>();
    hold->path = saveFolder + QLatin1Char('/') + Name(1);
    ScanLogRowData r = Row(210, 297);
    r.filePath = hold->path;
    // Neither the row data nor the stored row may own the hold: r is still alive at the reset
    // below, and an owner inside it would keep HeldFile from turning null.
    r.heldFile = hold;
    view->AddLogRow(r);
    EXPECT_EQ(view->ResultLog()->HeldFile(0), hold);
    EXPECT_EQ(view->m_logRows[0].multipageFile, nullptr); // no raw file object in the row
    hold.reset();                                         // the session ends
    EXPECT_EQ(view->ResultLog()->HeldFile(0), nullptr);
}

TEST_F(ResultLog, SavedSizeAndColourColumn) {
    struct Case {
        int bitsPerPixel, palette;
        bool withFile;
        QString expected;
    };
    const Case cases[] = {
        {1, 0, false, QStringLiteral("---- x ---- 白黒")},
        {8, 0, true, QStringLiteral("0210 x 0297 グレー")},
        {24, 0, true, QStringLiteral("0210 x 0297 フルカラー")},
        {8, 1, true, QStringLiteral("0210 x 0297 赤黒")},
        {1, 0, true, QStringLiteral("0210 x 0297 白黒")},
    };
    for (const Case& c : cases) {
        // Bits and palette together choose the colour text: 8 bits alone are grey, 8 with a
        // palette red and black, 1 black and white, 24 full colour. Without a file path the size
        // becomes dashes while the colour is still given.
        doc->m_savedPageInfo[3] = c.bitsPerPixel;
        doc->m_savedPageInfo[4] = c.palette;
        ScanLogRowData r = Row(210, 297);
        if (c.withFile)
            r.filePath = saveFolder + QLatin1Char('/') + Name(1);
        view->AddLogRow(r);
        EXPECT_EQ(LastColumns()[4], c.expected);
        EXPECT_EQ(LastColumns()[1], Name(1)); // a single-page row has no page suffix
    }
}

TEST_F(ResultLog, SinglePageKvdShowsItsPageCountAndLastPageSize) {
    UseKvdTestLibrary();
    doc->m_scanParam.m_outputType = 3; // KVD
    // SetUp copied the block while the output type was TIFF, so it is copied again for the page
    // settings to say KVD too.
    doc->m_pageScanParam = doc->m_scanParam.Block();
    const QString kvd = saveFolder + QLatin1Char('/') + view->NameListText(0, 1) + QStringLiteral(".kvd");
    // An A6 page at 200 dpi, twice.
    const QString source = testenv::NewFolder(QStringLiteral("kvdsrc")) + QStringLiteral("/a6.tif");
    // 826 px at 200 dpi are 826 * 25.4 / 200 = 104.9 mm and 1165 px are 147.96 mm, hence the 0105
    // x 0148 below. The colour reads black and white although this source is grey, because
    // m_savedPageInfo still says 1 bit from SetUp.
    ASSERT_TRUE(fixtures::WriteTiff(source, {fixtures::MakePage(fixtures::Kind::Grey, 826, 1165)}));
    // The second conversion to the same path adds a page instead of starting anew, so the row
    // finds 2 pages in the file. An answer of 0 is success.
    for (int i = 0; i < 2; ++i) {
        KVDCONVERTER::CKVDDecoder decoder;
        QString src = source;
        ASSERT_EQ(decoder.CreateFromImage(src, kvd), 0);
    }
    ScanLogRowData r = Row(105, 148);
    r.filePath = kvd;
    view->AddLogRow(r);
    EXPECT_EQ(LastColumns()[4], QStringLiteral("0105 x 0148 白黒"));
    EXPECT_EQ(view->m_logRows.last().pageInFile, 2);
    // A KVD file that cannot be read: page 1 and a blank size.
    ASSERT_TRUE(testenv::WriteFileBytes(kvd, "not a document"));
    view->AddLogRow(r);
    EXPECT_EQ(LastColumns()[4], QStringLiteral("  白黒"));
    EXPECT_EQ(view->m_logRows.last().pageInFile, 1);
}

TEST_F(ResultLog, RowsFromAWorkerThreadThroughTheBridgeWriteTheJobLog) {
    const QString jobLog = GetLogFolder() + QStringLiteral("joblog1.log");
    // A log from an earlier run has to go, or its lines could satisfy the contains checks below.
    QFile::remove(jobLog);
    LogOwner owner(view);
    CScanBridge bridge(owner);
    std::atomic<bool> done{false};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            bridge.Call([i](ScanOwner& o) {
                o.AddLogRow(Row(210, 297, i == 1 ? 1 : 0));
                o.AppendScanLogLine();
            });
        }
        done = true;
    });
    // The bridged calls are served by this thread's event loop, so it must keep running until the
    // worker is through; joining at once would leave the worker waiting for an answer. done is set
    // after the last call has returned, so the loop does not end early.
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    ASSERT_EQ(view->m_logRows.size(), 3);
    EXPECT_EQ(view->m_logRows[1].result, 1);
    EXPECT_EQ(LastColumns()[3], QStringLiteral("スキャン完了"));
    EXPECT_EQ(LastColumns()[5], QStringLiteral("deskew"));
    EXPECT_EQ(LastColumns()[6], QStringLiteral("speck"));
    QFile log(jobLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(
        text.contains(QStringLiteral("0001\t") + Name(1) + QStringLiteral("\tJIS-A4縦\tスキャン完了")));
    EXPECT_TRUE(text.contains(QStringLiteral("\tメモリ不足")));
    // The scan log is off by default: nothing was written.
    EXPECT_FALSE(QFileInfo::exists(view->GetScanLogPath()));
}

TEST_F(ResultLog, ScanLogFirstLineEmptiesTheOldLog) {
    host.m_scanLogEnabled = true;
    doc->SetTitle(QStringLiteral("plan.vl3"));
    const QString log = view->GetScanLogPath();
    // The old line is there to be lost: the first line of the document's log empties the file, and
    // the second is added behind it.
    ASSERT_TRUE(testenv::WriteFileBytes(log, "old line\r\n"));
    view->AddLogRow(Row(210, 297));
    view->AppendScanLogLine();
    view->AddLogRow(Row(210, 297, 4));
    view->AppendScanLogLine();
    view->CloseScanLog();
    QFile f(log);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The bytes are compared, so the CP932 encoding and the CRLF line ends are part of what is
    // checked. Both lines begin with 0001 and carry the same file name: the number is no running
    // count of the rows.
    const QByteArray expected =
        EncodeCp932(QStringLiteral("0001 ") + Name(1) + QStringLiteral(" JIS-A4縦 スキャン完了\r\n") +
                    QStringLiteral("0001 ") + Name(1) + QStringLiteral(" JIS-A4縦 保存キャンセル\r\n"));
    EXPECT_EQ(f.readAll(), expected);
    // Closing the file does not reset the document's flag: the log still counts as begun, and its
    // path is kept.
    EXPECT_EQ(doc->m_scanLogFileOpen, 1);
    EXPECT_EQ(doc->m_scanLogFilePath, log);
    EXPECT_TRUE(responses.isEmpty());
}

TEST_F(ResultLog, ScanLogFailuresShow2138AndKeepTheRow) {
    host.m_scanLogEnabled = true;
    doc->SetTitle(QStringLiteral("plan.vl3"));
    // A write that fails.
    ScanResultLog::SetWriteHookForTest([] { return false; });
    view->AddLogRow(Row(210, 297));
    view->AppendScanLogLine();
    // A failed write shows the message once, drops the log object and leaves the document's flag
    // at 0, while the row itself stays in the list.
    EXPECT_EQ(responses, QList<int>{2138});
    EXPECT_EQ(view->m_logRows.size(), 1);
    EXPECT_EQ(view->ScanLog(), nullptr);
    EXPECT_EQ(doc->m_scanLogFileOpen, 0);
    ScanResultLog::SetWriteHookForTest({});

    // A log that cannot be created: 2138 and no line; the next line opens it again.
    std::memset(doc->m_scanParam.m_saveFolder, 0, sizeof doc->m_scanParam.m_saveFolder);
    // The log lies in the save folder, so naming a folder that does not exist makes its creation
    // fail. The failure must not block later attempts: once the folder is there, the next line
    // opens the log without a further message.
    const QString missing = saveFolder + QStringLiteral("/gone");
    CopyToFixed(doc->m_scanParam.m_saveFolder, missing);
    view->AppendScanLogLine();
    EXPECT_EQ(responses, (QList<int>{2138, 2138}));
    EXPECT_FALSE(QFileInfo::exists(view->GetScanLogPath()));
    ASSERT_TRUE(QDir().mkpath(missing));
    view->AppendScanLogLine();
    EXPECT_EQ(responses.size(), 2);
    EXPECT_NE(view->ScanLog(), nullptr);
    EXPECT_EQ(doc->m_scanLogFileOpen, 1);
}

TEST_F(ResultLog, ScanLogOffWritesNothing) {
    host.m_scanLogEnabled = false;
    view->AddLogRow(Row(210, 297));
    view->AppendScanLogLine();
    EXPECT_EQ(view->ScanLog(), nullptr);
    EXPECT_FALSE(QFileInfo::exists(view->GetScanLogPath()));
    EXPECT_EQ(doc->m_scanLogFileOpen, 0);
}

// The restore, on a view of a stored document beside its result file.
TEST_F(ResultLog, RestoreRowsFromTheResultFile) {
    CScanParam p = StoredParam();
    p.m_multipage = 1;
    QByteArray image;
    ASSERT_TRUE(BuildPrefFileImage(p, image));
    const QString path =
        QDir(testenv::NewFolder(QStringLiteral("docs"))).filePath(QStringLiteral("plan.vl3"));
    ASSERT_TRUE(testenv::WriteFileBytes(path, image));
    ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + QStringLiteral("/a.tif"), "x"));
    ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + QStringLiteral("/failed.tif"), "x"));
    ASSERT_TRUE(testenv::WriteFileBytes(saveFolder + QStringLiteral("/b,c.tif"), "x"));
    // A line has seven fields, but the last name contains a comma, so cutting at commas yields
    // eight pieces. The surplus has to go back into the name, b,c.tif, for the size, the result
    // and the last three texts to land in their own columns.
    const QString lines = QStringLiteral("0001,a.tif - page 4,JIS-A4縦,スキャン完了,s,d,e\n"
                                         "0002,a.tif,JIS-A4縦,読み込みサイズエラー,s,d,e\n"
                                         "0003,missing.tif,JIS-A4縦,スキャン完了,s,d,e\n"
                                         "0004,failed.tif,JIS-A4縦,保存エラー,s,d,e\n"
                                         "0005,b,c.tif - page 2,JIS-A3縦,スキャン完了,s,d,e\n");
    ASSERT_TRUE(testenv::WriteFileBytes(path + QStringLiteral(".log"), lines.toUtf8()));
    auto* d = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(path, &area));
    Take(d);
    ASSERT_TRUE(view);
    ASSERT_EQ(view->m_logRows.size(), 5);
    struct Expect {
        int page, result;
        QString file;
    };
    // The page comes from the " - page N" suffix and is 1 without it. The result depends on the
    // text and on the disk: a.tif exists, so even its size error counts as 0; missing.tif is
    // reported as finished but has no file and gets 4; failed.tif exists and still gets 4 from its
    // save error.
    const Expect expect[] = {{4, 0, QStringLiteral("a.tif")},
                             {1, 0, QStringLiteral("a.tif")},
                             {1, 4, QStringLiteral("missing.tif")},
                             {1, 4, QStringLiteral("failed.tif")},
                             {2, 0, QStringLiteral("b,c.tif")}};
    for (int i = 0; i < 5; ++i) {
        const scanLogList& r = view->m_logRows[i];
        EXPECT_EQ(r.pageInFile, expect[i].page) << i;
        EXPECT_EQ(r.result, expect[i].result) << i;
        EXPECT_EQ(r.multipage, 1);
        EXPECT_EQ(FromFixed(r.filePath), saveFolder + QLatin1Char('/') + expect[i].file) << i;
        EXPECT_EQ(FromFixed(r.multipagePath), FromFixed(r.filePath));
    }
    QTreeWidgetItem* eight = view->m_pageLog->List()->topLevelItem(4);
    ASSERT_TRUE(eight);
    EXPECT_EQ(eight->text(1), QStringLiteral("b,c.tif - page 2"));
    EXPECT_EQ(eight->text(2), QStringLiteral("JIS-A3縦"));
    EXPECT_EQ(eight->text(6), QStringLiteral("e"));
}

TEST_F(ResultLog, RestoreWithoutAResultFileGivesAnEmptyList) {
    OpenStored(StoredParam());
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->m_logRows.isEmpty());
    EXPECT_EQ(view->m_pageLog->List()->topLevelItemCount(), 0);
}

// The row record itself: which file a row names and opens, and the row of a simple colour copy
// page that was not kept.
class ScanLogList : public ResultLog {
protected:
    // Clearing the selection first leaves the last row as the only one selected, so OpenLogEntry
    // has a single row to act on. The list must not be empty.
    void OpenLast() {
        QTreeWidget* list = view->m_pageLog->List();
        list->clearSelection();
        list->topLevelItem(list->topLevelItemCount() - 1)->setSelected(true);
        view->OpenLogEntry(Qt::NoModifier);
    }
};

TEST_F(ScanLogList, RowOpensTheMultipageFileOnlyWhenItsPageWentIntoOne) {
    using fixtures::Kind;
    const QString single = saveFolder + QLatin1Char('/') + view->NameListText(0, 1) + QStringLiteral(".tif");
    const QString multi = saveFolder + QLatin1Char('/') + view->NameListText(0, 2) + QStringLiteral(".tif");
    ASSERT_NE(single, multi);
    ASSERT_TRUE(fixtures::WriteTiff(single, {fixtures::MakePage(Kind::Bilevel, 32, 32)}));
    ASSERT_TRUE(fixtures::WriteTiff(
        multi, {fixtures::MakePage(Kind::Bilevel, 32, 32), fixtures::MakePage(Kind::Bilevel, 32, 32)}));
    struct Case {
        int multipage;
        QString held, opened;
        int page;
    };
    for (const Case& c : {Case{1, multi, multi, 2}, Case{0, single, single, 1}}) {
        SCOPED_TRACE(c.multipage);
        doc->m_pageScanParam.m_multipage = c.multipage;
        // The host's records are emptied for each case, so the comparisons below see one opening
        // each. The hint is the row's page: the multipage file holds 2 pages and gives 2, the
        // single file gives 1.
        host.m_openedDocuments.clear();
        host.m_openedHints.clear();
        ScanLogRowData saved = Row(210, 297);
        saved.filePath = c.held;
        view->AddLogRow(saved);
        const scanLogList& row = view->m_logRows.last();
        EXPECT_EQ(row.multipage, c.multipage);
        EXPECT_EQ(row.pageInFile, c.page);
        EXPECT_EQ(ScanResultLog::RowFile(row), c.opened);
        OpenLast();
        EXPECT_EQ(host.m_openedDocuments, QStringList{c.opened});
        EXPECT_EQ(host.m_openedHints, QList<int>{c.page});
    }
}

TEST_F(ScanLogList, ColourCopyPageNotKeptNamesOnlyItsCopies) {
    LogRowInputs in;
    in.outputFolder = saveFolder;
    in.singleName = QStringLiteral("copy0001");
    in.multipageName = QStringLiteral("copies");
    in.extension = QStringLiteral(".tif");
    in.page.m_saveScans = 0;
    ScanLogRowData data;
    data.hotFolderResult = 1;
    data.hasHotFolderResult = true;
    for (int multipage : {0, 1}) {
        SCOPED_TRACE(multipage);
        in.page.m_multipage = multipage;
        LogRow row = BuildLogRow(data, in);
        // The colour copy step works on a finished row, so BuildLogRow has to run first. The last
        // argument tells whether the page was kept. With false the result becomes 4 and both paths
        // are emptied, which makes the row ineligible and leaves it nothing to open; the output
        // name stays, chosen by the multipage flag, and scanValue holds the 1 of hotFolderResult.
        ApplyColourCopyResult(row, data, in, false);
        EXPECT_EQ(row.record.result, 4);
        EXPECT_FALSE(ScanResultLog::Eligible(row.record));
        EXPECT_EQ(FromFixed(row.record.filePath), QString());
        EXPECT_EQ(FromFixed(row.record.multipagePath), QString());
        EXPECT_EQ(FromFixed(row.record.outputName),
                  (multipage ? in.multipageName : in.singleName) + in.extension);
        EXPECT_EQ(row.record.scanValue, 1);
        // Such a row opens nothing.
        view->ResultLog()->Append(row);
        host.m_openedDocuments.clear();
        OpenLast();
        EXPECT_TRUE(host.m_openedDocuments.isEmpty());
    }
    // A kept page keeps its paths and its own result.
    in.page.m_saveScans = 1;
    in.page.m_multipage = 0;
    data.filePath = saveFolder + QStringLiteral("/copy0001.tif");
    LogRow kept = BuildLogRow(data, in);
    // hotFolderResult is still 1 from above, so the 0 below shows that it does not replace the
    // result of a kept page.
    ApplyColourCopyResult(kept, data, in, true);
    EXPECT_EQ(kept.record.result, 0);
    EXPECT_EQ(ScanResultLog::RowFile(kept.record), data.filePath);
}

// A page shorter than its scanner announced keeps its result; its row says so beside it, in the
// list and in the lines of the scan log (columns 0 to 3).
TEST_F(ScanLogList, NoteStandsBesideTheResult) {
    LogRowInputs in;
    in.outputFolder = saveFolder;
    in.singleName = QStringLiteral("p0001");
    in.extension = QStringLiteral(".tif");
    ScanLogRowData data;
    data.filePath = saveFolder + QStringLiteral("/p0001.tif");
    // The inner text is an argument of the outer one: 7822 makes "150/300" of its two numbers, and
    // 7821 sets that behind "pnm:0: ".
    data.note = LoadResString(7821, QStringLiteral("pnm:0"),
                              LoadResString(7822, QStringLiteral("150"), QStringLiteral("300")));
    const LogRow noted = BuildLogRow(data, in);
    EXPECT_EQ(noted.record.result, 0);
    EXPECT_EQ(noted.columns[3], PageResultText(0) + QLatin1Char(' ') + data.note);
    EXPECT_TRUE(noted.columns[3].contains(QStringLiteral("pnm:0: 150/300")))
        << noted.columns[3].toStdString();
    data.note.clear();
    EXPECT_EQ(BuildLogRow(data, in).columns[3], PageResultText(0));
}

} // namespace

namespace {

// The log's tab page shown on its own, as large as in the scan form.
struct ShownLog {
    // The order of these members is needed: page is a child of window and is deleted with it, and
    // log is built from the page's list and from rows, so they are declared before it and outlast
    // it.
    QWidget window;
    CPageLogList* page = new CPageLogList(&window);
    QList<scanLogList> rows;
    ScanResultLog log{page->List(), rows};
    ShownLog() {
        window.resize(640, 240);
        page->setGeometry(0, 0, 640, 240);
        // The window is really shown and its events run, because item rectangles, the viewport and
        // the header widths have to be those of a visible list.
        window.show();
        QApplication::processEvents();
    }
    static LogRow Row(int n, const QString& name, const QString& result = QStringLiteral("OK")) {
        LogRow row;
        row.columns = {QString::asprintf("%4.4d", n),
                       name,
                       QStringLiteral("A4"),
                       result,
                       QStringLiteral("0210 x 0297"),
                       QString(),
                       QString()};
        return row;
    }
};

} // namespace

// However long the log grows, the newest row alone is selected, it is the current row and it is
// in view; a late wide cell widens its column.
TEST(ResultLogRows, NewestRowIsSelectedAndShownAndColumnsFitLateRows) {
    ShownLog f;
    QTreeWidget* list = f.page->List();
    for (int n = 1; n <= 400; ++n) {
        f.log.Append(ShownLog::Row(n, QStringLiteral("page%1.tif").arg(n)));
        QApplication::processEvents();
        // Events run after each append so that scrolling and layout settle, but the checks are
        // made at row 1 and at each hundredth row. With 400 rows in a window 240 px high the first
        // row must by then lie above the viewport, so its bottom is negative.
        if (n % 100 != 0 && n != 1)
            continue;
        SCOPED_TRACE(n);
        QTreeWidgetItem* newest = list->topLevelItem(n - 1);
        ASSERT_NE(newest, nullptr);
        EXPECT_EQ(list->selectedItems(), QList<QTreeWidgetItem*>{newest});
        EXPECT_EQ(list->currentItem(), newest);
        const QRect shown = list->visualItemRect(newest);
        EXPECT_TRUE(list->viewport()->rect().contains(shown))
            << shown.y() << " in " << list->viewport()->height();
        if (n > 1) {
            EXPECT_LT(list->visualItemRect(list->topLevelItem(0)).bottom(), 0)
                << "the first row scrolled away";
        }
    }
    const auto fits = [list](int column) {
        const QTreeWidgetItem* item = list->topLevelItem(list->topLevelItemCount() - 1);
        return list->header()->sectionSize(column) >=
               list->fontMetrics().horizontalAdvance(item->text(column));
    };
    const QString longName = QString(60, QLatin1Char('N')) + QStringLiteral(".tif");
    // A column already wide enough would let the check below pass without any widening.
    ASSERT_LT(list->header()->sectionSize(1), list->fontMetrics().horizontalAdvance(longName))
        << "the name column is narrower than the long name before it comes";
    f.log.Append(ShownLog::Row(401, longName));
    QApplication::processEvents();
    EXPECT_TRUE(fits(1));
    // A result text that grows later widens its column too.
    list->topLevelItem(400)->setText(3, QString(50, QLatin1Char('R')));
    // The text was set on the item itself and not through Append, so the column has to follow a
    // plain change of a cell, as when a waiting page gets its final result.
    QApplication::processEvents();
    EXPECT_TRUE(fits(3));
}
