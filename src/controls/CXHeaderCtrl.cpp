/*
 * Draws flat header sections, each with an optional image and then its text cut with an ellipsis,
 * and computes the width that shows both whole. Painting and measuring use the same spacing and
 * image width, so a change to one needs the same change in the other.
 */
#include "controls/CXHeaderCtrl.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

CXHeaderCtrl::CXHeaderCtrl(QWidget* parent) : CImageHeaderCtrl(ImageRole, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
}

void CXHeaderCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    const QPalette& pal = palette();
    painter->save();
    painter->fillRect(rect, pal.color(QPalette::Button));
    QRect r = rect.adjusted(kSpacing, 0, -kSpacing, 0);
    const int image = ItemImage(logicalIndex);
    const QList<QPixmap>& images = ImageList();
    // Index 0 stands for no image, and an index past the list is treated alike: the text then
    // starts at the left spacing.
    if (image > 0 && image < images.size() && r.width() > 0) {
        const QPixmap& pm = images.at(image);
        const int w = qMin(pm.width(), r.width());
        const int y = (rect.top() + rect.bottom()) / 2 - pm.height() / 2;
        painter->drawPixmap(QPoint(r.left(), y), pm, QRect(0, 0, w, pm.height()));
        // The step is the width of image 0, whichever image is drawn, so the text does not shift
        // when the image changes.
        r.setLeft(r.left() + images.at(0).width() + kSpacing);
    }
    const QString text = model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString();
    painter->setPen(Qt::black);
    painter->drawText(r, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                      fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
    DrawDivider(painter, rect, logicalIndex);
    painter->restore();
}

QSize CXHeaderCtrl::sectionSizeFromContents(int logicalIndex) const {
    QSize size = CImageHeaderCtrl::sectionSizeFromContents(logicalIndex);
    const QString text =
        model() ? model()->headerData(logicalIndex, Qt::Horizontal, Qt::DisplayRole).toString() : QString();
    // The text's exact width, rounded up: a width rounded down elides the last character.
    int width = kSpacing + int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text))) + kSpacing;
    const int image = ItemImage(logicalIndex);
    const QList<QPixmap>& images = ImageList();
    if (image > 0 && image < images.size())
        width += images.at(0).width() + kSpacing;
    // With a 16-pixel image 0 and a text of 49.3 pixels this is 6 + 50 + 6 + 16 + 6 = 84; the base
    // class's height stays.
    size.setWidth(width);
    return size;
}
