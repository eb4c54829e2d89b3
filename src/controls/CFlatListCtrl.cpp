/*
 * Wires a flat header to a tree widget used as a striped report list. Presses and drags start in
 * the header, which sends them on as the list's own signals, while a column click comes back to
 * OnColumnClick and changes only the sort arrow. Each repaint lays the stripes first and the rows
 * over them.
 */
#include "controls/CFlatListCtrl.h"

#include "controls/CFlatHeaderCtrl.h"
#include "controls/CListStripes.h"
#include "controls/CMyListCtrl.h"
#include "controls/CStripedItemDelegate.h"

#include <QPainter>

CFlatListCtrl::CFlatListCtrl(QWidget* parent)
    : QTreeWidget(parent), m_header(new CFlatHeaderCtrl(this)), m_delegate(new CStripedItemDelegate(this)) {
    SetUpReportList(this);
    setHeader(m_header);
    m_header->setSectionsClickable(false);
    m_header->setSectionsMovable(false);
    m_header->setMinimumSectionSize(0);
    m_delegate->SetRightEdgeExtra(2);
    setItemDelegate(m_delegate);
    connect(m_header, &CFlatHeaderCtrl::checkboxClicked, this, &CFlatListCtrl::checkboxClicked);
    connect(m_header, &CFlatHeaderCtrl::headerClicked, this, &CFlatListCtrl::headerClicked);
    connect(m_header, &CFlatHeaderCtrl::dragHeader, this, &CFlatListCtrl::dragHeader);
    connect(m_header, &CFlatHeaderCtrl::columnClicked, this, &CFlatListCtrl::OnColumnClick);
}

void CFlatListCtrl::OnColumnClick(int column) {
    // With column 2 sorted ascending, a click on 2 gives descending, and a click on 3 gives
    // ascending.
    const bool ascending = column != m_header->SortColumn() ? true : !m_header->SortAscending();
    m_header->SetSort(column, ascending);
    viewport()->update();
}

void CFlatListCtrl::paintEvent(QPaintEvent* event) {
    {
        // The inner scope ends this painter before the base class opens its own on the same
        // viewport; two active painters on one device are not allowed.
        QPainter painter(viewport());
        CListStripes::PaintBackground(this, painter);
    }
    QTreeWidget::paintEvent(event);
}

void CFlatListCtrl::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void CFlatListCtrl::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}
