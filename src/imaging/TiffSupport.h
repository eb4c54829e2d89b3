#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <tiffio.h>
#include <vector>

// libtiff helpers shared by the readers and writers: opening with a per-handle error handler
// (so errors are counted, not printed, and threads do not share a global handler) and the
// mapping between TIFF compression schemes and the program's format codes.
namespace tiffsupport {

struct ErrorState {
    int errors = 0;
    char last[256] = {};
};

// Opens a TIFF file ("r", "w", "w8", "wb" ...) with its errors recorded in state (which must
// outlive the handle). Returns null on failure.
TIFF* Open(const QString& path, const char* mode, ErrorState* state);
// Opens an existing file ("r...", "r+...", "a...") only when it is a regular file (a named pipe or a
// device would hold the reader; see OpenRegularFile), with the given options (null: libtiff's
// process-wide handlers). Returns null when it is missing, refused or no TIFF file. A read-only
// mode with "m" (not mapped) reads through a CBufferedTiffInput; TIFFFileno() gives the descriptor
// in every mode, for pread only (its file position is not libtiff's).
TIFF* OpenExisting(const QString& path, const char* mode, TIFFOpenOptions* opts);
// The open options Open uses (errors into state, warnings dropped, allocation limit), for callers
// that open through TIFFClientOpenExt; free them with TIFFOpenOptionsFree.
TIFFOpenOptions* NewOpenOptions(ErrorState* state);

// The format code of a page's compression (and CCITT options).
int FormatOfCompression(uint16_t compression, uint32_t t4options);
// The TIFF compression for a format code; 0 when the code is not a TIFF code.
uint16_t CompressionOfFormat(int format);
bool IsTiffFormat(int format);

// Whether the current directory is a page of the file: not a reduced-resolution copy of another
// image (a thumbnail or preview: NewSubfileType bit 0, or the old SubfileType 2).
bool IsPageDirectory(TIFF* tif);
// The directories of the file's pages in order, read from the first directory on (the handle is
// left on an unspecified directory). A file whose every directory is a reduced-resolution image
// has them all as its pages. `each`, when given, is called with every directory of the file while
// it is the handle's current one.
std::vector<tdir_t> PageDirectories(TIFF* tif, const std::function<void(TIFF*, tdir_t)>& each = {});

// File kinds by their first bytes.
enum class FileKind { Missing, Tiff, Jpeg, Other };
FileKind ProbeFile(const QString& path);

} // namespace tiffsupport

struct CImageFileInfo;
namespace tiffsupport {
// How the rows of the current directory are read.
struct Layout {
    bool native = false; // rows are read directly (else through libtiff's RGBA interface)
    int nativeBpp = 0;   // depth of the delivered rows
    uint16_t bps = 0, spp = 0, photometric = 0, planar = 0, compression = 0;
    bool invertBits = false; // 1-bit rows whose set bit is white in the file
    bool widen = false;      // 2- and 16-bit grey or palette samples delivered as 8-bit rows
    bool tiled = false;
    uint32_t tileWidth = 0, tileLength = 0, rowsPerStrip = 0;
};
// Describes the current directory. Returns false when it is not a readable image.
bool Describe(TIFF* tif, CImageFileInfo& info, Layout& layout, std::vector<struct RgbQuad>* palette);
} // namespace tiffsupport
