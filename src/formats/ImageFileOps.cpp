#include "formats/ImageFileOps.h"

#include "formats/ImageFileOpsProgress.h"

#include "base/SizeUnits.h"
#include "formats/ConversionRefusal.h"
#include "formats/PdfDocumentWriter.h"
#include "formats/ProgressSink.h"
#include "formats/TIFFUty.h"
#include "formats/TiffInPlaceAppender.h"
#include "formats/TiffPageFault.h"
#include "imaging/PageFormatRegistry.h"
#include "imaging/StoredDataCheck.h"
#include "imaging/TiffReadLease.h"
#include "imaging/TiffSupport.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressBar>
#include <QThread>
#include <chrono>
#include <mutex>
#include <thread>

namespace {

std::mutex g_hookMutex;
std::function<ImageOpsSettings()> g_settingsProvider;
SaveFormatChooser g_formatChooser;

constexpr int kMsgNoMemoryToSave = 2020;
constexpr int kMsgSaveFailed = 1010;
// Reasons a TIFF file is refused.
constexpr int kMsgNotReadableTiff = 2931;
constexpr int kMsgUnknownCompression = 2932;
constexpr int kMsgUnreadableSamples = 2933;
constexpr int kMsgPageDataShort = 7616;
// Rows between two progress reports of a page load.
constexpr int64_t kProgressRowStep = 1000;

int NormaliseQFactor(int v) {
    return (v == 10 || v == 40 || v == 60 || v == 80 || v == 100) ? v : 60;
}

// Progress bar updates, carried out on the bar's own thread.
void OnBar(QProgressBar** progress, const std::function<void(QProgressBar*)>& f) {
    if (!progress || !*progress)
        return;
    QPointer<QProgressBar> bar = *progress;
    if (QThread::currentThread() == bar->thread()) {
        f(bar);
        return;
    }
    QMetaObject::invokeMethod(
        bar,
        [bar, f] {
            if (bar)
                f(bar);
        },
        Qt::BlockingQueuedConnection);
}
// The bar's slots are called by name: the file operations then need no Qt Widgets library, which
// the command-line conversion does not load.
void SetRange(QProgressBar** p, int64_t max) {
    OnBar(p, [max](QProgressBar* b) {
        QMetaObject::invokeMethod(b, "setRange", Qt::DirectConnection, Q_ARG(int, 0),
                                  Q_ARG(int, static_cast<int>(std::min<int64_t>(max, INT32_MAX))));
    });
}
void SetPos(QProgressBar** p, int64_t pos) {
    OnBar(p, [pos](QProgressBar* b) {
        QMetaObject::invokeMethod(b, "setValue", Qt::DirectConnection,
                                  Q_ARG(int, static_cast<int>(std::min<int64_t>(pos, INT32_MAX))));
        QMetaObject::invokeMethod(b, "repaint", Qt::DirectConnection);
    });
}

bool IsGreyKind(const std::vector<RgbQuad>& palette, int bpp) {
    if (bpp != 8)
        return false;
    CPageBitmap probe;
    probe.Allocate(1, 1, 8);
    probe.Palette() = palette;
    probe.Palette().resize(256);
    const int k = probe.GreyPaletteKind();
    return k == 1 || k == 2;
}

// The box of a failed Save As: why a page could not be converted where the conversion found
// out (which page, and what is wrong with it), otherwise the message of the kind of failure.
void SayFailed(int stringId) {
    const QString reason = CConversionRefusal::Take();
    if (reason.isEmpty())
        AppMessageBoxId(stringId, MB_OK | MB_ICONERROR);
    else
        AppMessageBox(reason, MB_OK | MB_ICONERROR);
}

// Retries an operation while the target is busy, every 100 ms up to the bound.
template <typename F> int RetryWhileBusy(F&& op) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(CImageCodec::BusyRetryLimitMs());
    for (;;) {
        const int r = op();
        if (r != ImgErrFileBusy || std::chrono::steady_clock::now() >= deadline)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

bool IsPdfFormat(int format) {
    return format == FmtPdf || format == FmtPdfLzw || format == FmtPdfJpeg;
}

bool IsPdfSource(const QString& path) {
    QFile f;
    return OpenRegularFile(f, path, QIODevice::ReadOnly) && f.read(5) == "%PDF-";
}

enum class Member { Append, SaveAs, Convert, PackBits, Recompress };

struct CopyJob {
    Member member;
    QString source;
    QString target;
    QProgressBar** progress = nullptr;
    int qFactor = 60;
    bool bigEndian = false;
    CProgressSink* sink = nullptr; // instead of a bar: the caller carries the progress on
    AppendRoomCheck room = {};     // asked before a page goes into a TIFF target in place
    // PDF targets: keep[i - 1] > 0 puts page keep[i - 1] of keepFrom in place of source page i.
    QString keepFrom = {};
    std::vector<int> keep = {};
};

// The progress of a copy job: its bar, or its sink.
void SetRange(const CopyJob& job, int64_t max) {
    if (job.sink)
        job.sink->SetRange(0, static_cast<int>(std::min<int64_t>(max, INT32_MAX)));
    else
        SetRange(job.progress, max);
}
void SetPos(const CopyJob& job, int64_t pos) {
    if (job.sink)
        job.sink->SetPos(static_cast<int>(std::min<int64_t>(pos, INT32_MAX)));
    else
        SetPos(job.progress, pos);
}

// Appends the one page of `page` (stored as the target stores its pages) to the TIFF target in
// place, once the caller agrees that the target's folder has room for the bytes it adds: the
// page's data and directory, which the page file holds with a header of a few bytes more.
int AppendTiffPageInPlace(const CopyJob& job, const QString& page) {
    if (job.room && !job.room(uint64_t(std::max<qint64>(QFileInfo(page).size(), 0))))
        return ImgErrWrite;
    return RetryWhileBusy([&] { return CTiffInPlaceAppender::Append(job.target, page); });
}

// The page copy loop shared by the whole-file operations. Pages stream from the source into one
// writer session on the target, which is committed at the end (or, after a failed page, with the
// pages completed before it).
int CopyPages(const CopyJob& job) {
    // The source stays open from one page to the next.
    CTiffReadLease::Scope keepOpen;
    CConversionRefusal::Clear();
    // A target that is there but no regular file (a named pipe, a device) is neither read nor
    // replaced.
    if (QFileInfo::exists(job.target) && !QFileInfo(job.target).isFile())
        return job.member == Member::Convert ? -100 : 0;
    CImageFileInfo info;
    if (ReadImageFileInfo(job.source, 1, true, info) != ImgOk)
        return job.member == Member::Convert ? -100 : 0;
    if (info.pageCount <= 0)
        return 1;
    const bool jpegTarget = job.target.right(4).toLower() == QStringLiteral(".jpg");
    const bool pdfMember =
        job.member == Member::Append || job.member == Member::SaveAs || job.member == Member::Convert;
    const bool pdfTarget = pdfMember && IsPdfFormat(ChooseSaveFormat(job.target, 1, false));
    // Pages of a PDF source go into a PDF target as they are.
    const bool carryPdf = pdfTarget && IsPdfSource(job.source);
    // A page whose data cannot describe the rows it claims is refused before anything is
    // written: a stored page would be copied as it is, a decoded one made up white. A PDF target
    // is written only once all its pages are in, and its writer checks every page as it takes it
    // from its own handle on the source (and the row reader every page it reads), so the pages
    // are walked once; any other target is checked here first.
    auto refuseDataShort = [&](int page) {
        CStoredDataCheck stored;
        if (CheckPageStoredData(job.source, page, &stored) != ImgErrDataShort)
            return false;
        CConversionRefusal::Note(
            LoadResString(kMsgPageDataShort, QString::number(page), StoredDataShortReason(stored)));
        return true;
    };
    for (int i = 1; i <= info.pageCount && !pdfTarget; ++i)
        if (refuseDataShort(i))
            return job.member == Member::Convert ? -100 : 0;

    CPageFileWriter writer;
    bool sessionOpen = false;
    // A PDF target is written once, after its last page, whatever the number of pages; pages
    // appended to an existing PDF are added after its last page in place where the file allows.
    CPdfDocumentWriter pdfDoc;
    bool pdfOpen = false;
    auto openPdf = [&]() {
        if (pdfOpen)
            return int(ImgOk);
        const bool keep = job.member == Member::Append;
        const int r = job.member == Member::Convert ? pdfDoc.Begin(job.target, keep) : RetryWhileBusy([&] {
            return keep ? pdfDoc.BeginAppend(job.target) : pdfDoc.Begin(job.target, false);
        });
        pdfOpen = r == ImgOk;
        return r;
    };
    int result = 1;
    int startCount = 0;
    bool unreadableTarget = false;
    bool targetTakesPagesInPlace = false;
    if (job.member == Member::Append && pdfTarget) {
        // The writer that adds to a PDF counts its pages (without reading them when it adds in
        // place); a target it cannot read is never rewritten.
        if (openPdf() == ImgOk)
            startCount = pdfDoc.ExistingPageCount();
        else
            result = 0;
    } else if (job.member == Member::Append) {
        // A one-page source may go after the pages of a TIFF target in place (below): the target
        // is then looked at, not walked to count its pages, unless the page goes the other way.
        targetTakesPagesInPlace = info.pageCount == 1 && CTiffInPlaceAppender::Suits(job.target, job.source);
        if (!targetTakesPagesInPlace)
            startCount = GetImagePageCount(job.target);
        // A target that holds something we cannot read is never overwritten by an append.
        unreadableTarget = !targetTakesPagesInPlace && startCount == 0 && QFileInfo(job.target).size() > 0;
    }
    // A one-page source whose page is stored as the TIFF target would store it is appended to
    // the target in place (not while pages of this call were written the other way).
    auto inPlaceTiff = [&](int format, const CImageFileInfo& page) {
        if (!targetTakesPagesInPlace || sessionOpen || !tiffsupport::IsTiffFormat(format) ||
            page.compression == 0)
            return false;
        const uint16_t compression = tiffsupport::CompressionOfFormat(format);
        // Group 3 pages differ in their options as well (1D or 2D).
        return compression == page.compression &&
               (compression != COMPRESSION_CCITTFAX3 || page.format == format) &&
               CTiffInPlaceAppender::Suits(job.target, job.source, compression);
    };
    for (int i = 1; i <= info.pageCount && result == 1 && carryPdf; ++i) {
        SetPos(job, 0);
        const int position = job.member == Member::Append ? startCount + i : i;
        int r = unreadableTarget ? int(ImgErrUnsupported) : openPdf();
        if (r == ImgOk)
            r = pdfDoc.AddPdfPage(position, false, job.source, i);
        if (r != ImgOk) {
            if (job.member == Member::SaveAs)
                SayFailed(r == ImgErrNotImage ? kMsgNoMemoryToSave : kMsgSaveFailed);
            result = 0;
        }
    }
    bool checksAheadSaid = false;
    for (int i = 1; i <= info.pageCount && result == 1 && !carryPdf; ++i) {
        if (pdfTarget && size_t(i) <= job.keep.size() && job.keep[size_t(i - 1)] > 0) {
            // A page of the PDF the source was read from, carried with its text layer.
            int r = openPdf();
            if (r == ImgOk)
                r = pdfDoc.AddPdfPage(i, false, job.keepFrom, job.keep[size_t(i - 1)]);
            if (r != ImgOk) {
                result = 0;
                break;
            }
            continue;
        }
        if (pdfTarget && !unreadableTarget && IsPdfFormat(ChooseSaveFormat(job.target, 1, false))) {
            // A page stored as its PDF image would be goes in from the writer's one open handle
            // on the source, without the file being opened and walked again for the page.
            int64_t height = 0;
            int r = openPdf();
            if (r == ImgOk && !checksAheadSaid) {
                // The pages go in in the file's order: their data checks start as it is listed.
                pdfDoc.CheckStoredPagesAhead(job.source);
                checksAheadSaid = true;
            }
            if (r == ImgOk)
                r = pdfDoc.AddStoredPage(job.member == Member::Append ? startCount + i : i, false, job.source,
                                         i, &height);
            if (r == ImgOk) {
                SetRange(job.progress, height);
                SetPos(job.progress, 0);
                continue;
            }
            if (r == ImgErrDataShort && refuseDataShort(i))
                return job.member == Member::Convert ? -100 : 0;
            if (r != ImgErrUnsupported) {
                if (job.member == Member::SaveAs)
                    SayFailed(kMsgSaveFailed);
                result = 0;
                break;
            }
        }
        // Page 1 was described by the first look at the source.
        CImageFileInfo pageInfo = info;
        if (i > 1 && ReadImageFileInfo(job.source, i, false, pageInfo) != ImgOk) {
            result = 0;
            break;
        }
        if (job.member != Member::Recompress) {
            SetRange(job, pageInfo.height);
        }
        SetPos(job, 0);

        // Recompress keeps each page's own format except JPEG and colour LZW pages.
        int format = 0;
        int loadBpp = 0;
        if (job.member == Member::Recompress) {
            format = pageInfo.format;
            if (format == FmtTiffJpeg || format == FmtTiffJpeg2 ||
                (format == FmtTiffLzw && pageInfo.bitsPerPixel > 1))
                format = FmtTiffPackBits;
            loadBpp = pageInfo.bitsPerPixel;
        }
        // JPEG strips are decoded only when the page check finds their heads and tables whole:
        // libjpeg decodes strips whose shared tables are cut short into levels off, without an
        // error. (The PackBits re-encoding takes damaged pages with the tolerant load.)
        if (pageInfo.compression == COMPRESSION_JPEG && job.member != Member::PackBits)
            if (const QString why = CTiffPageFault::Find(job.source, i, false); !why.isEmpty()) {
                CConversionRefusal::Note(why);
                return job.member == Member::Convert ? -100 : 0;
            }
        int r = ImgFailure;
        // Rows are reported as they are read (the load's progress); the re-encoding of whole
        // pages reports none, as a file conversion has no row callback.
        auto onRow = [&](int64_t row) {
            if (job.member != Member::Recompress && row > 0 && row % kProgressRowStep == 0)
                SetPos(job, row);
        };
        // The PackBits re-encoding takes a page whose data is damaged with the tolerant load,
        // the rows it cannot decode white. A tolerant load of a sound page gives the same rows
        // as the normal one, so it is used at once: a stream cannot go back for a second try
        // after rows of the page have been written.
        auto reader = CPageRowReader::Open(job.source, i, loadBpp,
                                           job.member == Member::PackBits ? LoadTolerantB : LoadNormal, &r);
        if (!reader && r == ImgErrDataShort && pdfTarget && refuseDataShort(i))
            return job.member == Member::Convert ? -100 : 0;
        if (!reader) {
            if (job.member == Member::SaveAs)
                SayFailed(kMsgNoMemoryToSave);
            result = 0;
            break;
        }
        if (pdfTarget && reader->BitsPerPixel() == 4) {
            // A PDF page holds 1-bit, 8-bit or colour samples: a 4-bit page is widened to 8 bits
            // with its palette, so its colours stay exactly as they are.
            reader = CPageRowReader::Open(job.source, i, 8, LoadNormal, &r);
            if (!reader) {
                result = 0;
                break;
            }
        }
        const int bpp = reader->BitsPerPixel();
        const bool greyPalette = IsGreyKind(reader->Palette(), bpp);
        bool palette;
        if (job.member == Member::Append)
            palette = (pageInfo.bitsPerPixel == 8 || pdfTarget) && bpp == 8 && !greyPalette;
        else
            palette = bpp == 8 && !greyPalette;
        bool grey = bpp == 8 && !palette;
        if (job.member == Member::PackBits && pageInfo.format == FmtJpegFile && pageInfo.bitsPerPixel == 8)
            grey = true;
        if (job.member == Member::Append && jpegTarget && palette) {
            result = 0; // a palette page cannot go into a JPEG file
            break;
        }
        if (job.member == Member::PackBits)
            format = FmtTiffPackBits;
        else if (job.member != Member::Recompress)
            format = ChooseSaveFormat(job.target, bpp, palette);
        const bool inPlace = inPlaceTiff(format, pageInfo);
        // A one-page source stored otherwise is encoded as the target stores its pages in a page
        // file of its own, which then goes in place like any page stored so: the target is never
        // copied for a page.
        const bool encodeThenInPlace = !inPlace && targetTakesPagesInPlace && !sessionOpen &&
                                       info.pageCount == 1 && tiffsupport::IsTiffFormat(format) &&
                                       tiffsupport::CompressionOfFormat(format) != 0;
        if (!inPlace && !encodeThenInPlace && targetTakesPagesInPlace) {
            // The page goes the other way after all: the target's pages are counted now.
            startCount = GetImagePageCount(job.target);
            targetTakesPagesInPlace = false;
        }
        const int position = job.member == Member::Append ? startCount + i : i;
        bool loadFailed = false;
        if (pdfTarget && !IsPdfFormat(format)) {
            // Never a file of another kind under a PDF name.
            result = 0;
            break;
        }

        if (inPlace) {
            // The page goes after the target's last page as it is stored: the pages already
            // there are neither read nor written again.
            reader.reset();
            r = AppendTiffPageInPlace(job, job.source);
        } else if (encodeThenInPlace) {
            const QString staged =
                MakeUniqueTempName(FormatsWorkFolder(), QStringLiteral("tifpage"), QStringLiteral(".tif"));
            CPageFileWriter stage;
            stage.SetWorkFile(true);
            r = stage.Begin(staged, false, job.bigEndian);
            if (r == ImgOk) {
                SetRange(job, pageInfo.height);
                SetPos(job, 0);
                r = CImageCodec::StreamPage(*reader, stage, 1, false, format, job.qFactor, grey, onRow,
                                            &loadFailed);
                if (r == ImgOk)
                    r = stage.Commit();
                else
                    stage.Abort();
            }
            reader.reset();
            const uint16_t compression = tiffsupport::CompressionOfFormat(format);
            if (r == ImgOk)
                r = CTiffInPlaceAppender::Suits(job.target, staged, compression)
                        ? AppendTiffPageInPlace(job, staged)
                        : int(ImgErrUnsupported);
            QFile::remove(staged);
        } else if (pdfTarget && IsPdfFormat(format)) {
            r = unreadableTarget ? int(ImgErrUnsupported) : openPdf();
            if (r == ImgOk) {
                SetRange(job, pageInfo.height);
                SetPos(job, 0);
                r = pdfDoc.AddPage(position, false, *reader, job.source, i, format, job.qFactor, grey, onRow,
                                   &loadFailed);
            }
        } else if (auto handler = FindWritingHandler(format)) {
            // Formats of registered handlers take whole bitmaps.
            CPageBitmap bmp;
            if (unreadableTarget) {
                r = ImgErrUnsupported;
            } else {
                r = reader->ReadAll(bmp, onRow);
                loadFailed = r != ImgOk;
            }
            reader.reset();
            if (r == ImgOk) {
                SetRange(job, pageInfo.height);
                SetPos(job, 0);
                uint32_t flags = SaveOptPageNumber | (job.bigEndian ? uint32_t(SaveOptBigEndian) : 0u) |
                                 (grey ? uint32_t(SaveOptGreyPage) : 0u);
                r = RetryWhileBusy(
                    [&] { return handler->SavePage(job.target, bmp, format, job.qFactor, position, flags); });
            }
        } else {
            if (!sessionOpen) {
                const int64_t estimate =
                    CPageBitmap::RowBytesFor(pageInfo.width, 24) * pageInfo.height * info.pageCount;
                const bool keep = job.member == Member::Append;
                r = job.member == Member::Append || job.member == Member::SaveAs
                        ? RetryWhileBusy(
                              [&] { return writer.Begin(job.target, keep, job.bigEndian, estimate); })
                        : writer.Begin(job.target, keep, job.bigEndian, estimate);
                if (r != ImgOk) {
                    if (job.member == Member::SaveAs)
                        SayFailed(kMsgSaveFailed);
                    result = 0;
                    break;
                }
                sessionOpen = true;
            }
            SetRange(job, pageInfo.height);
            SetPos(job, 0);
            r = CImageCodec::StreamPage(*reader, writer, position, false, format, job.qFactor, grey, onRow,
                                        &loadFailed);
        }
        if (r != ImgOk) {
            // A page whose rows cannot be read is a page that cannot be loaded.
            if (job.member == Member::SaveAs)
                SayFailed(loadFailed ? kMsgNoMemoryToSave : kMsgSaveFailed);
            result = 0;
        }
        SetPos(job, 0);
    }
    if (pdfOpen) {
        // As for TIFF targets: an append keeps the pages completed before a failed one.
        if (result != 1 && job.member != Member::Append) {
            pdfDoc.Abort();
        } else if (pdfDoc.Commit() != ImgOk && result == 1) {
            if (job.member == Member::SaveAs)
                SayFailed(kMsgSaveFailed);
            result = 0;
        }
    }
    // A failed page keeps the pages written before it where the target keeps its pages (append);
    // a file written anew is dropped, so a good old target is never replaced by a partial one.
    if (sessionOpen && result != 1 && job.member != Member::Append) {
        writer.Abort();
        sessionOpen = false;
    }
    if (sessionOpen && writer.Commit() != ImgOk && result == 1) {
        if (job.member == Member::SaveAs)
            SayFailed(kMsgSaveFailed);
        result = 0;
    }
    return result;
}

} // namespace

void SetImageOpsSettingsProvider(std::function<ImageOpsSettings()> provider) {
    std::lock_guard lock(g_hookMutex);
    g_settingsProvider = std::move(provider);
}

ImageOpsSettings CurrentImageOpsSettings() {
    {
        std::lock_guard lock(g_hookMutex);
        if (g_settingsProvider)
            return g_settingsProvider();
    }
    CSettingsStore store(CSettingsStore::User);
    ImageOpsSettings s;
    s.tiffByteOrderIntel =
        store.GetInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"), 1);
    s.jpegQFactor =
        NormaliseQFactor(store.GetInt(QStringLiteral("Settings"), QStringLiteral("JPEG_COMPRESS_JPEGQ"), 60));
    return s;
}

void SetSaveFormatChooser(SaveFormatChooser chooser) {
    std::lock_guard lock(g_hookMutex);
    g_formatChooser = std::move(chooser);
}

int ChooseSaveFormat(const QString& path, int bpp, bool palette) {
    {
        std::lock_guard lock(g_hookMutex);
        if (g_formatChooser)
            return g_formatChooser(path, bpp, palette);
    }
    // The compression settings as the per-user store holds them, with their load-time clamps.
    CSettingsStore store(CSettingsStore::User);
    const QString sec = QStringLiteral("Settings");
    auto get = [&](const char* key, int def, unsigned max) {
        const unsigned v = static_cast<unsigned>(store.GetInt(sec, QString::fromLatin1(key), def));
        return static_cast<int>(std::min(v, max));
    };
    CompressionSettings c;
    c.m_TIFF_COMPRESSIONTYPE = get("TIFF_COMPRESSIONTYPE", 5, 5);
    c.m_TIFF_COMPRESSIONTYPE_GRAY = get("TIFF_COMPRESSIONTYPE_GRAY", 3, 3);
    c.m_TIFF_COMPRESSIONTYPE_INDEX = get("TIFF_COMPRESSIONTYPE_INDEX", 1, 1);
    c.m_PDF_COMPRESSIONTYPE = get("PDF_COMPRESSIONTYPE", 5, 0);
    c.m_PDF_COMPRESSIONTYPE_GRAY = get("PDF_COMPRESSIONTYPE_GRAY", 1, 1);
    c.m_PDF_COMPRESSIONTYPE_INDEX = get("PDF_COMPRESSIONTYPE_INDEX", 0, 0);
    c.m_KVD_COMPRESSIONTYPE = get("KVD_COMPRESSIONTYPE", 0, 0);
    c.m_KVD_COMPRESSIONTYPE_GRAY = get("KVD_COMPRESSIONTYPE_GRAY", 0, 0);
    c.m_KVD_COMPRESSIONTYPE_INDEX = get("KVD_COMPRESSIONTYPE_INDEX", 0, 0);
    return GetSaveFileFormat(path, c, bpp, palette);
}

int GetImagePageCount(const QString& path) {
    CImageFileInfo info;
    return ReadImageFileInfo(path, 1, true, info) == ImgOk ? info.pageCount : 0;
}

bool ReloadBitmapFromFile(CPageBitmap& bitmap, const QString& path) {
    if (bitmap.IsAllocated())
        bitmap.Free();
    if (CImageCodec::LoadPage(path, 1, 1, LoadNormal, bitmap) == ImgOk)
        return true;
    return CImageCodec::LoadPage(path, 1, 1, LoadTolerantA, bitmap) == ImgOk;
}

int AppendImagePages(QProgressBar** progress, const QString& source, const QString& target) {
    const ImageOpsSettings s = CurrentImageOpsSettings();
    return CopyPages({Member::Append, source, target, progress, s.jpegQFactor, s.tiffByteOrderIntel == 0});
}

int AppendImagePagesWithSink(CProgressSink* progress, const QString& source, const QString& target,
                             const AppendRoomCheck& room) {
    const ImageOpsSettings s = CurrentImageOpsSettings();
    return CopyPages(
        {Member::Append, source, target, nullptr, s.jpegQFactor, s.tiffByteOrderIntel == 0, progress, room});
}

int SaveImagePagesAs(const QString& source, QProgressBar** progress, const QString& target) {
    const ImageOpsSettings s = CurrentImageOpsSettings();
    return CopyPages({Member::SaveAs, source, target, progress, s.jpegQFactor, s.tiffByteOrderIntel == 0});
}

namespace {

// A conversion of a TIFF source that failed on a page without saying why: the page, the strip and
// the cause, as a look at the source finds them.
int NotingWhyPageFailed(const CopyJob& job) {
    const int result = CopyPages(job);
    if (result != 1 && result != -100 && !CConversionRefusal::Noted() &&
        tiffsupport::ProbeFile(job.source) == tiffsupport::FileKind::Tiff)
        if (const QString why = CTiffPageFault::FindInFile(job.source); !why.isEmpty())
            CConversionRefusal::Note(why);
    return result;
}

} // namespace

int ConvertImageFile(const QString& source, QProgressBar** progress, const QString& target) {
    QFile f;
    if (!OpenRegularFile(f, source, QIODevice::ReadOnly))
        return -1;
    f.close();
    const ImageOpsSettings s = CurrentImageOpsSettings();
    return NotingWhyPageFailed(
        {Member::Convert, source, target, progress, s.jpegQFactor, s.tiffByteOrderIntel == 0});
}

int ConvertImageFileKeepingPdfPages(const QString& source, QProgressBar** progress, const QString& target,
                                    const QString& keepFrom, const std::vector<int>& keep) {
    const ImageOpsSettings s = CurrentImageOpsSettings();
    CopyJob job{Member::Convert, source, target, progress, s.jpegQFactor, s.tiffByteOrderIntel == 0};
    job.keepFrom = keepFrom;
    job.keep = keep;
    return NotingWhyPageFailed(job);
}

int SaveAsPackBitsTIFF(const QString& source, QProgressBar** progress, const QString& target,
                       int qualityFactor) {
    const ImageOpsSettings s = CurrentImageOpsSettings();
    const int registryOrder =
        CSettingsStore(CSettingsStore::User)
            .GetInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"), 1);
    const bool big = s.tiffByteOrderIntel == 0 || registryOrder != 1;
    return CopyPages({Member::PackBits, source, target, progress, qualityFactor, big});
}

int RecompressJpegPages(QProgressBar** progress, const QString& source, const QString& target,
                        int qualityFactor) {
    const ImageOpsSettings s = CurrentImageOpsSettings();
    return CopyPages(
        {Member::Recompress, source, target, progress, qualityFactor, s.tiffByteOrderIntel == 0});
}

bool AllPagesArePackBits(const QString& path) {
    CImageFileInfo info;
    if (ReadImageFileInfo(path, 1, true, info) != ImgOk)
        return false;
    // The first look already describes page 1.
    if (info.pageCount >= 1 && info.format != FmtTiffPackBits)
        return false;
    for (int i = 2; i <= info.pageCount; ++i) {
        CImageFileInfo p;
        if (ReadImageFileInfo(path, i, false, p) != ImgOk || p.format != FmtTiffPackBits)
            return false;
    }
    return true;
}

bool IsJpegCompressed(const QString& path) {
    CImageFileInfo info;
    if (ReadImageFileInfo(path, 1, true, info) != ImgOk)
        return false;
    if (info.format == FmtJpegFile || info.format == FmtTiffJpeg)
        return true;
    for (int i = 2; i <= info.pageCount; ++i) {
        CImageFileInfo p;
        if (ReadImageFileInfo(path, i, false, p) == ImgOk && p.format == FmtTiffJpeg)
            return true;
    }
    return false;
}

QString TiffRefusalReason(const QString& path) {
    CTiffReadLease::Scope keepOpen;
    CImageFileInfo info;
    const int first = ReadImageFileInfo(path, 1, true, info);
    const int count = first == ImgOk || first == ImgErrUnsupported ? std::max(info.pageCount, 1) : 0;
    if (count == 0)
        return LoadResString(kMsgNotReadableTiff);
    for (int page = 1; page <= count; ++page) {
        int r = ImgOk;
        CTiffReadLease tiff = CTiffReadLease::Open(path, page, &r);
        if (!tiff)
            return LoadResString(kMsgNotReadableTiff);
        TIFF* tif = tiff.Tif();
        uint16_t compression = COMPRESSION_NONE, photometric = 0, bits = 1, samples = 1;
        TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
        if (!TIFFIsCODECConfigured(compression))
            return LoadResString(kMsgUnknownCompression, QString::number(page), QString::number(compression));
        if (QString why = CTiffPageFault::Find(path, page, false); !why.isEmpty())
            return why;
        CImageFileInfo pageInfo;
        tiffsupport::Layout layout;
        if (!tiffsupport::Describe(tif, pageInfo, layout, nullptr)) {
            const QString kind = QStringLiteral("PhotometricInterpretation %1, %2 x %3 bits")
                                     .arg(photometric)
                                     .arg(samples)
                                     .arg(bits);
            return LoadResString(kMsgUnreadableSamples, QString::number(page), kind);
        }
        if (const CStoredDataCheck stored = tiffsupport::CheckStoredData(tif); !stored.holds)
            return LoadResString(kMsgPageDataShort, QString::number(page), StoredDataShortReason(stored));
    }
    // Nothing in the pages' descriptions: the first strip that does not decode, if any.
    return CTiffPageFault::FindInFile(path);
}

bool IsJpegFile(const QString& path) {
    CImageFileInfo info;
    return ReadImageFileInfo(path, 1, false, info) == ImgOk && info.format == FmtJpegFile;
}

bool GetImageFileInfo(const QString& path, int64_t& width, int64_t& height, int& bpp, int& resolution,
                      bool& eightBitNotJpeg) {
    CImageFileInfo info;
    if (ReadImageFileInfo(path, 1, false, info) != ImgOk)
        return false;
    width = info.width;
    height = info.height;
    bpp = info.bitsPerPixel;
    resolution = static_cast<int>(info.xResolution + 0.5);
    eightBitNotJpeg = info.bitsPerPixel == 8 && info.format != FmtJpegFile && info.format != FmtTiffJpeg;
    return true;
}

bool ConvertFileToPackBitsTIFF(const QString& source, const QString& target, int qualityFactor) {
    CImageFileInfo info;
    if (ReadImageFileInfo(source, 1, false, info) != ImgOk)
        return false;
    // The target is written anew (the old file stays whole until the new one is complete).
    CImageSaveOptions opts;
    opts.pageNumber = 1;
    opts.flags = SaveOptPackBitsValues;
    opts.packBits1 = static_cast<int>(info.width + 32);
    opts.packBits2 = 1;
    const int order = CSettingsStore(CSettingsStore::User)
                          .GetInt(QStringLiteral("Settings"), QStringLiteral("TIFF_BYTE_ORDER_INTEL"), 1);
    if (order != 1)
        opts.flags |= SaveOptBigEndian;
    return CImageCodec::ConvertFile(source, target, FmtTiffPackBits, info.bitsPerPixel, qualityFactor, 1,
                                    &opts) == ImgOk;
}

bool ExtractImagePage(int page, const QString& source, QProgressBar** progress, const QString& target) {
    if (IsPdfSource(source) && IsPdfFormat(ChooseSaveFormat(target, 1, false))) {
        // A page of a PDF goes into a PDF as it is.
        CPdfDocumentWriter doc;
        return doc.Begin(target, false) == ImgOk && doc.AddPdfPage(1, false, source, page) == ImgOk &&
               doc.Commit() == ImgOk;
    }
    CImageFileInfo info;
    if (ReadImageFileInfo(source, page, false, info) != ImgOk)
        return false;
    int r = ImgFailure;
    auto reader = CPageRowReader::Open(source, page, 0, LoadNormal, &r);
    if (!reader)
        return false;
    const ImageOpsSettings s = CurrentImageOpsSettings();
    const int bpp = reader->BitsPerPixel();
    const bool palette = info.bitsPerPixel == 8 && bpp == 8 && !IsGreyKind(reader->Palette(), bpp);
    const bool grey = bpp == 8 && !palette;
    const int format = ChooseSaveFormat(target, bpp, palette);
    auto onRow = [&](int64_t row) { ReportLoadProgress(row, progress); };
    if (IsPdfFormat(format)) {
        CPdfDocumentWriter doc;
        return doc.Begin(target, false) == ImgOk &&
               doc.AddPage(1, false, *reader, source, page, format, s.jpegQFactor, grey, onRow) == ImgOk &&
               doc.Commit() == ImgOk;
    }
    if (auto handler = FindWritingHandler(format)) {
        CPageBitmap bmp;
        if (reader->ReadAll(bmp, onRow) != ImgOk)
            return false;
        const uint32_t flags = SaveOptPageNumber |
                               (s.tiffByteOrderIntel == 0 ? uint32_t(SaveOptBigEndian) : 0u) |
                               (grey ? uint32_t(SaveOptGreyPage) : 0u);
        return handler->SavePage(target, bmp, format, s.jpegQFactor, 1, flags) == ImgOk;
    }
    CPageFileWriter writer;
    if (writer.Begin(target, false, s.tiffByteOrderIntel == 0,
                     CPageBitmap::RowBytesFor(info.width, bpp) * info.height) != ImgOk)
        return false;
    r = CImageCodec::StreamPage(*reader, writer, 1, false, format, s.jpegQFactor, grey, onRow);
    if (r != ImgOk) {
        writer.Abort();
        return false;
    }
    return writer.Commit() == ImgOk;
}

int AppendPageFile(const QString& target, const QString& pageFile) {
    CImageFileInfo info;
    if (ReadImageFileInfo(pageFile, 1, false, info) != ImgOk)
        return 0;
    CImageFileInfo targetInfo;
    const int count = ReadImageFileInfo(target, 1, true, targetInfo) == ImgOk ? targetInfo.pageCount : 1;
    const bool palette = !(info.bitsPerPixel == 8 && info.order == kOrderGrey);
    const int format = ChooseSaveFormat(target, info.bitsPerPixel, palette);
    CImageSaveOptions opts;
    opts.pageNumber = count + 1;
    opts.flags = SaveOptPackBitsValues;
    if (format == FmtTiffPackBits) {
        opts.packBits1 = static_cast<int>(info.width + 32);
        opts.packBits2 = 1;
    }
    const int q = CurrentImageOpsSettings().jpegQFactor;
    const int r = RetryWhileBusy(
        [&] { return CImageCodec::ConvertFile(pageFile, target, format, info.bitsPerPixel, q, 1, &opts); });
    return r == ImgOk ? 1 : 0;
}

int ReportLoadProgress(int64_t row, QProgressBar** progress) {
    if (row > 0 && row % kProgressRowStep == 0)
        SetPos(progress, row);
    return 1;
}

int SupplySaveRows(const CPageBitmap& bitmap, uint8_t* buffer, int64_t firstRow, int rowCount,
                   QProgressBar** progress) {
    const int64_t bytes = bitmap.RowBytes();
    for (int i = 0; i < rowCount; ++i)
        bitmap.GetRow(firstRow + i, buffer + i * bytes, bytes);
    ReportLoadProgress(firstRow, progress);
    return 1;
}
