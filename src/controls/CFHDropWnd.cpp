/*
 * Shows two arrows as a masked, single-coloured window centred on a point of the header.
 */
#include "controls/CFHDropWnd.h"

#include <QPainter>
#include <QPolygon>

CFHDropWnd::CFHDropWnd(const QColor& color, int headerHeight)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_color(color),
      m_height(headerHeight + 20) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kWidth, m_height);
    setMask(ArrowRegion(m_height));
}

QRegion CFHDropWnd::ArrowRegion(int h) {
    const QPolygon down(
        {QPoint(8, 0), QPoint(8, 4), QPoint(11, 4), QPoint(6, 9), QPoint(1, 4), QPoint(4, 4), QPoint(4, 0)});
    const QPolygon up({QPoint(4, h), QPoint(4, h - 4), QPoint(0, h - 4), QPoint(6, h - 10), QPoint(12, h - 4),
                       QPoint(8, h - 4), QPoint(8, h)});
    return QRegion(down).united(QRegion(up));
}

void CFHDropWnd::MoveTo(const QPoint& screenCentre) {
    move(screenCentre.x() - kWidth / 2, screenCentre.y() - m_height / 2);
}

void CFHDropWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, kWidth, m_height), m_color);
}
