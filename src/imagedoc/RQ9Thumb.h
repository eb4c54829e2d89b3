#pragma once

#include "imaging/BmpFile.h"

#include <QByteArray>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QWidget>
#include <cstdint>

// Where an image of w x h is drawn into a client area of cw x ch keeping its proportions.
struct ThumbFit {
    int left = 0, top = 0, width = 0, height = 0;
    QRect drawRect; // bottom one pixel less for upright images
};
ThumbFit FitThumbnail(int w, int h, int cw, int ch);

// One page of an image document shown as a thumbnail in the thumbnail pane. The page is reduced
// once into a bitmap file in the cache folder "thumbs" of the work folder; the control paints it
// fitted into its area, lets the pane draw over it and hands every mouse action to the pane.
class CRQ9Thumb : public QWidget {
    Q_OBJECT
public:
    explicit CRQ9Thumb(QWidget* parent = nullptr);
    ~CRQ9Thumb() override;

    // (Re)builds the cache file of page `page` (1-based) of the file. 0 success, 1 failure.
    int Build(const QString& path, int page);
    // The page reduced (halved while both sides are 512 or more) as a device-independent bitmap;
    // empty when the page cannot be read. Sets m_reduction.
    QByteArray BuildThumbnailDib(const QString& path, int page);
    // A page-pixel rectangle mapped into the control's client coordinates (kept in m_viewArea).
    QRect MapViewArea(const QRect& pageRect);

    int m_id = 0;
    QRect m_viewArea;
    QRect m_imageRect;
    QRect m_drawRect;
    QImage m_pScaled; // the cached bitmap scaled to m_drawRect (made at the first paint)
    int m_drawTop = 0;
    int m_drawLeft = 0;
    QString m_cacheFile;
    double m_reduction = 1.0;
    QPixmap m_hPlaceholder; // icon 400, drawn while there is no cache file

signals:
    void lButtonDown(int id, QPoint pos, Qt::KeyboardModifiers modifiers);
    void lButtonUp(int id, QPoint pos);
    void mouseMoved(int id, QPoint pos, Qt::MouseButtons buttons);
    void rButtonUp(int id, QPoint pos);
    // Sent at every paint after the cached bitmap was drawn; the receiver draws on the painter
    // before the picture reaches the screen.
    void painted(int id, class QPainter* painter);

protected:
    void paintEvent(class QPaintEvent* event) override;
    void mousePressEvent(class QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void DeleteCacheFile();
};
