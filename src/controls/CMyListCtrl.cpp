/*
 * Configures a flat report list and paints it in two layers. paintEvent lays the stripes over the
 * whole viewport, then QTreeWidget draws the cells on top through the striped delegate. Focus,
 * enabled and palette changes repaint the whole viewport, because cell colours depend on them.
 */
#include "controls/CMyListCtrl.h"

#include "controls/CKeptSizeHeader.h"
#include "controls/CListStripes.h"
#include "controls/CStripedItemDelegate.h"
#include "controls/ColumnContentWidths.h"

#include <QEvent>
#include <QHeaderView>
#include <QPainter>

void SetUpReportList(QTreeWidget* list) {
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setUniformRowHeights(true);
    list->setIndentation(0);
    list->setAllColumnsShowFocus(false); // no focus frame over the drawn cells
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTextElideMode(Qt::ElideNone);
    list->header()->setMinimumSectionSize(0); // columns may be as narrow as the owner makes them
}

CMyListCtrl::CMyListCtrl(QWidget* parent) : QTreeWidget(parent), m_delegate(new CStripedItemDelegate(this)) {
    // SetUpReportList sets the minimum section size on the header the list has at that moment, so
    // header installation comes first.
    CKeptSizeHeader::InstallOn(this);
    SetUpReportList(this);
    setItemDelegate(m_delegate);
}

// Further calls keep the existing store.
void CMyListCtrl::KeepCellWidths() {
    if (!m_cellWidths)
        m_cellWidths = new ColumnContentWidths(this);
}

// Falls back to Qt's own measurement when widths are not kept, when the root is decorated, or when
// the store returns no width. Polishing first makes the option carry the final font and style.
int CMyListCtrl::sizeHintForColumn(int column) const {
    if (!m_cellWidths || rootIsDecorated())
        return QTreeWidget::sizeHintForColumn(column);
    ensurePolished();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    const std::optional<int> width = m_cellWidths->Width(column, option);
    return width ? *width : QTreeWidget::sizeHintForColumn(column);
}

// The inner scope ends the stripe painter before QTreeWidget opens its own, as a widget allows
// only one active painter at a time.
void CMyListCtrl::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        CListStripes::PaintBackground(this, painter);
    }
    QTreeWidget::paintEvent(event);
}

void CMyListCtrl::focusInEvent(QFocusEvent* event) {
    QTreeWidget::focusInEvent(event);
    viewport()->update();
}

void CMyListCtrl::focusOutEvent(QFocusEvent* event) {
    QTreeWidget::focusOutEvent(event);
    viewport()->update();
}

void CMyListCtrl::changeEvent(QEvent* event) {
    QTreeWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        viewport()->update();
}
