#pragma once

#include "support/EventCounter.h"

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

// Counts the paint events of the widgets it watches.
struct PaintCount : EventCounter {
    PaintCount() : EventCounter(QEvent::Paint) {}
};

// What a window shows on the screen: its backing store as painted and flushed (the widget's own
// rendering where the platform keeps none).
inline QImage ShownOnScreen(QWidget& window) {
    QPixmap shown = window.screen()->grabWindow(window.winId());
    if (shown.isNull())
        shown = window.grab();
    return shown.toImage().convertToFormat(QImage::Format_RGB32);
}
