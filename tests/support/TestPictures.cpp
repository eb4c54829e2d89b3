/*
 * Draws a plan turned by a known angle, and finds the extent of the dark pixels in a picture by
 * scanning its grey copy.
 */
#include "support/TestPictures.h"

#include <QFont>
#include <QPainter>

namespace fixtures {

QImage TurnedPlan(int width, int height, const QRect& frame, int lineY, double degrees) {
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Points pass through these calls last to first: centre to origin, turn, back again. At 1000 x
    // 800 the point (500, 400) therefore stays put.
    p.translate(width / 2.0, height / 2.0);
    p.rotate(degrees);
    p.translate(-width / 2.0, -height / 2.0);
    p.setPen(QPen(Qt::black, 3));
    p.drawRect(frame);
    p.drawLine(frame.left(), lineY, frame.left() + frame.width(), lineY);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(30);
    p.setFont(f);
    for (int line = 0; line < 6; ++line)
        p.drawText(QPointF(frame.left() + 50, frame.top() + 70 + line * 42),
                   QStringLiteral("Level lines of a scanned plan %1").arg(line));
    return img;
}

QRect DarkBounds(const QImage& image) {
    // Uniting a null rectangle with a pixel gives that pixel, so the first dark one starts the
    // bounds.
    QRect r;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        const uchar* row = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (row[x] < 128)
                r = r.united(QRect(x, y, 1, 1));
    }
    return r;
}

} // namespace fixtures
