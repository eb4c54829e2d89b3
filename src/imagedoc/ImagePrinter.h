#pragma once

#include "docparts/rgnRec.h"

#include <QImage>
#include <QRect>
#include <QString>
#include <functional>
#include <vector>

class CPageBitmap;
class CPageRegion;
class QPainter;
class QPrinter;

// The print loop of an image document: which pages, what part of each, and where on the sheet.
// Every page is fitted to the page area keeping its proportions and centred in the direction it
// does not fill; the page's resolution plays no part.
class CImagePrinter {
public:
    // What one print job prints.
    struct Job {
        QString workFile;                           // pages other than the current one come from here
        int currentPage = 1;                        // 1-based
        const CPageBitmap* currentBitmap = nullptr; // the current page as edited
        // The one selection region of the current page (null without exactly one region), and
        // whether the dialog's choice (selection or page range) cuts the page to it.
        const CPageRegion* selection = nullptr;
        bool cutToSelection = false;
        bool shrink = true; // fit into the printable area, else into the whole sheet
        // The view's paint mode: a 1-bit page reduced for the sheet keeps its thin lines black
        // (true) or becomes grey levels (false), as on the screen.
        bool thinLine = false;
        std::vector<int> pages; // one sheet each, in this order
    };

    // The printed rectangle of a w x h image in an areaWidth x areaHeight page area (integer
    // arithmetic): the full width when the scaled height fits, else the full height; centred.
    static QRect FitToArea(int w, int h, int areaWidth, int areaHeight);
    // The pages from "from" to "to", each clamped to [minPage, maxPage], backwards when "to" is
    // below "from".
    static std::vector<int> PageOrder(int from, int to, int minPage, int maxPage);
    // The sheets of `copies` copies of the pages: the whole run again for each copy when
    // collated, else each page that many times in a row.
    static std::vector<int> CopiesOrder(const std::vector<int>& pages, int copies, bool collate);
    // The name the print job carries: the file name without extension, "-" replaced by "_".
    static QString DocumentName(const QString& sourcePath);
    // True when the view's regions are exactly one region that is a non-empty rectangle or an
    // outline: the print command then reads "選択した範囲を印刷(&P)..." and prints the selection.
    static bool HasPrintableSelection(const RegionList& regions);

    // The page as printed when cut to a selection: a rectangle region gives the rectangle's part
    // of the page; an outline the part inside its bounding rectangle with everything outside the
    // outline white. Null when the region holds no pixel of the page.
    static QImage CutToSelection(const CPageBitmap& page, const CPageRegion& region);
    // The page as it goes to the printer for a page area of `area` device pixels: at its own
    // pixels and depth, so that nothing is resampled or re-encoded on the way. A 1-bit page comes
    // as a 1-bit image whose colour table starts with black (the form a PDF or PostScript page
    // keeps as a 1-bit image). Only a 1-bit page that the sheet reduces at least twice is reduced
    // first, by a whole factor, in the paint mode: 1-bit with black favoured (thin lines),
    // else 8-bit grey levels.
    static QImage PrintedImage(const CPageBitmap& page, const QSize& area, bool thinLine);
    // A 1-bit image with the colour table black, white (other images unchanged).
    static QImage BlackFirst(const QImage& image);
    // The image of one page of the job for that page area (cut to the selection for the current
    // page when asked).
    static QImage PageImage(const Job& job, int page, const QSize& area = QSize());

    // The page area in device pixels: the printable area (shrink) or the whole sheet.
    static QSize PageArea(const QPrinter& printer, bool shrink);
    // Draws the image fitted to the area on the painter, asking for lossless image data;
    // minOffset raises both offsets to at least that value.
    static void DrawFitted(QPainter& painter, const QImage& image, const QSize& area, int minOffset = 0);

    // Prints the job's pages, one sheet per page that can be loaded; keepGoing is asked after
    // each sheet (false stops the loop). Returns the sheets printed, -1 when the printer cannot
    // be started.
    static int Print(QPrinter& printer, const Job& job, const std::function<bool(int page)>& keepGoing = {});
};
