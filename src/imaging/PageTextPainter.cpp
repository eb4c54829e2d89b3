/*
 * Text reaches the page's stored pixels by one of two routes. A 24-bit page with perspective 1 is
 * painted in place through the image from ImageView, with smooth glyph edges. For other pages the
 * text is first drawn white on black into a mask of the visible text area, whose covered pixels
 * are then mapped from viewed to stored positions and written one by one, with hard edges. Both
 * routes change the bitmap's own memory, so nothing is copied back.
 */
#include "imaging/PageTextPainter.h"

#include "imaging/ViewOrientation.h"

#include <QPainter>

QImage CPageTextPainter::ImageView(CPageBitmap& b) {
    if (!b.IsAllocated() || b.Width() > INT32_MAX || b.Height() > INT32_MAX)
        return {};
    const int w = static_cast<int>(b.Width()), h = static_cast<int>(b.Height());
    // The bitmap's own row length is handed to Qt, which would otherwise assume rows padded to 4
    // bytes.
    const qsizetype stride = static_cast<qsizetype>(b.BytesPerRow());
    switch (b.BitsPerPixel()) {
    case 24:
        return QImage(b.Data(), w, h, stride, QImage::Format_RGB888);
    case 8: {
        QImage img(b.Data(), w, h, stride, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (const RgbQuad& q : b.Palette())
            table.append(qRgb(q.red, q.green, q.blue));
        img.setColorTable(table);
        return img;
    }
    case 1: {
        QImage img(b.Data(), w, h, stride, QImage::Format_Mono);
        img.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
        return img;
    }
    default:
        return {};
    }
}

bool CPageTextPainter::DrawText(CPageBitmap& b, const QRect& rect, const QString& text, const QFont& font,
                                const QColor& colour, int alignment) {
    if (!b.IsAllocated() || rect.isEmpty())
        return false;
    // Only the right flag is looked at, so a centred alignment, for example, comes out as left.
    const int flags = (alignment & Qt::AlignRight ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop;
    const int perspective = b.ViewPerspective() >= 1 && b.ViewPerspective() <= 8 ? b.ViewPerspective() : 1;
    if (b.BitsPerPixel() == 24 && perspective == 1) {
        QImage view = ImageView(b);
        if (view.isNull())
            return false;
        QPainter p(&view);
        p.setFont(font);
        p.setPen(colour);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        p.setClipRect(rect); // like the mask path: nothing outside the text rectangle
        p.drawText(rect, flags, text);
        return p.end();
    }
    // Coverage of the text rectangle, clipped to the page as it is viewed.
    const bool turned = perspective >= 5;
    const int64_t viewW = turned ? b.Height() : b.Width(), viewH = turned ? b.Width() : b.Height();
    const QRect page(0, 0, static_cast<int>(std::min<int64_t>(viewW, INT32_MAX)),
                     static_cast<int>(std::min<int64_t>(viewH, INT32_MAX)));
    const QRect area = rect.intersected(page);
    if (area.isEmpty())
        return false;
    QImage mask(area.size(), QImage::Format_Grayscale8);
    mask.fill(0);
    {
        QPainter p(&mask);
        p.setFont(font);
        p.setPen(QColor(255, 255, 255));
        p.setRenderHint(QPainter::TextAntialiasing, true);
        // The full rectangle is shifted, not the clipped one, so clipping does not move the text.
        // With rect at x = -20 and 100 wide, area starts at 0 and is 80 wide; the text is laid out
        // from -20 in the mask and loses its first 20 columns.
        p.drawText(rect.translated(-area.topLeft()), flags, text);
    }
    // The page value that stands for the colour.
    int index = 0;
    if (b.BitsPerPixel() == 24) {
        index = -1; // the colour itself
    } else if (b.BitsPerPixel() == 1) {
        // qGray weighs the channels: pure red gives 87 and so becomes black (1), yellow gives 215
        // and becomes white (0).
        index = qGray(colour.rgb()) < 128 ? 1 : 0;
    } else {
        int best = INT32_MAX;
        const auto& pal = b.Palette();
        for (size_t i = 0; i < pal.size(); ++i) {
            const int dr = pal[i].red - colour.red(), dg = pal[i].green - colour.green(),
                      db = pal[i].blue - colour.blue();
            const int d = dr * dr + dg * dg + db * db;
            // On a tie the earlier palette entry wins; an empty palette leaves index 0.
            if (d < best) {
                best = d;
                index = static_cast<int>(i);
            }
        }
    }
    for (int y = 0; y < area.height(); ++y) {
        const uchar* m = mask.constScanLine(y);
        for (int x = 0; x < area.width(); ++x) {
            if (m[x] < 128)
                continue;
            int64_t c = 0, r = 0;
            ViewToStored(perspective, area.left() + x, area.top() + y, b.Width(), b.Height(), c, r);
            if (index < 0) {
                uint8_t* p = b.Row(r) + 3 * c;
                p[0] = static_cast<uint8_t>(colour.red());
                p[1] = static_cast<uint8_t>(colour.green());
                p[2] = static_cast<uint8_t>(colour.blue());
            } else {
                b.SetPixelIndex(c, r, index);
            }
        }
    }
    return true;
}
