#pragma once

#include <QByteArray>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <memory>

class QPainter;

// One thumbnail of the thumbnail strip: a small child window showing a reduced copy of one page,
// turned by the page's view-only rotation. The reduced page is built once from the page's rows,
// kept as a BMP file in the cache folder "<work folder>thumbs" and drawn from that file; the
// fitted, turned copy stays in memory until it must be made again. Mouse input and a hook for
// drawing over the picture go to the strip as signals carrying m_controlId.
//
// Rectangles m_viewAreaRect, m_imageRect and m_drawnRect follow the right/bottom-exclusive
// convention: their width() is right - left.
class CThumb : public QWidget {
    Q_OBJECT
public:
    explicit CThumb(QWidget* parent = nullptr);
    ~CThumb() override;

    // The reduced page (1-based) as a bitmap block (see ThumbnailDib.h); empty when the page
    // cannot be read. Sets m_reduction.
    QByteArray CreateThumbDib(const QString& path, int page);
    // Adds 90, 180 or 270 degrees to m_rotation and drops the fitted copy; the cache file stays.
    void Rotate(int degrees);
    // Maps a rectangle in page pixels (page as shown) onto the picture in client coordinates;
    // also kept in m_viewAreaRect.
    QRect MapPageRect(const QRect& pageRect);
    // The cached picture fitted into the client area and turned by m_rotation; null when there is
    // no picture or it is empty. Sets m_imageRect, m_drawnRect and m_imageOrigin.
    std::unique_ptr<QImage> FitImage(const QImage* image);
    // Drops the fitted copy and repaints; the next paint reads the cache file again.
    void DropFittedImage();

    int m_hostKind = 0;
    int m_controlId = 0;
    QRect m_viewAreaRect;
    QRect m_imageRect;
    QRect m_drawnRect;
    std::unique_ptr<QImage> m_pFittedImage;
    QPoint m_imageOrigin;
    QString m_cachePath;
    int m_rotation = 0;
    double m_reduction = 1.0;
    QPixmap m_hIcon; // icon 400, shown while there is no cache file

    // The thumbnail's background.
    static constexpr QRgb kBackground = 0xFF8096C0; // RGB(128, 150, 192)

signals:
    void thumbnailLButtonDown(int id, QPoint point);
    void thumbnailLButtonUp(int id, QPoint point);
    void thumbnailMouseMove(int id, QPoint point);
    void thumbnailRButtonUp(int id, QPoint point);
    // Sent while painting, after the picture is drawn, with the painter of the off-screen picture.
    void thumbnailPaint(int id, QPainter* painter);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};

// Replaces the thumbnail's cache file with a new picture of page `page` (1-based) of the file:
// the old file is deleted, the page reduced, and the picture written to a new file created
// exclusively in the cache folder. 0 success, 1 failure (no picture, or the file could not be
// written). The thumbnail is repainted in both cases.
int BuildThumbnailCache(const QString& path, CThumb& thumb, int page);

// The cache folder "<work folder>thumbs/" (created, mode 0700, when missing).
QString ThumbnailCacheFolder();

// Test seam: when set, a cache file's write fails after the file was created.
void SetThumbnailCacheWriteFailure(bool fail);
