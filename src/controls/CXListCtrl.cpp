/*
 * Keeps a record of properties for each cell of a row made by InsertRow, while the cell's text
 * stays in the tree item. A mouse press either toggles a check box, which also brings the header's
 * check image up to date, or opens a combo cell's drop-down. The drop-down reports back through
 * DropDownSelectionMoved, CommitDropDown and CancelDropDown, which write to the cell named by
 * m_comboRow and m_comboColumn. Those two and m_savedText must therefore be set before the
 * drop-down is shown.
 */
#include "controls/CXListCtrl.h"

#include "controls/CListStripes.h"
#include "controls/CMyListCtrl.h"
#include "controls/CXComboList.h"
#include "controls/CXHeaderCtrl.h"
#include "controls/CXListItemDelegate.h"

#include <QHelpEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {
// Marks the rows that are CXListItem; GetRowCells tests it before its static_cast, so plain tree
// items yield null instead of a wrong cast.
constexpr int kCellItemType = QTreeWidgetItem::UserType + 0x58;

// A row created by InsertRow: it owns one cell record per column.
class CXListItem : public QTreeWidgetItem {
public:
    // At least one record is made even for a list without columns, so cells[0] can be used
    // unchecked. The number is fixed here: a column added later has no record in this row, and
    // GetCell gives null for it.
    explicit CXListItem(int columns) : QTreeWidgetItem(kCellItemType), cells(size_t(qMax(columns, 1))) {}
    std::vector<xlistCellRec> cells;
};
} // namespace

CXListCtrl::CXListCtrl(QWidget* parent)
    : QTreeWidget(parent), m_header(new CXHeaderCtrl(this)), m_delegate(new CXListItemDelegate(this)) {
    SetUpReportList(this);
    setHeader(m_header);
    setItemDelegate(m_delegate);
    m_header->setSectionsMovable(false);
    m_header->setSectionsClickable(true);
    m_header->setMinimumSectionSize(0);
    connect(m_header, &QHeaderView::sectionClicked, this, &CXListCtrl::OnColumnClick);
}

CXListCtrl::~CXListCtrl() {
    // Detached first, so that nothing the dying popup does calls into a list being destroyed. Left
    // to the QObject child clean-up, it would outlive this class's members.
    if (m_dropDown) {
        m_dropDown->Detach();
        delete m_dropDown.data();
    }
}

QTreeWidgetItem* CXListCtrl::CellItem(int row, int column) const {
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    return item && column >= 0 && column < columnCount() ? item : nullptr;
}

std::vector<xlistCellRec>* CXListCtrl::GetRowCells(int row) const {
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    if (!item || item->type() != kCellItemType)
        return nullptr;
    // The pointer leads into the item itself, so it is valid only until the row is deleted.
    return &static_cast<CXListItem*>(item)->cells;
}

xlistCellRec* CXListCtrl::GetCell(int row, int column) const {
    std::vector<xlistCellRec>* cells = GetRowCells(row);
    if (!cells || column < 0 || column >= int(cells->size()))
        return nullptr;
    return &(*cells)[size_t(column)];
}

// Returns the row where the item really went, or -1 for a negative row. The two colours apply to
// the first column; the others start with the palette's colours as they are now.
int CXListCtrl::InsertRow(int row, const QString& text, const QColor& textColor,
                          const QColor& backgroundColor) {
    if (row < 0)
        return -1;
    const QPalette& pal = palette();
    auto* item = new CXListItem(columnCount());
    for (xlistCellRec& c : item->cells) {
        c.textColor = pal.color(QPalette::Active, QPalette::Text);
        c.backgroundColor = pal.color(QPalette::Active, QPalette::Base);
    }
    item->cells[0].textColor = textColor;
    item->cells[0].backgroundColor = backgroundColor;
    item->cells[0].image = -1;
    item->setText(0, text);
    // A row past the end is appended: row 10 in a list of 3 becomes row 3.
    row = qMin(row, topLevelItemCount());
    insertTopLevelItem(row, item);
    return row;
}

int CXListCtrl::InsertRow(int row, const QString& text) {
    return InsertRow(row, text, palette().color(QPalette::Active, QPalette::Text),
                     palette().color(QPalette::Active, QPalette::Base));
}

// Takes the column first, unlike SetCellCheck and GetCellCheck. The text belongs to the tree item,
// so this also works on rows without cell records.
bool CXListCtrl::SetCellText(int column, int row, const QString& text) {
    QTreeWidgetItem* item = CellItem(row, column);
    if (!item)
        return false;
    item->setText(column, text);
    RedrawCell(column, row);
    return true;
}

QString CXListCtrl::GetCellText(int column, int row) const {
    QTreeWidgetItem* item = row >= 0 ? topLevelItem(row) : nullptr;
    return item ? item->text(column) : QString();
}

bool CXListCtrl::SetCellImage(int column, int row, int image) {
    if (row < 0 || row >= topLevelItemCount() || column < 0 || column >= columnCount())
        return false;
    if (xlistCellRec* c = GetCell(row, column))
        c->image = image;
    RedrawCell(column, row);
    return true;
}

// For changes made by code: the header image follows, but checkboxClicked is not emitted. A state
// of -1 means the cell has no check box.
bool CXListCtrl::SetCellCheck(int row, int column, int state) {
    if (column < 0 || column >= columnCount())
        return false;
    xlistCellRec* c = GetCell(row, column);
    if (!c)
        return false;
    c->check = state;
    RedrawCell(column, row);
    UpdateHeaderCheck(column);
    return true;
}

int CXListCtrl::GetCellCheck(int row, int column) const {
    const xlistCellRec* c = GetCell(row, column);
    // -1 stands both for a cell without a check box and for a cell that does not exist.
    return c ? c->check : -1;
}

// The value is kept in the record of column 0; 0 is also the answer when the row has no records.
int CXListCtrl::GetRowData(int row) const {
    const xlistCellRec* c = GetCell(row, 0);
    return c ? c->rowData : 0;
}

void CXListCtrl::RedrawCell(int column, int row) {
    QTreeWidgetItem* item = CellItem(row, column);
    if (!item)
        return;
    viewport()->update(visualRect(indexFromItem(item, column)));
}

bool CXListCtrl::DeleteRow(int row) {
    if (row < 0 || row >= topLevelItemCount())
        return false;
    // Closed before the row is deleted, while the cell's pressed button can still be reset. The
    // saved text is not put back, as the cell is going away.
    if (m_dropDown && m_comboRow == row)
        CloseDropDown();
    delete takeTopLevelItem(row);
    return true;
}

void CXListCtrl::DeleteAllRows() {
    CloseDropDown();
    clear();
}

int CXListCtrl::CountCheckedRows(int column) const {
    if (column < 0 || column >= columnCount())
        return 0;
    int n = 0;
    for (int r = 0; r < topLevelItemCount(); ++r)
        if (GetCellCheck(r, column) == 1)
            ++n;
    return n;
}

int CXListCtrl::GetHeaderCheck(int column) const {
    if (column < 0 || column >= columnCount())
        return -1;
    return m_header->ItemImage(column);
}

bool CXListCtrl::SetHeaderCheck(int column, int image) {
    if (column < 0 || column >= columnCount())
        return false;
    m_header->SetItemImage(column, image);
    return true;
}

// The rectangle is in viewport coordinates; on false it is left untouched.
bool CXListCtrl::GetCellRect(int row, int column, QRect* rect) const {
    QTreeWidgetItem* item = CellItem(row, column);
    if (!item)
        return false;
    *rect = visualRect(indexFromItem(item, column));
    return true;
}

void CXListCtrl::SetImageList(const QList<QPixmap>& images) {
    m_images = images;
    viewport()->update();
}

// A header item with image 0 has no check box and stays that way. With 3 rows, 3 checked give
// image 2 and 2 checked give image 1; an empty list gives 1. A row whose cell has no check box
// counts as not checked.
void CXListCtrl::UpdateHeaderCheck(int column) {
    if (m_header->ItemImage(column) == 0)
        return;
    const int rows = topLevelItemCount();
    SetHeaderCheck(column, rows > 0 && CountCheckedRows(column) == rows ? 2 : 1);
}

void CXListCtrl::OnColumnClick(int column) {
    const int image = m_header->ItemImage(column);
    if (image == 0)
        return;
    m_header->SetItemImage(column, image == 1 ? 2 : 1);
    for (int r = 0; r < topLevelItemCount(); ++r) {
        xlistCellRec* c = GetCell(r, column);
        if (c && c->check != -1) {
            // Here image is still the value from before the click: 1 was unchecked, so the cells
            // become checked. No checkboxClicked is emitted for them.
            c->check = image == 1 ? 1 : 0;
            RedrawCell(column, r);
        }
    }
}

void CXListCtrl::FillEmptyComboCells() {
    // An empty combo cell of a selected row shows (and keeps) its default item.
    for (QTreeWidgetItem* item : selectedItems()) {
        const int row = indexOfTopLevelItem(item);
        std::vector<xlistCellRec>* cells = GetRowCells(row);
        if (!cells)
            continue;
        for (int col = 0; col < int(cells->size()) && col < columnCount(); ++col) {
            const xlistCellRec& c = (*cells)[size_t(col)];
            if (c.combo && item->text(col).isEmpty() && c.comboItems && c.comboDefault >= 0 &&
                c.comboDefault < c.comboItems->size())
                item->setText(col, c.comboItems->at(c.comboDefault));
        }
    }
}

void CXListCtrl::paintEvent(QPaintEvent* event) {
    // Done before anything is drawn, so this paint already shows the default items. Setting a text
    // asks for another paint, but a cell that has text is skipped then.
    FillEmptyComboCells();
    {
        // The inner block ends this painter before the base class opens its own on the same
        // viewport; two at once are not allowed.
        QPainter painter(viewport());
        CListStripes::PaintBackground(this, painter);
        if (topLevelItemCount() == 0) {
            // An empty list shows the window colour from 10 pixels below the header.
            painter.fillRect(viewport()->rect().adjusted(0, 10, 0, 0),
                             palette().color(QPalette::Active, QPalette::Base));
        }
    }
    QTreeWidget::paintEvent(event);
}

void CXListCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QTreeWidget::mousePressEvent(event);
        return;
    }
    // Read before the base class handles the press, since that may move the selection.
    const int selectedRow = selectedItems().isEmpty() ? -1 : indexOfTopLevelItem(selectedItems().first());
    const QModelIndex index = indexAt(event->position().toPoint());
    bool toggled = false;
    if (!index.isValid() || index.parent().isValid()) {
        CancelDropDown();
    } else {
        const int row = index.row();
        const int column = index.column();
        std::vector<xlistCellRec>* cells = GetRowCells(row);
        if (!cells || (*cells)[0].enabled == 0)
            return; // rows without cells and disabled rows ignore clicks
        xlistCellRec* cell = GetCell(row, column);
        if (cell && cell->check != -1) {
            // 0 becomes 1 and any other state becomes 0; -1 was ruled out above.
            cell->check = cell->check == 0 ? 1 : 0;
            RedrawCell(column, row);
            toggled = true;
            // Emitted before the header is brought up to date, so a slot called directly still
            // reads the header's earlier image.
            emit checkboxClicked(row, column);
            UpdateHeaderCheck(column);
        } else if (cell && cell->combo) {
            QRect cellRect;
            GetCellRect(row, column, &cellRect);
            QTreeWidget::mousePressEvent(event);
            // Must come before m_comboRow and m_comboColumn change: it releases the pressed button
            // of the cell they still name. The earlier drop-down closes without a commit or a
            // cancel, so its cell keeps the text last shown.
            CloseDropDown();
            const QRect button = CXListItemDelegate::ComboButtonRect(cellRect);
            if (button.contains(event->position().toPoint())) {
                // The pressed look lasts until the button's release, which may reach this list or
                // the popup; both call ReleaseComboButton.
                cell->comboPressed = 1;
                m_comboButtonPressed = true;
                m_buttonRect = button;
                m_comboRow = row;
                m_comboColumn = column;
                RedrawCell(column, row);
                OpenDropDown(row, column);
            }
            return;
        } else {
            CancelDropDown();
        }
    }
    QTreeWidget::mousePressEvent(event);
    // With row 2 selected, a click on the check box of row 5 lets the base class select row 5
    // first; then row 2 is made current and selected again.
    if (m_keepSelection && toggled && selectedRow >= 0) {
        QTreeWidgetItem* keep = topLevelItem(selectedRow);
        setCurrentItem(keep);
        keep->setSelected(true);
    }
}

void CXListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    ReleaseComboButton();
}

void CXListCtrl::ReleaseComboButton() {
    static bool inRelease = false; // one guard for every list
    if (inRelease)
        return;
    inRelease = true;
    // The flag makes repeated calls harmless, as the list, the popup and CloseDropDown may each
    // report the same release. GetCell gives null if the cell no longer exists.
    if (m_comboButtonPressed) {
        if (xlistCellRec* c = GetCell(m_comboRow, m_comboColumn)) {
            c->comboPressed = 0;
            RedrawCell(m_comboColumn, m_comboRow);
        }
        m_comboButtonPressed = false;
    }
    inRelease = false;
}

void CXListCtrl::OpenDropDown(int row, int column) {
    xlistCellRec* cell = GetCell(row, column);
    QRect cellRect;
    if (!cell || !GetCellRect(row, column, &cellRect))
        return;
    m_comboRow = row;
    m_comboColumn = column;
    const QRect r = cellRect.adjusted(1, 0, -2, 1);
    // A cell of 100 by 20 pixels with 5 combo rows gives r 97 by 21, so the popup is 96 wide and
    // 19 * 5 = 95 high. Its top lies on the cell's bottom pixel row.
    const int height = qMax(r.height() - 2, 1) * qMax(cell->comboRows, 1);
    const QPoint topLeft = viewport()->mapToGlobal(QPoint(r.left(), r.bottom() - 1));
    auto* dropDown = new CXComboList(this, QRect(topLeft, QSize(r.width() - 1, height)));
    m_dropDown = dropDown;
    m_savedText.clear();
    QListWidget* box = dropDown->ListBox();
    if (cell->comboItems)
        for (const QString& s : *cell->comboItems)
            if (!s.isEmpty())
                box->addItem(s);
    const QString text = GetCellText(column, row);
    int sel = 0;
    if (!text.isEmpty()) {
        const QList<QListWidgetItem*> found = box->findItems(text, Qt::MatchExactly);
        sel = found.isEmpty() ? 0 : box->row(found.first());
    } else if (box->count() > 0) {
        // An empty cell takes the first item at once. That item also becomes m_savedText below, so
        // a cancel leaves it in the cell.
        SetCellText(column, row, box->item(0)->text());
    }
    if (box->count() > 0) {
        box->setCurrentRow(sel);
        m_savedText = box->item(sel)->text();
    }
    dropDown->ShowDropDown();
}

void CXListCtrl::CloseDropDown() {
    // A button still held when the drop-down goes (it may have taken the button's release)
    // is released with it.
    ReleaseComboButton();
    if (CXComboList* dd = m_dropDown.data()) {
        // Cleared before hiding: if the popup's hideEvent calls CancelDropDown, it finds no
        // drop-down and returns, so a commit is not undone.
        m_dropDown = nullptr;
        dd->hide();
        // Deleted later because this often runs inside one of the popup's own event handlers,
        // which must return before the object goes.
        dd->deleteLater();
    }
}

void CXListCtrl::CommitDropDown() {
    CXComboList* dd = m_dropDown.data();
    if (!dd)
        return;
    QListWidgetItem* item = dd->ListBox()->currentItem();
    // The cell's place and the item's text are copied before the drop-down closes. The signal
    // comes last, when the cell holds its new text and a slot may open or change things freely.
    const int row = m_comboRow;
    const int column = m_comboColumn;
    const bool valid = item && row >= 0 && row < topLevelItemCount() && column >= 0 && column < columnCount();
    const QString text = item ? item->text() : QString();
    CloseDropDown();
    if (valid) {
        SetCellText(column, row, text);
        emit comboSelection(row, column);
    }
}

void CXListCtrl::CancelDropDown() {
    if (!m_dropDown)
        return;
    CloseDropDown();
    // The row and column outlive the closing, so the saved text still finds its cell. The row is
    // checked again in case the list has become shorter.
    if (m_comboRow >= 0 && m_comboRow < topLevelItemCount())
        SetCellText(m_comboColumn, m_comboRow, m_savedText);
}

void CXListCtrl::DropDownSelectionMoved() {
    if (!m_dropDown)
        return;
    // m_savedText is left alone, so a cancel can still undo the moves made with the keys.
    if (QListWidgetItem* item = m_dropDown->ListBox()->currentItem())
        SetCellText(m_comboColumn, m_comboRow, item->text());
}

// True means only that the point is on a cell; the text may be empty, and viewportEvent then hides
// the tip. Tips are cut to 80 characters.
bool CXListCtrl::OnToolTipText(const QPoint& pos, QString* text) const {
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return false;
    const xlistCellRec* c = GetCell(index.row(), index.column());
    *text = c ? c->tipText.left(80) : QString();
    return true;
}

bool CXListCtrl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QString tip;
        if (OnToolTipText(help->pos(), &tip) && !tip.isEmpty())
            QToolTip::showText(help->globalPos(), tip, viewport());
        else
            QToolTip::hideText();
        // Handled here in both cases, so the base class does not show a tip of its own from the
        // item's data.
        return true;
    }
    return QTreeWidget::viewportEvent(event);
}

void CXListCtrl::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    // The whole viewport is repainted, so that whatever depends on the focus changes in all
    // visible cells together; focusOutEvent does the same.
    viewport()->update();
}

void CXListCtrl::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}
