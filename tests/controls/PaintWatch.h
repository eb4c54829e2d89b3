#pragma once

#include <QEvent>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

// Counts the paint events of the widgets it watches.
struct PaintCount : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return false;
    }
};

// What a window shows on the screen: its backing store as painted and flushed (the widget's own
// rendering where the platform keeps none).
inline QImage ShownOnScreen(QWidget& window) {
    QPixmap shown = window.screen()->grabWindow(window.winId());
    if (shown.isNull())
        shown = window.grab();
    return shown.toImage().convertToFormat(QImage::Format_RGB32);
}
