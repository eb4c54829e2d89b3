/*
 * Drives an image view's print command and print preview from the dialog to the finished sheets.
 * FilePrint points a QPrinter at the right device, lets PreparePrinting set up the dialog, turns
 * the outcome into a CImagePrinter::Job and runs it between BeginPrinting and EndPrinting.
 * FilePrintPreview draws the current page through PrintPreviewPage and goes on to FilePrint when
 * the preview asked for printing. The job holds pointers into the document's bitmap and the view's
 * region, so both must stay unchanged until the print loop has returned. Both hosts are optional
 * and are tested for null before use.
 */
#include "imagedoc/ImagePrintRun.h"

#include "imagedoc/CCustomPrintDlg.h"
#include "imagedoc/CMyPreviewView.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ImagePrintHost.h"
#include "imagedoc/ImagePrinter.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QFileDialog>
#include <QPainter>
#include <QPrinter>
#include <QProgressDialog>

namespace {

constexpr int kMsgNoPrinter = 7921;   // "no printer to print %1 on: no default printer is set"
constexpr int kMsgPrintFailed = 7922; // "%1 could not be printed on %2"

// Without a host, pages are fitted into the printable area.
bool ShrinkPrint() {
    IImagePrintHost* host = ImagePrintHost();
    return host ? host->ShrinkPrint() : true;
}

// The one selection region of the current page, or null without exactly one region.
const CPageRegion* SingleSelection(const CViewTIFF& view) {
    // With two or more regions the job gets null here, and the current page is then printed whole.
    return view.m_regions.size() == 1 ? view.Selection() : nullptr;
}

// The pages the printer's range asks for, in the order they are printed.
std::vector<int> PagesToPrint(const QPrinter& printer, const CImagePrintRun::Range& range, int current) {
    switch (printer.printRange()) {
    case QPrinter::PageRange: {
        // QPrinter reports 0 for a page number that was not set, and the limit of the range then
        // stands in. With limits 1 to 8, an unset start and an end of 3, the pages are 1, 2, 3.
        const int from = printer.fromPage() > 0 ? printer.fromPage() : range.minPage;
        const int to = printer.toPage() > 0 ? printer.toPage() : range.maxPage;
        return CImagePrinter::PageOrder(from, to, range.minPage, range.maxPage);
    }
    // Both choices print the current page alone; they differ in FilePrint, where only Selection
    // cuts it to the region.
    case QPrinter::Selection:
    case QPrinter::CurrentPage:
        return {current};
    case QPrinter::AllPages:
    default:
        return CImagePrinter::PageOrder(range.minPage, range.maxPage, range.minPage, range.maxPage);
    }
}

} // namespace

// Without regions the range is the whole document, or the current page for a preview; a usable
// region narrows it to the current page. These limits also bind the print itself, because
// PagesToPrint clamps to them.
CImagePrintRun::Range CImagePrintRun::PreparePrinting(const CViewTIFF& view, bool preview,
                                                      CCustomPrintDlg* dialog) {
    Range range;
    const CRQ9TIFFDoc* doc = view.m_pDoc;
    // A page count of 0 still gives the range 1 to 1, so the minimum never exceeds the maximum.
    const int pages = doc ? std::max<int>(1, doc->m_pageCount) : 1;
    const int current = doc ? doc->m_currentPage : 1;
    bool setRange = true;
    if (view.m_regions.empty()) {
        range.minPage = preview ? current : 1;
        range.maxPage = preview ? current : pages;
        range.pageNumbers = pages >= 2;
    } else {
        const rgnRec& first = *view.m_regions.front();
        if (first.rect.normalized().isEmpty() && first.isRectangle) {
            // An empty rectangle: the dialog keeps its own defaults.
            range.minPage = 1;
            range.maxPage = pages;
            // pageNumbers and selection both stay false here, so the dialog gets its limits but
            // neither of the two options.
            setRange = false;
        } else {
            range.minPage = range.maxPage = current;
            range.selection = true;
        }
    }
    if (dialog) {
        dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
        dialog->setOption(QAbstractPrintDialog::PrintCollateCopies, true);
        dialog->setOption(QAbstractPrintDialog::PrintPageRange, range.pageNumbers);
        dialog->setOption(QAbstractPrintDialog::PrintSelection, range.selection);
        dialog->setMinMax(range.minPage, range.maxPage);
        if (setRange) {
            if (range.selection) {
                dialog->setPrintRange(QAbstractPrintDialog::Selection);
            } else if (range.pageNumbers) {
                dialog->setFromTo(range.minPage, range.maxPage);
                dialog->setPrintRange(QAbstractPrintDialog::PageRange);
            } else {
                dialog->setPrintRange(QAbstractPrintDialog::AllPages);
            }
        }
    }
    return range;
}

// Must be matched by EndPrinting with the same flag, since the host is told separately about
// prints and previews.
void CImagePrintRun::BeginPrinting(bool preview) {
    if (IImagePrintHost* host = ImagePrintHost())
        host->BeginPrinting(preview);
}

void CImagePrintRun::EndPrinting(bool preview) {
    if (IImagePrintHost* host = ImagePrintHost())
        host->EndPrinting(preview);
}

// Walks up the parents to the nearest document frame; a view outside such a frame only has its
// print state ended.
void CImagePrintRun::EndPrintPreview(CViewTIFF& view) {
    EndPrinting(true);
    // The pane switched over and back: its state stays and the window is laid out anew.
    for (QWidget* w = view.parentWidget(); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildViewTIFF*>(w)) {
            frame->OnThumbView();
            frame->OnThumbView();
            break;
        }
}

// All the early returns below come before BeginPrinting, so giving up or cancelling leaves no
// print state to undo.
void CImagePrintRun::FilePrint(CViewTIFF& view) {
    CRQ9TIFFDoc* doc = view.m_pDoc;
    if (!doc)
        return;
    IImageDocHost* docHost = ImageDocHost();
    IImagePrintHost* host = ImagePrintHost();
    const bool direct = docHost && docHost->DirectPrint();

    QPrinter printer(QPrinter::HighResolution);
    // The application's printer is set up first; a printer named on the command line then takes
    // its place, and an empty name keeps this one.
    if (host)
        host->ConfigurePrinter(printer);
    if (direct) {
        const QString name = docHost->DirectPrintPrinterName();
        if (!name.isEmpty() && (!host || !host->SelectNamedPrinter(printer, name))) {
            // No such printer (selecting it said so): nothing is printed.
            if (host)
                host->DirectPrintFailed(QString());
            return;
        }
    }

    // The dialog is built and prepared for a direct print as well, which merely skips showing it.
    CCustomPrintDlg dialog(&printer,
                           docHost && docHost->MainWindow() ? docHost->MainWindow() : view.window());
    const Range range = PreparePrinting(view, false, &dialog);
    if (!direct && dialog.Run() != QDialog::Accepted)
        return;

    // Print to file writes a PDF.
    if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) {
        if (direct) {
            // No printer to print on and nobody to ask for a file.
            if (host)
                host->DirectPrintFailed(LoadResString(kMsgNoPrinter, doc->m_sourcePath));
            return;
        }
        const QString file = QFileDialog::getSaveFileName(&view, QStringLiteral("ファイルへ出力"), QString(),
                                                          QStringLiteral("PDF (*.pdf)"));
        if (file.isEmpty())
            return;
        printer.setOutputFileName(file);
    }
    // The source path gives the job its name, while the pages themselves are read from the work
    // file.
    const QString docName = CImagePrinter::DocumentName(doc->m_sourcePath);
    printer.setDocName(docName);
    printer.setCreator(QApplication::applicationName());

    CImagePrinter::Job job;
    job.workFile = doc->m_workFile;
    job.currentPage = doc->m_currentPage;
    // Points at the page in memory, so that edits not yet in the work file are printed too.
    job.currentBitmap = &doc->m_bitmap;
    job.selection = SingleSelection(view);
    // A page range cuts as well, because a usable region has already narrowed the limits to the
    // current page: with page 3 current, asking for 1 to 5 prints page 3 alone, cut to the region.
    // The other choices print it whole.
    job.cutToSelection =
        printer.printRange() == QPrinter::Selection || printer.printRange() == QPrinter::PageRange;
    job.shrink = ShrinkPrint();
    job.thinLine = view.m_paintMode == CViewTIFF::PaintThinLine;
    job.pages = PagesToPrint(printer, range, doc->m_currentPage);
    // A printer that makes no copies of its own (print to file) gets every copy as sheets.
    if (!printer.supportsMultipleCopies() && printer.copyCount() > 1)
        job.pages = CImagePrinter::CopiesOrder(job.pages, printer.copyCount(), printer.collateCopies());

    // No return lies between this call and EndPrinting, so a cancelled or failed print also ends
    // the state.
    BeginPrinting(false);
    QProgressDialog status(&view);
    // Events are processed while pages print; modality keeps user input away from the document the
    // job points into.
    status.setWindowModality(Qt::ApplicationModal);
    // An empty range shows a busy bar; the label carries the progress instead.
    status.setRange(0, 0);
    status.setMinimumDuration(0);
    const QString port = printer.outputFileName().isEmpty()
                             ? QStringLiteral("%1 へ出力中").arg(printer.printerName())
                             : QStringLiteral("%1 へ").arg(printer.outputFileName());
    const QString head = docName + u'\n' + printer.printerName() + u'\n' + port + u'\n';
    // Counts the pages handled, including those that gave no sheet, so that it stays in step with
    // job.pages.
    int printed = 0;
    status.setLabelText(head + QStringLiteral("ページ %1").arg(job.pages.empty() ? 0 : job.pages.front()));
    // The callback runs after a page, so the label names the next one: for pages 4, 5, 6 it starts
    // at 4 and changes to 5 after the first call. After the last page it stays as it is.
    // Cancelling takes effect between pages.
    const int sheets = CImagePrinter::Print(printer, job, [&](int) {
        ++printed;
        if (printed < int(job.pages.size()))
            status.setLabelText(head + QStringLiteral("ページ %1").arg(job.pages[printed]));
        QApplication::processEvents();
        return !status.wasCanceled();
    });
    EndPrinting(false);
    if (direct && sheets < 0 && host)
        host->DirectPrintFailed(LoadResString(kMsgPrintFailed, doc->m_sourcePath, printer.printerName()));
}

// Uses the same image and fitting code as the real print, so the preview follows the paint mode
// and the shrink setting. It calls PageImage directly, which is why the job needs no page list.
void CImagePrintRun::PrintPreviewPage(const CViewTIFF& view, QPrinter& printer) {
    const CRQ9TIFFDoc* doc = view.m_pDoc;
    if (!doc)
        return;
    CImagePrinter::Job job;
    job.workFile = doc->m_workFile;
    job.currentPage = doc->m_currentPage;
    job.currentBitmap = &doc->m_bitmap;
    job.selection = SingleSelection(view);
    // There is no range choice in a preview, so a single region always cuts the page.
    job.cutToSelection = true;
    job.thinLine = view.m_paintMode == CViewTIFF::PaintThinLine;
    const QSize area = CImagePrinter::PageArea(printer, ShrinkPrint());
    const QImage image = CImagePrinter::PageImage(job, doc->m_currentPage, area);
    // Started before the image is tested, so a page without an image still gives an empty sheet.
    QPainter painter(&printer);
    if (!image.isNull())
        CImagePrinter::DrawFitted(painter, image, area, 1);
}

void CImagePrintRun::FilePrintPreview(CViewTIFF& view) {
    CRQ9TIFFDoc* doc = view.m_pDoc;
    if (!doc || !doc->m_bitmap.IsAllocated()) {
        AppMessageBoxId(61705, MB_OK | MB_ICONERROR);
        return;
    }
    // This printer serves the preview alone; FilePrint sets up its own.
    QPrinter printer(QPrinter::HighResolution);
    if (IImagePrintHost* host = ImagePrintHost())
        host->ConfigurePrinter(printer);
    printer.setDocName(CImagePrinter::DocumentName(doc->m_sourcePath));
    IImageDocHost* docHost = ImageDocHost();
    bool printAfter = false;
    {
        // The inner block destroys the preview window before the document window is laid out and
        // before the print dialog can open; only the answer is carried out of it.
        CMyPreviewView preview(&printer,
                               docHost && docHost->MainWindow() ? docHost->MainWindow() : view.window());
        QObject::connect(&preview, &CMyPreviewView::paintRequested, &preview,
                         [&view](QPrinter* p) { PrintPreviewPage(view, *p); });
        BeginPrinting(true);
        preview.Run();
        printAfter = preview.PrintRequested();
    }
    // Ends the preview state before FilePrint begins a print state, so the two never nest.
    EndPrintPreview(view);
    if (printAfter)
        FilePrint(view);
}
