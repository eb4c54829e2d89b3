/*
 * Draws a list cell in one pass: the colours come from the list's stripes, the background is
 * filled, and the text is flattened, cut to the width and drawn by the header's alignment. The
 * list's focus, enabled state and palette are read afresh on each call.
 */
#include "controls/CStripedItemDelegate.h"

#include "controls/TextFit.h"

#include <QPainter>
#include <QTreeView>

CStripedItemDelegate::CStripedItemDelegate(QTreeView* list) : QStyledItemDelegate(list), m_list(list) {}

CellColors CStripedItemDelegate::ColorsFor(const QModelIndex& index, bool selected) const {
    return m_stripes.CellColorsFor(index.row(), selected, m_list->hasFocus(), m_list->isEnabled(),
                                   m_list->palette());
}

void CStripedItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const bool selected = option.state & QStyle::State_Selected;
    const CellColors colors = ColorsFor(index, selected);
    QRect rect = option.rect;
    painter->save();
    painter->fillRect(rect, colors.background);
    // Widened after the fill, so the extra pixels give the text more room but leave the background
    // at the cell's own width.
    rect.setRight(rect.right() + m_rightExtra);
    QString text = FlattenCellText(index.data(Qt::DisplayRole).toString());
    text = FitTextWithEllipsis(option.fontMetrics, text, rect.width());
    // Aligned as the column's header item (left unless it says otherwise).
    int align = Qt::AlignLeft;
    const QVariant headerAlign =
        index.model()->headerData(index.column(), Qt::Horizontal, Qt::TextAlignmentRole);
    // Without a header alignment h is 0, and the text goes to the left branch.
    const int h = headerAlign.isValid() ? headerAlign.toInt() & Qt::AlignHorizontal_Mask : 0;
    if (h & Qt::AlignRight) {
        align = Qt::AlignRight;
        rect.translate(-3, 0);
    } else if (h & Qt::AlignHCenter) {
        align = Qt::AlignHCenter;
    } else {
        rect.translate(2, 0);
    }
    painter->setPen(colors.text);
    painter->setFont(option.font);
    painter->drawText(rect, align | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

QSize CStripedItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // Only the height is replaced: a font 16 pixels high gives rows of 20.
    s.setHeight(option.fontMetrics.height() + 4);
    return s;
}
