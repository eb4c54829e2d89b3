#include "controls/CKeptBackground.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {

// True when nothing below the widget shows through it: a window, a widget that fills its
// background with an opaque brush, or one that says it paints every pixel itself.
bool PaintsItsWholeArea(const QWidget* w) {
    return w->isWindow() || w->testAttribute(Qt::WA_OpaquePaintEvent) ||
           (w->autoFillBackground() && w->palette().brush(w->backgroundRole()).isOpaque());
}

} // namespace

CKeptBackground* CKeptBackground::Keep(QWidget* widget) {
    return widget && !widget->isWindow() ? new CKeptBackground(widget) : nullptr;
}

CKeptBackground::CKeptBackground(QWidget* widget) : QObject(widget), m_widget(widget) {
    // Every pixel of the widget is painted by the picture and the widget: the widgets below are
    // left out of its repaints.
    widget->setAttribute(Qt::WA_OpaquePaintEvent);
    widget->installEventFilter(this);
    widget->update();
}

bool CKeptBackground::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_widget)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Paint: {
        // Under the widget's own painting, which comes next.
        const Place place = CurrentPlace();
        if (m_behind.isNull() || !(place == m_place))
            Take(place);
        // The painter keeps to the region to be painted.
        QPainter(m_widget).drawPixmap(0, 0, m_behind);
        break;
    }
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ParentChange:
    case QEvent::LayoutDirectionChange:
        // The widgets below may paint differently now.
        m_behind = QPixmap();
        m_widget->update();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

CKeptBackground::Place CKeptBackground::CurrentPlace() const {
    Place place;
    place.inWindow = m_widget->mapTo(m_widget->window(), QPoint());
    place.pixelRatio = m_widget->devicePixelRatioF();
    // The widget's own enabled state leaves the widgets below as they are; theirs may not.
    place.parentEnabled = m_widget->parentWidget() && m_widget->parentWidget()->isEnabled();
    place.active = m_widget->isActiveWindow();
    for (const QWidget* w = m_widget; w; w = w->isWindow() ? nullptr : w->parentWidget())
        place.sizes.append(w->size());
    return place;
}

void CKeptBackground::Take(const Place& place) {
    m_place = place;
    m_behind = QPixmap(m_widget->size() * place.pixelRatio);
    m_behind.setDevicePixelRatio(place.pixelRatio);
    m_behind.fill(Qt::transparent);
    // From the nearest ancestor that paints every pixel of its own (nothing below it shows), up
    // to the widget's parent. A render walks the whole of the rendered widget's children first,
    // so the fewer and smaller the widgets rendered, the less a picture costs.
    QList<QWidget*> below;
    for (QWidget* w = m_widget->parentWidget(); w; w = PaintsItsWholeArea(w) ? nullptr : w->parentWidget())
        below.prepend(w);
    QPainter painter(&m_behind);
    for (QWidget* w : below) {
        // Each widget's own painting without its children, as a repaint draws it under this one;
        // the window also paints its background, as it does on the screen.
        const QRect under(m_widget->mapTo(w, QPoint()), m_widget->size());
        w->render(&painter, QPoint(), QRegion(under),
                  w->isWindow() ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
    }
}
