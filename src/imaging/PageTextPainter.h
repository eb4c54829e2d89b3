#pragma once

#include "imaging/PageBitmap.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QRect>
#include <QString>

// Draws text onto a page bitmap with Qt. A 24-bit page is painted through a QImage that shares
// the bitmap's rows. Other depths cannot be painted by QPainter directly: the text is rendered
// as a coverage mask of the text rectangle only, and every pixel the glyphs cover at least half
// takes the nearest colour the page can hold (on 1 bit: black when the colour is dark).
class CPageTextPainter {
public:
    // A QImage sharing the bitmap's memory (24 bits: RGB888; 8 bits: Indexed8 with its palette;
    // 1 bit: Mono with set bit black); a null image for 4 bits. Valid while the bitmap lives.
    static QImage ImageView(CPageBitmap& bitmap);

    // Draws text (lines separated by "\n") into rect (page pixels as the page is viewed: a page
    // whose view perspective is not 1 is drawn on as it is shown), aligned by flags
    // (Qt::AlignLeft / Qt::AlignRight, always top). Pixels outside the page are never touched.
    static bool DrawText(CPageBitmap& bitmap, const QRect& rect, const QString& text, const QFont& font,
                         const QColor& colour, int alignment);
};
