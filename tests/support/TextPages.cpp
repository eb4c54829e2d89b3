/*
 * Renders text lines into a grey page, and reads the text of a PDF page back through the pdftotext
 * tool.
 */
#include "support/TextPages.h"

#include "support/TestEnvironment.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cstring>

namespace fixtures {

Page GreyTextPage(int width, int height, const QStringList& lines, int pixelSize, int firstBaseline,
                  int lineStep) {
    QImage image(width, height, QImage::Format_Grayscale8);
    image.fill(255);
    {
        // The block ends the painter before the pixels are read below.
        QPainter painter(&image);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(pixelSize);
        painter.setFont(font);
        painter.setPen(Qt::black);
        int baseline = firstBaseline;
        for (const QString& line : lines) {
            painter.drawText(120, baseline, line);
            baseline += lineStep;
        }
    }
    Page page;
    page.kind = Kind::Grey;
    page.width = width;
    page.height = height;
    page.dpi = 300.0;
    page.compression = 5;
    page.pixels.assign(static_cast<size_t>(page.BytesPerRow()) * height, 0);
    // Copied row by row because QImage pads its lines to four bytes: a width of 1001 takes 1004
    // bytes there, so one block copy would shear the page.
    for (int y = 0; y < height; ++y)
        std::memcpy(page.pixels.data() + static_cast<size_t>(y) * page.BytesPerRow(), image.constScanLine(y),
                    static_cast<size_t>(width));
    return page;
}

QString PdfPageText(const QString& pdf, int page) {
    QByteArray text;
    const QString n = QString::number(page);
    // A failing tool marks the test as failed but does not stop it; the caller still gets whatever
    // text arrived.
    EXPECT_EQ(testenv::RunTool(QStringLiteral("pdftotext"),
                               {QStringLiteral("-f"), n, QStringLiteral("-l"), n, pdf, QStringLiteral("-")},
                               &text),
              0);
    return QString::fromUtf8(text).simplified();
}

} // namespace fixtures
