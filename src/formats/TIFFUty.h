#pragma once

#include "imaging/FileResolution.h"
#include "platform/AtomicFileWriter.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <tiffio.h>
#include <vector>

class CProgressSink;

// What the banding writer takes from the scan parameters of the page.
struct CBandingPageParams {
    int outputType = 0; // 0 TIFF, 1 PDF, 2 JPEG, 3 KVD (low byte only)
    int colorMode = 0;  // 0/1 black-and-white, 2 grey, 3 colour, 4/5 red-black
    int resolution = 400;
    // Grey and colour rows go into the file uncompressed whatever the settings ask: a work page
    // that a converter encodes into its target afterwards gains nothing from being packed first.
    bool plainGreyColour = false;
    // The work file of an earlier page that nothing reads any more: the page takes it over (it is
    // renamed to the page's name and written over from its start, then cut to the page's length)
    // instead of a new file being made. Writing over page cache the system already holds costs a
    // fraction of filling new pages, and the work folder keeps one file where it would gain one a
    // page. Empty, or a file that cannot be taken: the page goes into a new file, as always.
    QString writeOver{};
};

// Static TIFF operations over libtiff: the banding writer that receives scanned bands, page
// facts and page lists, directory copies, the blank test page, the red-black palette repair
// and the re-encoding of TIFF files for the PDF writer.
class CTIFFUty {
public:
    // One page of a file.
    struct tiffinfoRec {
        int32_t width;
        int32_t length;
        int32_t xres;         // dots per inch, 0 when the file has none
        int32_t bitsPerPixel; // BitsPerSample x SamplesPerPixel
        int32_t palette;      // 1 for a palette page
    };

    // ---- banding writer (scan thread only; one page open at a time) ----

    // 0 open, 1 the file exists and the user declined to overwrite it, 2 cannot create.
    static int OpenTIFFBanding(const QString& path, int width, const CBandingPageParams& param,
                               tmsize_t* scanlineSize = nullptr);
    // Takes any scan-parameter record with m_outputType, m_colorMode and m_resolution.
    template <class P>
    static int OpenTIFFBanding(const QString& path, int width, const P& scanParam, tmsize_t* scanlineSize) {
        CBandingPageParams p;
        p.outputType = static_cast<int>(scanParam.m_outputType);
        p.colorMode = static_cast<int>(scanParam.m_colorMode);
        p.resolution = static_cast<int>(scanParam.m_resolution);
        return OpenTIFFBanding(path, width, p, scanlineSize);
    }
    // 0 written, 2 no space or a row write failed, 4 the page passed 2 GiB (band refused).
    static int WriteTIFFBand(const QString& path, const uint8_t* data, int rowCount, int firstRow, int stride,
                             bool rowAddressing);
    // Fixes the page length and rewrites the page as one strip. 0 done; 2 the rewrite failed
    // (the banding file then holds the corrected length but its original strip layout).
    static int CloseTIFFBandingWithLength(CProgressSink* progress1, CProgressSink* progress2, int length);
    // Closes the page as it stands (the caller deletes the file).
    static int CloseTIFFBanding();
    // Rows accepted so far and uncompressed bytes counted since the open.
    static int BandingLinesWritten();
    static uint64_t BandingBytesWritten();

    // Test seam: the size at which the banding writer cuts a page (0 = the real 2 GiB).
    static void SetBandingSizeLimitForTest(uint64_t bytes);
    // Test seam: replaces the free-space probe of the banding writer (empty = the real one).
    static void SetFreeSpaceProbe(std::function<uint64_t(const QString& folder)> probe);

    // ---- page facts ----
    static uint16_t GetPageCount(const QString& path);
    static int GetImageInfo(const QString& path, int* bitsPerPixel, int* palette, int* width, int* length,
                            int* dpi);
    static int GetPageInfo(const QString& path, int pageIndex, tiffinfoRec& rec);
    static int GetPageInfoList(const QString& path, std::vector<tiffinfoRec>& list);
    static int IsRGBTIFF(const QString& path);
    static int GetColorDepth(const QString& path, int* bitsPerPixel, int* palette);

    // ---- copies and rewrites ----
    static int CopyDirectoryTags(TIFF* target, TIFF* source);
    static int CopyScanlines(TIFF* source, TIFF* target);
    static int CreateBlankTIFF(const QString& path);
    static int NormalizeRedPalette(const QString& path);

    // ---- uncompressed pages stored as read ----
    // Whether the file is one uncompressed page of 8-bit grey or RGB samples in one strip: a page
    // whose samples the page converter stores unchanged for the compression word "NONE".
    static bool IsPlainUncompressedPage(const QString& path);
    // Writes such a page to `target` as the converter stores it for "NONE" (little-endian, the
    // converter's tags, one strip), its strip's bytes copied unchanged. 0 written; 1 the source is
    // not such a page or cannot be read; 2 the target cannot be written (nothing is left there).
    static int StoreUncompressedPage(const QString& source, const QString& target);

    // ---- pages written by the converter ----
    // True when the file reads back as the page: one page of width x length (any size when width
    // is 0), every strip stored inside the file, and its first and last strip decode
    // (StripDecodes).
    static bool PageReadsBack(const QString& path, int width, int length);
    // What libtiff reported on a handle opened for StripDecodes: how often, and the first text.
    struct TiffReports {
        int count = 0;
        std::string first;
    };
    // Opens a file for StripDecodes: every report of libtiff goes into *reports, and no single
    // buffer of the handle may pass the page allocation limit.
    static TIFF* OpenForStripChecks(const QString& path, TiffReports* reports);
    // True when strip `strip` of the current directory decodes to its last row with nothing
    // reported (`reports` are those OpenForStripChecks was given, none before the call). The strip
    // is decoded in bounded memory, whatever its size: one row at a time, a JPEG strip read from
    // the file in pieces and the pixels of its rows between the first and the last not made
    // (their coded data is decoded all the same, to its end marker).
    static bool StripDecodes(TIFF* tif, uint32_t strip, const TiffReports& reports);
    // The pages of a multi-page file, from the first, whose every strip or tile lies inside the
    // file (a file cut short loses its last pages' data, not their directories); 0 when it
    // cannot be read as a TIFF.
    static int WholePageCount(const QString& path);

    // ---- re-encoding for the PDF writer ----
    static int ReencodeForPDF(const QString& source, const QString& target, CProgressSink* progress);
    static int ReencodeMonochromeForPDF(const QString& source, const QString& target,
                                        CProgressSink* progress);
    static int ReencodePageGroup4(TIFF* source, TIFF* target, CProgressSink* progress);
    static int ReencodePageLZW(TIFF* source, TIFF* target, CProgressSink* progress);

    // Routes libtiff's warnings and errors to the diagnostic log instead of the terminal.
    static void InstallDiagnosticHandlers();
};

// Opens a TIFF for reading without memory mapping (mode "rm") with the program's diagnostic handlers
// installed.
TIFF* OpenTiffForRead(const QString& path);
// Opens a TIFF for writing with the byte order of the settings.
TIFF* OpenTiffForWrite(const QString& path);
// Bounds libtiff's output buffer of a page written as one strip: without it libtiff sizes the
// buffer to the whole uncompressed strip, and the compressed page would sit in memory.
// Call after the page's tags are set and before its first row.
void LimitTiffWriteBuffer(TIFF* tif);
// Copies `bytes` bytes from `offset` of the source's file into the target's strip 0 as they are,
// piece by piece; `progress` (may be empty) is told the bytes copied so far after each piece.
// 0 copied; 1 the source could not be read; 2 the target could not be written.
int CopyStripBytes(TIFF* in, TIFF* out, uint64_t offset, uint64_t bytes,
                   const std::function<void(uint64_t copied)>& progress);
// Copies each of the tags that the source's current directory holds.
void CopyTiffTags(TIFF* out, TIFF* in, const ttag_t* tags, size_t count);
// Sets the tags of a 1-bit min-is-white Group 4 page of width x height at `dpi` dots per inch.
void SetGroup4PageTags(TIFF* tif, uint32_t width, uint32_t height, float dpi);
// Begins a rewrite of the target of `stage` through a staged copy beside it (opened with
// `writeMode`), so that the target is never half rewritten. False, leaving nothing behind, when
// either file cannot be opened.
bool OpenTiffRewrite(CAtomicFileWriter& stage, const char* writeMode, TIFF** in, TIFF** out);
// Ends a rewrite begun by OpenTiffRewrite: closes both files and, when `ok`, the flushed copy
// replaces the target; otherwise, or when that fails, the copy is removed. True when the target
// now holds the copy.
bool FinishTiffRewrite(TIFF* in, TIFF* out, bool ok, CAtomicFileWriter& stage);
// Resolution of the current directory in dots per inch (centimetre units converted), 0 when absent
// or no resolution a page is read at (IsFileDpi): callers take their default then.
double TiffXResolutionDpi(TIFF* tif);
double TiffYResolutionDpi(TIFF* tif);
// The resolutions the current directory's page is taken at (ChooseFileDpi): a tag that is absent
// or no resolution a page is read at takes the other's; `none` along both when neither is one.
FileDpi TiffPageDpi(TIFF* tif, double none);
// A new unique file name in a folder ("<prefix>XXXXXX<suffix>"); the name only, no file is left.
QString MakeUniqueTempName(const QString& folder, const QString& prefix, const QString& suffix);
// The program's work folder for intermediate files: this process's work folder (GetTempWorkPath),
// without a trailing "/".
QString FormatsWorkFolder();
