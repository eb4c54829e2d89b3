/*
 * Draws a horizontal slider by hand, leaving only the tick marks to the style. paintEvent takes
 * the groove and thumb positions from the style, so the drawing matches where the mouse finds the
 * thumb, and builds both from Frame3d edges.
 */
#include "controls/CMySliderCtrl.h"

#include <QPainter>
#include <QStyleOptionSlider>

CMySliderCtrl::CMySliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

void CMySliderCtrl::SetRangeWithTicks(int minimum, int maximum, double span) {
    // A range of 0 to 100 gets a tick every 10; 0 to 20 still gets one at every value, as the span
    // must exceed 20.
    setTickInterval(span > 20 ? (maximum - minimum) / 10 : 1);
    setRange(minimum, maximum);
    update();
}

QRect CMySliderCtrl::ChannelRect(const QRect& client) {
    return QRect(QPoint(client.left() + 2, client.top() + 4),
                 QPoint(client.right() - 10, client.bottom() - 6));
}

namespace {
// The second colour is drawn last and so owns the bottom-left and top-right corners. A dark first
// colour looks sunken, a dark second one raised.
void Frame3d(QPainter& p, const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    p.setPen(topLeft);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(bottomRight);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
}
} // namespace

void CMySliderCtrl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    opt.state &= ~QStyle::State_HasFocus;
    const QPalette& pal = palette();
    const QColor face = pal.color(QPalette::Button);
    const QColor light = pal.color(QPalette::Light);
    const QColor shadow = pal.color(QPalette::Mid);
    p.fillRect(rect(), face);
    if (tickPosition() != NoTicks) {
        opt.subControls = QStyle::SC_SliderTickmarks;
        style()->drawComplexControl(QStyle::CC_Slider, &opt, &p, this);
    }
    // Channel: a sunken frame along the middle.
    QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    QRect channel = ChannelRect(rect());
    // Only the left and right of ChannelRect survive: the height becomes five pixels centred on
    // the style's groove.
    channel.setTop(groove.center().y() - 2);
    channel.setBottom(groove.center().y() + 2);
    Frame3d(p, channel, isEnabled() ? shadow : light, light);
    p.fillRect(channel.adjusted(1, 1, -2, -2), face);
    // Thumb: raised, lighter while the slider has the focus.
    QRect thumb = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    thumb.setBottom(thumb.bottom() - 1);
    const QColor thumbFace = hasFocus() ? light : face;
    Frame3d(p, thumb, light, Qt::black);
    // The second frame sits one pixel inside the black right and bottom edges, giving the thumb a
    // double shadow there.
    const QRect inner = thumb.adjusted(0, 0, -1, -1);
    Frame3d(p, inner, light, isEnabled() ? shadow : light);
    p.fillRect(inner.adjusted(1, 1, -1, -1), thumbFace);
}
