#pragma once

#include "imaging/ImageCodec.h"
#include "imaging/PageBitmap.h"

#include <QString>
#include <functional>
#include <vector>

class QProgressBar;

// File-level page operations: count, append, save as, convert, extract and re-encode the pages of
// image files. None keeps state between calls; each may run on the UI thread, a scan thread or the
// output worker. A progress bar (optional: the pointer or what it points to may be null) is
// updated on its own thread, the caller waiting for each update.

// The settings the operations read at each call.
struct ImageOpsSettings {
    int tiffByteOrderIntel = 1; // 0 = write big-endian TIFF
    int jpegQFactor = 60;       // the JPEG compression factor of page saves (10, 40, 60, 80, 100)
};
// Where the settings come from. By default they are read from the per-user store ("Settings":
// "TIFF_BYTE_ORDER_INTEL", "JPEG_COMPRESS_JPEGQ"); the application installs its own provider.
void SetImageOpsSettingsProvider(std::function<ImageOpsSettings()> provider);
ImageOpsSettings CurrentImageOpsSettings();

// The save format for a target path, page depth and palette flag. By default GetSaveFileFormat
// with the compression settings of the per-user store; the application may install its own
// chooser (its settings in memory).
using SaveFormatChooser = std::function<int(const QString& path, int bitsPerPixel, bool palette)>;
void SetSaveFormatChooser(SaveFormatChooser chooser);
int ChooseSaveFormat(const QString& path, int bitsPerPixel, bool palette);

// Number of pages, 0 when the file cannot be read.
int GetImagePageCount(const QString& path);
// Frees the bitmap and loads page 1 of the file at 1 bit per pixel (a tolerant second attempt
// when the first fails). True when loaded.
bool ReloadBitmapFromFile(CPageBitmap& bitmap, const QString& path);
// Appends every page of source to target. 1 = every page appended, 0 = failed.
int AppendImagePages(QProgressBar** progress, const QString& source, const QString& target);
// Writes every page of source as the file target. 1 = written, 0 = failed (message shown).
int SaveImagePagesAs(const QString& source, QProgressBar** progress, const QString& target);
// As SaveImagePagesAs without messages: 1 = written, 0 = failed, -1 = source cannot be opened,
// -100 = source not readable as an image.
int ConvertImageFile(const QString& source, QProgressBar** progress, const QString& target);
// As ConvertImageFile into a PDF target, with some pages taken from an existing PDF as they stand
// (image and text layer): keep[i - 1] > 0 puts that page (1-based) of keepFrom in place of page i
// of source; 0, or no entry, writes page i of source.
int ConvertImageFileKeepingPdfPages(const QString& source, QProgressBar** progress, const QString& target,
                                    const QString& keepFrom, const std::vector<int>& keep);
bool AllPagesArePackBits(const QString& path);
bool IsJpegCompressed(const QString& path);
bool IsJpegFile(const QString& path);
// Why the pages of a TIFF file cannot be converted, in words for the user (the first page that
// cannot be read and its reason); empty when every page can be described.
QString TiffRefusalReason(const QString& path);
// Page 1's width, height, bits per pixel and horizontal resolution; eightBitNotJpeg is true for an
// 8-bit page that is neither a JPEG file nor JPEG-compressed TIFF.
bool GetImageFileInfo(const QString& path, int64_t& width, int64_t& height, int& bitsPerPixel,
                      int& resolution, bool& eightBitNotJpeg);
// Page 1 of source becomes the PackBits TIFF target.
bool ConvertFileToPackBitsTIFF(const QString& source, const QString& target, int qualityFactor);
// Every page of source into target, JPEG and colour LZW pages turned into PackBits, the others
// in their own format. 1 = every page converted, 0 = failed.
int RecompressJpegPages(QProgressBar** progress, const QString& source, const QString& target,
                        int qualityFactor);
// Every page of source as a PackBits page of target. 1 = every page written, 0 = failed.
int SaveAsPackBitsTIFF(const QString& source, QProgressBar** progress, const QString& target,
                       int qualityFactor);
// Page `page` (1-based) of source becomes the file target.
bool ExtractImagePage(int page, const QString& source, QProgressBar** progress, const QString& target);
// Adds the page of pageFile at the end of target. 1 = appended, 0 = failed.
int AppendPageFile(const QString& target, const QString& pageFile);

// Row callbacks of loads and saves: progress every 1000 rows.
int ReportLoadProgress(int64_t row, QProgressBar** progress);
int SupplySaveRows(const CPageBitmap& bitmap, uint8_t* buffer, int64_t firstRow, int rowCount,
                   QProgressBar** progress);
