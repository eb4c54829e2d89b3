/*
 * Keeps the name table of a scan, its naming edits and the stored parameters in step. Leaving an
 * edit triggers its handler through the event filter; the multipage box and the CSV button have
 * their own. The handlers normalise the input, write it back to the edit, and change the table and
 * the parameters. Column 1 of the table holds single-page names and column 2 multipage names, and
 * m_multipage decides which one is read or written. The edit handlers do nothing in CSV-job mode,
 * because OwnParams then returns null.
 */
#include "scanviews/ScanNamingHandlers.h"

#include "base/CsvFields.h"
#include "base/FileNames.h"
#include "base/FileUtils.h"
#include "controls/CMyListCtrl.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "platform/View.h"
#include "platform/WaitCursor.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanNamingRules.h"
#include "scanviews/ScanPrefRules.h"
#include "scanviews/ScanViewsHost.h"

#include <QCheckBox>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTreeWidgetItem>

namespace {

constexpr int kMsgPjSheetWithMultipage = 238;
constexpr int kMsgRenumber = 601;
constexpr int kStrOpenNameList = 603;
constexpr int kMsgCannotOpenCsv = 604;
constexpr int kMsgFewerNames = 605;
constexpr int kMsgTifColumnFound = 1016;
constexpr int kMsgNameCut = 1018;
constexpr int kMsgPathTooLong = 1021;
constexpr int kMsgJpegMultipage = 2512;
constexpr int kMaxRows = 9999;

// Text that is no number gives 0. The range runs one step past the valid rows at the top, so the
// conversion to int cannot wrap and the caller's own clamp still sees a value out of range: 50000
// becomes 10000 here and 9999 in OnKillfocusSerialMax.
int EditNumber(const QLineEdit* edit) {
    bool ok = false;
    const long long v = edit->text().trimmed().toLongLong(&ok);
    if (!ok)
        return 0;
    return int(std::clamp<long long>(v, -1, kMaxRows + 1));
}

// Rows count from 0 but are shown from 1, padded to four digits: row 41 gives 0042 and two spaces.
QString RowNumberText(int row) {
    return QString::asprintf("%4.4d  ", row + 1);
}

} // namespace

// The view is the QObject parent and so deletes this object with itself. Edits and buttons may be
// null and are then not watched.
CScanNamingHandlers::CScanNamingHandlers(CView* view, const ScanNamingControls& controls,
                                         std::function<void()> applyListMode)
    : QObject(view), m_view(view), m_c(controls), m_applyListMode(std::move(applyListMode)) {
    for (QLineEdit* edit : {m_c.startRow, m_c.serialMax, m_c.saveName})
        if (edit)
            edit->installEventFilter(this);
    if (m_c.multipage)
        connect(m_c.multipage, &QCheckBox::clicked, this, &CScanNamingHandlers::OnMultipage);
    if (m_c.fromCsv)
        connect(m_c.fromCsv, &QAbstractButton::clicked, this, &CScanNamingHandlers::OnNameListFromCsv);
}

bool CScanNamingHandlers::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusOut) {
        if (watched == m_c.startRow)
            OnKillfocusStartRow();
        else if (watched == m_c.serialMax)
            OnKillfocusSerialMax();
        else if (watched == m_c.saveName)
            OnKillfocusSaveName();
    }
    // The event is passed on after the handler, so the edit still does its own focus-out work.
    return QObject::eventFilter(watched, event);
}

CScanPrefDoc* CScanNamingHandlers::Document() const {
    return qobject_cast<CScanPrefDoc*>(m_view->GetDocument());
}

// For the handlers that may change only the document's own settings; ActiveParams instead gives
// the parameters in force for the view, and serves the multipage switch and the CSV load.
CScanParam* CScanNamingHandlers::OwnParams() const {
    CScanPrefDoc* doc = Document();
    if (!doc || doc->m_csvJobMode)
        return nullptr;
    return &doc->m_scanParam;
}

CScanParam* CScanNamingHandlers::ActiveParams() const {
    return GetViewScanParam(m_view);
}

QString CScanNamingHandlers::RowText(int row, int column) const {
    QTreeWidgetItem* item = m_c.list->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void CScanNamingHandlers::SetRowText(int row, int column, const QString& text) {
    if (QTreeWidgetItem* item = m_c.list->topLevelItem(row))
        item->setText(column, text);
}

void CScanNamingHandlers::SelectOnly(int row) {
    m_c.list->clearSelection();
    QTreeWidgetItem* item = m_c.list->topLevelItem(row);
    if (!item)
        return;
    item->setSelected(true);
    // NoUpdate moves the current item without touching the selection that was just made.
    m_c.list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    m_c.list->scrollToItem(item, QAbstractItemView::EnsureVisible);
}

void CScanNamingHandlers::SelectRemaining(const CScanParam& p) {
    // Adds to the present selection and does not clear it. With current index 2 and five names,
    // rows 2, 3 and 4 are selected; a negative index starts at row 0.
    for (int row = std::max(0, int(p.m_currentIndex)); row < p.m_nameCount; ++row)
        if (QTreeWidgetItem* item = m_c.list->topLevelItem(row))
            item->setSelected(true);
    if (QTreeWidgetItem* item = m_c.list->topLevelItem(p.m_currentIndex))
        m_c.list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    m_c.list->viewport()->update();
}

void CScanNamingHandlers::MarkModified() {
    if (CScanPrefDoc* doc = Document())
        doc->SetModifiedFlag(true);
}

// ---------------------------------------------------------------- start row and serial maximum

void CScanNamingHandlers::OnKillfocusStartRow() {
    CScanParam* p = OwnParams();
    if (!p)
        return;
    // The inner maximum keeps the upper bound at 1 or more when there are no names, as std::clamp
    // needs ordered bounds. With 20 names, a typed 35 becomes 20 and the index 19.
    const int n = std::clamp(EditNumber(m_c.startRow), 1, std::max(1, int(p->m_nameCount)));
    m_c.startRow->setText(QString::number(n));
    p->m_currentIndex = n - 1;
    m_c.saveName->setText(RowText(p->m_currentIndex, p->m_multipage ? 2 : 1));
    SelectOnly(p->m_currentIndex);
    MarkModified();
}

void CScanNamingHandlers::OnKillfocusSerialMax() {
    CScanParam* p = OwnParams();
    if (!p)
        return;
    const int n = std::clamp(EditNumber(m_c.serialMax), 1, kMaxRows);
    m_c.serialMax->setText(QString::number(n));
    const int old = p->m_nameCount;
    // An unchanged number ends here, so merely leaving the edit does not reset the start row or
    // the selection.
    if (n == old)
        return;
    CWaitCursor wait;
    m_c.list->setUpdatesEnabled(false);
    p->m_nameCount = n;
    if (n > old) {
        const QString multipageName = RowText(old - 1, 2);
        // Continues the series from the last existing row. Going from 10 to 13 rows, names 0 to 2
        // of the result go to rows 10 to 12, and each new row also takes over the last row's
        // multipage name.
        const QStringList names = SerialGrowthNames(RowText(old - 1, 1), old, n);
        QList<QTreeWidgetItem*> rows;
        for (int i = old; i < n; ++i) {
            const QString& name = names.at(i - old);
            // The stored lists may be shorter than the table; they are padded with empty names
            // until index i exists.
            while (p->m_fileNames.size() <= i)
                p->m_fileNames << QString();
            while (p->m_multipageNames.size() <= i)
                p->m_multipageNames << QString();
            p->m_fileNames[i] = name;
            p->m_multipageNames[i] = multipageName;
            auto* item = new QTreeWidgetItem;
            item->setText(0, RowNumberText(i));
            item->setText(1, name);
            item->setText(2, multipageName);
            rows << item;
        }
        m_c.list->addTopLevelItems(rows);
    } else {
        // Only table rows go; the stored name lists keep their length, and growing again
        // overwrites the entries beyond the old count.
        while (m_c.list->topLevelItemCount() > n)
            delete m_c.list->takeTopLevelItem(m_c.list->topLevelItemCount() - 1);
    }
    m_c.list->setUpdatesEnabled(true);
    p->m_currentIndex = 0;
    // OnKillfocusStartRow reads this edit, so the 1 has to be in place before the call, which then
    // selects the first row and shows its name.
    m_c.startRow->setText(QStringLiteral("1"));
    OnKillfocusStartRow();
    MarkModified();
}

// ---------------------------------------------------------------- save file name

void CScanNamingHandlers::RefuseSaveName() {
    m_c.saveName->undo();
    m_c.saveName->setFocus();
}

void CScanNamingHandlers::OnKillfocusSaveName() {
    // The message boxes and the setFocus of a refusal can make the edit lose focus again while
    // this handler is still running; the guard stops it from being entered a second time.
    if (m_saveNameGuard)
        return;
    CScanParam* p = OwnParams();
    if (!p)
        return;
    m_saveNameGuard = 1;
    const auto release = qScopeGuard([this] { m_saveNameGuard = 0; });

    QString text = m_c.saveName->text();
    if (!CheckFileNameWithMessage(text)) {
        RefuseSaveName();
        return;
    }
    if (FirstTooLongName(FromFixed(p->m_saveFolder), {text}) >= 0) {
        AppMessageBoxId(kMsgPathTooLong, MB_OK | MB_ICONWARNING);
        RefuseSaveName();
        return;
    }
    text = MakeValidFileName(text);
    m_c.saveName->setText(text);

    QList<int> selected;
    for (QTreeWidgetItem* item : m_c.list->selectedItems())
        selected << m_c.list->indexOfTopLevelItem(item);
    // selectedItems promises no row order, and the code below needs the lowest selected row first.
    std::sort(selected.begin(), selected.end());

    // In multipage mode the typed name goes to each selected row; in single-page mode only the
    // first selected row is renamed, or the whole list is numbered anew.
    if (p->m_multipage) {
        for (int row : selected)
            SetRowText(row, 2, text);
        MarkModified();
        return;
    }
    MarkModified();
    if (selected.isEmpty())
        return;
    const int r = selected.first();
    // The question is the last condition, so it appears only when row 0 gets a really different
    // name. A change of case alone skips it and still stores the new spelling.
    if (r != 0 || text.compare(RowText(0, 1), Qt::CaseInsensitive) == 0 ||
        AppMessageBoxId(kMsgRenumber, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        SetRowText(r, 1, text);
        return;
    }
    // The typed name becomes the base of the whole series, with number 1 for row 0 up to
    // m_nameCount for the last row.
    const QString base = RenumberBase(text);
    for (int i = 0; i < p->m_nameCount; ++i)
        SetRowText(i, 1, Numbered(base, i + 1));
    // Row 0 now carries a number and can differ from the typed text, so the edit takes the name
    // from the table.
    m_c.saveName->setText(RowText(0, 1));
}

// ---------------------------------------------------------------- multipage switch

void CScanNamingHandlers::OnMultipage() {
    CScanParam* p = ActiveParams();
    if (!p)
        return;
    p->m_multipage = m_c.multipage->isChecked() ? 1 : 0;
    if (m_c.pjSheetPrint && p->m_multipage && ScanViewsHost().PjSheetPrintEnabled() && p->m_pjSheetPrint) {
        // Multipage and print-sheet output exclude each other; the newer choice wins, and
        // parameter and box change together. The blocker keeps the box from announcing this as a
        // change.
        p->m_pjSheetPrint = 0;
        {
            const QSignalBlocker block(m_c.pjSheetPrint);
            m_c.pjSheetPrint->setChecked(false);
        }
        AppMessageBoxId(kMsgPjSheetWithMultipage, MB_OK | MB_ICONERROR);
    }
    // JPEG output cannot be multipage, so the switch is taken back and the method returns before
    // the list changes its mode.
    if (p->m_multipage && p->m_outputType == kOutputJpeg) {
        p->m_multipage = 0;
        AppMessageBoxId(kMsgJpegMultipage, MB_OK | MB_ICONERROR);
        const QSignalBlocker block(m_c.multipage);
        m_c.multipage->setChecked(false);
        return;
    }
    CWaitCursor wait;
    if (m_applyListMode)
        m_applyListMode();
    if (p->m_multipage && ScanViewsHost().SelectAllNamesInMultipage())
        SelectRemaining(*p);
}

// ---------------------------------------------------------------- the name list from a CSV file

void CScanNamingHandlers::OnNameListFromCsv() {
    QFileDialog dialog(m_view, LoadResString(kStrOpenNameList), ScanViewsHost().CsvFromFilePath());
    dialog.setObjectName(QStringLiteral("nameListFileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("CSV (*.csv)"), QStringLiteral("All files (*.*)")});
    dialog.selectNameFilter(QStringLiteral("CSV (*.csv)"));
    dialog.setDefaultSuffix(QStringLiteral("CSV"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().first();
    LoadNameListFromCsv(path);
    // The folder is remembered even when the load was refused or cancelled, so the next dialog
    // opens there.
    ScanViewsHost().SetCsvFromFilePath(GetFolderOfPath(path));
    SelectNamesAfterLoad();
}

void CScanNamingHandlers::SelectNamesAfterLoad() {
    CScanParam* p = ActiveParams();
    // Single-page mode needs nothing more here: a finished load has already selected row 0.
    if (!p || !p->m_multipage)
        return;
    m_c.list->clearSelection();
    if (ScanViewsHost().SelectAllNamesInMultipage())
        SelectRemaining(*p);
    else
        SelectOnly(p->m_currentIndex);
}

void CScanNamingHandlers::LoadNameListFromCsv(const QString& path) {
    CScanParam* p = ActiveParams();
    if (!p)
        return;
    QFile file;
    if (!OpenRegularFile(file, path, QIODevice::ReadOnly)) {
        AppMessageBoxId(kMsgCannotOpenCsv, MB_OK | MB_ICONERROR, path);
        return;
    }
    const QStringList lines = SplitFileLines(DecodeText(file.readAll()));
    file.close();
    // A file without lines is reported like one that cannot be opened. The code below relies on at
    // least one line, for lines.first and for the bounds of firstRow.
    if (lines.isEmpty()) {
        AppMessageBoxId(kMsgCannotOpenCsv, MB_OK | MB_ICONERROR, path);
        return;
    }

    QStringList firstFields;
    SplitCsvLine(lines.first(), firstFields);
    int column = 0;
    int firstRow = 0;
    const int tif = FindTifColumn(firstFields);
    // FindTifColumn counts from 0, while the question and the reader count from 1: a find at index
    // 2 is offered as column 3.
    if (tif >= 0 && AppMessageBoxId(kMsgTifColumnFound, MB_YESNO | MB_ICONQUESTION, QString::number(tif + 1),
                                    firstFields.at(tif)) == IDYES)
        column = tif + 1;
    // Column 0 means undecided: either no such column was found or the user declined it. The
    // column chooser then decides, and cancelling it leaves the table as it was.
    if (column == 0) {
        column = 1;
        if (!CScanPrefDoc::ChooseColumn(lines, column, firstRow))
            return;
        column = std::max(column, 1);
        // The chosen first row is kept inside the file: with 10 lines it ends up between 0 and 9.
        firstRow = std::clamp(firstRow, 0, int(lines.size()) - 1);
    }

    CsvNameReader reader;
    reader.Read(lines, firstRow, column);
    const int rows = m_c.list->topLevelItemCount();
    bool filled = false;
    // With 12 names for 20 rows, Yes continues the names up to 20 and No leaves 12, to which the
    // table is cut below. With 30 names for 20 rows nothing is asked and only the first 20 are
    // used.
    if (reader.m_names.size() < rows && AppMessageBoxId(kMsgFewerNames, MB_YESNO | MB_ICONQUESTION, path,
                                                        QString::number(reader.m_names.size())) == IDYES) {
        while (reader.m_names.size() < rows)
            reader.AppendContinuation();
        filled = true;
    }
    const int k = int(reader.m_names.size());
    const int target = p->m_multipage ? 2 : 1;
    bool cut = reader.m_cut;
    for (int i = 0; i < k && i < rows; ++i) {
        QString name = reader.m_names.at(i);
        // A name the file system would refuse with its extension is cut (in bytes) here, not
        // found out only when its page is saved.
        if (!FitsFileNameBytes(name, kMaxFileNameBytes - kMaxSaveFileNameBytes)) {
            name = CutToBytes(name, kMaxSaveFileNameBytes);
            cut = true;
        }
        SetRowText(i, target, name);
    }
    // At least one row stays even when the file gave no name, so that selecting row 0 and reading
    // its name below still work.
    if (!filled)
        while (m_c.list->topLevelItemCount() > std::max(k, 1))
            delete m_c.list->takeTopLevelItem(m_c.list->topLevelItemCount() - 1);

    p->m_nameCount = m_c.list->topLevelItemCount();
    m_c.serialMax->setText(QString::number(p->m_nameCount));
    // The start row is reset by hand because OnKillfocusStartRow does nothing in CSV-job mode,
    // where this load can also run.
    p->m_currentIndex = 0;
    m_c.startRow->setText(QStringLiteral("1"));
    SelectOnly(0);
    m_c.saveName->setText(RowText(0, target));
    // One message covers the whole load, whether the reader or the loop above did the cutting.
    if (cut)
        AppMessageBoxId(kMsgNameCut, MB_OK | MB_ICONINFORMATION);
    MarkModified();
}
