#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Top-level windows on the screen they open on: never larger than its available area (the
// screen less task bars and panels), never off it.

// The available area of the screen the window is on (or will open on).
QRect AvailableScreenArea(const QWidget* window);

// What the window manager's frame adds around the window's own area: measured once the window
// has a frame, else the usual title bar and borders.
QSize WindowFrameAllowance(const QWidget* window);

// The largest size of the window's own area, up to `wanted`, with which its frame still fits the
// available area.
QSize FitSizeToScreen(const QWidget* window, const QSize& wanted);

// The frame position nearest to `framePos` at which a frame of the window's size lies within
// the available area (its top-left corner first, when the frame is larger than the area).
QPoint FitFramePosToScreen(const QWidget* window, const QPoint& framePos);
