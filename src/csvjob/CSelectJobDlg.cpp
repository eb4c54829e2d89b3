/*
 * Builds the dialog in which a scan job is picked, previewed or deleted. FillList reads the job
 * folder into m_jobFiles and lists the files that pass the filter, each item carrying its index
 * there; SelectedPath turns the selected item back into a path, from which the preview, delete and
 * choose handlers start. Those handlers test the path themselves rather than rely on the buttons'
 * state. A choice reaches the caller through m_selectedPath together with the Accepted result.
 */
#include "csvjob/CSelectJobDlg.h"

#include "base/AppPaths.h"
#include "base/CsvFields.h"
#include "base/FileUtils.h"
#include "controls/CMyListCtrl.h"
#include "csvcore/CScanjob.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

// Cuts the last three characters, so path must end in a three-letter extension: "job1.csv" with
// "prm" gives "job1.prm".
QString WithExtension(const QString& path, const char* ext) {
    return path.left(path.size() - 3) + QLatin1String(ext);
}

} // namespace

CSelectJobDlg::CSelectJobDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("スキャン進捗情報ファイルの選択"));
    auto* layout = new QGridLayout(this);
    m_list = new CMyListCtrl(this);
    m_list->setHeaderLabels({QStringLiteral("ファイル名"), QStringLiteral("未実施")});
    m_list->setColumnWidth(0, 120);
    m_list->setColumnWidth(1, 100);
    m_list->setRootIsDecorated(false);
    m_filter = new QComboBox(this);
    m_filter->addItems({QStringLiteral("すべて"), QStringLiteral("未実施を含む"), QStringLiteral("完了")});
    m_filter->setCurrentIndex(0);
    m_rows = new CMyListCtrl(this);
    m_rows->setRootIsDecorated(false);
    m_sample = new QPlainTextEdit(this);
    m_sample->setReadOnly(true);
    m_choose = new QPushButton(QStringLiteral("決定"), this);
    m_delete = new QPushButton(QStringLiteral("削除"), this);
    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    layout->addWidget(new QLabel(QStringLiteral("表示フィルタ"), this), 0, 0);
    layout->addWidget(m_filter, 0, 1);
    layout->addWidget(m_list, 1, 0, 1, 2);
    layout->addWidget(m_rows, 1, 2, 1, 3);
    layout->addWidget(m_sample, 2, 0, 1, 5);
    layout->addWidget(m_delete, 3, 2);
    layout->addWidget(m_choose, 3, 3);
    layout->addWidget(m_cancel, 3, 4);
    connect(m_filter, &QComboBox::activated, this, &CSelectJobDlg::FillList);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CSelectJobDlg::OnSelectionChanged);
    connect(m_list, &QTreeWidget::itemDoubleClicked, this, &CSelectJobDlg::OnChoose);
    connect(m_choose, &QPushButton::clicked, this, &CSelectJobDlg::OnChoose);
    connect(m_delete, &QPushButton::clicked, this, &CSelectJobDlg::OnDelete);
    // Calls done directly because reject is overridden to delete; connecting to reject would make
    // this button ask to delete the job.
    connect(m_cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    FillList();
}

// Escape is the delete command, as the "削除" button is the dialog's cancel button.
void CSelectJobDlg::reject() {
    OnDelete();
}

QString CSelectJobDlg::SelectedPath() const {
    const QList<QTreeWidgetItem*> sel = m_list->selectedItems();
    if (sel.isEmpty())
        return QString();
    return m_jobFiles.value(sel.first()->data(0, Qt::UserRole).toInt());
}

void CSelectJobDlg::FillList() {
    // Clearing the list would otherwise run OnSelectionChanged in the middle of the rebuild; with
    // signals blocked, the preview rows and the two buttons are reset by hand below.
    const QSignalBlocker block(m_list);
    m_list->clear();
    m_rows->clear();
    m_delete->setEnabled(false);
    m_choose->setEnabled(false);
    m_jobFiles.clear();
    const QString folder = GetJobInProgressFolder();
    ListFilesByExtension(m_jobFiles, folder, QStringLiteral("dat"));
    ListFilesByExtension(m_jobFiles, folder, QStringLiteral("csv"));
    const int filter = m_filter->currentIndex();
    for (int i = 0; i < m_jobFiles.size(); ++i) {
        const QString& path = m_jobFiles[i];
        if (GetCsvFileColumnCount(path) < 1)
            continue;
        const bool done = IsCsvJobFileFinished(path) != 0;
        // Filter 0 matches neither test, so it lets finished and open jobs through alike.
        if ((filter == 1 && done) || (filter == 2 && !done))
            continue;
        auto* item = new QTreeWidgetItem(QStringList{QFileInfo(path).completeBaseName(),
                                                     done ? QStringLiteral("なし") : QStringLiteral("あり")});
        // Stores the index in m_jobFiles, not the row, because skipped files leave gaps: if file 1
        // of 0, 1, 2 is filtered out, the second row carries 2.
        item->setData(0, Qt::UserRole, i);
        m_list->addTopLevelItem(item);
    }
}

void CSelectJobDlg::OnSelectionChanged() {
    m_rows->clear();
    const QString path = SelectedPath();
    if (path.isEmpty()) {
        m_delete->setEnabled(false);
        m_choose->setEnabled(false);
        return;
    }
    m_delete->setEnabled(true);
    m_choose->setEnabled(!IsCsvJobFileFinished(path));
    if (GetCsvFileColumnCount(path) < 1)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    {
        // The job is opened through its prm file and lives only in this block, so it is gone
        // before the cursor is restored. If its files could not be held, no rows are shown.
        CScanjob job(WithExtension(path, "prm"));
        if (job.m_filesHeld && !job.m_rows.isEmpty()) {
            QStringList headers = {QStringLiteral("保存ファイル名"), QStringLiteral("スキャン結果")};
            headers << job.m_columnTitles;
            m_rows->setHeaderLabels(headers);
            for (int c = 0; c < headers.size(); ++c)
                m_rows->setColumnWidth(c, c == 0 ? 150 : 100);
            for (const QStringList& row : job.m_rows)
                m_rows->addTopLevelItem(new QTreeWidgetItem(row));
            m_sample->setPlainText(job.m_template.m_makeResultFile ? job.FormatResultSample()
                                                                   : LoadResString(3541));
        }
        // A preview only reads: the job is let go without being saved.
        job.m_filesHeld = 0;
    }
    QApplication::restoreOverrideCursor();
}

void CSelectJobDlg::OnDelete() {
    const QString path = SelectedPath();
    if (path.isEmpty())
        return;
    // "No" is the default button, so a stray Enter after Escape does not delete the job.
    if (AppMessageBoxId(3542, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    // The job's files are taken first, so a job a document holds open is never deleted.
    const QString files[3] = {path, WithExtension(path, "prm"), WithExtension(path, "vl3")};
    CFileLock locks[3];
    // All locks are taken before the first removal, so a refusal on the third file still leaves
    // the other two in place. A file that does not exist is passed over.
    for (int i = 0; i < 3; ++i) {
        if (QFileInfo::exists(files[i]) && !locks[i].Open(files[i], CFileLock::Exclusive)) {
            AppMessageBoxId(3024, MB_OK | MB_ICONERROR);
            return;
        }
    }
    for (int i = 0; i < 3; ++i) {
        QFile::remove(files[i]);
        locks[i].Release();
    }
    FillList();
}

void CSelectJobDlg::OnChoose() {
    const QString path = SelectedPath();
    // A double click arrives here even while the choose button is disabled, so a finished job has
    // to be turned away again.
    if (path.isEmpty() || IsCsvJobFileFinished(path))
        return;
    m_selectedPath = path;
    done(QDialog::Accepted);
}
