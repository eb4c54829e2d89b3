/*
 * Builds a shown page window, writes the page files it opens and captures what it paints. A test
 * usually creates the window, passes a returned path to OpenPage and then reads pixels from the
 * grabbed viewport. The files go to the test home directory: single bilevel pages are rewritten on
 * each call, while the four-page files are made once and reused, the PDF being converted from the
 * TIFF.
 */
#include "PageWindowTestSupport.h"

#include "formats/PdfPageFormatHandler.h"
#include "formats/TiffToPdf.h"
#include "imaging/ImageCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QTest>

namespace pagewindow {

std::unique_ptr<CImgViewer> MakeViewer(int w, int h) {
    auto viewer = std::make_unique<CImgViewer>();
    viewer->resize(w, h);
    viewer->show();
    QApplication::setActiveWindow(viewer.get());
    viewer->setFocus();
    // Lets the pending show, resize and focus events run, so callers start with a settled viewport
    // size.
    QApplication::processEvents();
    return viewer;
}

QString WriteBilevel(const QString& name, int w, int h, const std::function<bool(int, int)>& black) {
    CPageBitmap page;
    if (!page.Allocate(w, h, 1))
        return {};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (black && black(x, y))
                page.SetPixelIndex(x, y, 1);
    const QString path = QDir(testenv::Home()).filePath(name);
    // Removes a page of the same name left by an earlier call. A failed save returns an empty
    // path.
    QFile::remove(path);
    return CImageCodec::SavePage(path, page, FmtTiffFax4, 0, 0, 0, nullptr) == ImgOk ? path : QString();
}

QString FourPageTiff() {
    using fixtures::Kind;
    const QString path = QDir(testenv::Home()).filePath(QStringLiteral("four.tif"));
    if (!QFile::exists(path)) {
        std::vector<fixtures::Page> pages = {fixtures::MakePage(Kind::Bilevel, 64, 48, 4, 1),
                                             fixtures::MakePage(Kind::Grey, 64, 48, 5, 2),
                                             fixtures::MakePage(Kind::RedBlackPalette, 64, 48, 32773, 3),
                                             fixtures::MakePage(Kind::Rgb, 64, 48, 5, 4)};
        fixtures::WriteTiff(path, pages);
    }
    return path;
}

QString FourPagePdf() {
    // Runs even when the file already exists, since the registration lasts no longer than the
    // process.
    RegisterPdfPageFormats();
    const QString path = QDir(testenv::Home()).filePath(QStringLiteral("four.pdf"));
    if (!QFile::exists(path)) {
        QString error;
        convertTiffToPdf(path, nullptr, &error, FourPageTiff(), true);
    }
    return path;
}

QImage Shown(CImgViewer& viewer) {
    QApplication::processEvents();
    // One fixed format lets tests compare pixels with qRgb values.
    return viewer.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

} // namespace pagewindow
