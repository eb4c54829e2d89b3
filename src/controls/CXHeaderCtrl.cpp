#include "controls/CXHeaderCtrl.h"

#include <QPainter>

CXHeaderCtrl::CXHeaderCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

void CXHeaderCtrl::SetImageList(const QList<QPixmap>& images) {
    m_images = images;
    viewport()->update();
}

int CXHeaderCtrl::ItemImage(int section) const {
    if (!model())
        return 0;
    return model()->headerData(section, Qt::Horizontal, ImageRole).toInt();
}

void CXHeaderCtrl::SetItemImage(int section, int image) {
    if (!model())
        return;
    model()->setHeaderData(section, Qt::Horizontal, image, ImageRole);
    viewport()->update();
}

void CXHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const QPalette& pal = palette();
    painter->save();
    painter->fillRect(rect, pal.color(QPalette::Button));
    QRect r = rect.adjusted(kSpacing, 0, -kSpacing, 0);
    const int image = ItemImage(logicalIndex);
    if (image != 0 && image > 0 && image < m_images.size() && r.width() > 0) {
        const QPixmap& pm = m_images.at(image);
        const int w = qMin(pm.width(), r.width());
        const int y = (rect.top() + rect.bottom()) / 2 - pm.height() / 2;
        painter->drawPixmap(QPoint(r.left(), y), pm, QRect(0, 0, w, pm.height()));
        r.setLeft(r.left() + m_images.at(0).width() + kSpacing);
    }
    const QString text = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
    painter->setPen(Qt::black);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
    // Divider: a shadow line and a highlight line, except after the last item.
    if (visualIndex(logicalIndex) < count() - 1) {
        painter->setPen(pal.color(QPalette::Mid));
        painter->drawLine(rect.right() - 1, rect.top() + 2, rect.right() - 1, rect.bottom() - 2);
        painter->setPen(pal.color(QPalette::Light));
        painter->drawLine(rect.right(), rect.top() + 2, rect.right(), rect.bottom() - 2);
    }
    painter->restore();
}
