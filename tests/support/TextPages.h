#pragma once

#include "support/FixtureImages.h"

#include <QString>
#include <QStringList>

namespace fixtures {

// An 8-bit grey page (LZW) at 300 dpi with the lines drawn in black DejaVu Sans of pixelSize
// pixels, the first baseline at firstBaseline and the next ones lineStep lower, from x = 120: a
// page for OCR to read.
Page GreyTextPage(int width, int height, const QStringList& lines, int pixelSize, int firstBaseline,
                  int lineStep);

// The text of one page (from 1) of a PDF as pdftotext gives it, white space simplified.
QString PdfPageText(const QString& pdf, int page);

} // namespace fixtures
