/*
 * Shows the document's CSV job as a filtered grid, lets the user change row status and save
 * folder, and turns the pending rows into a check-in list. The document owns the job, and the view
 * fetches it through Job() on each use, so the handlers have to cope with there being none. Edits
 * go straight into the job's cells and template, and FillRows rebuilds the widgets from them.
 * Starting check-in validates the folder and the sheet paths, saves the job, collects its rows and
 * only then switches the view.
 */
#include "csvjob/ScanjobFormView.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/RegisteredMessages.h"
#include "controls/CComboListCtrl.h"
#include "controls/CDropEdit.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCheckinDelivery.h"
#include "csvjob/CSelectJobDlg.h"
#include "csvjob/CsvViewParts.h"
#include "platform/MessageBox.h"
#include "platform/RegisteredMessage.h"
#include "platform/TextCodec.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/ScanPrefRules.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>

namespace {

// While set, these replace the folder dialog and the file manager for every instance of the view;
// an empty function brings the default back.
std::function<QString(QWidget*, const QString&)> g_folderChooser;
std::function<void(const QString&)> g_folderOpener;

} // namespace

void CScanjobFormView::SetFolderChooser(std::function<QString(QWidget*, const QString&)> chooser) {
    g_folderChooser = std::move(chooser);
}

void CScanjobFormView::SetFolderOpener(std::function<void(const QString&)> opener) {
    g_folderOpener = std::move(opener);
}

CScanjobFormView::CScanjobFormView(CDocument* document, QWidget* parent) : CView(document, parent) {
    setObjectName(QStringLiteral("CScanjobFormView"));
    auto* layout = new QGridLayout(this);
    m_jobName = new QLineEdit(this);
    m_jobName->setReadOnly(true);
    m_chooseJob = new QPushButton(QStringLiteral("..."), this);
    m_grid = new CComboListCtrl(this);
    m_rowFilter = new QComboBox(this);
    // The order of the items is the filter code: the chosen index goes into the job's template and
    // from there to PassesRowFilter, so entries must not be reordered on their own.
    m_rowFilter->addItems({QStringLiteral("すべて"), kCsvStatusNotDone, kCsvStatusDone, kCsvStatusClosed});
    m_columnFilter = new QComboBox(this);
    m_columnFilter->addItems({QStringLiteral("すべて"), QStringLiteral("保存名とスキャン結果")});
    m_makeResult = new QCheckBox(QStringLiteral("スキャン結果情報ファイルを生成"), this);
    // For display only: FillRows sets the box from the job's template, and the user cannot switch
    // it here.
    m_makeResult->setEnabled(false);
    m_saveFolder = new CDropEdit(this);
    m_saveFolder->SetDropsAccepted(true);
    m_saveFolder->SetScanningCheck([] { return ScanEngineHost().Scanning().load() != 0; });
    setAcceptDrops(true);
    m_browse = new QPushButton(QStringLiteral("..."), this);
    m_openFolder = new QPushButton(this);
    m_openFolder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_start = new QPushButton(QStringLiteral("チェックイン開始"), this);
    m_leave = new QPushButton(QStringLiteral("CSV連携中止"), this);
    m_start->setObjectName(QStringLiteral("IDC_1025"));
    m_leave->setObjectName(QStringLiteral("IDC_1004"));

    layout->addWidget(m_jobName, 0, 0, 1, 3);
    layout->addWidget(m_chooseJob, 0, 3);
    layout->addWidget(new QLabel(QStringLiteral("行表示"), this), 1, 0);
    layout->addWidget(m_rowFilter, 1, 1);
    layout->addWidget(new QLabel(QStringLiteral("列表示"), this), 1, 2);
    layout->addWidget(m_columnFilter, 1, 3);
    layout->addWidget(m_grid, 2, 0, 1, 4);
    layout->addWidget(m_makeResult, 3, 0, 1, 4);
    layout->addWidget(new QLabel(QStringLiteral("保存先"), this), 4, 0);
    layout->addWidget(m_saveFolder, 4, 1);
    layout->addWidget(m_browse, 4, 2);
    layout->addWidget(m_openFolder, 4, 3);
    layout->addWidget(m_start, 5, 0, 1, 2);
    layout->addWidget(m_leave, 5, 2, 1, 2);

    m_grid->setRootIsDecorated(false);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    connect(m_grid, &CComboListCtrl::fillCombo, this, &CScanjobFormView::FillCombo);
    connect(m_grid, &CComboListCtrl::endEdit, this, &CScanjobFormView::EndEdit);
    // The activated signal comes only from a choice by the user, so the setCurrentIndex calls in
    // FillRows neither write to the job nor start another refill.
    connect(m_rowFilter, &QComboBox::activated, this, [this](int i) {
        if (CScanjob* job = Job())
            job->m_template.m_rowFilter = i;
        FillRows();
    });
    connect(m_columnFilter, &QComboBox::activated, this, [this](int i) {
        if (CScanjob* job = Job())
            job->m_template.m_columnFilter = i;
        FillRows();
    });
    // A folder the job's field cannot hold is never stored cut: the start of check-in refuses it.
    connect(m_saveFolder, &QLineEdit::editingFinished, this, [this] {
        if (CScanjob* job = Job(); job && FitsSaveFolderField(m_saveFolder->text()))
            job->SetSaveFolder(m_saveFolder->text());
    });
    connect(m_saveFolder, &CDropEdit::folderDropped, this, &CScanjobFormView::SetJobSaveFolder);
    connect(m_chooseJob, &QPushButton::clicked, this, &CScanjobFormView::OnChooseJob);
    connect(m_browse, &QPushButton::clicked, this, &CScanjobFormView::OnBrowseFolder);
    connect(m_openFolder, &QPushButton::clicked, this, &CScanjobFormView::OnOpenSaveFolder);
    connect(m_start, &QPushButton::clicked, this, &CScanjobFormView::OnStartCheckin);
    connect(m_leave, &QPushButton::clicked, this, &CScanjobFormView::OnLeaveCsvMode);
    FillRows();
}

CScanPrefDoc* CScanjobFormView::Doc() const {
    return qobject_cast<CScanPrefDoc*>(GetDocument());
}

CScanjob* CScanjobFormView::Job() const {
    return HeldJobOf(Doc());
}

// WM_CHANGE_FORMVIEW arrives as a Qt event with that number as its type. It is consumed here after
// the grid is refilled; other events go on to the base class.
bool CScanjobFormView::event(QEvent* event) {
    if (static_cast<int>(event->type()) == WM_CHANGE_FORMVIEW) {
        ++m_changeFormViewCount;
        FillRows();
        return true;
    }
    return CView::event(event);
}

// Swaps the document's job for the one belonging to the given progress file. The last three
// characters of the path give way to "prm", so "/w/a.csv" opens "/w/a.prm"; the extension must
// therefore be three characters long.
bool CScanjobFormView::LoadJob(const QString& progressPath) {
    CScanPrefDoc* doc = Doc();
    if (!doc)
        return false;
    m_jobName->setText(QFileInfo(progressPath).completeBaseName());
    SetDocScanjob(*doc, nullptr); // saves and releases the previous job first
    auto job = std::make_unique<CScanjob>(progressPath.left(progressPath.size() - 3) + QStringLiteral("prm"));
    // Read before the move below, which leaves the local pointer empty.
    const bool opened = job->m_filesHeld != 0;
    SetDocScanjob(*doc, std::move(job));
    FillRows();
    return opened;
}

// An index outside 1 to 3, such as the -1 of a combo box without a selection, hides no row.
bool CScanjobFormView::PassesRowFilter(int filter, const QString& status) {
    switch (filter) {
    case 1:
        return status == kCsvStatusNotDone;
    case 2:
        return status == kCsvStatusDone;
    case 3:
        return status == kCsvStatusClosed;
    default:
        return true;
    }
}

// Offers two statuses: a done row may go back to not done, and a row in another state may switch
// between not done and closed. Done is therefore not offered for a row that is not done yet.
QStringList CScanjobFormView::StatusChoices(const QString& status, bool makeResultFile) {
    if (status != kCsvStatusDone)
        return {kCsvStatusNotDone, kCsvStatusClosed};
    // A done row cannot be changed once a scan result information file is made for it.
    if (makeResultFile)
        return {};
    return {kCsvStatusNotDone, kCsvStatusDone};
}

// Without a job, the folder and filter controls are disabled and the grid gets a blank filler of
// two rows and two columns. With one, the template's values go to the widgets before the rows are
// filtered. Clearing the grid deletes its items, so no item pointer may be kept across a call.
void CScanjobFormView::FillRows() {
    CScanjob* job = Job();
    const bool open = job != nullptr;
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_saveFolder, m_browse, m_rowFilter, m_columnFilter, m_openFolder})
        w->setEnabled(open);
    m_grid->clear();
    if (!open) {
        m_rowFilter->setCurrentIndex(-1);
        m_columnFilter->setCurrentIndex(-1);
        m_makeResult->setChecked(false);
        m_saveFolder->clear();
        m_jobName->clear();
        m_grid->setColumnCount(2);
        m_grid->setHeaderLabels({QStringLiteral(" "), QStringLiteral(" ")});
        for (int r = 0; r < 2; ++r)
            m_grid->addTopLevelItem(
                new QTreeWidgetItem(QStringList{QStringLiteral(" "), QStringLiteral(" ")}));
        return;
    }
    const auto& t = job->m_template;
    m_makeResult->setChecked(t.m_makeResultFile != 0);
    m_saveFolder->setText(job->GetSaveFolder());
    m_rowFilter->setCurrentIndex(t.m_rowFilter);
    m_columnFilter->setCurrentIndex(t.m_columnFilter);
    // The cell count below is read from row 0, so a job without rows has to stop here.
    if (job->m_rows.isEmpty())
        return;
    QStringList headers = {QStringLiteral("保存ファイル名"), QStringLiteral("スキャン結果")};
    // Cell 0 is the save name and cell 1 the status; later cells take their titles from the job.
    // With five cells and column filter 0, cells 2 to 4 get titles 0 to 2; with another filter
    // value just the first two cells are shown.
    const int cells = t.m_columnFilter == 0 ? int(job->m_rows[0].size()) : 2;
    for (int c = 2; c < cells; ++c)
        headers << job->m_columnTitles.value(c - 2);
    m_grid->setColumnCount(int(headers.size()));
    m_grid->setHeaderLabels(headers);
    for (int c = 0; c < headers.size(); ++c) {
        m_grid->setColumnWidth(c, c == 0 ? 150 : 100);
        // Only the status column can be edited; FillCombo supplies its choices.
        m_grid->SetReadOnlyColumn(c, c != 1);
    }
    m_grid->SetComboColumn(1);
    for (int r = 0; r < job->m_rows.size(); ++r) {
        if (!PassesRowFilter(t.m_rowFilter, job->GetCell(1, r)))
            continue;
        QStringList texts;
        for (int c = 0; c < cells; ++c)
            texts << job->GetCell(c, r);
        auto* item = new QTreeWidgetItem(texts);
        // The job's row index travels with the item because filtering shifts positions: when job
        // rows 0 and 1 are hidden, grid row 0 stands for job row 2. FillCombo and EndEdit read it
        // back.
        item->setData(0, Qt::UserRole, r);
        m_grid->addTopLevelItem(item);
    }
}

// Bases the choices on the status stored in the job for the current item, not on the grid's text.
// The result is false when there is nothing to offer: another column, no current item, or a done
// row of a job that makes a result file.
bool CScanjobFormView::FillCombo(int column, QStringList* items) {
    items->clear();
    CScanjob* job = Job();
    QTreeWidgetItem* item = m_grid->currentItem();
    if (!job || column != 1 || !item)
        return false;
    *items =
        StatusChoices(job->GetCell(1, item->data(0, Qt::UserRole).toInt()), job->m_template.m_makeResultFile);
    return !items->isEmpty();
}

// The row given is a grid position and is translated to the job's row before the cell is written.
// Returns 1 when the text was stored, 0 without a job or item. Rows are not filtered again here,
// so an edited row that no longer matches the filter stays visible until the next FillRows.
int CScanjobFormView::EndEdit(int row, int column, const QString& text) {
    CScanjob* job = Job();
    QTreeWidgetItem* item = m_grid->topLevelItem(row);
    if (!job || !item)
        return 0;
    job->SetCell(column, item->data(0, Qt::UserRole).toInt(), text);
    return 1;
}

void CScanjobFormView::OnChooseJob() {
    // Comes before the dialog, so the job is saved even when the choice is then cancelled.
    if (CScanjob* job = Job())
        job->Save();
    CSelectJobDlg dlg(this);
    if (dlg.exec() == QDialog::Accepted)
        LoadJob(dlg.m_selectedPath);
}

// An installed chooser replaces only the dialog; its answer goes through the same folder and write
// check.
QString CScanjobFormView::ChooseSaveFolder(QWidget* parent, const QString& start) {
    const QString chosen =
        g_folderChooser
            ? g_folderChooser(parent, start)
            : QFileDialog::getExistingDirectory(parent, QStringLiteral("保存先ディレクトリを選択"), start);
    if (chosen.isEmpty())
        return QString();
    if (!QFileInfo(chosen).isDir() || !IsFolderWritable(chosen)) {
        AppMessageBoxId(2516, MB_OK | MB_ICONERROR, chosen);
        return QString();
    }
    return chosen;
}

void CScanjobFormView::OpenFolder(const QString& folder) {
    if (g_folderOpener)
        g_folderOpener(folder);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void CScanjobFormView::OnBrowseFolder() {
    const QString chosen = ChooseSaveFolder(this, m_saveFolder->text());
    if (chosen.isEmpty())
        return;
    // A folder the job's field cannot hold whole is refused, never stored cut. The path lengths
    // of the sheets are checked when check-in starts.
    if (!CheckJobSaveFolder(chosen, {}))
        return;
    if (CScanjob* job = Job())
        job->SetSaveFolder(chosen);
    m_saveFolder->setText(chosen);
}

void CScanjobFormView::SetJobSaveFolder(const QString& path) {
    CScanjob* job = Job();
    if (job && CheckJobSaveFolder(path, {}))
        job->SetSaveFolder(path);
    m_saveFolder->setText(job ? job->GetSaveFolder() : QString());
}

void CScanjobFormView::dragEnterEvent(QDragEnterEvent* event) {
    AcceptFileDrag(event);
}

void CScanjobFormView::dropEvent(QDropEvent* event) {
    OpenDroppedFiles(event);
}

void CScanjobFormView::OnOpenSaveFolder() {
    OpenFolder(m_saveFolder->text());
}

void CScanjobFormView::OnStartCheckin() {
    CScanPrefDoc* doc = Doc();
    CScanjob* job = Job();
    if (!doc || !job) {
        AppMessageBoxId(3537, MB_OK | MB_ICONERROR);
        m_chooseJob->setFocus();
        return;
    }
    const QString folder = m_saveFolder->text();
    if (folder.isEmpty()) {
        AppMessageBoxId(3538, MB_OK | MB_ICONERROR);
        m_browse->setFocus();
        return;
    }
    // Every name and path is checked here, in bytes, before a sheet is scanned: a name the file
    // system refuses would fail only at delivery, after its sheet was scanned. The check comes
    // before the folder is made, so a refused folder leaves no empty folders behind.
    QList<SavedSheet> sheets;
    // Reported rows count from 1, so job row 0 appears as 1. The job's rows are taken in full,
    // including those the row filter hides.
    for (int r = 0; r < job->m_rows.size(); ++r)
        sheets.append({r + 1, job->GetCell(0, r)});
    if (!CheckJobSaveFolder(folder, sheets))
        return;
    if (!MakeSureDirectoryPathExists(folder + QLatin1Char('/'))) {
        AppMessageBoxId(3539, MB_OK | MB_ICONERROR);
        m_saveFolder->setFocus();
        return;
    }
    // The checks above covered the text in the field, so that same text is stored and saved before
    // the rows are collected.
    job->SetSaveFolder(folder);
    job->Save();
    CCheckinjob& list = DocCheckinJobs(*doc);
    CCheckinDelivery::CollectPendingJobRows(*job, list);
    // With no pending row there is nothing to scan, so the user stays in this view.
    if (list.GetCount() == 0) {
        AppMessageBoxId(3540, MB_OK | MB_ICONERROR);
        list.RemoveAll();
        return;
    }
    doc->ShowCheckinView();
}

void CScanjobFormView::OnLeaveCsvMode() {
    // The second button, No, is the default, so a stray Enter keeps the job mode.
    if (AppMessageBoxId(3508, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
        return;
    if (CScanPrefDoc* doc = Doc())
        doc->ShowSettingsView();
}
