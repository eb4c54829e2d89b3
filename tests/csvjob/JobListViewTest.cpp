// The CSV job list view in a settings document's frame: filters, status choices, the start of
// check-in with its refusals, and leaving CSV job mode.
#include "controls/CComboListCtrl.h"
#include "controls/CDropEdit.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/ScanjobFormView.h"
#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/PlaceholderFormView.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/ScanViewsHost.h"
#include "support/DropPaths.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Builds a settings document in a frame with five views, the job list second, and drives the list
// through its widgets, signals and handlers. SetUp ends with the list shown but no job; a test
// that needs one calls LoadJob, which writes the job's files and opens them through the view.
// Answers to message boxes are queued before the action that raises them. Outcomes are then read
// from the document (its job, its check-in list, its active view) and from the recorded box ids.
// The raw pointers serve until TearDown closes the document.
class JobListView : public ::testing::Test {
public:
    void SetUp() override {
        folder = testenv::NewFolder(QStringLiteral("jobs"));
        tmpl = std::make_unique<CDocTemplate>(
            130, [] { return new CScanPrefDoc; }, nullptr, nullptr);
        doc = static_cast<CScanPrefDoc*>(tmpl->OpenDocumentFile(QString(), nullptr));
        frame = new CChildFrameBase;
        frame->AddView(new CPlaceholderFormView(doc, QStringLiteral("settings")));
        view = new CScanjobFormView(doc);
        frame->AddView(view);
        // These placeholders are the views a test can land in. The text given here comes back as
        // the view's objectName, which is how the tests tell "checkin" or "settings" from the job
        // list.
        for (const char* name : {"checkin", "checkout", "cms"})
            frame->AddView(new CPlaceholderFormView(doc, QString::fromLatin1(name)));
        frame->AttachDocument(doc);
        area.addSubWindow(frame);
        frame->show();
        doc->ShowScanjobView();
    }
    // Puts back the state shared by the whole test program: queued and recorded boxes, the
    // scanning flag and the default views host. The document is closed here, while the template
    // and the MDI area still exist, because the fixture's members are destroyed only after
    // TearDown.
    void TearDown() override {
        testenv::ClearBoxes();
        ScanEngineHost().Scanning().store(0);
        DefaultScanViewsHost() = CScanViewsHostValues();
        if (doc)
            doc->OnCloseDocument();
    }

    // Writes a job of four sheets and loads it into the view.
    void LoadJob(const QStringList& statuses, int makeResultFile = 0) {
        // Each status makes one row: s0, s1 and so on as the save name, then the status, then a
        // filler cell. An ASSERT that fails in here ends only this helper, so the calling test
        // goes on with whatever was loaded so far.
        CcsvtempleteRec rec;
        rec.m_makeResultFile = makeResultFile;
        // Must be the same separator that BuildRowsFile gets below, since the template describes
        // how the rows file is split.
        CopyToFixed(rec.m_separator, QStringLiteral(","));
        QStringList lines = {QStringLiteral("a,1"), QStringLiteral("b,2"), QStringLiteral("c,3"),
                             QStringLiteral("d,4"), kCsvHeaderMarker,      QStringLiteral("名前,番号")};
        const QString stem = folder + QStringLiteral("/job1.");
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("prm"),
                                            CScanjob::BuildJobFile(rec, QStringLiteral("L\r\n"), lines)));
        QList<QStringList> rows;
        for (int r = 0; r < statuses.size(); ++r)
            rows << QStringList{QStringLiteral("s%1").arg(r), statuses[r], QStringLiteral("x%1").arg(r)};
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("csv"),
                                            CScanjob::BuildRowsFile(rows, QStringLiteral(","))));
        // Both files have to be on disk by now: the view gets the csv path, and the prm beside it
        // shares its stem.
        ASSERT_TRUE(view->LoadJob(stem + QStringLiteral("csv")));
        // Fills only the edit box. The folder is not created and the job's stored save folder is
        // not set here, so a test can check that starting a check-in does both.
        view->m_saveFolder->setText(folder + QStringLiteral("/out"));
    }
    CView* Shown() const { return doc->m_pActiveView.data(); }

    QString folder;
    QMdiArea area;
    std::unique_ptr<CDocTemplate> tmpl;
    CScanPrefDoc* doc = nullptr;
    CChildFrameBase* frame = nullptr;
    CScanjobFormView* view = nullptr;
};

// Rows 0 and 3 are pending, row 1 is done and row 2 is closed. The tests' expected numbers follow
// from this order, for example two entries in a fresh check-in list.
const QStringList kMixed = {kCsvStatusNotDone, kCsvStatusDone, kCsvStatusClosed, kCsvStatusNotDone};

TEST_F(JobListView, FiltersShowTheirRowsAndColumns) {
    LoadJob(kMixed);
    EXPECT_EQ(view->m_jobName->text(), "job1");
    EXPECT_TRUE(view->m_start->isEnabled());
    struct Case {
        int rowFilter, columnFilter, rows, columns;
    };
    // All four rows pass filter 0, and filter 1 leaves two. The last case also sets the column
    // filter, which takes one of the three columns away.
    for (const Case& c : {Case{0, 0, 4, 3}, Case{1, 0, 2, 3}, Case{2, 0, 1, 3}, Case{3, 1, 1, 2}}) {
        SCOPED_TRACE(c.rowFilter);
        view->m_rowFilter->setCurrentIndex(c.rowFilter);
        // Setting the index from code does not emit activated, which Qt sends only for a user's
        // choice, so the test emits it to make the view filter again.
        emit view->m_rowFilter->activated(c.rowFilter);
        view->m_columnFilter->setCurrentIndex(c.columnFilter);
        emit view->m_columnFilter->activated(c.columnFilter);
        EXPECT_EQ(view->m_grid->topLevelItemCount(), c.rows);
        EXPECT_EQ(view->m_grid->columnCount(), c.columns);
        for (int i = 0; i < view->m_grid->topLevelItemCount(); ++i)
            EXPECT_TRUE(
                CScanjobFormView::PassesRowFilter(c.rowFilter, view->m_grid->topLevelItem(i)->text(1)));
    }
    // The choice is kept in the job's template as well as in the combo box. Filter 3 is still in
    // force from the last case, so the only row left is s2, the closed one.
    EXPECT_EQ(DocScanjob(*doc)->m_template.m_rowFilter, 3);
    EXPECT_EQ(view->m_grid->topLevelItem(0)->text(0), "s2");
}

TEST_F(JobListView, StatusChoicesAndEditGoIntoTheJob) {
    struct Case {
        QString status;
        int makeResult;
        QStringList choices;
    };
    // A pending or closed row can move between those two statuses, even with a result file. A done
    // row can go back to pending only when the job makes no result file; with one, the list is
    // empty and the status is fixed.
    const std::vector<Case> cases = {
        {kCsvStatusNotDone, 0, {kCsvStatusNotDone, kCsvStatusClosed}},
        {kCsvStatusClosed, 1, {kCsvStatusNotDone, kCsvStatusClosed}},
        {kCsvStatusDone, 0, {kCsvStatusNotDone, kCsvStatusDone}},
        {kCsvStatusDone, 1, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CScanjobFormView::StatusChoices(c.status, c.makeResult), c.choices);

    LoadJob(kMixed, 1);
    view->m_grid->setCurrentItem(view->m_grid->topLevelItem(1)); // "完了" with a result file
    // The list starts with an entry so that the test can tell a cleared list from an untouched
    // one: fillCombo must empty it even when it returns false.
    QStringList items{QStringLiteral("stale")};
    EXPECT_FALSE(emit view->m_grid->fillCombo(1, &items));
    EXPECT_TRUE(items.isEmpty());
    // The choices depend on the grid's current row, since fillCombo is given only the column. Row
    // 3 is pending and so has choices.
    view->m_grid->setCurrentItem(view->m_grid->topLevelItem(3));
    EXPECT_TRUE(emit view->m_grid->fillCombo(1, &items));
    // Setting a row to "未実施完了" leaves it out of the next check-in.
    emit view->m_grid->endEdit(3, 1, kCsvStatusClosed);
    // GetCell takes the column first and then the row, the reverse of endEdit above. With row 3
    // closed, row 0 is the only pending row left for the check-in.
    EXPECT_EQ(DocScanjob(*doc)->GetCell(1, 3), kCsvStatusClosed);
    view->OnStartCheckin();
    CCheckinjob& list = DocCheckinJobs(*doc);
    ASSERT_EQ(list.GetCount(), 1);
    EXPECT_EQ(list.GetJob(0)->m_row, 0);
}

TEST_F(JobListView, StartRefusals) {
    struct Case {
        const char* name;
        QStringList statuses; // empty: no job
        QString folder;
        int message;
    };
    ASSERT_TRUE(testenv::WriteFileBytes(folder + QStringLiteral("/afile"), "x"));
    // The limit is 252 characters for folder, separator and save name together. This folder comes
    // to 249 characters whatever the length of the test folder, and 249 + 1 + 2 for a name like
    // "s0" is exactly 252. The case below adds one "x", reaches 253 and is refused.
    const QString longFolder = folder + QLatin1Char('/') + QString(252 - folder.size() - 1 - 1 - 2, u'f');
    // Each case gets past the checks of the cases with other messages, so one message id
    // identifies one reason. "/afile/sub" cannot be made because its parent is a file.
    const std::vector<Case> cases = {
        {"no job", {}, QString(), 3537},
        {"no folder", kMixed, QString(), 3538},
        {"folder cannot be made", kMixed, folder + QStringLiteral("/afile/sub"), 3539},
        {"path too long", kMixed, longFolder + QStringLiteral("x"), 3543},
        {"nothing pending", {kCsvStatusDone, kCsvStatusClosed}, folder + QStringLiteral("/out"), 3540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lets go of the previous case's job before LoadJob writes and opens the same files again;
        // a job that is still held cannot be opened a second time.
        SetDocScanjob(*doc, nullptr);
        view->FillRows();
        if (!c.statuses.isEmpty()) {
            LoadJob(c.statuses);
            view->m_saveFolder->setText(c.folder);
        }
        // A leftover entry from an earlier check-in. When nothing is pending, the start must still
        // have emptied the list, which the count at the end of the loop checks.
        DocCheckinJobs(*doc).Add(new tagCheckin(0));
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        view->OnStartCheckin();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
        EXPECT_EQ(Shown(), view);
        if (c.message == 3540) {
            EXPECT_EQ(DocCheckinJobs(*doc).GetCount(), 0);
        }
    }
    // One character shorter passes the length check.
    SetDocScanjob(*doc, nullptr);
    LoadJob(kMixed);
    view->m_saveFolder->setText(longFolder);
    testenv::ClearBoxes();
    view->OnStartCheckin();
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(JobListView, GoodStartSwitchesToCheckinAndSavesTheFolder) {
    LoadJob(kMixed);
    QTest::mouseClick(view->m_start, Qt::LeftButton);
    EXPECT_TRUE(testenv::Boxes().empty());
    ASSERT_NE(Shown(), nullptr);
    EXPECT_EQ(Shown()->objectName(), "checkin");
    // LoadJob only typed this path into the edit box, so the folder exists because the start made
    // it.
    EXPECT_TRUE(QDir(folder + QStringLiteral("/out")).exists());
    EXPECT_EQ(DocScanjob(*doc)->GetSaveFolder(), folder + QStringLiteral("/out"));
    CCheckinjob& list = DocCheckinJobs(*doc);
    // Entries follow the order of the rows and skip the finished ones: entry 0 is row 0 and entry
    // 1 is row 3. The save name comes from the row's first cell.
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(list.GetJob(0)->m_saveName, "s0");
    EXPECT_EQ(list.GetJob(1)->m_row, 3);
}

TEST_F(JobListView, LeavingCsvModeAsksFirst) {
    LoadJob(kMixed);
    testenv::ExpectBoxes({IDNO});
    view->OnLeaveCsvMode();
    EXPECT_EQ(doc->m_csvJobMode, 1);
    EXPECT_EQ(Shown(), view);
    testenv::ExpectBoxes({IDYES});
    QTest::mouseClick(view->m_leave, Qt::LeftButton);
    // The record of boxes was not cleared between the two attempts, so it holds the question
    // answered with No and the one answered with Yes.
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3508, 3508}));
    EXPECT_EQ(doc->m_csvJobMode, 0);
    EXPECT_EQ(Shown()->objectName(), "settings");
}

TEST_F(JobListView, BrowsedFolderMustBeUsableAndOpensInFileManager) {
    LoadJob(kMixed);
    const QString good = testenv::NewFolder(QStringLiteral("chosen"));
    QString chosen = folder + QStringLiteral("/missing");
    // The chooser captures the variable by reference, so changing it later changes what the next
    // browse returns. The first path does not exist and must leave the edit box as it was.
    CScanjobFormView::SetFolderChooser([&](QWidget*, const QString&) { return chosen; });
    QString opened;
    CScanjobFormView::SetFolderOpener([&](const QString& f) { opened = f; });
    testenv::ExpectBoxes({IDOK});
    view->OnBrowseFolder();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2516});
    EXPECT_EQ(view->m_saveFolder->text(), folder + QStringLiteral("/out"));
    chosen = good;
    QTest::mouseClick(view->m_browse, Qt::LeftButton);
    EXPECT_EQ(view->m_saveFolder->text(), good);
    EXPECT_EQ(DocScanjob(*doc)->GetSaveFolder(), good);
    QTest::mouseClick(view->m_openFolder, Qt::LeftButton);
    EXPECT_EQ(opened, good);
    // Both hooks are static and refer to locals of this test, so they must be cleared before it
    // returns. The test body uses EXPECT throughout, so a failed check does not skip this.
    CScanjobFormView::SetFolderChooser({});
    CScanjobFormView::SetFolderOpener({});
}

TEST_F(JobListView, WithoutJobEverythingIsDisabled) {
    view->FillRows();
    EXPECT_FALSE(view->m_saveFolder->isEnabled());
    EXPECT_FALSE(view->m_browse->isEnabled());
    // Index -1 means that no filter is selected. The grid is not bare without a job: it still has
    // two items.
    EXPECT_EQ(view->m_rowFilter->currentIndex(), -1);
    EXPECT_EQ(view->m_grid->topLevelItemCount(), 2);
    // A job held by another object cannot be opened a second time.
    LoadJob(kMixed);
    CScanjob other(folder + QStringLiteral("/job1.prm"));
    // The failed open shows up as a zero in this field; the constructor itself completes.
    EXPECT_EQ(other.m_filesHeld, 0);
}

TEST_F(JobListView, DroppedFolderBecomesTheJobsSaveFolderOnlyWhenItPasses) {
    LoadJob(kMixed);
    // LoadJob set only the edit box. Storing the folder in the job and filling the view from it
    // gives both the same start value, which the refused drops must keep.
    DocScanjob(*doc)->SetSaveFolder(folder + QStringLiteral("/out"));
    view->FillRows();
    const QString kept = folder + QStringLiteral("/out");
    const QString good = testenv::NewFolder(QStringLiteral("dropped"));
    // A folder the 260-byte field cannot hold whole: 200 two-byte characters below the folder.
    QString deep = testenv::NewFolder(QStringLiteral("deep"));
    // Two levels of 100 characters, because one name of 200 would be 400 bytes in UTF-8, more than
    // common file systems allow. The folder is really created, so its length is the only reason to
    // refuse it.
    deep += QLatin1Char('/') + QString(100, QChar(0x00E9));
    deep += QLatin1Char('/') + QString(100, QChar(0x00E9));
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(testenv::WriteFileBytes(folder + QStringLiteral("/afile"), "x"));
    struct Case {
        const char* name;
        QString path;
        bool scanning;
        std::vector<int> boxes;
        QString stored; // the job's save folder afterwards
    };
    // The drop during a scan uses the same folder as the last case, so the running scan alone
    // explains why it is ignored, and it is ignored without a message.
    const std::vector<Case> cases = {
        {"too long for the field", deep, false, {3544}, kept},
        {"a file", folder + QStringLiteral("/afile"), false, {2516}, kept},
        {"while a scan runs", good, true, {}, kept},
        {"usable folder", good, false, {}, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        ScanEngineHost().Scanning().store(c.scanning ? 1 : 0);
        testenv::DropPaths(view->m_saveFolder, {c.path});
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        EXPECT_EQ(DocScanjob(*doc)->GetSaveFolder(), c.stored);
        EXPECT_EQ(view->m_saveFolder->text(), c.stored);
    }
}

TEST_F(JobListView, FilesDroppedOnTheViewOpenAsDocuments) {
    LoadJob(kMixed);
    const QString saveFolder = DocScanjob(*doc)->GetSaveFolder();
    // The two files are not created; the test looks only at which paths are handed to the views
    // host.
    const QStringList files = {folder + QStringLiteral("/a.tif"), folder + QStringLiteral("/b.pdf")};
    EXPECT_TRUE(testenv::DropPaths(view, files));
    EXPECT_EQ(DefaultScanViewsHost().m_openedDocuments, files);
    // The job's save folder is not what a drop on the view changes.
    EXPECT_EQ(DocScanjob(*doc)->GetSaveFolder(), saveFolder);
}

} // namespace

namespace {
// Adds nothing to the fixture; it gives the test below a suite name of its own.
class InputsCheckedJobList : public JobListView {};

// Lists each folder before its subfolders. QDir sorts by name by default, so two calls on an
// unchanged tree return equal lists. Leaving out "." and ".." keeps the recursion from running in
// circles.
QStringList FoldersBelow(const QString& root) {
    QStringList all;
    QDir dir(root);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        all << dir.filePath(name);
        all << FoldersBelow(dir.filePath(name));
    }
    return all;
}
} // namespace

// A check-in started with a save folder the job cannot take is refused before anything is made:
// no folder of the refused path is left behind.
TEST_F(InputsCheckedJobList, RefusedSaveFolderLeavesNoFoldersBehind) {
    struct Case {
        const char* what;
        QString folder;
        int message;
    };
    // This part is 249 characters long, and the case adds "xy" to make 251. With the separator and
    // a two-character save name that is 254, over the limit of 252. The extra level "n" means that
    // two folders would be left behind if they were made too early.
    const QString tooLongForNames =
        folder + QStringLiteral("/n/") + QString(252 - folder.size() - 3 - 1 - 2, u'f');
    const Case cases[] = {
        // 90 kanji in two folders: more bytes than the job's 260-byte folder field.
        {"folder too long in bytes",
         folder + QStringLiteral("/new/") + QString(45, u'図') + QLatin1Char('/') + QString(45, u'面'), 3544},
        {"save names too long below it", tooLongForNames + QStringLiteral("xy"), 3543},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadJob(kMixed);
        // Taken after LoadJob, so that only folders made by the start itself can make a
        // difference.
        const QStringList before = FoldersBelow(folder);
        view->m_saveFolder->setText(c.folder);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        view->OnStartCheckin();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
        EXPECT_EQ(Shown(), view);
        EXPECT_EQ(FoldersBelow(folder), before);
        // Releases the job's files so that the next case can write and open them again.
        SetDocScanjob(*doc, nullptr);
    }
}
