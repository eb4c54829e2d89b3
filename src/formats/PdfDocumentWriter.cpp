/*
 * Collects pages into an ordered plan and writes the plan out as a PDF in one go. Begin or
 * BeginAppend takes the lock and the work folder; the Add methods check their page and end in
 * Place, which records only where its data lies: a parsed PDF, a source TIFF or the work TIFF that
 * StagePage fills. Commit has Finish resolve these records through the parser and source caches,
 * so a file used by an Add stays cached until Abort clears the session.
 */
#include "formats/PdfDocumentWriter.h"

#include "imaging/StoredDataCheck.h"

#include "formats/CPDFParse.h"
#include "formats/PdfAppendWriter.h"
#include "formats/PdfImageObjects.h"
#include "formats/PdfKnownFiles.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "imaging/StoredDataCheck.h"
#include "imaging/ViewOrientation.h"
#include "platform/OpenRegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <cstring>

namespace {

// libjpeg's largest image side; larger pages are kept without loss (LZW) instead.
bool FitsJpeg(int64_t width, int64_t height) {
    return width <= 65500 && height <= 65500;
}

bool IsPaletteKind(int bpp, const std::vector<RgbQuad>& palette) {
    // Only a palette for which GreyPaletteKindOf gives 0 counts; other depths than 4 and 8 bits
    // are never a palette kind.
    return (bpp == 4 || bpp == 8) && CPageBitmap::GreyPaletteKindOf(bpp, palette) == 0;
}

// The TIFF compression a new page is staged in: the data its PDF image carries.
int StageFormat(int pdfFormat, const CPageDesc& d) {
    // One-bit pages are Group 4 whatever PDF format was asked for.
    if (d.bitsPerPixel == 1)
        return FmtTiffFax4;
    // JPEG would change palette indexes, and a changed index picks another colour, so an 8-bit
    // page with a colour palette goes to LZW even for a JPEG target.
    if (pdfFormat == FmtPdfJpeg && !IsPaletteKind(d.bitsPerPixel, d.palette) && FitsJpeg(d.width, d.height))
        return FmtTiffJpeg;
    return FmtTiffLzw;
}

bool IsPdfFile(const QString& path) {
    QFile f;
    // The header must stand at the very first byte; a file shorter than five bytes compares
    // unequal and is no PDF.
    return OpenRegularFile(f, path, QIODevice::ReadOnly) && f.read(5) == "%PDF-";
}

} // namespace

CPdfDocumentWriter::CPdfDocumentWriter() = default;

CPdfDocumentWriter::~CPdfDocumentWriter() {
    Abort();
}

int CPdfDocumentWriter::Begin(const QString& target, bool keepExisting) {
    // Ends a session still running, with its lock, caches and work folder, so one writer object
    // can serve several targets in turn.
    Abort();
    m_target = target;
    m_existing = 0;
    m_plan.clear();
    m_staged = 0;
    const bool exists = QFileInfo::exists(target);
    if (exists && !m_lock.Open(target, CFileLock::Exclusive))
        return m_lock.HeldElsewhere() ? ImgErrFileBusy : ImgErrNotFound;
    // Made after the lock is held, so a busy target is reported before anything is created on
    // disk.
    m_work = std::make_unique<QTemporaryDir>(FormatsWorkFolder() + QStringLiteral("/pdfpage-XXXXXX"));
    if (!m_work->isValid()) {
        m_lock.Release();
        return ImgErrWrite;
    }
    if (exists && keepExisting && QFileInfo(target).size() > 0) { // an empty file holds nothing to keep
        int r = ImgOk;
        CPDFParse* pdf = IsPdfFile(target) ? Parser(target, &r) : nullptr;
        if (!pdf) {
            m_lock.Release();
            m_work.reset();
            return IsPdfFile(target) ? r : int(ImgErrNotImage); // never rebuilt from a file we cannot read
        }
        // The kept pages become ordinary plan entries, so Place can insert between them or replace
        // them like new ones. Three pages give indexes 0, 1 and 2.
        m_existing = static_cast<int>(pdf->Pages().m_pages.size());
        for (int i = 0; i < m_existing; ++i)
            m_plan.push_back({Kind::Pdf, target, i});
    }
    // Set last: after a failed Begin the Add methods and Commit keep refusing with ImgFailure.
    m_active = true;
    return ImgOk;
}

int CPdfDocumentWriter::BeginAppend(const QString& target) {
    Abort();
    // A missing, empty or foreign file has no pages to append to; Begin starts it anew or refuses
    // it.
    if (!QFileInfo::exists(target) || QFileInfo(target).size() == 0 || !IsPdfFile(target))
        return Begin(target, true);
    if (!m_lock.Open(target, CFileLock::Exclusive))
        return m_lock.HeldElsewhere() ? ImgErrFileBusy : ImgErrNotFound;
    // Held in a local until every check has passed, because a set m_append switches Place,
    // PageCount and Finish to appending.
    auto append = std::make_unique<CPdfAppendWriter>();
    bool sound = append->Open(target, m_lock.Descriptor()) == ImgOk;
    if (sound && !CPdfKnownFiles::IsKnown(target)) {
        // Pages are never added to a file whose pages cannot all be read: one we did not write
        // or read as it stands is read whole once.
        int r = ImgOk;
        const CPDFParse* pdf = Parser(target, &r);
        // The full parse and the append writer must agree on the number of pages. The parser stays
        // cached, so a later LeaveAppend need not read the file again.
        sound = pdf && static_cast<int>(pdf->Pages().m_pages.size()) == append->PageCount() &&
                append->NumbersAreFree();
        if (sound)
            CPdfKnownFiles::Remember(target);
    }
    if (!sound) {
        // Begin parses and locks the target for itself, so both are given up first.
        m_parsers.clear();
        m_lock.Release();
        return Begin(target, true); // written anew, or refused as a file we cannot read
    }
    m_work = std::make_unique<QTemporaryDir>(FormatsWorkFolder() + QStringLiteral("/pdfpage-XXXXXX"));
    if (!m_work->isValid()) {
        m_lock.Release();
        m_work.reset();
        return ImgErrWrite;
    }
    m_target = target;
    // The existing pages are only counted here and do not enter m_plan: with 5 of them and 2 new
    // ones, PageCount gives 5 + 2 = 7.
    m_existing = append->PageCount();
    m_plan.clear();
    m_staged = 0;
    m_append = std::move(append);
    m_active = true;
    return ImgOk;
}

int CPdfDocumentWriter::LeaveAppend() {
    // A page goes amid the existing ones: they are read after all and the file written anew.
    int r = ImgOk;
    // On failure the plan and m_append are still untouched, so the session remains a valid append
    // session and only the page being placed is refused.
    CPDFParse* pdf = Parser(m_target, &r);
    if (!pdf)
        return r;
    m_existing = static_cast<int>(pdf->Pages().m_pages.size());
    std::vector<Entry> kept;
    for (int i = 0; i < m_existing; ++i)
        kept.push_back({Kind::Pdf, m_target, i});
    // Existing pages go in front of the new ones planned so far: with 3 existing and 2 new pages,
    // the new ones land at positions 4 and 5.
    m_plan.insert(m_plan.begin(), kept.begin(), kept.end());
    // From here m_plan lists the whole document, and Finish writes the file anew.
    m_append.reset();
    return ImgOk;
}

// Parses each path once and keeps the result, so the pointer stays good until the session is
// cleared. A failed parse is not cached, and *result is set only then.
CPDFParse* CPdfDocumentWriter::Parser(const QString& path, int* result) {
    auto it = m_parsers.find(path);
    if (it != m_parsers.end())
        return it->second.get();
    // Every page is read, so a document is carried only when all of its pages can be.
    auto pdf = std::make_unique<CPDFParse>(path, false);
    if (!pdf->IsValid()) {
        *result = pdf->ErrorCode() == CPDFParse::ErrLowMemory ? ImgErrNoMemory : ImgErrNotImage;
        return nullptr;
    }
    return m_parsers.emplace(path, std::move(pdf)).first->second.get();
}

// Opens each TIFF once for the session. Unlike Parser it also caches a failure, as a null entry,
// so a file that does not open is not tried again; callers must test for null.
PdfPageSource* CPdfDocumentWriter::Source(const QString& path) {
    auto it = m_sources.find(path);
    if (it != m_sources.end())
        return it->second.get();
    auto source = std::make_unique<PdfPageSource>();
    // The wish for checks ahead is looked up only at this first opening.
    if (!tiff_openPDFSource(*source, path, m_checkedAhead.count(path) > 0))
        source.reset();
    return m_sources.emplace(path, std::move(source)).first->second.get();
}

int CPdfDocumentWriter::Place(int position, bool replace, const Entry& entry) {
    if (m_append) {
        // With 5 existing and 2 new pages, position 0 or 8 adds at the end and stays an append.
        // Position 7 would go before the last page, so it leaves append mode, as any replacement
        // does.
        const int total = m_existing + static_cast<int>(m_plan.size());
        if (!replace && (position < 1 || position > total)) {
            m_plan.push_back(entry);
            return ImgOk;
        }
        if (int r = LeaveAppend(); r != ImgOk)
            return r;
    }
    const int count = static_cast<int>(m_plan.size());
    if (replace) {
        if (position < 1 || position > count)
            return ImgErrBadPage;
        m_plan[size_t(position - 1)] = entry;
        return ImgOk;
    }
    // Turns the 1-based position into an insertion index. With 3 pages, position 2 gives index 1,
    // while 0 and 4 both give 3, the end.
    const int at = position < 1 || position > count ? count : position - 1;
    m_plan.insert(m_plan.begin() + at, entry);
    return ImgOk;
}

int CPdfDocumentWriter::AddPdfPage(int position, bool replace, const QString& pdfPath, int page) {
    if (!m_active)
        return ImgFailure;
    int r = ImgOk;
    // The parser must stay cached after this call: the plan keeps only path and index, and
    // PlannedPages looks the document up again.
    CPDFParse* pdf = Parser(pdfPath, &r);
    if (!pdf)
        return r;
    if (page < 1 || size_t(page) > pdf->Pages().m_pages.size())
        return ImgErrBadPage;
    return Place(position, replace, {Kind::Pdf, pdfPath, page - 1});
}

int CPdfDocumentWriter::StagePage(const CPageDesc& desc, int format, int qFactor, bool greyPage,
                                  const RowSupplier& rows) {
    // The work TIFF is begun with the first page that needs it; a session of copied pages alone
    // has none.
    if (!m_stageOpen) {
        m_stage.SetWorkFile(true); // removed with the session's work folder
        int r = m_stage.Begin(m_work->filePath(QStringLiteral("pages.tif")), false, false,
                              int64_t(1) << 33); // BigTIFF: the staged pages may pass 4 GiB
        if (r != ImgOk)
            return r;
        m_stage.SetOneStripPerPage(true);
        m_stageOpen = true;
    }
    // Pages are added to the work TIFF in the order they are staged, whatever their position in
    // the PDF. m_staged relies on this to number its directories from 0.
    return m_stage.WritePage(0, false, desc, StageFormat(format, desc), qFactor, greyPage, rows);
}

// Takes one of three ways: a mirrored page is read whole and turned, a page already stored as the
// PDF wants it is only noted in the plan, and any other is staged row by row. The last two of
// these need no full bitmap. readFailed lets the caller tell a source that cannot be read from a
// target that cannot be written.
int CPdfDocumentWriter::AddPage(int position, bool replace, CPageRowReader& reader, const QString& sourcePath,
                                int sourcePage, int format, int qFactor, bool greyPage,
                                const RowProgress& progress, bool* readFailed) {
    if (readFailed)
        *readFailed = false;
    if (!m_active)
        return ImgFailure;
    // Checked before any row is read, since Place would find out only after the page had been
    // staged.
    if (replace && (position < 1 || position > PageCount()))
        return ImgErrBadPage;
    // Turning needs the whole page, so this way is open only while the reader has given no rows
    // yet.
    if (IsMirroredOrientation(reader.Info().viewPerspective) && reader.RowsRead() == 0) {
        // A page cannot be shown mirrored by turning it: its pixels are turned to the view.
        CPageBitmap stored, viewed;
        int r = reader.ReadAll(stored, [&](int64_t y) {
            if (progress)
                progress(y);
        });
        if (r != ImgOk) {
            if (readFailed)
                *readFailed = true;
            return r;
        }
        if (!TurnToView(stored, viewed))
            return ImgErrNoMemory;
        // The unturned pixels are freed before staging, so two full bitmaps are not held longer
        // than the turn needs.
        stored.Free();
        return AddPage(position, replace, viewed, format, qFactor, greyPage);
    }
    CPageDesc d;
    d.width = reader.Width();
    d.height = reader.Height();
    d.bitsPerPixel = reader.BitsPerPixel();
    d.palette = reader.Palette();
    // A missing resolution becomes 400, and a missing vertical one follows the horizontal: 300 and
    // 0 give 300 by 300, 0 and 200 give 400 by 200.
    d.xResolution = reader.Info().xResolution > 0 ? reader.Info().xResolution : 400;
    d.yResolution = reader.Info().yResolution > 0 ? reader.Info().yResolution : d.xResolution;
    d.viewPerspective = reader.Info().viewPerspective;

    // A TIFF page whose one strip already holds what the PDF image would: copied as it stands.
    const int wanted = StageFormat(format, d);
    // The reader's format only decides whether opening the source is worth it; the selected page's
    // own compression and route settle the matter below. A page wanted as LZW is never copied this
    // way.
    if (reader.RowsRead() == 0 && (wanted == FmtTiffFax4 || wanted == FmtTiffJpeg) &&
        (reader.Info().format == FmtTiffFax4 || reader.Info().format == FmtTiffJpeg)) {
        if (PdfPageSource* s = Source(sourcePath); s && tiff_selectPDFPage(*s, sourcePage - 1)) {
            const uint16_t want = wanted == FmtTiffFax4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_JPEG;
            if (s->route == PdfImageRoute::RawStrips && s->compression == want &&
                !IsMirroredOrientation(s->orientation))
                return Place(position, replace, {Kind::SourceTiff, sourcePath, sourcePage - 1});
        }
    }
    const int r = StagePage(d, format, qFactor, greyPage, [&](int64_t y, uint8_t* row) {
        const int rr = reader.ReadRow(row);
        if (rr != ImgOk && readFailed)
            *readFailed = true;
        if (rr == ImgOk && progress)
            progress(y);
        return rr;
    });
    // A failed page returns before m_staged moves on, so the count covers only pages written in
    // full.
    if (r != ImgOk)
        return r;
    // The count goes up even if Place then fails: the page is in the work TIFF already, and later
    // indexes must still match its directories.
    return Place(position, replace, {Kind::Staged, QString(), m_staged++});
}

// Serves callers that hold a finished bitmap, and the mirrored pages of the other AddPage. It
// always stages, as there is no stored strip to copy.
int CPdfDocumentWriter::AddPage(int position, bool replace, const CPageBitmap& bitmap, int format,
                                int qFactor, bool greyPage) {
    if (!m_active)
        return ImgFailure;
    if (!bitmap.IsAllocated())
        return ImgFailure;
    if (replace && (position < 1 || position > PageCount()))
        return ImgErrBadPage;
    CPageDesc d;
    d.width = bitmap.Width();
    d.height = bitmap.Height();
    d.bitsPerPixel = bitmap.BitsPerPixel();
    d.palette = bitmap.Palette();
    d.xResolution = bitmap.XResolution() > 0 ? bitmap.XResolution() : 400;
    d.yResolution = bitmap.YResolution() > 0 ? bitmap.YResolution() : d.xResolution;
    d.viewPerspective = bitmap.ViewPerspective();
    const int r = StagePage(d, format, qFactor, greyPage, [&](int64_t y, uint8_t* row) {
        std::memcpy(row, bitmap.Row(y), size_t(bitmap.RowBytes()));
        return int(ImgOk);
    });
    if (r != ImgOk)
        return r;
    return Place(position, replace, {Kind::Staged, QString(), m_staged++});
}

// Checks shared by the methods that take a page as stored. The selection lives in the cached
// source, which all pages of that file share, so what is read through *source holds only until
// another page is selected.
int CPdfDocumentWriter::SelectSourcePage(int position, bool replace, const QString& sourcePath,
                                         int sourcePage, PdfPageSource** source) {
    if (!m_active)
        return ImgFailure;
    if (replace && (position < 1 || position > PageCount()))
        return ImgErrBadPage;
    PdfPageSource* s = Source(sourcePath);
    if (!s || sourcePage < 1 || !tiff_selectPDFPage(*s, sourcePage - 1))
        return ImgErrUnsupported;
    *source = s;
    return ImgOk;
}

int CPdfDocumentWriter::AddStoredPage(int position, bool replace, const QString& sourcePath, int sourcePage,
                                      int64_t* height) {
    PdfPageSource* s = nullptr;
    if (const int r = SelectSourcePage(position, replace, sourcePath, sourcePage, &s); r != ImgOk)
        return r;
    // Only a Group 4 page in plain one-bit form that the PDF can take raw passes. A mirrored one
    // is left out because its pixels would have to be turned.
    if (s->bitsPerSample != 1 || s->samplesPerPixel != 1 || s->compression != COMPRESSION_CCITTFAX4 ||
        s->route != PdfImageRoute::RawStrips || IsMirroredOrientation(s->orientation))
        return ImgErrUnsupported;
    // The page's data must be able to hold its rows: checked here, on the handle the page is
    // written from, in the one walk of the source; its coded data is checked as it is copied.
    if (!tiffsupport::CheckStoredData(s->tif).holds)
        return ImgErrDataShort;
    // Set before the page is placed, so it is filled in even when Place then fails.
    if (height)
        *height = s->length;
    return Place(position, replace, {Kind::SourceTiff, sourcePath, sourcePage - 1});
}

void CPdfDocumentWriter::CheckStoredPagesAhead(const QString& sourcePath) {
    // Has an effect only between Begin, which clears the set, and the first use of the file, as
    // Source reads the set when it opens a path.
    m_checkedAhead.insert(sourcePath);
}

int CPdfDocumentWriter::AddTiffPage(int position, bool replace, const QString& sourcePath, int sourcePage,
                                    int format, int qualityFactor) {
    PdfPageSource* s = nullptr;
    int r = SelectSourcePage(position, replace, sourcePath, sourcePage, &s);
    if (r != ImgOk)
        return r;
    if (!IsMirroredOrientation(s->orientation))
        return Place(position, replace, {Kind::SourceTiff, sourcePath, sourcePage - 1});
    // The reader is fresh, with no rows read, which is what lets AddPage take its turning branch.
    auto reader = CPageRowReader::Open(sourcePath, sourcePage, 0, LoadNormal, &r);
    if (!reader)
        return r;
    const bool grey = reader->BitsPerPixel() == 8 && !IsPaletteKind(8, reader->Palette());
    return AddPage(position, replace, *reader, sourcePath, sourcePage, format, qualityFactor, grey);
}

// Resolves the plan to pointers into the two caches, so the list is valid only until Abort. The
// at() calls rely on each Add having loaded its file before it placed the entry; staged is null
// only when no entry needs it.
std::vector<PdfDocumentPage> CPdfDocumentWriter::PlannedPages(PdfPageSource* staged) {
    std::vector<PdfDocumentPage> pages;
    pages.reserve(m_plan.size());
    for (const Entry& e : m_plan) {
        PdfDocumentPage p;
        switch (e.kind) {
        case Kind::Pdf:
            p.pdf = m_parsers.at(e.path).get();
            p.pdfPage = e.index;
            break;
        case Kind::SourceTiff:
            p.tiff = m_sources.at(e.path).get();
            p.tiffPage = e.index;
            break;
        case Kind::Staged:
            p.tiff = staged;
            p.tiffPage = e.index;
            break;
        }
        pages.push_back(p);
    }
    return pages;
}

int CPdfDocumentWriter::Finish() {
    PdfPageSource* staged = nullptr;
    if (m_stageOpen) {
        // Cleared before the commit, so the Abort that follows does not abort a work file that was
        // already committed.
        m_stageOpen = false;
        if (int r = m_stage.Commit(); r != ImgOk)
            return r;
        // Opened through the same cache as the other sources, so Abort closes it with them.
        staged = Source(m_work->filePath(QStringLiteral("pages.tif")));
        if (!staged)
            return ImgErrWrite;
        staged->codedByWriter = true;
    }
    const std::vector<PdfDocumentPage> pages = PlannedPages(staged);
    // While m_append is set the plan holds the new pages only, which is just what an update has to
    // add.
    if (m_append)
        return m_append->Append(pages);
    QString error;
    // This call reports success as 1, unlike the ImgOk codes, so its result is translated.
    return WritePdfDocument(m_target, pages, nullptr, &error) == 1 ? int(ImgOk) : int(ImgErrWrite);
}

int CPdfDocumentWriter::Commit() {
    if (!m_active)
        return ImgFailure;
    // An empty plan is a success that writes nothing: an existing target stays as it is, and a new
    // one is not created.
    const int r = m_plan.empty() ? int(ImgOk) : Finish();
    // Runs after success and failure alike, so the session is over either way and a second Commit
    // gives ImgFailure.
    Abort();
    return r;
}

// Gives up whatever the session holds and may be called at any time, even with no session open.
// The order matters: the stage and the sources are closed before m_work removes the folder with
// the work TIFF, and the append writer, opened on the lock's descriptor, goes before the lock is
// released.
void CPdfDocumentWriter::Abort() {
    if (m_stageOpen)
        m_stage.Abort();
    m_stageOpen = false;
    for (auto& [path, source] : m_sources)
        if (source)
            tiff_closePDFSource(*source);
    m_sources.clear();
    m_checkedAhead.clear();
    m_parsers.clear();
    m_plan.clear();
    m_append.reset();
    m_work.reset();
    m_lock.Release();
    m_active = false;
}
