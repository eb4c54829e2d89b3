/*
 * Computes sizes and positions that keep a window, frame included, inside the usable part of its
 * screen. Both fit functions rely on the same frame allowance and hand their input back unchanged
 * when no screen area is known. They only return values; moving or resizing the window is left to
 * the caller.
 */
#include "platform/ScreenFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

// Borders of a frame whose window manager has not reported it yet.
constexpr int kBorder = 4;

} // namespace

QRect AvailableScreenArea(const QWidget* window) {
    QScreen* screen = window ? window->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize WindowFrameAllowance(const QWidget* window) {
    if (!window)
        return QSize();
    const QSize measured = window->frameGeometry().size() - window->geometry().size();
    if (window->isVisible() && (measured.width() > 0 || measured.height() > 0))
        return measured;
    if (window->windowFlags() & Qt::FramelessWindowHint)
        return QSize();
    const int title = window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window);
    // Borders count on both sides: a title bar of 24 gives 8 by 32.
    return QSize(2 * kBorder, title + 2 * kBorder);
}

QSize FitSizeToScreen(const QWidget* window, const QSize& wanted) {
    const QRect area = AvailableScreenArea(window);
    if (area.isEmpty())
        return wanted;
    // The floor of 1 by 1 keeps the size valid when the frame alone fills the area.
    const QSize room = (area.size() - WindowFrameAllowance(window)).expandedTo(QSize(1, 1));
    return wanted.boundedTo(room);
}

QPoint FitFramePosToScreen(const QWidget* window, const QPoint& framePos) {
    const QRect area = AvailableScreenArea(window);
    if (!window || area.isEmpty())
        return framePos;
    const QSize frame = window->size() + WindowFrameAllowance(window);
    // QRect::right() is left + width - 1, hence the + 1: in an area from 0 to 1919, a frame 800
    // wide stops at x = 1120. The max is applied last, so a frame wider than the area starts at
    // its left edge.
    const int x = std::max(area.left(), std::min(framePos.x(), area.right() + 1 - frame.width()));
    const int y = std::max(area.top(), std::min(framePos.y(), area.bottom() + 1 - frame.height()));
    return QPoint(x, y);
}
