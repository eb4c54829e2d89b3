#include "formats/CKVDDecoder.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/SettingsRules.h"
#include "formats/CPDFParse.h"
#include "formats/ConversionRefusal.h"
#include "formats/FormatSettings.h"
#include "formats/Group4StripCheck.h"
#include "formats/ImageFileOps.h"
#include "formats/JTConv.h"
#include "formats/KvdResult.h"
#include "formats/PageDataCheck.h"
#include "formats/ProgressSink.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TIFF2JPEG.h"
#include "formats/TIFFUty.h"
#include "formats/TiffPageFault.h"
#include "imaging/ImageCodec.h"
#include "imaging/PageRowReader.h"
#include "imaging/TiffReadLease.h"
#include "imaging/TiffSupport.h"
#include "imaging/ViewOrientation.h"
#include "platform/OpenRegularFile.h"
#include "platform/StringTable.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStorageInfo>
#include <QTemporaryFile>
#include <QThread>
#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace KVDCONVERTER {

namespace {

QMutex g_settingsLock;
KvdSettings g_settings;
std::function<int64_t(const QString&)> g_freeSpaceProbe;
// The longest wait for a document that another process holds open.
constexpr int kBusyWaitLimitMs = 5 * 60 * 1000;
// The most documents one merge reads at once (the library holds each open while it merges).
constexpr int kMergeGroup = 64;
// Why a page cannot become a page of a KVD document.
constexpr int kMsgPageScaleOutOfRange = 7751; // "page %1 (%2 x %3 mm) ... 30 mm ... %4 mm"
constexpr int kMsgPageTooManyPixels = 7752;   // "page %1 is %2 x %3 pixels ..."
constexpr int kMsgPageImageFailed = 7753;     // "page %1 cannot be read"

// A new work file name (CreateWorkTempFile) for page files made from it; the base file itself
// goes into the list of files to delete.
QString NewWorkTempName(QStringList& tempFiles) {
    const QString name = CreateWorkTempFile();
    if (!name.isEmpty())
        tempFiles << name;
    return name;
}

QString TempFolder() {
    QString base = qEnvironmentVariable("TMPDIR");
    return base.isEmpty() ? QStringLiteral("/tmp") : base;
}

int64_t FreeSpace(const QString& folder) {
    if (g_freeSpaceProbe)
        return g_freeSpaceProbe(folder);
    (void)folder;
    const quint64 free = GetTempFolderFreeSpace();
    return free > quint64(INT64_MAX) ? INT64_MAX : int64_t(free);
}

// True when another process holds the file open exclusively, or it cannot be opened at all.
bool CannotOpenExclusively(const QString& path) {
    const int fd = OpenRegularFile(path, O_RDONLY);
    if (fd < 0)
        return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

// Sends the end of a pass when it goes out of scope, unless already sent.
class PassGuard {
public:
    explicit PassGuard(const KvdProgress& cb) : m_cb(cb) {}
    ~PassGuard() { End(); }
    void Begin(int count) {
        if (m_cb)
            m_cb(0, 0, count);
        m_open = true;
    }
    void End() {
        if (m_open && m_cb)
            m_cb(2, 0, 0);
        m_open = false;
    }
    // The pass goes on into the next one: its end is sent only when it fails.
    void Continue() { m_open = false; }

private:
    const KvdProgress& m_cb;
    bool m_open = false;
};

} // namespace

void SetKvdSettings(const KvdSettings& settings) {
    QMutexLocker lock(&g_settingsLock);
    g_settings = settings;
}

KvdSettings GetKvdSettings() {
    QMutexLocker lock(&g_settingsLock);
    return g_settings;
}

void CKVDDecoder::SetFreeSpaceProbe(std::function<int64_t(const QString&)> probe) {
    g_freeSpaceProbe = std::move(probe);
}

CKVDDecoder::CKVDDecoder() : m_settings(GetKvdSettings()) {
    LoadLibrary();
    DeleteTempFiles();
}

CKVDDecoder::~CKVDDecoder() {
    if (m_kept)
        CloseTargetUnsaved(m_kept);
    DeleteTempFiles();
    if (m_library.isLoaded())
        m_library.unload();
}

void CKVDDecoder::LoadLibrary() {
    // The installation folder: the machine setting "installpath", else the folder of the
    // running program.
    QString folder = GetInstallPath();
    if (folder.isEmpty() && QCoreApplication::instance())
        folder = QCoreApplication::applicationDirPath();
    bool loaded = false;
    if (!folder.isEmpty() && QDir::isAbsolutePath(folder)) {
        m_library.setFileName(QDir(folder).absoluteFilePath(QStringLiteral("libkvdapi.so")));
        loaded = m_library.load();
    }
    if (!loaded) {
        // By name only: the dynamic loader searches the system library path, not the current
        // directory.
        m_library.setFileName(QStringLiteral("kvdapi"));
        loaded = m_library.load();
    }
    if (loaded) {
        auto resolve = [this](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(m_library.resolve(name));
        };
        resolve(m_GetInformation, "KVD_GetInformation");
        resolve(m_OpenDocumentHandle, "KVD_OpenDocumentHandle");
        resolve(m_GetDocumentInformation, "KVD_GetDocumentInformation");
        resolve(m_GetPageInformation, "KVD_GetPageInformation");
        resolve(m_GetPageColorInformation, "KVD_GetPageColorInformation");
        resolve(m_ConvertPageToImageFile, "KVD_ConvertPageToImageFile");
        resolve(m_CloseDocumentHandle, "KVD_CloseDocumentHandle");
        resolve(m_SaveDocument, "KVD_SaveDocument");
        resolve(m_CreateKvdFromImageFile, "KVD_CreateKvdFromImageFile");
        resolve(m_CreateKvdFromImageFileAndInsertDocument, "KVD_CreateKvdFromImageFileAndInsertDocument");
        resolve(m_GetCompressedPageImage, "KVD_GetCompressedPageImage");
        resolve(m_GetPageImage, "KVD_GetPageImage");
        resolve(m_CreateKvdFromMultipleImageFiles, "KVD_CreateKvdFromMultipleImageFiles");
        resolve(m_MergeKvdFiles, "KVD_MergeKvdFiles");
    }
    m_canCreateFromMultipleImages = m_CreateKvdFromMultipleImageFiles ? 1 : 0;

    m_newFormat = m_apiVersion7 = m_apiVersion70 = 0;
    if (!m_GetInformation)
        return;
    char buffer[1024] = {};
    if (m_GetInformation(1, buffer, 1023, 0) < 0)
        return;
    // Cut at every "." exactly as the settings loader cuts it, so that both judge a version text
    // alike (empty pieces count: "7." is 7.0).
    const KvdVersion version = ParseKvdVersion(QString::fromLatin1(buffer, int(qstrnlen(buffer, 1023))));
    if (!version.valid)
        return;
    if (version.major > 6) {
        m_newFormat = m_apiVersion7 = 1;
        if (m_settings.kd6Compatible)
            m_newFormat = 0;
    }
    if (version.major == 7 && version.minor == 0)
        m_apiVersion70 = 1;
    m_qualifiesNewApi = KvdVersionHasNewApi(version);
}

void CKVDDecoder::DeleteTempFiles() {
    for (const QString& f : m_pageFiles)
        QFile::remove(f);
    for (const QString& f : m_tempFiles)
        QFile::remove(f);
    // The red planes are work files too; keeping them would leave them in the work folder.
    for (const QString& f : m_redPlaneFiles)
        QFile::remove(f);
    m_pageFiles.clear();
    m_tempFiles.clear();
    m_redPlaneFiles.clear();
    m_blackPlaneFiles.clear();
}

int CKVDDecoder::GetDocumentInfo(const QString& path, kvdDocumentInfoRec& info, int& isProtected) {
    isProtected = 0;
    if (!m_OpenDocumentHandle || !m_GetDocumentInformation || !m_CloseDocumentHandle)
        return 0;
    const kvdOpenModeRec mode{12, 0, 1};
    KVDHANDLE handle = nullptr;
    const KVDRESULT r = m_OpenDocumentHandle(QFile::encodeName(path).constData(), &handle, &mode);
    if (r == KVD_E_PROTECTED)
        isProtected = 1;
    if (r != 0)
        return 0;
    info.size = 40;
    m_GetDocumentInformation(handle, &info);
    m_CloseDocumentHandle(handle, 0);
    return 1;
}

int CKVDDecoder::GetPageInfo(const QString& path, kvdPageInfoRec& info, int page) {
    if (!m_OpenDocumentHandle || !m_GetPageInformation || !m_CloseDocumentHandle)
        return 0;
    const kvdOpenModeRec mode{12, 0, 1};
    KVDHANDLE handle = nullptr;
    if (m_OpenDocumentHandle(QFile::encodeName(path).constData(), &handle, &mode) != 0)
        return 0;
    info.size = 32;
    const KVDRESULT r = m_GetPageInformation(handle, page, &info);
    m_CloseDocumentHandle(handle, 0);
    return r == 0 ? 1 : 0;
}

// Reads a page PDF with the PDF reader, writes its image over tiffPath and merges its red layer.
int CKVDDecoder::PageImageFromPdf(const QString& pdfPath, const QString& tiffPath, bool mergeRed) {
    const QString companion = tiffPath + QStringLiteral(".br.tif");
    QFile::remove(companion);
    {
        CPDFParse parser(pdfPath, true);
        if (!parser.IsValid() || !parser.SaveAsTIFF(tiffPath))
            return parser.ErrorCode() == CPDFParse::ErrEncrypted ? KVD_PROTECTED : KVD_NOT_IMAGE_PAGE;
    }
    if (QFile::exists(companion)) {
        const int merged = mergeRed ? MergeRedPlaneFile(tiffPath, companion) : 1;
        QFile::remove(companion);
        if (merged != 1)
            return KVD_NOT_IMAGE_PAGE;
    }
    return 0;
}

int CKVDDecoder::DecodePages(KVDHANDLE handle, int pageCount, const KvdProgress& progress) {
    for (int p = 1; p <= pageCount; ++p) {
        if (progress)
            progress(1, p, pageCount);
        kvdPageInfoRec page{};
        page.size = 60;
        KVDRESULT r = m_GetPageInformation(handle, p, &page);
        if (r != 0)
            return KvdResultFromHResult(r);
        if (page.pageType != KVD_PAGE_IMAGE)
            return KVD_NOT_IMAGE_PAGE;
        const bool redBlack = page.colorKind == KVD_COLOR_REDBLACK;
        if (redBlack && !(m_settings.kvdNewApi >= 0 ? m_settings.kvdNewApi : QualifiesForNewApi()))
            return KVD_NOT_IMAGE_PAGE;
        kvdPageColorInfoRec colour{};
        colour.size = 12;
        r = m_GetPageColorInformation(handle, p, &colour, 0);
        if (r != 0)
            return KvdResultFromHResult(r);
        const QString base = NewWorkTempName(m_tempFiles);
        if (base.isEmpty())
            return KVD_PAGE_IMAGE_FAILED;
        const QString temp = base + QStringLiteral(".tif");
        QFile::remove(temp);
        m_tempFiles << temp << temp + QStringLiteral(".tif") << temp + QStringLiteral(".br.tif");
        const QByteArray tempName = QFile::encodeName(temp);
        const KVDRESULT answer = m_GetCompressedPageImage(handle, p, tempName.constData(), 0);
        // A stored TIFF or JPEG image is checked against what it claims before it is copied or
        // decoded: a few bytes claiming a page of gigabytes, or Group 4 data that does not
        // decode, is refused with the reason (the document's page, not the work file).
        if (answer == KVD_IMAGE_TIFF || answer == KVD_IMAGE_JPEG) {
            CPageDataCheck check;
            if (check.Judge(temp, 1, p) != ImgOk) {
                m_refusal = check.Reason();
                return KVD_PAGE_DATA_UNSOUND;
            }
        }
        QString pageFile = temp;
        bool convertPage = false;
        if (redBlack && answer == KVD_IMAGE_PDF) {
            if (int e = PageImageFromPdf(temp, temp, true))
                return e;
        } else if (redBlack || answer == KVD_E_NO_STORED_IMAGE || answer == KVD_E_UNEXPECTED ||
                   answer == KVD_E_INVALIDARG) {
            convertPage = true;
        } else if (answer == KVD_IMAGE_TIFF) {
            // the stored page is the TIFF as it is
        } else if (answer == KVD_IMAGE_JPEG) {
            pageFile = temp + QStringLiteral(".tif");
            CJTConv conv;
            if (conv.JpegToTIFF(nullptr, temp, pageFile, GetFormatSettings().tiffByteOrderIntel, nullptr) !=
                0)
                return KVD_NOT_IMAGE_PAGE;
            QFile::remove(temp);
        } else if (answer == KVD_IMAGE_PDF) {
            pageFile = temp + QStringLiteral(".tif");
            if (int e = PageImageFromPdf(temp, pageFile, true))
                return e;
            QFile::remove(temp);
        } else {
            return KVD_NO_PAGE_IMAGE;
        }
        if (convertPage) {
            const kvdImageOptionRec options{20, page.dpi < 10 ? 400 : page.dpi, colour.colorValue, 3, 0};
            QFile::remove(temp);
            r = m_ConvertPageToImageFile(handle, p, tempName.constData(), &options);
            if (r != 0) {
                QFile::remove(temp);
                return KVD_NO_PAGE_IMAGE;
            }
            if (int e = PageImageFromPdf(temp, temp, true))
                return e;
        }
        m_pageFiles << pageFile;
    }
    return 0;
}

int CKVDDecoder::DecodeToTIFF(const QString& kvdPath, const QString& tiffPath, const KvdProgress& progress) {
    DeleteTempFiles();
    m_refusal.clear();
    QFile::remove(tiffPath);
    if (!m_OpenDocumentHandle || !m_GetDocumentInformation || !m_GetPageInformation ||
        !m_GetPageColorInformation || !m_GetCompressedPageImage || !m_ConvertPageToImageFile ||
        !m_CloseDocumentHandle)
        return 30;
    const kvdOpenModeRec mode{12, 0, 1};
    KVDHANDLE handle = nullptr;
    KVDRESULT r = m_OpenDocumentHandle(QFile::encodeName(kvdPath).constData(), &handle, &mode);
    if (r != 0)
        return KvdResultFromHResult(r);
    kvdDocumentInfoRec info{};
    info.size = 40;
    r = m_GetDocumentInformation(handle, &info);
    if (r != 0) {
        m_CloseDocumentHandle(handle, 0);
        return KvdResultFromHResult(r);
    }
    if (info.pageCount > 10000) {
        m_CloseDocumentHandle(handle, 0);
        return KVD_TOO_MANY_PAGES;
    }
    PassGuard pass(progress);
    pass.Begin(info.pageCount);
    int result;
    try {
        result = DecodePages(handle, info.pageCount, progress);
    } catch (...) {
        result = KVD_NOT_IMAGE_PAGE;
    }
    m_CloseDocumentHandle(handle, 0);
    if (result != 0) {
        DeleteTempFiles();
        return result;
    }
    try {
        if (m_pageFiles.size() == 1) {
            QFile::remove(tiffPath);
            if (!QFile::copy(m_pageFiles[0], tiffPath))
                result = KVD_PAGE_IMAGE_FAILED;
        } else {
            // All pages go into the TIFF in one writer session (appending page by page would
            // read the growing file again for every page).
            CPageFileWriter writer;
            const CFormatSettings settings = GetFormatSettings();
            const bool bigEndian = settings.tiffByteOrderIntel == 0;
            const int q = settings.jpegCompressJpegQ;
            if (writer.Begin(tiffPath, false, bigEndian) != ImgOk)
                result = KVD_PAGE_IMAGE_FAILED;
            for (int i = 0; i < m_pageFiles.size() && result == 0; ++i) {
                if (progress)
                    progress(1, i, int(m_pageFiles.size()));
                CImageFileInfo info;
                int r = ReadImageFileInfo(m_pageFiles[i], 1, false, info);
                std::unique_ptr<CPageRowReader> reader;
                if (r == ImgOk)
                    reader = CPageRowReader::Open(m_pageFiles[i], 1, 0, LoadNormal, &r);
                if (!reader) {
                    result = KVD_PAGE_IMAGE_FAILED;
                    break;
                }
                const bool grey = info.bitsPerPixel == 8 && info.order == kOrderGrey;
                const int format = ChooseSaveFormat(tiffPath, info.bitsPerPixel, !grey);
                if (CImageCodec::StreamPage(*reader, writer, 0, false, format, q, grey) != ImgOk)
                    result = KVD_PAGE_IMAGE_FAILED;
            }
            if (result == 0 && writer.Commit() != ImgOk)
                result = KVD_PAGE_IMAGE_FAILED;
            if (result != 0)
                writer.Abort();
        }
    } catch (...) {
        result = KVD_PAGE_IMAGE_FAILED;
    }
    if (result != 0)
        QFile::remove(tiffPath);
    pass.End();
    DeleteTempFiles();
    return result;
}

namespace {

// A white/red/black page: its palette holds white, red and black among entries 0 to 2.
bool IsWhiteRedBlackPage(const CPageBitmap& bitmap) {
    if (bitmap.BitsPerPixel() != 8 || bitmap.Palette().size() < 3)
        return false;
    bool white = false, red = false, black = false;
    for (int i = 0; i < 3; ++i) {
        const RgbQuad& q = bitmap.Palette()[size_t(i)];
        white = white || (q.red >= 251 && q.green >= 251 && q.blue >= 251);
        red = red || (q.red >= 251 && q.green == 0 && q.blue == 0);
        black = black || (q.red == 0 && q.green == 0 && q.blue == 0);
    }
    return white && red && black;
}

// Scale of a page (w x h pixels at dpi) fitted to the paper, in hundred-thousandths.
int FitScale(int w, int h, int dpi, int paperWidthMm, int paperHeightMm) {
    const double pw = paperWidthMm * dpi / 25.4;
    const double ph = paperHeightMm * dpi / 25.4;
    double sx, sy;
    if (w <= h) {
        sx = pw / w;
        sy = ph / h;
    } else {
        sx = ph / w;
        sy = pw / h;
    }
    const double s = std::min(sx, sy) * 100000.0 + 0.5;
    return s > 2e9 ? 2000000000 : int(s);
}

// Deletes a file when it goes out of scope.
struct FileRemover {
    QString path;
    ~FileRemover() {
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

// Writes page `page` (1-based) of a TIFF file as a one-page TIFF the way the KVD library takes
// page images: its pixels turned upright as the page is viewed, 1-bit pages in Group 4, pages of
// a grey ramp as 8-bit grey and every other page (palette, CMYK, L*a*b*, 16-bit, 2- and 4-bit
// colour) as 24-bit RGB, whatever the source's tiling, planes or depth. Both resolutions are kept.
// 0, KVD_NO_PAGE_IMAGE for a page that cannot be read, or KVD_PAGE_IMAGE_FAILED.
int WriteUprightPage(const QString& source, int page, const QString& target) {
    // An upright grey, RGB or 1-bit page without a palette is already as the library takes it:
    // it streams into the work file row by row, so that a page of any size is never held whole.
    {
        int r = ImgFailure;
        std::unique_ptr<CPageRowReader> probe = CPageRowReader::Open(source, page, 0, LoadNormal, &r);
        if (!probe)
            return r == ImgErrNoMemory ? KVD_PAGE_IMAGE_FAILED : KVD_NO_PAGE_IMAGE; // a page we cannot read
        const int bpp = probe->BitsPerPixel();
        const bool streams =
            probe->Info().viewPerspective == 1 && !probe->Info().hasPalette &&
            (bpp == 1 || bpp == 24 || (bpp == 8 && CPageBitmap::GreyPaletteKindOf(8, probe->Palette()) == 1));
        probe.reset();
        if (streams)
            return CImageCodec::ConvertFile(source, target, bpp == 1 ? FmtTiffFax4 : FmtTiffLzw, 0, 0, page,
                                            nullptr) == ImgOk
                       ? 0
                       : KVD_PAGE_IMAGE_FAILED;
    }
    CPageBitmap bitmap;
    if (const int r = CImageCodec::LoadPage(source, page, 0, LoadNormal, bitmap); r != ImgOk)
        return r == ImgErrNoMemory ? KVD_PAGE_IMAGE_FAILED : KVD_NO_PAGE_IMAGE; // a page we cannot read
    const int bpp = bitmap.BitsPerPixel();
    const bool greyRamp = bpp == 8 && CPageBitmap::GreyPaletteKindOf(8, bitmap.Palette()) == 1;
    if (bpp != 1 && bpp != 24 && !greyRamp) {
        const bool grey = CPageBitmap::GreyPaletteKindOf(bpp, bitmap.Palette()) != 0;
        bitmap.Free();
        if (CImageCodec::LoadPage(source, page, grey ? 8 : 24, LoadNormal, bitmap) != ImgOk)
            return KVD_PAGE_IMAGE_FAILED;
        if (grey && CPageBitmap::GreyPaletteKindOf(8, bitmap.Palette()) != 1) {
            bitmap.Free();
            if (CImageCodec::LoadPage(source, page, 24, LoadNormal, bitmap) != ImgOk)
                return KVD_PAGE_IMAGE_FAILED;
        }
    }
    if (bitmap.ViewPerspective() != 1) {
        CPageBitmap viewed;
        if (!TurnToView(bitmap, viewed))
            return KVD_PAGE_IMAGE_FAILED;
        bitmap = std::move(viewed);
    }
    const int format = bitmap.BitsPerPixel() == 1 ? FmtTiffFax4 : FmtTiffLzw;
    const unsigned flags = bitmap.BitsPerPixel() == 8 ? unsigned(SaveFlagGrey) : 0u;
    return CImageCodec::SavePage(target, bitmap, format, 0, 0, flags, nullptr) == ImgOk
               ? 0
               : KVD_PAGE_IMAGE_FAILED;
}

// The page is stored as the KVD library keeps it: a 1-bit page viewed as it is stored (the caller
// checks that it has resolution tags: a page without them is written anew at the resolution
// the program takes for it).
bool IsUprightBilevelPage(const QString& source, int page) {
    CImageFileInfo info;
    return ReadImageFileInfo(source, page, false, info) == ImgOk && info.bitsPerPixel == 1 &&
           info.viewPerspective == 1;
}

// For every page of the source, in order, whether it states both of its resolutions itself: the
// KVD library keeps a page it takes as it stands at the resolutions its tags say, so a page with
// one of them missing or out of range is written anew at the resolutions the program takes it at.
// One walk through the directories answers for all pages: selecting each page anew would read the
// directory chain from its start for every page, a cost that grows with the square of the pages.
std::vector<char> PagesWithBothResolutions(const QString& source) {
    std::vector<char> both;
    TIFF* tif = OpenTiffForRead(source);
    if (!tif)
        return both;
    std::vector<char> byDirectory;
    const std::vector<tdir_t> pages = tiffsupport::PageDirectories(tif, [&](TIFF* dir, tdir_t) {
        byDirectory.push_back(TiffXResolutionDpi(dir) > 0 && TiffYResolutionDpi(dir) > 0 ? 1 : 0);
    });
    TIFFClose(tif);
    both.reserve(pages.size());
    for (const tdir_t d : pages)
        both.push_back(d < byDirectory.size() ? byDirectory[d] : 0);
    return both;
}

// The one page of a file the KVD library may take as its page image as it stands: an upright
// 1-bit page in strips, alone in the file (the library reads no tiles and takes the first
// directory; a tiled page, or one beside a thumbnail, is written out on its own).
bool IsOwnPageImage(const QString& source) {
    CImageFileInfo info;
    return ReadImageFileInfo(source, 1, false, info) == ImgOk && info.bitsPerPixel == 1 &&
           info.viewPerspective == 1 && !info.tiled && CTIFFUty::GetPageCount(source) == 1;
}

} // namespace

int CKVDDecoder::CreateFromImage(QString& sourcePath, const QString& kvdPath, const KvdProgress& progress,
                                 CProgressSink* progressBar) {
    m_refusal.clear();
    CConversionRefusal::Clear(); // a reason left by an earlier conversion on this thread
    // 1. Room for the page images in the temporary folder.
    const QFileInfo sourceInfo(sourcePath);
    if (!sourceInfo.isFile())
        return KVD_SOURCE_LOCKED;
    if (2 * sourceInfo.size() > FreeSpace(TempFolder()))
        return KVD_NO_TEMP_SPACE;
    DeleteTempFiles();
    // 3. The source must not be held open elsewhere.
    if (CannotOpenExclusively(sourcePath))
        return KVD_SOURCE_LOCKED;
    if (!m_CreateKvdFromImageFile || !m_OpenDocumentHandle || !m_GetDocumentInformation ||
        !m_CreateKvdFromImageFileAndInsertDocument || !m_SaveDocument || !m_CloseDocumentHandle)
        return 30;
    // 5. A JPEG source becomes a PackBits TIFF first; that file goes on every exit.
    FileRemover convertedJpeg;
    if (sourcePath.right(3).toLower() == QStringLiteral("jpg")) {
        const QString converted = sourcePath + QStringLiteral(".tif");
        convertedJpeg.path = converted;
        if (!ConvertFileToPackBitsTIFF(sourcePath, converted, GetFormatSettings().jpegCompressJpegQ))
            return KVD_NO_PAGE_IMAGE;
        sourcePath = converted;
    }
    int result;
    m_pageAtWork = 0;
    try {
        result = CreatePages(sourcePath, kvdPath, progress, progressBar);
    } catch (...) {
        result = KVD_PAGE_IMAGE_FAILED;
    }
    // A page whose image could not be made: which page it was, and why where a look at the source
    // finds it.
    if (result == KVD_PAGE_IMAGE_FAILED && m_pageAtWork > 0 && !CConversionRefusal::Noted()) {
        const QString why = CTiffPageFault::Find(sourcePath, m_pageAtWork);
        CConversionRefusal::Note(
            why.isEmpty() ? CStringTable::Instance().Text(kMsgPageImageFailed).arg(m_pageAtWork) : why);
    }
    // The reason noted on this thread, by the decoder or the layers it called, goes with the
    // result.
    const QString reason = CConversionRefusal::Take();
    m_refusal = result != 0 ? reason : QString();
    // A one-page 1-bit source is its own page image: whatever ended the operation, it never goes
    // with the work files.
    m_pageFiles.removeAll(sourcePath);
    return result;
}

int CKVDDecoder::CreatePages(const QString& source, const QString& kvdPath, const KvdProgress& progress,
                             CProgressSink* bar) {
    // The source stays open from one page to the next.
    CTiffReadLease::Scope keepOpen;
    const int jpegQ = GetFormatSettings().jpegCompressJpegQ;
    const int largestSideMm = m_newFormat ? 2400 : 500;
    const int paperW = m_newFormat ? 841 : m_settings.paperWidthMm;
    const int paperH = m_newFormat ? 2378 : m_settings.paperHeightMm;
    bool targetExists = QFile::exists(kvdPath);

    // 6. The source's pages.
    std::vector<CTIFFUty::tiffinfoRec> pages;
    if (!CTIFFUty::GetPageInfoList(source, pages) || pages.empty())
        return KVD_NO_PAGE_IMAGE;
    if (pages.size() > 10000)
        return KVD_TOO_MANY_PAGES;
    const int n = int(pages.size());

    // 7. Check pass: pixel limits and scales, before anything is written.
    std::vector<resizeinfoRec> sizes(static_cast<size_t>(n));
    std::vector<int> scales(size_t(n), 100000);
    {
        PassGuard pass(progress);
        pass.Begin(n);
        if (bar) {
            bar->SetRange(0, n > 1 ? n : 4);
            if (n == 1)
                bar->SetPos(1);
        }
        for (int i = 0; i < n; ++i) {
            if (progress)
                progress(1, i, 0);
            if (bar && n > 1)
                bar->SetPos(i);
            const auto& pg = pages[size_t(i)];
            if (pg.width > 65535 || pg.length > 65535) {
                CConversionRefusal::Note(CStringTable::Instance()
                                             .Text(kMsgPageTooManyPixels)
                                             .arg(i + 1)
                                             .arg(pg.width)
                                             .arg(pg.length));
                return KVD_TOO_MANY_PIXELS;
            }
            const int dpi = pg.xres > 0 ? pg.xres : 400;
            const double wmm = pg.width / double(dpi) * 25.4;
            const double hmm = pg.length / double(dpi) * 25.4;
            resizeinfoRec& rec = sizes[size_t(i)];
            rec.needsScaling = (wmm > largestSideMm || hmm > largestSideMm || wmm < 30 || hmm < 30) ? 1 : 0;
            rec.width = pg.width;
            rec.height = pg.length;
            rec.dpi = dpi;
            if (rec.needsScaling) {
                if (pg.width <= 0 || pg.length <= 0)
                    return KVD_SCALE_OUT_OF_RANGE;
                scales[size_t(i)] = FitScale(pg.width, pg.length, dpi, paperW, paperH);
                if (scales[size_t(i)] < 8000 || scales[size_t(i)] > 400000) {
                    CConversionRefusal::Note(CStringTable::Instance()
                                                 .Text(kMsgPageScaleOutOfRange)
                                                 .arg(i + 1)
                                                 .arg(wmm, 0, 'f', 1)
                                                 .arg(hmm, 0, 'f', 1)
                                                 .arg(largestSideMm));
                    return KVD_SCALE_OUT_OF_RANGE;
                }
            }
        }
    }

    // 8. The Group 4 data the page images take as it is stored must decode: copied as it is, data
    // that does not would be a page no reader shows.
    {
        CGroup4StripCheck group4;
        if (const int unsound = group4.FirstUnsoundPage(source)) {
            CConversionRefusal::Note(Group4DataRefusal(unsound, group4.Why()));
            return KVD_PAGE_IMAGE_FAILED;
        }
    }

    // The JPEG strips must have whole tables and frames that fit their pages: libjpeg decodes
    // strips whose shared tables are cut short into pages of garbage levels without a word.
    if (const QString why = CTiffPageFault::FindInFile(source, false); !why.isEmpty()) {
        CConversionRefusal::Note(why);
        return KVD_PAGE_IMAGE_FAILED;
    }

    // 9 and 10. Page images: 1-bit pages as TIFF, white/red/black pages as two planes, grey and
    // colour pages (and palette pages of other colours) as JPEG.
    std::vector<int> redBlack(size_t(n), 0);
    auto splitPlanes = [&](int pageNo, const QString& blackPlane, bool& isRedBlack) -> int {
        CPageBitmap bitmap;
        if (CImageCodec::LoadPage(source, pageNo, 8, LoadNormal, bitmap) != ImgOk)
            return KVD_PAGE_IMAGE_FAILED;
        isRedBlack = IsWhiteRedBlackPage(bitmap);
        if (!isRedBlack)
            return 0;
        if (bitmap.ViewPerspective() != 1) {
            CPageBitmap viewed;
            if (!TurnToView(bitmap, viewed))
                return KVD_PAGE_IMAGE_FAILED;
            bitmap = std::move(viewed);
        }
        const QString redPlane = blackPlane + QStringLiteral(".red.tif");
        if (SaveBlackPlaneTIFF(bitmap, blackPlane) != 1 || SaveRedPlaneTIFF(bitmap, redPlane) != 1) {
            QFile::remove(redPlane);
            return KVD_PAGE_IMAGE_FAILED;
        }
        m_blackPlaneFiles << blackPlane;
        m_redPlaneFiles << redPlane;
        return 0;
    };
    auto toJpeg = [&](const QString& tiff, const QString& jpeg) -> int {
        CTIFF2JPEG conv(jpegQ);
        if (conv.Convert(nullptr, tiff, jpeg) != 1) {
            QFile::remove(jpeg);
            return KVD_PAGE_IMAGE_FAILED;
        }
        m_tempFiles << jpeg;
        return 0;
    };
    const std::vector<char> resolved = PagesWithBothResolutions(source);
    if (n == 1) {
        m_pageAtWork = 1;
        const auto& pg = pages[0];
        if (!resolved.empty() && resolved[0] && IsOwnPageImage(source)) {
            m_pageFiles << source;
        } else {
            bool isRedBlack = false;
            const QString base = NewWorkTempName(m_tempFiles);
            if (base.isEmpty())
                return KVD_PAGE_IMAGE_FAILED;
            if (pg.palette) {
                if (int e = splitPlanes(1, base, isRedBlack))
                    return e;
            }
            if (isRedBlack) {
                redBlack[0] = 1;
                m_pageFiles << base;
            } else {
                // The page as the library takes it: upright, and grey or RGB whatever its storage.
                const QString upright = base + QStringLiteral(".tif");
                m_tempFiles << upright;
                if (const int e = WriteUprightPage(source, 1, upright))
                    return e;
                if (pg.bitsPerPixel == 1) {
                    m_pageFiles << upright;
                } else {
                    const QString jpeg = base + QStringLiteral(".jpg");
                    if (int e = toJpeg(upright, jpeg))
                        return e;
                    if (QFileInfo(jpeg).size() > 1073741824LL) {
                        QFile::remove(jpeg);
                        return KVD_PAGE_TOO_LARGE;
                    }
                    m_pageFiles << jpeg;
                }
            }
        }
        if (bar)
            bar->SetPos(2);
    } else {
        PassGuard pass(progress);
        pass.Begin(n);
        if (bar) {
            bar->SetRange(0, n);
            bar->SetPos(0);
        }
        for (int i = 0; i < n; ++i) {
            if (progress)
                progress(1, i, 0);
            if (bar)
                bar->SetPos(i);
            m_pageAtWork = i + 1;
            const QString base = NewWorkTempName(m_tempFiles);
            if (base.isEmpty())
                return KVD_PAGE_IMAGE_FAILED;
            const QString extracted = base + QStringLiteral(".tif");
            const auto& pg = pages[size_t(i)];
            // An upright 1-bit page is extracted as it is stored; any other page is turned
            // upright and brought to grey or RGB as the library takes it.
            const int extractedError =
                size_t(i) < resolved.size() && resolved[size_t(i)] && IsUprightBilevelPage(source, i + 1)
                    ? (ExtractImagePage(i + 1, source, nullptr, extracted) ? 0 : int(KVD_PAGE_IMAGE_FAILED))
                    : WriteUprightPage(source, i + 1, extracted);
            if (extractedError) {
                QFile::remove(extracted);
                return extractedError;
            }
            bool isRedBlack = false;
            if (pg.bitsPerPixel != 1 && pg.palette) {
                if (int e = splitPlanes(i + 1, extracted, isRedBlack)) {
                    QFile::remove(extracted);
                    return e;
                }
            }
            if (pg.bitsPerPixel == 1 || isRedBlack) {
                redBlack[size_t(i)] = isRedBlack ? 1 : 0;
                m_pageFiles << extracted;
            } else {
                const QString jpeg = extracted + QStringLiteral(".jpg");
                const int e = toJpeg(extracted, jpeg);
                QFile::remove(extracted);
                if (e)
                    return e;
                m_pageFiles << jpeg;
            }
        }
        // The creation pass follows at once; (2, 0, 0) closes both.
        pass.Continue();
    }

    // 12. Creation pass.
    m_pageAtWork = 0;
    const int m = int(m_pageFiles.size());
    PassGuard pass(progress);
    pass.Begin(m);
    if (bar) {
        if (m == 1) {
            bar->SetPos(3);
        } else {
            bar->SetRange(0, m);
            bar->SetPos(0);
        }
    }
    int result = 0;
    // Pages go into the target until the first two-plane page after it exists (into a new target
    // only: see `current` below). The library
    // cannot put two planes into an open document: from then on each two-plane page becomes a
    // part document of its own and each run of other pages one part, and the parts are merged
    // with the target once, at the end. Every page is written a fixed number of times, whatever
    // the number of pages.
    KVDHANDLE open = nullptr; // the document runs of pages go into, open while they do
    int openPages = 0;
    // The target kept open by the files before this one.
    if (m_kept && m_keptPath == kvdPath) {
        std::swap(open, m_kept);
        openPages = m_keptPages;
    } else if (m_kept) {
        CloseTargetUnsaved(m_kept);
    }
    // The document the next page that is not two-plane goes into. An existing target that
    // two-plane pages are added to is left as it is until the merge: its new pages go into parts.
    const bool anyTwoPlanes = m_canCreateFromMultipleImages &&
                              std::any_of(redBlack.begin(), redBlack.end(), [](int v) { return v != 0; });
    QString current = targetExists && anyTwoPlanes && m_MergeKvdFiles ? QString() : kvdPath;
    QStringList parts;
    auto newPart = [&]() {
        const QString part = kvdPath + QStringLiteral(".part%1.kvd").arg(parts.size() + 1);
        QFile::remove(part); // left by a run that was killed
        parts << part;
        return part;
    };
    for (int i = 0; i < m && result == 0; ++i) {
        if (progress)
            progress(1, i, 0);
        if (bar && m > 1)
            bar->SetPos(i);
        const int scale = sizes[size_t(i)].needsScaling ? scales[size_t(i)] : 100000;
        kvdCreateOptionRec options{};
        options.size = (!m_newFormat || m_apiVersion70) ? 36 : 40;
        options.field2 = 1;
        options.field3 = 1;
        options.scale = scale;
        options.format = m_newFormat ? 2 : 1;
        kvdCreateOptionRec multiOptions = options;
        multiOptions.size = 40;
        multiOptions.field3 = 0;
        const QString image = m_pageFiles[i];
        const bool twoPlanes = redBlack[size_t(i)] && m_canCreateFromMultipleImages;
        const QByteArray black = QFile::encodeName(image);
        const QByteArray red = QFile::encodeName(image + QStringLiteral(".red.tif"));
        const char* planes[2] = {black.constData(), red.constData()};
        const kvdImageRec planeRecs[2] = {{16, 0, 0, 0}, {16, 0, 0, 0xFF}};
        if (!targetExists) {
            targetExists = true;
            const QByteArray target = QFile::encodeName(kvdPath);
            const KVDRESULT r =
                twoPlanes ? m_CreateKvdFromMultipleImageFiles(planes, 2, target.constData(), planeRecs,
                                                              &multiOptions, 0)
                          : m_CreateKvdFromImageFile(black.constData(), target.constData(), &options);
            if (r != 0)
                result = KvdResultFromHResult(r);
        } else if (twoPlanes && !m_MergeKvdFiles) {
            result = 30; // the library cannot merge documents: nothing is called
        } else if (twoPlanes) {
            // The document open so far is saved whole; the page becomes a part of its own.
            if (open)
                result = SaveAndCloseTarget(open);
            if (result != 0)
                break;
            const QByteArray part = QFile::encodeName(newPart());
            const KVDRESULT r =
                m_CreateKvdFromMultipleImageFiles(planes, 2, part.constData(), planeRecs, &multiOptions, 0);
            if (r != 0)
                result = KvdResultFromHResult(r);
            current.clear();
        } else if (current.isEmpty()) {
            // The first page after a two-plane page starts the next part.
            current = newPart();
            const QByteArray part = QFile::encodeName(current);
            const KVDRESULT r = m_CreateKvdFromImageFile(black.constData(), part.constData(), &options);
            if (r != 0)
                result = KvdResultFromHResult(r);
        } else {
            if (!open)
                result = OpenTarget(current, open, openPages);
            if (result == 0)
                result = InsertPage(open, openPages, image, options);
        }
    }
    // One save puts every inserted page into its document; after a failure nothing is saved and
    // the target stays as it was before those pages.
    if (open) {
        if (result == 0 && m_keepTarget && parts.isEmpty() && current == kvdPath) {
            // Kept open for the next file: SaveKeptTarget saves them all at once.
            std::swap(m_kept, open);
            m_keptPath = kvdPath;
            m_keptPages = openPages;
        } else if (result == 0) {
            result = SaveAndCloseTarget(open);
        } else {
            CloseTargetUnsaved(open);
        }
    }
    if (result == 0 && !parts.isEmpty())
        result = MergeParts(kvdPath, parts);
    for (const QString& part : parts)
        QFile::remove(part);
    pass.End();
    if (m_pageFiles.size() == 1)
        m_pageFiles.clear(); // that file may be the source itself
    return result;
}

// Opens the target for update (waiting while another process holds it) and reads its page count.
int CKVDDecoder::OpenTarget(const QString& kvdPath, KVDHANDLE& handle, int& pageCount) {
    const kvdOpenModeRec mode{12, 1, 1};
    const QByteArray target = QFile::encodeName(kvdPath);
    handle = nullptr;
    KVDRESULT r;
    QElapsedTimer waited;
    waited.start();
    while ((r = m_OpenDocumentHandle(target.constData(), &handle, &mode)) == KVD_E_SHARING_VIOLATION &&
           waited.elapsed() < kBusyWaitLimitMs)
        QThread::msleep(100);
    if (r != 0) {
        handle = nullptr;
        return KvdResultFromHResult(r);
    }
    kvdDocumentInfoRec info{};
    info.size = 40;
    r = m_GetDocumentInformation(handle, &info);
    if (r != 0) {
        CloseTargetUnsaved(handle);
        return KvdResultFromHResult(r);
    }
    pageCount = info.pageCount;
    return 0;
}

// Inserts the page image after the last page of the open document.
int CKVDDecoder::InsertPage(KVDHANDLE handle, int& pageCount, const QString& pageImage,
                            const kvdCreateOptionRec& options) {
    const QByteArray image = QFile::encodeName(pageImage);
    kvdCreateOptionRec opts = options;
    const KVDRESULT r =
        m_CreateKvdFromImageFileAndInsertDocument(handle, pageCount + 1, image.constData(), &opts, 0);
    if (r != 0)
        return KvdResultFromHResult(r);
    ++pageCount;
    return 0;
}

int CKVDDecoder::SaveKeptTarget() {
    m_keepTarget = false;
    return m_kept ? SaveAndCloseTarget(m_kept) : 0;
}

int CKVDDecoder::SaveAndCloseTarget(KVDHANDLE& handle) {
    const KVDRESULT r = m_SaveDocument(handle, 0); // a save that fails is reported, not taken for success
    m_CloseDocumentHandle(handle, 0);
    handle = nullptr;
    return r == 0 ? 0 : KvdResultFromHResult(r);
}

void CKVDDecoder::CloseTargetUnsaved(KVDHANDLE& handle) {
    m_CloseDocumentHandle(handle, 0);
    handle = nullptr;
}

// Merges the parts after the target's pages into a new document that replaces the target only
// when it is whole. The library holds every document of one merge open, so many parts are merged
// in groups first (each page is then copied once more per level: two levels up to 4096 parts).
int CKVDDecoder::MergeParts(const QString& kvdPath, QStringList& parts) {
    auto merge = [&](const QStringList& inputs, const QString& output) -> int {
        std::vector<QByteArray> names;
        for (const QString& in : inputs)
            names.push_back(QFile::encodeName(in));
        std::vector<const char*> list;
        for (const QByteArray& name : names)
            list.push_back(name.constData());
        QFile::remove(output);
        const QByteArray out = QFile::encodeName(output);
        const KVDRESULT r = m_MergeKvdFiles(list.data(), int32_t(list.size()), out.constData(), 0);
        if (r != 0) {
            QFile::remove(output);
            return KvdResultFromHResult(r);
        }
        return 0;
    };
    QStringList level = parts;
    int groups = 0;
    while (level.size() >= kMergeGroup) {
        QStringList next;
        for (qsizetype at = 0; at < level.size(); at += kMergeGroup) {
            const QString group = kvdPath + QStringLiteral(".group%1.kvd").arg(++groups);
            parts << group; // removed with the parts
            next << group;
            const QStringList inputs = level.mid(at, kMergeGroup);
            if (const int r = merge(inputs, group))
                return r;
            for (const QString& in : inputs) // merged: their room is given back at once
                QFile::remove(in);
        }
        level = next;
    }
    const QString master = kvdPath + QStringLiteral(".master.kvd");
    if (const int r = merge(QStringList{kvdPath} + level, master))
        return r;
    if (::rename(QFile::encodeName(master).constData(), QFile::encodeName(kvdPath).constData()) != 0) {
        QFile::remove(master);
        return KvdResultFromHResult(KVD_E_WRITE_FAULT);
    }
    return 0;
}

} // namespace KVDCONVERTER
