/*
 * Keeps the header's pictures and draws the divider between items. The header holds only the image
 * list; which image an item shows lives in the model, so without a model reads give 0 and writes
 * are dropped.
 */
#include "controls/CImageHeaderCtrl.h"

#include <QPainter>

CImageHeaderCtrl::CImageHeaderCtrl(int imageRole, QWidget* parent)
    : QHeaderView(Qt::Horizontal, parent), m_imageRole(imageRole) {}

void CImageHeaderCtrl::SetImageList(const QList<QPixmap>& images) {
    m_images = images;
    viewport()->update();
}

int CImageHeaderCtrl::ItemImage(int section) const {
    return model() ? model()->headerData(section, Qt::Horizontal, m_imageRole).toInt() : 0;
}

void CImageHeaderCtrl::SetItemImage(int section, int image) {
    if (!model())
        return;
    model()->setHeaderData(section, Qt::Horizontal, image, m_imageRole);
    viewport()->update();
}

void CImageHeaderCtrl::DrawDivider(QPainter* painter, const QRect& rect, int logicalIndex) const {
    // Compares the display position, not the logical index, so the divider stays right after
    // columns are reordered: of 4 items, the one shown at position 3 gets none.
    if (visualIndex(logicalIndex) >= count() - 1)
        return;
    const QPalette& pal = palette();
    painter->setPen(pal.color(QPalette::Mid));
    painter->drawLine(rect.right() - 1, rect.top() + 2, rect.right() - 1, rect.bottom() - 2);
    painter->setPen(pal.color(QPalette::Light));
    painter->drawLine(rect.right(), rect.top() + 2, rect.right(), rect.bottom() - 2);
}
