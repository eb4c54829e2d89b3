// Printing and print preview of image documents on a PDF-output printer (no print system
// needed): the sheets, where each page lands on them, what a selection prints, the job's name,
// the print state around a preview, and a command-line print on a printer that does not exist.

#include "ImageDocTestSupport.h"

#include "imagedoc/CCustomPrintDlg.h"
#include "imagedoc/CMyPreviewView.h"
#include "imagedoc/ImagePrintHost.h"
#include "imagedoc/ImagePrinter.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"
#include "support/TestPictures.h"

#include <QCheckBox>
#include <QFile>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <gtest/gtest.h>

namespace {

using fixtures::DarkBounds;
using fixtures::Kind;

// Plays the application's side of printing: it sends the printer to a PDF file, holds the shrink
// setting and records the print state, so that a test can look at that state while a dialog or
// preview is open.
class FakePrintHost : public IImagePrintHost {
public:
    bool shrink = true;
    QString output; // the PDF the printer writes
    bool namedPrinterExists = false;
    int directFailures = 0;
    // Set to 1 and 0 rather than counted up and down. The number of print runs is in begins.
    int active = 0;
    bool barsOff = false;
    int begins = 0;

    bool ShrinkPrint() const override { return shrink; }
    void SetShrinkPrint(bool on) override { shrink = on; }
    // An output file name ending in .pdf makes QPrinter write a PDF instead of using a print
    // system. The paper is fixed to A4 portrait because ExpectedPlace sets up the same sheet for
    // its sums.
    void ConfigurePrinter(QPrinter& printer) override {
        printer.setOutputFileName(output);
        printer.setPageSize(QPageSize(QPageSize::A4));
        printer.setPageOrientation(QPageLayout::Portrait);
    }
    bool SelectNamedPrinter(QPrinter&, const QString&) override { return namedPrinterExists; }
    void DirectPrintFailed(const QString&) override { ++directFailures; }
    // Called for a print and for a preview alike. Only a preview switches the bars off, and only
    // the end of a preview switches them on again.
    void BeginPrinting(bool preview) override {
        ++begins;
        active = 1;
        barsOff = preview;
    }
    void EndPrinting(bool preview) override {
        active = 0;
        if (preview)
            barsOff = false;
    }
};

// Makes the print command run as it does from the command line. With printer left empty the
// application's own printer is used, otherwise the named one is looked up.
class DirectPrintDocHost : public doctest::TestHost {
public:
    QString printer;
    bool DirectPrint() const override { return true; }
    QString DirectPrintPrinterName() const override { return printer; }
};

// A bilevel page, white, with the rectangle black.
fixtures::Page BlockPage(int width, int height, const QRect& black) {
    fixtures::Page page;
    page.kind = Kind::Bilevel;
    page.width = width;
    page.height = height;
    page.pixels.assign(size_t(page.BytesPerRow()) * height, 0);
    // QRect's bottom() and right() are the last row and column inside, so QRect(0, 0, 300, 150)
    // fills rows 0 to 149. For an empty QRect() both are -1, the loops do not run and the page
    // stays white. The leftmost pixel is the top bit of its byte: x = 10 sets 0x20 in byte 1.
    for (int y = black.top(); y <= black.bottom(); ++y)
        for (int x = black.left(); x <= black.right(); ++x)
            page.pixels[size_t(y) * page.BytesPerRow() + x / 8] |= uint8_t(0x80 >> (x % 8));
    return page;
}

// Page n of the PDF rendered at 72 dpi (one pixel per point), grey.
QImage RenderPage(const QString& pdf, int n) {
    // A new folder per call keeps renderings apart. With -singlefile the tool adds no page number,
    // so the result is simply the prefix plus .pgm. If the tool fails, a null image comes back,
    // which callers can test with isNull().
    const QString prefix = testenv::NewFolder(QStringLiteral("render")) + QStringLiteral("/p");
    const QString page = QString::number(n);
    if (doctest::RunTool(QStringLiteral("pdftoppm"),
                         {QStringLiteral("-r"), QStringLiteral("72"), QStringLiteral("-gray"),
                          QStringLiteral("-f"), page, QStringLiteral("-l"), page,
                          QStringLiteral("-singlefile"), pdf, prefix}) != 0)
        return QImage();
    return QImage(prefix + QStringLiteral(".pgm"));
}

bool IsDark(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

QString PdfInfo(const QString& pdf) {
    QByteArray out;
    doctest::RunTool(QStringLiteral("pdfinfo"), {pdf}, &out);
    return QString::fromUtf8(out);
}

// Reads the line that starts with "Pages:" by cutting those six characters and trimming the
// blanks. Without such a line the result is -1, which no expected page count matches.
int PdfPages(const QString& pdf) {
    for (const QString& line : PdfInfo(pdf).split(u'\n'))
        if (line.startsWith(QStringLiteral("Pages:")))
            return line.mid(6).trimmed().toInt();
    return -1;
}

// One image of `pdfimages -list`: its page, size, colour space, bits and encoding.
struct PdfImage {
    int page = 0, width = 0, height = 0, bits = 0;
    QString color, encoding;
};

// Gives an empty list when the tool fails, so the size checks in the tests also catch a PDF that
// was not written.
std::vector<PdfImage> PdfImages(const QString& pdf) {
    QByteArray out;
    std::vector<PdfImage> images;
    if (doctest::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), pdf}, &out) != 0)
        return images;
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    for (qsizetype i = 2; i < lines.size(); ++i) { // two heading lines
        // The columns are separated by runs of blanks, hence SkipEmptyParts. Counting from 0,
        // column 0 is the page, 3 and 4 the width and height, 5 the colour space, 7 the bits per
        // component and 8 the encoding. A line with fewer than nine columns is passed over.
        const QStringList f = lines[i].split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 9)
            continue;
        images.push_back({f[0].toInt(), f[3].toInt(), f[4].toInt(), f[7].toInt(), f[5], f[8]});
    }
    return images;
}

// The images of the PDF extracted as PNG files (lossless), in order.
std::vector<QImage> ExtractedImages(const QString& pdf) {
    const QString prefix = testenv::NewFolder(QStringLiteral("images")) + QStringLiteral("/i");
    std::vector<QImage> images;
    if (doctest::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-png"), pdf, prefix}) != 0)
        return images;
    // The tool numbers its files from -000.png upwards. The first number that cannot be loaded
    // ends the loop, so the vector holds the images in the order of the PDF.
    for (int n = 0;; ++n) {
        const QImage image(prefix + QString::asprintf("-%03d.png", n));
        if (image.isNull())
            break;
        images.push_back(image);
    }
    return images;
}

// Where the printer of the fake host places a w x h page, in points of the PDF page.
QRectF ExpectedPlace(int w, int h, bool shrink) {
    // Sets up a printer like the one of the fake host but prints nothing with it. Fitting uses
    // CImagePrinter's own functions, so comparing with this checks the drawing, while
    // FitPageOrderAndName checks the fitting against fixed numbers.
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFileName(testenv::NewFolder() + QStringLiteral("/probe.pdf"));
    printer.setPageSize(QPageSize(QPageSize::A4));
    const int dpi = printer.resolution();
    // The fitted rectangle is relative to the corner of the printable area, so that corner is
    // added even when shrink is off and the area is the whole sheet.
    const QRect paint = printer.pageLayout().paintRectPixels(dpi);
    const QSize area = CImagePrinter::PageArea(printer, shrink);
    const QRect fitted = CImagePrinter::FitToArea(w, h, area.width(), area.height());
    // Turns device pixels into points, of which 72 make an inch. At 1200 dpi k is 0.06, so 600
    // device pixels become 36 points.
    const double k = 72.0 / dpi;
    return QRectF((paint.x() + fitted.x()) * k, (paint.y() + fitted.y()) * k, fitted.width() * k,
                  fitted.height() * k);
}

// QRect's right() and bottom() name the last pixel inside while QRectF's are the outer edge, hence
// the + 1. Two points of tolerance absorb the rounding of the 72 dpi rendering.
void ExpectNear(const QRect& got, const QRectF& want, const char* what) {
    SCOPED_TRACE(what);
    EXPECT_NEAR(got.left(), want.left(), 2.0);
    EXPECT_NEAR(got.top(), want.top(), 2.0);
    EXPECT_NEAR(got.right() + 1, want.right(), 2.0);
    EXPECT_NEAR(got.bottom() + 1, want.bottom(), 2.0);
}

// Adds a print host to the document fixture. The runners for the print dialog and the preview are
// set by each test and reset here, since they capture that test's local variables.
class ImagePrint : public doctest::ImageDocTestBase {
protected:
    void SetUp() override {
        // The base has to run first, because the output path is built from its dir.
        ImageDocTestBase::SetUp();
        printHost.output = dir + QStringLiteral("/out.pdf");
        SetImagePrintHost(&printHost);
    }
    void TearDown() override {
        CCustomPrintDlg::SetRunnerForTest({});
        CMyPreviewView::SetRunnerForTest({});
        SetImagePrintHost(nullptr);
        ImageDocTestBase::TearDown();
    }
    // Opens a document of the pages under a hyphenated name.
    CViewTIFF* OpenPages(const std::vector<fixtures::Page>& pages) {
        // The hyphens in the file name are there for the job name, which has them replaced by
        // underscores.
        const QString path = doctest::WriteTiffFile(Path(QStringLiteral("plan-a-b.tif")), pages);
        doc = Open(path);
        // Null when the document did not open, so tests assert on the view before using it. An
        // opened document is closed by the test itself through doc.
        return doc ? doc->GetTIFFView() : nullptr;
    }
    // Takes over the region and drops any earlier one, so exactly one region is selected. The
    // regions have to be in place before ApplySelectionToBitmap is called.
    void Select(CViewTIFF* view, std::unique_ptr<rgnRec> region) {
        view->m_regions.clear();
        view->m_regions.push_back(std::move(region));
        view->ApplySelectionToBitmap();
    }
    FakePrintHost printHost;
    CRQ9TIFFDoc* doc = nullptr;
};

TEST(ImagePrintLayout, FitPageOrderAndName) {
    // Full width when the scaled height fits, else full height; centred; integer arithmetic.
    EXPECT_EQ(CImagePrinter::FitToArea(200, 100, 1000, 1000), QRect(0, 250, 1000, 500));
    // Full width would need a height of 900 * 300 / 100 = 2700, more than 600, so the height is
    // filled. The width becomes 100 * 600 / 300 = 200 and the left edge (900 - 200) / 2 = 350.
    EXPECT_EQ(CImagePrinter::FitToArea(100, 300, 900, 600), QRect(350, 0, 200, 600));
    // 3 * 100 / 7 is cut to 42, and the left edge is (100 - 42) / 2 = 29.
    EXPECT_EQ(CImagePrinter::FitToArea(3, 7, 100, 100), QRect(29, 0, 42, 100));
    EXPECT_EQ(CImagePrinter::FitToArea(10, 10, 10, 10), QRect(0, 0, 10, 10)); // the height fills
    // A page without width has no shape to scale, and the result is a null rectangle.
    EXPECT_TRUE(CImagePrinter::FitToArea(0, 10, 10, 10).isNull());

    // The range is clipped to min and max, so 2 to 9 becomes pages 2 and 3, and 0 to 2 becomes 1
    // and 2. A first page above the last one is kept as a wish for descending order: 3 to 1 gives
    // 3, 2, 1.
    const struct {
        int from, to, min, max;
        std::vector<int> pages;
    } orders[] = {
        {1, 3, 1, 3, {1, 2, 3}}, {3, 1, 1, 3, {3, 2, 1}}, {2, 9, 1, 3, {2, 3}},
        {0, 2, 1, 3, {1, 2}},    {2, 2, 2, 2, {2}},
    };
    for (const auto& o : orders)
        EXPECT_EQ(CImagePrinter::PageOrder(o.from, o.to, o.min, o.max), o.pages) << o.from << "-" << o.to;

    // The folder and the last extension go, and hyphens become underscores. In scan.01.pdf only
    // .pdf counts as the extension, so the inner dot stays.
    EXPECT_EQ(CImagePrinter::DocumentName(QStringLiteral("/a/b-c/plan-a-b.tif")), QStringLiteral("plan_a_b"));
    EXPECT_EQ(CImagePrinter::DocumentName(QStringLiteral("/a/scan.01.pdf")), QStringLiteral("scan.01"));
}

TEST_F(ImagePrint, ThreePagesEachFittedAndCentredUnderTheJobName) {
    // A wide, a tall and a square page. All are black throughout, so the dark area on the sheet is
    // exactly where the page was placed.
    const std::vector<fixtures::Page> pages = {BlockPage(300, 150, QRect(0, 0, 300, 150)),
                                               BlockPage(100, 300, QRect(0, 0, 100, 300)),
                                               BlockPage(160, 160, QRect(0, 0, 160, 160))};
    CViewTIFF* view = OpenPages(pages);
    ASSERT_NE(view, nullptr);
    // Text 307 belongs to a view without a selection; with one, the menu shows 308.
    EXPECT_EQ(view->PrintMenuText(), LoadResString(307));
    int runs = 0;
    // The runner takes the place of showing the dialog, and its return value counts as the user's
    // answer. Its checks therefore see the dialog as it would open, before any choice.
    CCustomPrintDlg::SetRunnerForTest([&](CCustomPrintDlg& dialog) {
        ++runs;
        // Several pages: the dialog opens on the page range 1 to 3.
        EXPECT_EQ(dialog.printRange(), QAbstractPrintDialog::PageRange);
        EXPECT_EQ(dialog.minPage(), 1);
        EXPECT_EQ(dialog.maxPage(), 3);
        EXPECT_EQ(dialog.fromPage(), 1);
        EXPECT_EQ(dialog.toPage(), 3);
        EXPECT_TRUE(dialog.ShrinkBox()->isChecked());
        return int(QDialog::Accepted);
    });
    view->OnFilePrint();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(printHost.begins, 1);
    EXPECT_EQ(printHost.active, 0);
    ASSERT_TRUE(QFile::exists(printHost.output));
    EXPECT_EQ(PdfPages(printHost.output), 3);
    // The job name ends up in the PDF's own information, where pdfinfo prints it.
    EXPECT_TRUE(PdfInfo(printHost.output).contains(QStringLiteral("plan_a_b")));
    QByteArray list;
    ASSERT_EQ(
        doctest::RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), printHost.output}, &list), 0);
    EXPECT_EQ(list.count("\n"), 2 + 3); // two heading lines, one image per page

    for (int i = 0; i < 3; ++i) {
        const QImage sheet = RenderPage(printHost.output, i + 1);
        ASSERT_FALSE(sheet.isNull());
        // Shrink is on here, so each page is expected inside the printable area.
        ExpectNear(DarkBounds(sheet), ExpectedPlace(pages[i].width, pages[i].height, true),
                   QStringLiteral("page %1").arg(i + 1).toUtf8().constData());
    }
    Close(doc);
}

TEST_F(ImagePrint, PageRangeAndShrinkOffPrintsLarger) {
    const std::vector<fixtures::Page> pages = {BlockPage(100, 300, QRect(0, 0, 100, 300)),
                                               BlockPage(300, 100, QRect(0, 0, 300, 100)),
                                               BlockPage(100, 300, QRect(0, 0, 100, 300))};
    CViewTIFF* view = OpenPages(pages);
    ASSERT_NE(view, nullptr);
    CCustomPrintDlg::SetRunnerForTest([&](CCustomPrintDlg& dialog) {
        // The click is stored at once.
        dialog.ShrinkBox()->click();
        // The choice goes straight to the dialog's printer, which is where the print command reads
        // the range from.
        dialog.printer()->setPrintRange(QPrinter::PageRange);
        dialog.printer()->setFromTo(2, 3);
        return int(QDialog::Accepted);
    });
    view->OnFilePrint();
    EXPECT_FALSE(printHost.shrink);
    ASSERT_EQ(PdfPages(printHost.output), 2);
    // Pages 2 and 3 in that order, fitted to the whole sheet: larger than in the printable area.
    const QRect first = DarkBounds(RenderPage(printHost.output, 1));
    const QRect second = DarkBounds(RenderPage(printHost.output, 2));
    // The middle page is the only wide one, so the shapes of the two sheets show which pages were
    // printed and in which order.
    EXPECT_GT(first.width(), first.height()); // the wide page 2
    EXPECT_GT(second.height(), second.width());
    const QRectF fittedOff = ExpectedPlace(100, 300, false);
    const QRectF fittedOn = ExpectedPlace(100, 300, true);
    EXPECT_GT(fittedOff.height(), fittedOn.height());
    // Drawn from the printable area's corner: the sheet cuts what passes its bottom edge.
    EXPECT_NEAR(second.top(), fittedOff.top(), 2.0);
    // Only a lower bound, since the sheet's bottom edge cuts the page and the full fitted height
    // cannot be measured.
    EXPECT_GT(second.height(), fittedOn.height() + 2);

    // A cancelled dialog prints nothing, but the click stays.
    QFile::remove(printHost.output);
    // The earlier click left shrink off, so this one turns it on again, although the dialog is
    // then cancelled.
    CCustomPrintDlg::SetRunnerForTest([](CCustomPrintDlg& dialog) {
        dialog.ShrinkBox()->click();
        return int(QDialog::Rejected);
    });
    view->OnFilePrint();
    // Both halves count: the setting has changed, and the PDF deleted just before has not come
    // back.
    EXPECT_TRUE(printHost.shrink);
    EXPECT_FALSE(QFile::exists(printHost.output));
    Close(doc);
}

TEST_F(ImagePrint, SelectionPrintsOnlyItsPart) {
    // Black top-left quadrant of a 400 x 400 page.
    CViewTIFF* view = OpenPages({BlockPage(400, 400, QRect(0, 0, 200, 200)), BlockPage(50, 50, QRect())});
    ASSERT_NE(view, nullptr);
    auto rect = std::make_unique<rgnRec>();
    // The second corner lies just outside the selection. QRect itself counts both corners as
    // inside and would report a width of 201, yet 200 x 100 pixels are expected in print.
    rect->rect = QRect(QPoint(0, 0), QPoint(200, 100)); // corners: 200 x 100 pixels of black
    Select(view, std::move(rect));
    EXPECT_EQ(view->PrintMenuText(), LoadResString(308));

    // The printed size goes into ExpectedPlace. The cases differ clearly on paper: the selection
    // spans the full fitted width and is half as high, while the quadrant of the whole page spans
    // only half the width.
    struct Case {
        const char* name;
        QPrinter::PrintRange range; // the user's choice
        QSize printed;              // the part of the page printed
        bool wholePage;
    };
    const Case cases[] = {
        {"selection", QPrinter::Selection, QSize(200, 100), false},
        {"all", QPrinter::AllPages, QSize(400, 400), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The PDF of the last case is deleted first, otherwise a run that printed nothing would be
        // judged by the old file.
        QFile::remove(printHost.output);
        CCustomPrintDlg::SetRunnerForTest([&](CCustomPrintDlg& dialog) {
            // The dialog opens on the selection with the current page only.
            EXPECT_EQ(dialog.printRange(), QAbstractPrintDialog::Selection);
            EXPECT_EQ(dialog.minPage(), 1);
            EXPECT_EQ(dialog.maxPage(), 1);
            // Stands for the user changing the range in the open dialog. With AllPages the
            // selection is left out of account and the whole page is printed.
            dialog.printer()->setPrintRange(c.range);
            return int(QDialog::Accepted);
        });
        view->OnFilePrint();
        ASSERT_EQ(PdfPages(printHost.output), 1);
        const QRect dark = DarkBounds(RenderPage(printHost.output, 1));
        const QRectF place = ExpectedPlace(c.printed.width(), c.printed.height(), true);
        if (c.wholePage) {
            // The black quadrant is the top-left quarter of the fitted page.
            ExpectNear(dark, QRectF(place.topLeft(), place.size() / 2), "quadrant");
        } else {
            ExpectNear(dark, place, "rectangle");
        }
    }

    // An outline: its bounding box is printed, white outside the outline.
    auto outline = std::make_unique<rgnRec>();
    // Marks the region as an outline, which is described by points instead of rect. The list
    // returns to its first point to close the shape and then ends with OutlineEnd().
    outline->isRectangle = 0;
    outline->points = {QPoint(0, 0), QPoint(200, 0), QPoint(0, 200), QPoint(0, 0), OutlineEnd()};
    Select(view, std::move(outline));
    EXPECT_EQ(view->PrintMenuText(), LoadResString(308));
    QFile::remove(printHost.output);
    CCustomPrintDlg::SetRunnerForTest([](CCustomPrintDlg& dialog) {
        EXPECT_EQ(dialog.printRange(), QAbstractPrintDialog::Selection);
        return int(QDialog::Accepted);
    });
    view->OnFilePrint();
    const QImage sheet = RenderPage(printHost.output, 1);
    ASSERT_FALSE(sheet.isNull());
    const QRect dark = DarkBounds(sheet);
    // The triangle's corners are (0,0), (200,0) and (0,200), so its bounding box is 200 x 200. Its
    // top and left edges run along the box, which is why the dark area still reaches the full
    // width.
    const QRectF place = ExpectedPlace(200, 200, true);
    EXPECT_NEAR(dark.left(), place.left(), 2.0);
    EXPECT_NEAR(dark.top(), place.top(), 2.0);
    EXPECT_NEAR(dark.width(), place.width(), 3.0);
    // Inside the triangle black, beyond its long edge white though the page is black there.
    EXPECT_TRUE(
        IsDark(sheet, int(place.left() + place.width() * 0.2), int(place.top() + place.height() * 0.2)));
    // The long edge runs where the two fractions add up to 1. At 0.2 and 0.2 the sum is 0.4,
    // inside the triangle; at 0.8 and 0.8 it is 1.6, beyond the edge.
    EXPECT_FALSE(
        IsDark(sheet, int(place.left() + place.width() * 0.8), int(place.top() + place.height() * 0.8)));
    Close(doc);
}

TEST_F(ImagePrint, PreviewHoldsThePrintStateAndShowsOnePage) {
    CViewTIFF* view = OpenPages({BlockPage(120, 80, QRect(0, 0, 120, 80)), BlockPage(80, 120, QRect())});
    ASSERT_NE(view, nullptr);
    int runs = 0;
    // The checks run while the preview counts as open, the only time the print state can be seen
    // as set.
    CMyPreviewView::SetRunnerForTest([&](CMyPreviewView& preview) {
        ++runs;
        EXPECT_EQ(printHost.active, 1);
        EXPECT_TRUE(printHost.barsOff);
        // The document has two pages, but the preview holds only the current one.
        EXPECT_EQ(preview.Preview()->pageCount(), 1);
        EXPECT_EQ(preview.ZoomState(), 0);
        EXPECT_FALSE(preview.ZoomOutAction()->isEnabled());
        // Four steps are more than the zoom has. From state 0 the first two lead to state 2, where
        // the action is disabled, and triggering a disabled action does nothing.
        for (int i = 0; i < 4; ++i)
            preview.ZoomInAction()->trigger();
        EXPECT_EQ(preview.ZoomState(), 2); // stops at the largest
        EXPECT_FALSE(preview.ZoomInAction()->isEnabled());
        preview.ZoomOutAction()->trigger();
        EXPECT_EQ(preview.ZoomState(), 1);
        // The shrink check box shows the setting and stores a click at once.
        EXPECT_TRUE(preview.ShrinkBox()->isChecked());
        preview.ShrinkBox()->click();
        EXPECT_FALSE(printHost.shrink);
        preview.CloseAction()->trigger();
        return preview.result();
    });
    // Any print dialog opened while the preview is merely closed fails the test here.
    CCustomPrintDlg::SetRunnerForTest([](CCustomPrintDlg&) {
        ADD_FAILURE() << "close must not print";
        return int(QDialog::Rejected);
    });
    view->OnFilePrintPreview();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(printHost.active, 0);
    EXPECT_FALSE(printHost.barsOff);

    // Print in the preview closes it and runs the print command.
    int dialogs = 0;
    CCustomPrintDlg::SetRunnerForTest([&](CCustomPrintDlg&) {
        ++dialogs;
        // The preview must have ended its print state before the print command opens its dialog,
        // otherwise the two runs would overlap.
        EXPECT_EQ(printHost.active, 0);
        return int(QDialog::Accepted);
    });
    CMyPreviewView::SetRunnerForTest([](CMyPreviewView& preview) {
        preview.PrintAction()->trigger();
        return preview.result();
    });
    view->OnFilePrintPreview();
    EXPECT_EQ(dialogs, 1);
    // Both pages are printed, not just the one that was previewed, because Print runs the ordinary
    // print command.
    EXPECT_EQ(PdfPages(printHost.output), 2);
    Close(doc);
}

TEST_F(ImagePrint, PagesGoInLosslessAndOneBitPagesStayOneBit) {
    // The width of 203 is no multiple of 8, so the last byte of a row is only partly used and a
    // mistake at the row's end would show in the comparison below.
    const fixtures::Page bilevel = fixtures::MakePage(Kind::Bilevel, 203, 101, 4);
    const fixtures::Page colour = fixtures::MakePage(Kind::Rgb, 64, 48, 1, 3);
    const fixtures::Page grey = fixtures::MakePage(Kind::Grey, 40, 30);
    CViewTIFF* view = OpenPages({bilevel, colour, grey});
    ASSERT_NE(view, nullptr);
    CCustomPrintDlg::SetRunnerForTest([](CCustomPrintDlg&) { return int(QDialog::Accepted); });
    view->OnFilePrint();

    const std::vector<PdfImage> list = PdfImages(printHost.output);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].width, 203);
    EXPECT_EQ(list[0].height, 101);
    EXPECT_EQ(list[0].bits, 1);
    EXPECT_EQ(list[1].width, 64);
    EXPECT_EQ(list[1].color, QStringLiteral("rgb"));
    // JPEG would change pixel values, so no image may be stored that way, whatever its kind.
    for (const PdfImage& image : list)
        EXPECT_NE(image.encoding, QStringLiteral("jpeg")) << "page " << image.page;

    // Pixel for pixel what was scanned.
    const std::vector<QImage> images = ExtractedImages(printHost.output);
    ASSERT_EQ(images.size(), 3u);
    // Differences are counted and checked once per page, so a bad page gives one message instead
    // of thousands.
    int wrong = 0;
    for (int y = 0; y < bilevel.height; ++y)
        for (int x = 0; x < bilevel.width; ++x) {
            // A set bit means black, with the leftmost pixel in the highest bit, as in BlockPage.
            const bool black = bilevel.pixels[size_t(y) * bilevel.BytesPerRow() + x / 8] & (0x80 >> (x % 8));
            wrong += black != (qGray(images[0].pixel(x, y)) < 128);
        }
    EXPECT_EQ(wrong, 0) << "1-bit page";
    wrong = 0;
    for (int y = 0; y < colour.height; ++y)
        for (int x = 0; x < colour.width; ++x) {
            const uint8_t* p = &colour.pixels[size_t(y) * colour.BytesPerRow() + x * 3];
            // Compared exactly in all three channels, so even a slight colour conversion on the
            // way into the PDF would be noticed.
            wrong += images[1].pixel(x, y) != qRgb(p[0], p[1], p[2]);
        }
    EXPECT_EQ(wrong, 0) << "colour page";
    wrong = 0;
    for (int y = 0; y < grey.height; ++y)
        for (int x = 0; x < grey.width; ++x)
            wrong += qGray(images[2].pixel(x, y)) != grey.pixels[size_t(y) * grey.BytesPerRow() + x];
    EXPECT_EQ(wrong, 0) << "grey page";
    Close(doc);
}

TEST_F(ImagePrint, APageTheSheetReducesFollowsThePaintMode) {
    // Far wider than the sheet's device pixels: one-pixel lines every 7 pixels.
    fixtures::Page wide = BlockPage(24000, 60, QRect());
    // Every row gets the same pattern, black at x = 3, 10, 17 and so on, so a single row is enough
    // for the checks further down.
    for (int y = 0; y < wide.height; ++y)
        for (int x = 3; x < wide.width; x += 7)
            wide.pixels[size_t(y) * wide.BytesPerRow() + x / 8] |= uint8_t(0x80 >> (x % 8));
    CViewTIFF* view = OpenPages({wide});
    ASSERT_NE(view, nullptr);
    CCustomPrintDlg::SetRunnerForTest([](CCustomPrintDlg&) { return int(QDialog::Accepted); });

    // In this mode a reduced page stays one bit deep and a thin line must not vanish between the
    // remaining pixels.
    view->m_paintMode = CViewTIFF::PaintThinLine;
    view->OnFilePrint();
    std::vector<PdfImage> list = PdfImages(printHost.output);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bits, 1);
    EXPECT_LT(list[0].width, wide.width); // reduced by a whole factor
    // The factor is worked back from the stored width: if the image were 12000 wide, it would be
    // 24000 / 12000 = 2. The next check confirms that the width is the page width divided by it,
    // rounded down.
    const int factor = wide.width / list[0].width;
    EXPECT_EQ(list[0].width, wide.width / factor);
    // Every line is still there: black wherever a line fell into the reduced pixel.
    const std::vector<QImage> thin = ExtractedImages(printHost.output);
    ASSERT_EQ(thin.size(), 1u);
    int lost = 0;
    // Line x lands in reduced pixel x / factor. Stopping one factor before the end keeps that
    // index inside the image when the width does not divide evenly.
    for (int x = 3; x < wide.width - factor; x += 7)
        lost += qGray(thin[0].pixel(x / factor, 10)) >= 128;
    EXPECT_EQ(lost, 0);

    QFile::remove(printHost.output);
    // The same page in the other mode: the width must be the same as before, but now with 8 bits
    // per pixel.
    view->m_paintMode = CViewTIFF::PaintGrey;
    view->OnFilePrint();
    list = PdfImages(printHost.output);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].bits, 8);
    EXPECT_EQ(list[0].width, wide.width / factor);
    EXPECT_NE(list[0].encoding, QStringLiteral("jpeg"));
    // The lines became grey levels: half of each reduced pixel with a line is black.
    const std::vector<QImage> grey = ExtractedImages(printHost.output);
    ASSERT_EQ(grey.size(), 1u);
    int greyLines = 0;
    for (int x = 3; x < wide.width - factor; x += 7) {
        const int level = qGray(grey[0].pixel(x / factor, 10));
        // With a factor of 2, one black column out of two gives a level near the middle of 0 to
        // 255. The limits 64 and 192 leave room for rounding but exclude plain black and plain
        // white.
        greyLines += level > 64 && level < 192;
    }
    // The number of lines the loop visits, with the division rounded up by adding 6. For a factor
    // of 2 it is (24000 - 2 - 3 + 6) / 7 = 3428.
    EXPECT_EQ(greyLines, (wide.width - factor - 3 + 6) / 7);
    Close(doc);
}

TEST_F(ImagePrint, PrintToFileMakesEveryCopy) {
    // Pages told apart by their size in the PDF's image list.
    CViewTIFF* view = OpenPages({BlockPage(120, 80, QRect(0, 0, 10, 10)), BlockPage(80, 120, QRect())});
    ASSERT_NE(view, nullptr);
    // Width 120 stands for page 1 and width 80 for page 2. Collated copies give 1, 2, 1, 2;
    // uncollated ones give 1, 1, 2, 2.
    const struct {
        bool collate;
        std::vector<int> widths;
    } cases[] = {{true, {120, 80, 120, 80}}, {false, {120, 120, 80, 80}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.collate ? "collated" : "not collated");
        QFile::remove(printHost.output);
        CCustomPrintDlg::SetRunnerForTest([&](CCustomPrintDlg& dialog) {
            // Two copies of two pages must become four pages inside the file, because no print
            // system follows that could repeat them.
            dialog.printer()->setCopyCount(2);
            dialog.printer()->setCollateCopies(c.collate);
            return int(QDialog::Accepted);
        });
        view->OnFilePrint();
        std::vector<int> widths;
        for (const PdfImage& image : PdfImages(printHost.output))
            widths.push_back(image.width);
        EXPECT_EQ(widths, c.widths);
        EXPECT_EQ(PdfPages(printHost.output), 4);
    }
    Close(doc);
}

TEST_F(ImagePrint, CommandLinePrintWithoutDialogAndOnAMissingPrinter) {
    CViewTIFF* view = OpenPages({BlockPage(120, 80, QRect(0, 0, 120, 80)), BlockPage(80, 120, QRect())});
    ASSERT_NE(view, nullptr);
    DirectPrintDocHost direct;
    // The host is a local variable, so the usual one has to be put back before the test ends and
    // before the document is closed.
    SetImageDocHost(&direct);
    // Shared by both runs below: a dialog in either of them fails the test.
    CCustomPrintDlg::SetRunnerForTest([](CCustomPrintDlg&) {
        ADD_FAILURE() << "a command-line print shows no dialog";
        return int(QDialog::Rejected);
    });
    // On the application's printer: every page.
    view->OnFilePrint();
    EXPECT_EQ(PdfPages(printHost.output), 2);
    EXPECT_EQ(printHost.directFailures, 0);

    // On a named printer that does not exist: nothing printed, the run marked failed.
    QFile::remove(printHost.output);
    // The lookup of this name fails because namedPrinterExists is still false in the fake host.
    direct.printer = QStringLiteral("no-such-printer");
    view->OnFilePrint();
    EXPECT_FALSE(QFile::exists(printHost.output));
    EXPECT_EQ(printHost.directFailures, 1);
    // The count still comes from the first run, so the failed one stopped before the print state
    // was set.
    EXPECT_EQ(printHost.begins, 1);
    SetImageDocHost(&host);
    Close(doc);
}

} // namespace
