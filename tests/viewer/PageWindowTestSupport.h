#pragma once

#include "viewer/CImgViewer.h"

#include <QApplication>
#include <QImage>
#include <QString>
#include <functional>
#include <memory>

// A test host of the page window: a top-level window of a fixed size holding only the window,
// and page files written for the test.
namespace pagewindow {

// A host window of w x h with the page window filling it, shown.
std::unique_ptr<CImgViewer> MakeViewer(int w = 400, int h = 300);

// A 1-bit TIFF page of w x h, white, with the black pixels draw() sets (x, y).
QString WriteBilevel(const QString& name, int w, int h, const std::function<bool(int x, int y)>& black);
// The four-page TIFF of the fixtures (1-bit, 8-bit grey, white-red-black palette, 24-bit), each
// 64 x 48, and the same pages as an image-only PDF.
QString FourPageTiff();
QString FourPagePdf();

// What the window shows, as an image of its viewport.
QImage Shown(CImgViewer& viewer);

} // namespace pagewindow
