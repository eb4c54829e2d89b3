#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Page files and cache-folder checks shared by the thumbnail, strip and frame tests.
namespace thumbtest {

// A page of w x h written as a TIFF file below the test HOME: 1-bit (G4) when colour is empty,
// else 24-bit (LZW) with colour(x, y) as each pixel's RGB.
QString WritePage(const QString& name, int w, int h, const std::function<bool(int x, int y)>& black,
                  const std::function<QRgb(int x, int y)>& colour = {});
// A TIFF of `pages` white 1-bit pages of w x h; page i (0-based) has a black square of side 8 + i
// at its top-left, so pages tell apart.
QString WritePages(const QString& name, int pages, int w, int h);
// The files now in the thumbnail cache folder (full paths).
QStringList CacheFiles();
// The colour of a pixel as RGB (alpha dropped).
QRgb Rgb(const QImage& image, int x, int y);

} // namespace thumbtest

class CImageFrameWnd;
class CImageFileView;
class CThumbnailView;
class EditingHost;
class QWidget;

namespace thumbtest {

// A host window holding an image frame over its whole client area, as a host makes it: the
// frame created and given its first update, the page window's host kind and notify window set.
struct FrameHost {
    std::unique_ptr<QWidget> host;
    CImageFrameWnd* frame = nullptr;
    CImageFileView& View() const;
    CThumbnailView& Strip() const;
};
FrameHost MakeFrame(int hostKind, QSize size = QSize(600, 700), EditingHost* owner = nullptr);

} // namespace thumbtest
