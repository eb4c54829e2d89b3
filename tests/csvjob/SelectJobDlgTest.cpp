// Choosing a job: the listing with its open-rows column, the read-only preview, choosing and
// deleting.
#include "base/AppPaths.h"
#include "controls/CMyListCtrl.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CSelectJobDlg.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Fills the folder of jobs in progress with three small jobs and runs the selection dialog on them
// without showing it. The jobs differ only in their statuses, which decide what the open-rows
// column says, which filter lists them and whether they can be chosen. Tests find a job by name
// with Row, select it, and call the handlers or emit the filter's signal. Several tests also open
// a job directly as a CScanjob, to act as another document that holds its files. Whether that
// happens before or after the dialog is built changes the expected result.
class JobListViewSelectJob : public ::testing::Test {
public:
    void SetUp() override {
        // The path is used with names appended directly, so it has to end with a separator. All
        // files in it are removed first, because the tests count every job the dialog lists.
        folder = GetJobInProgressFolder();
        QDir d(folder);
        for (const QString& f : d.entryList(QDir::Files))
            d.remove(f);
        MakeJob(QStringLiteral("done"), {kCsvStatusDone, kCsvStatusDone});
        MakeJob(QStringLiteral("closed"), {kCsvStatusDone, kCsvStatusClosed});
        MakeJob(QStringLiteral("open"), {kCsvStatusNotDone, kCsvStatusDone});
    }
    void TearDown() override { testenv::ClearBoxes(); }

    // A job is three files with one stem. The vl3 content is plain filler that the tests only
    // compare or delete. As the template asks for no result file, the preview shows a fixed
    // sentence in place of a sample.
    void MakeJob(const QString& name, const QStringList& statuses) {
        CcsvtempleteRec rec;
        rec.m_makeResultFile = 0;
        CopyToFixed(rec.m_separator, QStringLiteral(","));
        const QString stem = folder + name + QLatin1Char('.');
        const QStringList lines = {QStringLiteral("a"), QStringLiteral("b"), kCsvHeaderMarker,
                                   QStringLiteral("名前")};
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("prm"),
                                            CScanjob::BuildJobFile(rec, QStringLiteral("L\r\n"), lines)));
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("vl3"), QByteArray(16, 'v')));
        QList<QStringList> rows;
        for (int r = 0; r < statuses.size(); ++r)
            rows << QStringList{QStringLiteral("s%1").arg(r), statuses[r]};
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("csv"),
                                            CScanjob::BuildRowsFile(rows, QStringLiteral(","))));
    }
    // Returns null when the job is not listed. Items come and go with the filter and with
    // deletion, so look a row up again after either.
    QTreeWidgetItem* Row(CSelectJobDlg& dlg, const QString& name) {
        for (int i = 0; i < dlg.m_list->topLevelItemCount(); ++i)
            if (dlg.m_list->topLevelItem(i)->text(0) == name)
                return dlg.m_list->topLevelItem(i);
        return nullptr;
    }
    QByteArray Files(const QString& name) {
        QByteArray all;
        // The mark after each file keeps the boundaries visible, so bytes moving from one file to
        // the next would also count as a change.
        for (const char* ext : {"prm", "vl3", "csv"})
            all += testenv::ReadFileBytes(folder + name + QLatin1Char('.') + QLatin1String(ext)) + '|';
        return all;
    }

    QString folder;
};

TEST_F(JobListViewSelectJob, ListsOpenRowsAndFilters) {
    CSelectJobDlg dlg;
    ASSERT_EQ(dlg.m_list->topLevelItemCount(), 3);
    EXPECT_EQ(Row(dlg, QStringLiteral("done"))->text(1), "なし");
    EXPECT_EQ(Row(dlg, QStringLiteral("closed"))->text(1), "あり"); // "未実施完了" is not done
    EXPECT_EQ(Row(dlg, QStringLiteral("open"))->text(1), "あり");
    // Filter 1 lists the two jobs with open rows, filter 2 the one without, and filter 0 all
    // three. Ending on 0 shows that filtered jobs come back.
    for (auto [filter, count] : {std::pair{1, 2}, std::pair{2, 1}, std::pair{0, 3}}) {
        dlg.m_filter->setCurrentIndex(filter);
        emit dlg.m_filter->activated(filter);
        EXPECT_EQ(dlg.m_list->topLevelItemCount(), count) << filter;
    }
}

TEST_F(JobListViewSelectJob, DoneJobCannotBeChosenOpenJobCan) {
    CSelectJobDlg dlg;
    Row(dlg, QStringLiteral("done"))->setSelected(true);
    EXPECT_FALSE(dlg.m_choose->isEnabled());
    // Called directly although the button is disabled: the handler itself has to refuse a finished
    // job, not just the button.
    dlg.OnChoose();
    EXPECT_TRUE(dlg.m_selectedPath.isEmpty());
    Row(dlg, QStringLiteral("done"))->setSelected(false);
    Row(dlg, QStringLiteral("open"))->setSelected(true);
    EXPECT_TRUE(dlg.m_choose->isEnabled());
    dlg.OnChoose();
    // The result is the path of the csv file, not of the prm.
    EXPECT_EQ(dlg.m_selectedPath, folder + QStringLiteral("open.csv"));
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(JobListViewSelectJob, PreviewChangesNoByte) {
    const QByteArray before = Files(QStringLiteral("open"));
    CSelectJobDlg dlg;
    Row(dlg, QStringLiteral("open"))->setSelected(true);
    EXPECT_EQ(dlg.m_rows->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.m_sample->toPlainText(), "スキャン結果ファイルは生成しません。");
    // The dialog object lives on to the end of the test, so the job has to be free once it is
    // closed, without waiting for the destructor.
    dlg.close();
    EXPECT_EQ(Files(QStringLiteral("open")), before);
    // The job is free again afterwards.
    CScanjob again(folder + QStringLiteral("open.prm"));
    EXPECT_NE(again.m_filesHeld, 0);
    again.m_filesHeld = 0;
}

TEST_F(JobListViewSelectJob, HeldJobShowsNoRowsAndIsNotDeleted) {
    const QByteArray before = Files(QStringLiteral("open"));
    // Built while the job is still free, so the job gets its row. The hold that follows must then
    // be noticed when the row is selected and again on deletion.
    CSelectJobDlg dlg;
    // A document opens the job while the dialog lists it.
    CScanjob held(folder + QStringLiteral("open.prm"));
    ASSERT_NE(held.m_filesHeld, 0);
    QTreeWidgetItem* row = Row(dlg, QStringLiteral("open"));
    ASSERT_NE(row, nullptr);
    row->setSelected(true);
    EXPECT_EQ(dlg.m_rows->topLevelItemCount(), 0);
    // Yes answers the question whether to delete, and OK closes the message that follows because
    // the job is held.
    testenv::ExpectBoxes({IDYES, IDOK});
    dlg.OnDelete();
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3542, 3024}));
    EXPECT_EQ(Files(QStringLiteral("open")), before);
    held.m_filesHeld = 0;
}

TEST_F(JobListViewSelectJob, JobHeldByAnotherDocumentIsNotListed) {
    // Another document holds the job before the dialog lists the folder: its rows file cannot be
    // read with the listing's exclusive open, so it is left out under every filter.
    auto held = std::make_unique<CScanjob>(folder + QStringLiteral("open.prm"));
    ASSERT_NE(held->m_filesHeld, 0);
    CSelectJobDlg dlg;
    // Ends on filter 0, so the count after the loop covers every job that can be listed: "done"
    // and "closed".
    for (int filter : {1, 2, 0}) {
        dlg.m_filter->setCurrentIndex(filter);
        emit dlg.m_filter->activated(filter);
        EXPECT_EQ(Row(dlg, QStringLiteral("open")), nullptr) << filter;
    }
    EXPECT_EQ(dlg.m_list->topLevelItemCount(), 2);
    // Once the document has let it go, the job is listed again.
    held->m_filesHeld = 0;
    held.reset();
    // Choosing the same filter again is enough to read the folder anew; the dialog does not have
    // to be rebuilt.
    emit dlg.m_filter->activated(0);
    ASSERT_NE(Row(dlg, QStringLiteral("open")), nullptr);
    EXPECT_EQ(Row(dlg, QStringLiteral("open"))->text(1), "あり");
}

TEST_F(JobListViewSelectJob, FreeJobsThreeFilesAreDeleted) {
    CSelectJobDlg dlg;
    Row(dlg, QStringLiteral("closed"))->setSelected(true);
    testenv::ExpectBoxes({IDNO});
    // After No the files stay and the row remains selected, so the second call acts on the same
    // job.
    dlg.OnDelete();
    EXPECT_TRUE(QFile::exists(folder + QStringLiteral("closed.csv")));
    testenv::ExpectBoxes({IDYES});
    dlg.OnDelete();
    for (const char* ext : {"prm", "vl3", "csv"})
        EXPECT_FALSE(QFile::exists(folder + QStringLiteral("closed.") + QLatin1String(ext))) << ext;
    // The dialog has updated its list by itself, with no filter signal from the test.
    EXPECT_EQ(dlg.m_list->topLevelItemCount(), 2);
    EXPECT_EQ(Row(dlg, QStringLiteral("closed")), nullptr);
}

} // namespace
