/*
 * Opens an editor over a clicked list cell and stores the result. A press goes to the base class
 * first, then the column's kind decides between the combo, the edit and nothing; PlaceEditor
 * scrolls the cell into view before the editor gets its rectangle. Each editor is created at first
 * use and then reused. OnEndLabelEdit writes the text back and asks the owner.
 */
#include "controls/CComboListCtrl.h"

#include "controls/CInPlaceCombo.h"
#include "controls/CInPlaceEdit.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QScrollBar>

CComboListCtrl::CComboListCtrl(QWidget* parent) : CMyListCtrl(parent) {
    // A scroll by the user moves the focus to the list first, which ends an open editor.
    connect(horizontalScrollBar(), &QScrollBar::actionTriggered, this,
            &CComboListCtrl::TakeFocusBeforeScroll);
    // Slider actions send this signal but setValue does not, so the scrolling done by PlaceEditor
    // leaves the focus alone.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CComboListCtrl::TakeFocusBeforeScroll);
}

CComboListCtrl::~CComboListCtrl() {
    // An editor still open when the list goes away ends without a report.
    if (m_edit) {
        m_edit->Abandon();
        delete m_edit;
    }
    if (m_combo) {
        m_combo->Abandon();
        delete m_combo;
    }
}

void CComboListCtrl::SetComboColumn(int column) {
    if (!m_comboColumns.contains(column))
        m_comboColumns.append(column);
}

void CComboListCtrl::SetReadOnlyColumn(int column, bool readOnly) {
    if (readOnly) {
        if (!m_readOnlyColumns.contains(column))
            m_readOnlyColumns.append(column);
    } else {
        // ReadOnlyColumns() hands out the list itself, so a column may have been added twice;
        // removeAll drops every copy.
        m_readOnlyColumns.removeAll(column);
    }
}

int CComboListCtrl::OnEndLabelEdit(int row, int column, const QString& text) {
    // The text is stored before the signal, so the owner already finds it in the item. If the row
    // is gone, the signal is still sent.
    if (QTreeWidgetItem* item = topLevelItem(row))
        item->setText(column, text);
    return emit endEdit(row, column, text);
}

int CComboListCtrl::ScrollAmountForColumn(int x, int width, int clientLeft, int clientRight) {
    // In a client area 0..300 a column at 250 of width 100 scrolls by 50, one at -40 by -40, and
    // one at 350 by 350.
    if (x >= clientLeft && x <= clientRight)
        return x + width > clientRight ? x + width - clientRight : 0;
    return x;
}

int CComboListCtrl::ComboDropHeight(int cellHeight, int itemCount) {
    // With cells 20 high, 3 items give 80 and 15 items give 220.
    return cellHeight * (qMin(itemCount, 10) + 1);
}

void CComboListCtrl::TakeFocusBeforeScroll() {
    if (!hasFocus())
        setFocus(Qt::OtherFocusReason);
}

void CComboListCtrl::wheelEvent(QWheelEvent* event) {
    TakeFocusBeforeScroll();
    CMyListCtrl::wheelEvent(event);
}

QRect CComboListCtrl::PlaceEditor(int row, int column, bool forEdit) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item)
        return QRect();
    scrollToItem(item);
    QRect bounds = visualItemRect(item);
    // The client area's right edge lies just past its last pixel column: a column ending
    // exactly there is fully visible and needs no scrolling.
    const int clientRight = viewport()->width();
    if (forEdit)
        bounds.setRight(qMin(bounds.right(), clientRight - 1));
    const int x = header()->sectionViewportPosition(column);
    const int width = header()->sectionSize(column);
    const int amount = ScrollAmountForColumn(x, width, 0, clientRight);
    if (amount != 0) {
        QScrollBar* bar = horizontalScrollBar();
        bar->setValue(bar->value() + amount);
    }
    // Read again because the scroll moved the column, perhaps by less than asked when the bar
    // reached its end.
    const int left = header()->sectionViewportPosition(column);
    return QRect(left, bounds.top(), width, bounds.height());
}

void CComboListCtrl::ShowInPlaceCombo(int row, int column, const QStringList& items, const QString& text) {
    // Columns narrower than 10 pixels get no combo.
    if (!topLevelItem(row) || column < 0 || column >= header()->count() || header()->sectionSize(column) < 10)
        return;
    const QRect cell = PlaceEditor(row, column, false);
    if (!m_combo)
        m_combo = new CInPlaceCombo(this);
    m_combo->Start(row, column, items, text, cell);
}

void CComboListCtrl::ShowInPlaceEdit(int row, int column, const QString& text) {
    const QRect cell = PlaceEditor(row, column, true);
    if (!m_edit)
        m_edit = new CInPlaceEdit(this);
    m_edit->Start(row, column, m_allowedChars, text, cell);
}

void CComboListCtrl::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid() || index.parent().isValid()) {
        event->accept(); // below the rows or beside the columns: nothing at all
        return;
    }
    // The base class may move the current row, so the check against currentIndex below has to come
    // after it.
    CMyListCtrl::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)))
        return;
    const int row = index.row();
    const int column = index.column();
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item || currentIndex().row() != row || !m_editLabels)
        return;
    const QString text = item->text(column);
    // The combo test comes first: a column in both lists still opens its drop-down.
    if (IsComboColumn(column)) {
        QStringList items;
        // A false answer, which is also the result when nothing is connected, opens no editor.
        if (emit fillCombo(column, &items))
            ShowInPlaceCombo(row, column, items, text);
    } else if (!IsReadOnlyColumn(column)) {
        ShowInPlaceEdit(row, column, text);
    }
}
