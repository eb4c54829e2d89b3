#pragma once

#include "controls/CListStripes.h"

#include <QStyledItemDelegate>

class QTreeView;

// Draws every cell of a striped list itself: the row stripe or selection colour, and the text on
// one line cut to the cell width with "...", aligned as the column's header item says.
class CStripedItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CStripedItemDelegate(QTreeView* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The colours a cell of this list is drawn with right now.
    CellColors ColorsFor(const QModelIndex& index, bool selected) const;

    // Extra pixels added to the right edge of every cell before the text is fitted.
    void SetRightEdgeExtra(int pixels) { m_rightExtra = pixels; }

private:
    QTreeView* m_list;
    mutable CListStripes m_stripes;
    int m_rightExtra = 0;
};
