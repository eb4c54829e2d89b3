#pragma once

#include "imaging/ImagingTypes.h"
#include "imaging/TiffSupport.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// The shape of a page to write.
struct CPageDesc {
    int64_t width = 0;
    int64_t height = 0;
    int bitsPerPixel = 0; // 1, 4, 8 or 24
    std::vector<RgbQuad> palette;
    double xResolution = 72;
    double yResolution = 72;
    int viewPerspective = 1; // written as the TIFF orientation tag when not 1
};

// Supplies row y (top to bottom, in page-bitmap layout) into row. Returns ImgOk or a failure.
using RowSupplier = std::function<int(int64_t y, uint8_t* row)>;

// Copies the current directory of `in` as a new page of `out` without decoding its data (false
// when a tag or strip cannot be copied, or the page is of a kind a raw copy would break).
bool CopyPageRaw(TIFF* in, TIFF* out);

// The libjpeg quality (1..100) for a compression factor (2 = best .. 255 = smallest).
int JpegQualityFromFactor(int factor);

// Writes pages into a TIFF or JPEG file. The pages go to a new file in the target's folder; the
// pages of an existing target that the session keeps are copied over without re-encoding, and
// only Commit puts the new file in the target's place (flushed and synced first), so a failure
// never leaves a half-written file where a good one was. While the session runs it holds an
// exclusive lock on an existing target; a target locked by another writer gives ImgErrFileBusy.
class CPageFileWriter {
public:
    CPageFileWriter() = default;
    ~CPageFileWriter();
    CPageFileWriter(const CPageFileWriter&) = delete;
    CPageFileWriter& operator=(const CPageFileWriter&) = delete;

    // keepExisting: the pages of an existing target stay (new pages are inserted among them);
    // otherwise the target is written anew. estimatedBytes (uncompressed) decides BigTIFF.
    int Begin(const QString& target, bool keepExisting, bool bigEndian, int64_t estimatedBytes = 0);
    int ExistingPageCount() const { return m_existing; }

    // Writes a page at 1-based position pageNumber of the result (0 or past the end: at the end);
    // replace drops the existing page at that position once the new page is complete (a page
    // whose write fails leaves the original in its place). Positions must grow within a session.
    int WritePage(int pageNumber, bool replace, const CPageDesc& desc, int format, int qualityFactor,
                  bool greyPage, const RowSupplier& rows);
    // Writes page `page` (1-based) of the TIFF file at path at position pageNumber (as WritePage)
    // as it is stored there: its strips or tiles and tags are copied without decoding, so the page
    // keeps its compression and its exact bytes. ImgErrUnsupported, with nothing written, when the
    // page cannot be copied so (no TIFF, an old-style JPEG or unknown compression, samples wider
    // than a byte in the other byte order); the caller then writes it decoded.
    int CopyStoredPage(int pageNumber, const QString& path, int page);
    // Finishes the file and puts it in the target's place. After a failed WritePage the pages
    // completed before it and every kept page not yet replaced are committed: a failure never
    // shortens the file.
    int Commit();
    void Abort();
    int PagesWritten() const { return m_written; }
    // Pages written after this call are one strip each (TIFF pages whose data a PDF image copies
    // as it stands); by default strips are about 256 KiB.
    void SetOneStripPerPage(bool on) { m_oneStrip = on; }
    // The target is a work file of this process: it is committed without an fsync (see
    // CAtomicFileWriter::SetWorkFile). Set before Begin.
    void SetWorkFile(bool on) { m_workFile = on; }

    // Test seam: called at "open", "row", "sync" and "rename"; returning false makes that step fail.
    static void SetFailureHook(std::function<bool(const char* step)> hook);

private:
    int CopyExisting(int count);
    int OpenOutput();
    int FinishTiff();
    int WriteTiffPage(const CPageDesc& desc, int format, int qualityFactor, bool greyPage,
                      const RowSupplier& rows);
    int WriteJpegPage(const CPageDesc& desc, int qualityFactor, const RowSupplier& rows);

    QString m_target;
    std::unique_ptr<CAtomicFileWriter> m_stage; // the new file beside the target
    QString m_temp;                             // its staged path
    bool m_active = false;
    bool m_bigEndian = false;
    bool m_bigTiff = false;
    bool m_jpeg = false;    // the session writes a JPEG file
    bool m_partial = false; // a page failed part-way
    bool m_oneStrip = false;
    bool m_workFile = false;
    int m_existing = 0;    // pages of the kept target
    int m_copied = 0;      // kept pages already copied
    int m_out = 0;         // complete pages in the new file
    int m_written = 0;     // new pages written
    CFileLock m_lock;      // held on an existing target while the session runs
    TIFF* m_tif = nullptr; // the new file
    TIFF* m_src = nullptr; // the kept target
    tiffsupport::ErrorState m_tifErr;
    tiffsupport::ErrorState m_srcErr;
};
