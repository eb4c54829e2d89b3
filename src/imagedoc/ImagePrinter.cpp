/*
 * Turns a list of page numbers into fitted sheets on a printer. For each page, Print gets an image
 * from PageImage, which takes the current page from memory and the others from the work file, and
 * DrawFitted places it with the rectangle from FitToArea. A null image means that the page cannot
 * be printed, and Print passes over it without using a sheet. The functions share no state; what
 * they need comes in through the Job and their arguments.
 */
#include "imagedoc/ImagePrinter.h"

#include "formats/PageDataCheck.h"
#include "imaging/DisplayReduction.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"
#include "imaging/PageRegion.h"
#include "imaging/RegionOps.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <algorithm>

// An image of 1000 x 2000 in an area of 2000 x 3000 would be 4000 high at full width, so it takes
// the full height instead: 1500 wide, starting at x 250. Sizes of zero or less give a null
// rectangle.
QRect CImagePrinter::FitToArea(int w, int h, int areaWidth, int areaHeight) {
    if (w <= 0 || h <= 0 || areaWidth <= 0 || areaHeight <= 0)
        return QRect();
    // The product is formed in 64 bits: 100000 rows times a width of 30000 already exceeds an int.
    const qint64 fittedHeight = qint64(h) * areaWidth / w;
    if (fittedHeight < areaHeight)
        return QRect(0, int((areaHeight - fittedHeight) / 2), areaWidth, int(fittedHeight));
    const qint64 fittedWidth = qint64(w) * areaHeight / h;
    return QRect(int((areaWidth - fittedWidth) / 2), 0, int(fittedWidth), areaHeight);
}

std::vector<int> CImagePrinter::PageOrder(int from, int to, int minPage, int maxPage) {
    std::vector<int> pages;
    // Must come before the clamping, since std::clamp needs a lower limit that is not above the
    // upper one.
    if (maxPage < minPage)
        return pages;
    from = std::clamp(from, minPage, maxPage);
    to = std::clamp(to, minPage, maxPage);
    const int step = to < from ? -1 : 1;
    // The loop ends on reaching "to" rather than on a comparison, so it serves both directions and
    // yields at least one page. With limits 1 to 5, from 9 to 0 becomes 5, 4, 3, 2, 1.
    for (int p = from;; p += step) {
        pages.push_back(p);
        if (p == to)
            break;
    }
    return pages;
}

std::vector<int> CImagePrinter::CopiesOrder(const std::vector<int>& pages, int copies, bool collate) {
    std::vector<int> sheets;
    // Fewer than one copy counts as one. Two copies of pages 1, 2 give 1, 2, 1, 2 when collated,
    // else 1, 1, 2, 2.
    copies = std::max(1, copies);
    sheets.reserve(pages.size() * size_t(copies));
    if (collate) {
        for (int c = 0; c < copies; ++c)
            sheets.insert(sheets.end(), pages.begin(), pages.end());
    } else {
        for (int page : pages)
            sheets.insert(sheets.end(), size_t(copies), page);
    }
    return sheets;
}

QString CImagePrinter::DocumentName(const QString& sourcePath) {
    // Only the last extension goes: "a-b.kvd.tif" becomes "a_b.kvd".
    QString name = QFileInfo(sourcePath).completeBaseName();
    name.replace(u'-', u'_');
    return name;
}

bool CImagePrinter::HasPrintableSelection(const RegionList& regions) {
    if (regions.size() != 1)
        return false;
    const rgnRec& r = *regions.front();
    // Normalizing first lets a rectangle with swapped corners count as non-empty.
    return !r.isRectangle || !r.rect.normalized().isEmpty();
}

QImage CImagePrinter::CutToSelection(const CPageBitmap& page, const CPageRegion& region) {
    CPageBitmap part;
    CPageRegion shape;
    if (CopyRegion(page, region, part, &shape) != ImgOk)
        return QImage();
    QImage image = ViewedImage(part);
    if (image.isNull() || region.IsRect())
        return image;
    // Outside the outline the copy holds black; the sheet shows white there.
    const bool mono = image.depth() == 1;
    image = image.convertToFormat(QImage::Format_RGB32);
    QPainterPath outside;
    outside.addRect(QRectF(image.rect()));
    outside = outside.subtracted(shape.Path());
    {
        QPainter p(&image);
        // Antialiasing is off by default, so the edge gets no mixed shades and the return to 1 bit
        // loses nothing.
        p.fillPath(outside, Qt::white);
    }
    // Still only black and white: back to 1 bit, pixel for pixel.
    return mono ? image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither) : image;
}

QImage CImagePrinter::BlackFirst(const QImage& image) {
    if (image.depth() != 1 || image.colorCount() != 2)
        return image;
    QImage mono = image.convertToFormat(QImage::Format_Mono);
    if (qGray(mono.color(0)) > qGray(mono.color(1))) {
        // Pixels and colour table are swapped together, so the picture looks the same: a white
        // pixel stored as 0 becomes 1, and entry 1 is then white.
        mono.invertPixels();
        mono.setColorTable({mono.color(1), mono.color(0)});
    }
    return mono;
}

QImage CImagePrinter::PrintedImage(const CPageBitmap& page, const QSize& area, bool thinLine) {
    if (page.BitsPerPixel() == 1 && area.isValid()) {
        const QSize viewed = ZoomedPageSize(page, 1.0);
        const QRect target = FitToArea(viewed.width(), viewed.height(), area.width(), area.height());
        // The smaller of the two ratios, rounded down, keeps the reduced copy at least as large as
        // the target. A page of 5000 x 7000 on an area of 2000 x 2800 gives factor 2 and a copy of
        // about 2500 x 3500, which the painter scales the rest of the way.
        const int factor = target.isEmpty() ? 1
                                            : std::min(viewed.width() / std::max(1, target.width()),
                                                       viewed.height() / std::max(1, target.height()));
        CPageBitmap reduced;
        // A factor of 1 or a failed reduction falls through to the page at full size.
        if (factor >= 2 && MakeDisplayReducedCopy(page, factor, thinLine, true, reduced)) {
            const QImage image = ViewedImage(reduced);
            return reduced.BitsPerPixel() == 1 ? BlackFirst(image)
                                               : image.convertToFormat(QImage::Format_Grayscale8);
        }
    }
    return BlackFirst(ViewedImage(page));
}

QImage CImagePrinter::PageImage(const Job& job, int page, const QSize& area) {
    if (page == job.currentPage && job.currentBitmap && job.currentBitmap->IsAllocated()) {
        // A cut page is not reduced for the area; it keeps the pixels of the selection.
        if (job.selection && job.cutToSelection)
            return BlackFirst(CutToSelection(*job.currentBitmap, *job.selection));
        return PrintedImage(*job.currentBitmap, area, job.thinLine);
    }
    // A page the data check refuses (a claim its data cannot describe, data that does not decode)
    // is not printed, as it is not shown.
    CPageBitmap bitmap;
    if (CPageDataCheck().Judge(job.workFile, page) != ImgOk ||
        CImageCodec::LoadPage(job.workFile, page, 0, LoadNormal, bitmap) != ImgOk)
        return QImage();
    return PrintedImage(bitmap, area, job.thinLine);
}

QSize CImagePrinter::PageArea(const QPrinter& printer, bool shrink) {
    const QPageLayout layout = printer.pageLayout();
    // The layout is measured at the printer's own resolution, so the area is in the pixels the
    // painter draws in.
    const int dpi = printer.resolution();
    return shrink ? layout.paintRectPixels(dpi).size() : layout.fullRectPixels(dpi).size();
}

void CImagePrinter::DrawFitted(QPainter& painter, const QImage& image, const QSize& area, int minOffset) {
    QRect target = FitToArea(image.width(), image.height(), area.width(), area.height());
    if (target.isNull())
        return;
    // Moves the rectangle without resizing it: with minOffset 1, an origin of (0, 40) becomes (1,
    // 40).
    target.moveTo(std::max(target.x(), minOffset), std::max(target.y(), minOffset));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The page goes in as it is: without the hint a PDF engine stores every image as JPEG.
    painter.setRenderHint(QPainter::LosslessImageRendering, true);
    painter.drawImage(target, image);
}

int CImagePrinter::Print(QPrinter& printer, const Job& job, const std::function<bool(int page)>& keepGoing) {
    const QSize area = PageArea(printer, job.shrink);
    QPainter painter;
    int sheets = 0;
    for (int page : job.pages) {
        // The image is made before a sheet is started, so a page that cannot be loaded leaves no
        // blank sheet.
        const QImage image = PageImage(job, page, area);
        if (!image.isNull()) {
            // The painter starts the document with the first sheet; later sheets follow.
            if (sheets == 0) {
                // Starting late means that a job without a printable page opens no document and
                // returns 0, distinct from the -1 of a printer that does not start.
                if (!painter.begin(&printer))
                    return -1;
            } else if (!printer.newPage()) {
                break;
            }
            DrawFitted(painter, image, area);
            ++sheets;
        }
        // Asked after skipped pages too, so the caller can count along with job.pages.
        if (keepGoing && !keepGoing(page))
            break;
    }
    // Reached after a stop or a failed new page as well, so the sheets drawn so far are still
    // finished as a document.
    if (painter.isActive())
        painter.end();
    return sheets;
}
