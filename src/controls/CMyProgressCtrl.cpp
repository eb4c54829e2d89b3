/*
 * Paints a progress bar through an off-screen image and animates it with a timer that advances the
 * ordinary position. StartAnimation and StopAnimation hand over to DoStart and DoStop in the
 * widget's thread, StepIt moves the value, and paintEvent asks BarRect for the shape that fits the
 * current mode.
 */
#include "controls/CMyProgressCtrl.h"

#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QTimer>

CMyProgressCtrl::CMyProgressCtrl(QWidget* parent) : QProgressBar(parent), m_timer(new QTimer(this)) {
    setTextVisible(false);
    // Qt no longer clears the background, so paintEvent must cover the whole widget.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_timer->setInterval(kAnimationInterval);
    connect(m_timer, &QTimer::timeout, this, &CMyProgressCtrl::StepIt);
}

CMyProgressCtrl::~CMyProgressCtrl() {
    m_timer->stop();
}

// A QTimer must be started and stopped in its own thread. From another thread the call is queued,
// so IsAnimating may still give the old state on return.
void CMyProgressCtrl::StartAnimation() {
    if (QThread::currentThread() == thread())
        DoStart();
    else
        QMetaObject::invokeMethod(this, &CMyProgressCtrl::DoStart, Qt::QueuedConnection);
}

void CMyProgressCtrl::StopAnimation() {
    if (QThread::currentThread() == thread())
        DoStop();
    else
        QMetaObject::invokeMethod(this, &CMyProgressCtrl::DoStop, Qt::QueuedConnection);
}

// Replaces the owner's range and position, and DoStop does not restore them.
void CMyProgressCtrl::DoStart() {
    m_animating = true;
    setRange(0, kAnimationRange);
    setValue(0);
    repaint();
    m_timer->start();
}

void CMyProgressCtrl::DoStop() {
    m_animating = false;
    m_timer->stop();
    update();
}

void CMyProgressCtrl::StepIt() {
    const int next = value() + 1;
    setValue(next > maximum() ? minimum() : next);
}

// In a client 200 wide at position 25 of 0 to 50, x is 100: the animated block covers 100 to 119,
// the plain bar 0 to 99. An empty range counts as no progress. A vertical bar grows from the
// bottom and fills the client while animating.
QRect CMyProgressCtrl::BarRect(const QRect& client, int lower, int upper, int pos, bool animating,
                               bool vertical) {
    const double span = upper - lower;
    const double fraction = span != 0 ? double(pos - lower) / span : 0.0;
    if (!vertical) {
        const int x = client.left() + int(fraction * client.width());
        if (animating)
            return QRect(x, client.top(), kBlockWidth, client.height());
        return QRect(client.left(), client.top(), x - client.left(), client.height());
    }
    if (animating)
        return client;
    const int h = int(fraction * client.height());
    return QRect(client.left(), client.bottom() + 1 - h, client.width(), h);
}

void CMyProgressCtrl::paintEvent(QPaintEvent*) {
    // Drawn into an off-screen image first and copied in one go, so the bar never flickers.
    const QRect client = rect();
    QPixmap buffer(client.size() * devicePixelRatioF());
    buffer.setDevicePixelRatio(devicePixelRatioF());
    {
        QPainter p(&buffer);
        p.fillRect(client, palette().color(QPalette::Button));
        // After a reset, QProgressBar's value lies below the minimum, which would give a bar of
        // negative size.
        const int pos = value() < minimum() ? minimum() : value();
        const QRect bar =
            BarRect(client, minimum(), maximum(), pos, m_animating.load(), orientation() == Qt::Vertical);
        // Cuts off the block where it runs past the right edge; at the last position it is wholly
        // outside.
        p.fillRect(bar.intersected(client), palette().color(QPalette::Active, QPalette::Highlight));
    }
    QPainter screen(this);
    screen.drawPixmap(0, 0, buffer);
}
