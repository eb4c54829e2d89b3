#pragma once

#include "imaging/PageBitmap.h"
#include "imaging/PageFileWriter.h"
#include "imaging/PageRowReader.h"
#include "platform/FileLock.h"

#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

class CPDFParse;
class CPdfAppendWriter;
struct PdfDocumentPage;
struct PdfPageSource;

// One session that writes a PDF file once, whatever the number of pages put into it: pages are
// collected in order and the PDF is written by one call when the session commits.
//
// - Pages of existing PDF files (the target's own, when kept, or another PDF's) are carried over
//   unchanged: their image streams, filters, parameters, colour spaces, palettes and red layers
//   go into the new file byte for byte.
// - A TIFF page that is already Group 4 (1 bit) or, for a JPEG target, JPEG, in one strip, is
//   copied from its file as it stands.
// - Every other new page streams row by row into one strip of a work TIFF (Group 4 for 1 bit,
//   JPEG for a JPEG target, LZW otherwise) whose strip the PDF then takes as it stands.
//
// The PDF is written beside the target and takes its place only when complete; until then, and
// after any failure, the target stays as it was. An existing target is locked exclusively for
// the whole session (ImgErrFileBusy when another writer of ours holds it).
//
// A session begun with BeginAppend adds its pages to the end of an existing target in place, as
// an incremental update (CPdfAppendWriter), when the target allows it: the pages already there
// are not written again, and not even read when the target is one this program read whole and
// has only grown since (CPdfKnownFiles); any other target is read whole once, so that pages are
// never added to a file whose pages cannot all be read. Pages put anywhere but after the last
// one, and targets the update cannot continue, make the session write the whole file as above.
class CPdfDocumentWriter {
public:
    using RowProgress = std::function<void(int64_t row)>;

    CPdfDocumentWriter();
    ~CPdfDocumentWriter();
    CPdfDocumentWriter(const CPdfDocumentWriter&) = delete;
    CPdfDocumentWriter& operator=(const CPdfDocumentWriter&) = delete;

    // keepExisting: the pages of an existing target are kept (it must be a PDF we read).
    int Begin(const QString& target, bool keepExisting);
    // As Begin with the existing pages kept, the new ones added in place where possible.
    int BeginAppend(const QString& target);
    int ExistingPageCount() const { return m_existing; }
    int PageCount() const { return static_cast<int>(m_plan.size()) + (m_append ? m_existing : 0); }

    // Each Add puts one page at 1-based `position` (0 or past the end: at the end); replace puts
    // it in place of the page at that position. format is the PDF format code (FmtPdf,
    // FmtPdfLzw, FmtPdfJpeg) that decides how a new page is compressed.
    int AddPdfPage(int position, bool replace, const QString& pdfPath, int page);
    int AddPage(int position, bool replace, CPageRowReader& reader, const QString& sourcePath, int sourcePage,
                int format, int qualityFactor, bool greyPage, const RowProgress& progress = {},
                bool* readFailed = nullptr);
    int AddPage(int position, bool replace, const CPageBitmap& bitmap, int format, int qualityFactor,
                bool greyPage);
    // Puts page sourcePage (1-based) of a TIFF file in as it is stored when its one strip already
    // holds what the PDF image would (a 1-bit Group 4 page), without reading its rows or opening
    // the file again: ImgOk, with the page's height in *height. ImgErrDataShort when its stored
    // data cannot hold the rows it claims; ImgErrUnsupported for any other page, which AddPage
    // with a row reader then takes.
    int AddStoredPage(int position, bool replace, const QString& sourcePath, int sourcePage, int64_t* height);
    // Says, before the first page of sourcePath is put in, that its pages will be put in as
    // stored pages in the file's order: the checks of their data then start on helper threads
    // while the file's pages are listed.
    void CheckStoredPagesAhead(const QString& sourcePath);

    // Puts page sourcePage (1-based) of a TIFF file in as its strips stand, whichever way the
    // PDF writer takes them (a page turned a quarter or a half gets the PDF page's rotation); a
    // page viewed mirrored, which no rotation of the PDF page shows, is turned to the view as
    // AddPage turns it, and staged in `format`.
    int AddTiffPage(int position, bool replace, const QString& sourcePath, int sourcePage, int format,
                    int qualityFactor);

    // Writes the PDF and puts it in the target's place.
    int Commit();
    void Abort();

private:
    enum class Kind { Pdf, SourceTiff, Staged };
    struct Entry {
        Kind kind = Kind::Pdf;
        QString path;  // Pdf, SourceTiff
        int index = 0; // 0-based page or directory
    };
    int Place(int position, bool replace, const Entry& entry);
    CPDFParse* Parser(const QString& path, int* result);
    PdfPageSource* Source(const QString& path);
    // The source of a TIFF page put in as it is stored, with page sourcePage (1-based) selected.
    int SelectSourcePage(int position, bool replace, const QString& sourcePath, int sourcePage,
                         PdfPageSource** source);
    int StagePage(const CPageDesc& desc, int format, int qualityFactor, bool greyPage,
                  const RowSupplier& rows);
    int Finish();
    int LeaveAppend();
    std::vector<PdfDocumentPage> PlannedPages(PdfPageSource* staged);

    QString m_target;
    bool m_active = false;
    int m_existing = 0;
    CFileLock m_lock;
    std::unique_ptr<QTemporaryDir> m_work;
    CPageFileWriter m_stage;
    bool m_stageOpen = false;
    int m_staged = 0;
    std::vector<Entry> m_plan;
    std::map<QString, std::unique_ptr<CPDFParse>> m_parsers;
    std::map<QString, std::unique_ptr<PdfPageSource>> m_sources;
    std::set<QString> m_checkedAhead; // sources whose stored pages are checked as they are listed
    // Set while the session adds to the target in place: m_plan then holds the new pages only.
    std::unique_ptr<CPdfAppendWriter> m_append;
};
