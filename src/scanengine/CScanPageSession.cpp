#include "scanengine/CScanPageSession.h"

#include "base/AppPaths.h"
#include "base/CHeldFile.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/SizeUnits.h"
#include "formats/ImageFileOps.h"
#include "formats/JTConv.h"
#include "formats/KvdResult.h"
#include "formats/PdfPageTexts.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "ocr/OcrEngine.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/CPageConverterHost.h"
#include "scanengine/CPageSaveThread.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace pagelimits;

namespace {

// A page file that a saved page keeps locked for the rest of the session.
struct HeldPageFile : SavedPageHold {
    CFileLock lock;
};

bool IsOneBitComposition(int c) {
    return c == 0 || c == 1 || c == 11 || c == 12 || c == 14 || c == 15;
}

int BitsForColourMode(int colourMode) {
    switch (colourMode) {
    case 0:
    case 1:
        return 1;
    case 2:
        return 8;
    case 3:
        return 24;
    default:
        return 8;
    }
}

constexpr int kMsgScannerSilent = 7451; // "スキャナー %1 から %2 秒間データが届いていません ..."
constexpr int kMsgScannerStalled = 7452; // "スキャナー %1 からデータが届かなくなったため ..."

QString Text(int id) {
    return LoadResString(id);
}

QString ClockText() {
    const QTime t = QTime::currentTime();
    return QString::asprintf("%2.2d:%2.2d:%2.2d", t.hour(), t.minute(), t.second());
}

// The converter and the session's waits (settings read when the session starts).
constexpr int kMsgPageNeverEnds = 2050;
std::atomic<qint64> g_pageDataLimit{0};
std::atomic<int> g_savesInFlight{0};

// What a save beside the scan answers when the page's JPEG stream could not be decoded.
constexpr int kDecodeFailed = -2;
// A converter that exited 0 with a file that does not read back as the page.
constexpr int kConvertedUnreadable = -3;

// The save of a page stored as it was read, on its save thread (the copy is synced there): 0, or 3
// (the converter's "cannot write") when the copy failed.
CPageSaveThread::Work CopyWork(const QString& page, const QString& staged) {
    return [=](const std::atomic<bool>&) { return CopyFileWithProgress(page, nullptr, staged) ? 0 : 3; };
}

// The save of an uncompressed page that the converter would store unchanged, on its save thread:
// written as the converter writes it, then synced there, so the commit finds nothing left to write.
// 0, or the converter's codes (1 the page cannot be read, 2 the staged file cannot be written).
CPageSaveThread::Work StoreAsReadWork(const QString& page, const QString& staged) {
    return [=](const std::atomic<bool>&) {
        const int stored = CTIFFUty::StoreUncompressedPage(page, staged);
        if (stored != 0)
            return stored;
        return CAtomicFileWriter::SyncFile(staged) ? 0 : 2;
    };
}

// The save of a page that came as a JPEG stream, on its save thread: the stream is decoded into
// the page file (and goes), then the converter runs on it into `target`, which is synced there.
// The converter's exit code (2 too when its file could not be synced), -1 when it never started,
// crashed, ran past its limit or was given up, or kDecodeFailed (the page file then goes too).
CPageSaveThread::Work DecodeAndConvertWork(const QString& jpeg, const QString& page, bool intelByteOrder,
                                           const std::shared_ptr<CPageConverterHost>& converter,
                                           const QStringList& arguments, const QString& target) {
    return [=](const std::atomic<bool>& abandon) {
        CJTConv conv;
        const int decoded = conv.JpegToTIFF(nullptr, jpeg, page, intelByteOrder, nullptr);
        QFile::remove(jpeg);
        if (decoded != 0) {
            QFile::remove(page);
            return kDecodeFailed;
        }
        // Made, polled and destroyed here: a conversion given up is dropped, or its converter
        // killed with what it started.
        if (abandon)
            return -1;
        const std::unique_ptr<CPageConverterHost::Page> run = converter->Convert(arguments);
        while (!run->Ended() && !abandon)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (abandon)
            return -1;
        const int code = run->Finish();
        return code == 0 && !CAtomicFileWriter::SyncFile(target) ? 2 : code;
    };
}

// "The converter <program> did not finish the conversion of the page into <target>": a run that
// crashed, was killed or ran past its time limit.
constexpr int kMsgConverterEnded = 7410;
// "The page the converter wrote into <target> does not read back": it exited 0 with a file that
// is not the page.
constexpr int kMsgConvertedPageUnreadable = 7411;
// "<target> cannot be opened": a target that is no regular file.
constexpr int kMsgCannotOpen = 61697;

// True when the converter's file reads back as the page it was given (the same size when the
// page file can still be read).
bool ConvertedPageReadsBack(const QString& converted, const QString& page) {
    int bits = 0, palette = 0, width = 0, length = 0, dpi = 0;
    if (CTIFFUty::GetImageInfo(page, &bits, &palette, &width, &length, &dpi) != 1)
        width = length = 0;
    return CTIFFUty::PageReadsBack(converted, width, length);
}

// The box of a conversion that failed in one of those two ways.
void ShowConverterFailure(int message, const QString& target) {
    AppMessageBoxId(message, MB_OK | MB_ICONERROR, QFileInfo(ConverterProgramPath()).fileName(), target);
}

int ReadConverterTimeoutMs() {
    const int minutes =
        CSettingsStore(CSettingsStore::Machine).GetInt(QString(), QStringLiteral("ConverterTimeoutMin"), 10);
    return std::max(1, minutes) * 60000;
}

} // namespace

// The state of one page that its hand-over reads (the rest of the session's state is shared by
// every page).
struct CScanPageSession::OverlappedSave {
    QString fileName;
    getWindowParamRec geometry{};
    int pageResult = 0;
    QString deskewText;
    QString despeckleText;
    int hotFolderResult = 0;
    int pageWidth = 0, pageLines = 0, widthTenthMm = 0, lengthTenthMm = 0;
    int pageRotation = 0, sizeCorrected = 0, lastPageMark = 0;
    int savedPageInfo[5] = {}; // the document's, which the page's log row shows
    // The save itself, into the staged file: a converter run, a copy, or the decoding of the
    // page's JPEG stream followed by the converter.
    QString target;
    quint64 needed = 0;
    std::unique_ptr<CAtomicFileWriter> staged;
    std::unique_ptr<CPageConverterHost::Page> run;
    std::unique_ptr<CPageSaveThread> work;
    bool converted = false; // the converter wrote the staged file

    bool Ended() const { return run ? run->Ended() : work->Ended(); }
    // The converter's exit code, 3 for a failed copy, or kDecodeFailed.
    int Finish() { return run ? run->Finish() : work->Finish(); }

    // The page in hand's state into this record (Keep), or exchanged with it (SwapWith).
    void Keep(CScanPageSession& s) {
        Each(s, [](auto& mine, const auto& its) { mine = its; });
        if (s.m_pDoc)
            std::copy(std::begin(s.m_pDoc->m_savedPageInfo), std::end(s.m_pDoc->m_savedPageInfo),
                      savedPageInfo);
    }
    void SwapWith(CScanPageSession& s) {
        Each(s, [](auto& mine, auto& its) { std::swap(mine, its); });
        if (s.m_pDoc)
            std::swap(savedPageInfo, s.m_pDoc->m_savedPageInfo);
    }

private:
    template <class F> void Each(CScanPageSession& s, F&& f) {
        f(fileName, s.m_fileName);
        f(geometry, s.m_geometry);
        f(pageResult, s.m_pageResult);
        f(deskewText, s.m_deskewText);
        f(despeckleText, s.m_despeckleText);
        f(hotFolderResult, s.m_hotFolderResult);
        f(pageWidth, s.m_pageWidth);
        f(pageLines, s.m_pageLines);
        f(widthTenthMm, s.m_widthTenthMm);
        f(lengthTenthMm, s.m_lengthTenthMm);
        f(pageRotation, s.m_pageRotation);
        f(sizeCorrected, s.m_sizeCorrected);
        f(lastPageMark, s.m_lastPageMark);
    }
};

CScanPageSession::CScanPageSession(CScanBridge& bridge, ScanOwnerKind ownerKind)
    : CUSBKESTRA(bridge, ownerKind) {
    m_deskewText = m_despeckleText = Text(61424);
}

CScanPageSession::~CScanPageSession() {
    // Every session's stop completes its saves in flight; those left here are only stopped.
    m_overlapped.clear();
    DiscardPendingJpeg();
    // Page files read ahead and never handed over are the session's own.
    for (const ReadAheadPage& p : m_readAhead)
        QFile::remove(p.fileName);
    if (m_pDoc)
        m_pDoc->m_readAheadCount.store(0);
    // A session that never reached its stop still writes its queued pages, without text; when the
    // program is being ended from outside they stay queued on disk for the next start instead.
    if (m_ocrQueue && !m_ocrQueue->Empty()) {
        m_ocrQueue->Stop();
        if (!CTerminationSignals::Requested())
            WriteTextReadyPages(QueueWait::UntilEmpty);
    }
    m_ocrQueue.reset();
    m_savedFiles.clear(); // every hold ends here; log rows' references expire with them
    ReleaseTarget();
}

void CScanPageSession::Init() {
    CUSBKESTRA::Init();
    m_bridge.Call([&](ScanOwner& o) { m_pDoc = o.Document(); });
    m_performanceTest =
        CSettingsStore().GetInt(QStringLiteral("Settings"), QStringLiteral("performanceTest"), 0) != 0;
    m_converterTimeoutMs =
        m_settings.converterTimeoutMs > 0 ? m_settings.converterTimeoutMs : ReadConverterTimeoutMs();
    m_ocr = GetOcrSettings();
}

template <class F> void CScanPageSession::WithPreview(F&& f) {
    if (!m_hasPreview)
        return;
    m_bridge.Call([&](ScanOwner& o) {
        if (PreviewHost* p = o.Preview())
            f(*p);
    });
}

template <class F> void CScanPageSession::WithOwner(F&& f) {
    m_bridge.Call([&](ScanOwner& o) { f(o); });
}

bool CScanPageSession::IsScanView() const {
    return m_ownerKind == ScanOwnerKind::SettingsView || m_ownerKind == ScanOwnerKind::ColourCopyView;
}

int CScanPageSession::NameListRowCount() const {
    return m_pParam ? m_pParam->m_nameCount : 0;
}

// ---------------------------------------------------------------- value rules

BandLayout CScanPageSession::LayoutFor(int composition, int scanWidth, int widthBoundary) {
    BandLayout l;
    switch (composition) {
    case 0:
    case 11:
    case 12:
        l.bytesPerLine = widthBoundary / 8;
        l.dataKind = 0;
        break;
    case 1:
        l.bytesPerLine = widthBoundary / 8;
        l.dataKind = 1;
        break;
    case 2:
        l.bytesPerLine = scanWidth;
        l.dataKind = 2;
        break;
    case 14:
        l.bytesPerLine = widthBoundary / 4;
        l.dataKind = 4;
        break;
    case 15:
        l.bytesPerLine = widthBoundary / 4;
        l.dataKind = 5;
        break;
    default:
        l.bytesPerLine = scanWidth * 3;
        l.dataKind = 3;
        break;
    }
    if (l.bytesPerLine <= 0)
        return l;
    l.linesPerBand = std::max(1, kBandTargetBytes / l.bytesPerLine / kBandLineMultiple) * kBandLineMultiple;
    if (int64_t(l.linesPerBand) * l.bytesPerLine > kBandTargetBytes) // a line of more than 64 KiB
        l.linesPerBand = std::max(1, kBandTargetBytes / l.bytesPerLine);
    l.bandBytes = l.linesPerBand * l.bytesPerLine;
    return l;
}

int CScanPageSession::JpegHeightOffset(const QByteArray& head) {
    const auto* d = reinterpret_cast<const uint8_t*>(head.constData());
    const int n = static_cast<int>(head.size());
    if (n < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return -1;
    int i = 2;
    // Walk the marker segments up to the frame header; the scan data follows it.
    while (i + 4 <= n) {
        if (d[i] != 0xFF)
            return -1;
        const uint8_t marker = d[i + 1];
        if (marker == 0xFF) {
            ++i; // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return -1; // scan data or the end without a frame header
        const int length = (d[i + 2] << 8) | d[i + 3];
        if (length < 2)
            return -1;
        if (marker == 0xC0 || marker == 0xC2)
            return i + 5 + 2 <= n && length >= 7 ? i + 5 : -1;
        i += 2 + length;
    }
    return -1;
}

bool CScanPageSession::PatchJpegHeight(QByteArray& head, int lines) {
    const int at = JpegHeightOffset(head);
    if (at < 0)
        return false;
    const int n = std::clamp(lines, 0, kJpegMaxLines);
    head[at] = static_cast<char>((n >> 8) & 0xFF);
    head[at + 1] = static_cast<char>(n & 0xFF);
    return true;
}

QString CScanPageSession::CompressionWord(int tiffCompressionGray) {
    switch (tiffCompressionGray) {
    case 0:
        return QStringLiteral("NONE");
    case 1:
        return QStringLiteral("PB");
    case 2:
        return QStringLiteral("LZW");
    default:
        return QStringLiteral("JPEG");
    }
}

int CScanPageSession::ConverterQuality(int jpegQuality) {
    return (jpegQuality >= 10 && jpegQuality <= 100) ? JpegQualityToQFactor(jpegQuality) : 60;
}

// ---------------------------------------------------------------- band reading

bool CScanPageSession::DrawPageFileName() {
    QString name;
    do {
        name = CreateTimestampFolder(GetLogWorkPath()) + QStringLiteral(".tif");
    } while (QFileInfo::exists(name));
    QFile::remove(name);
    m_fileName = name;
    return true;
}

int CScanPageSession::WaitForScanResult(bool logged) {
    const int64_t since = m_clock->NowMs();
    for (;;) {
        FreeRecord(&m_pScanResult);
        const int r = zscGetScanResult(m_hScanner, &m_pScanResult);
        if (logged)
            LogDriverCall(r, QStringLiteral("zscGetScanResult"));
        if (r != ZSC_READY)
            return r;
        const bool stalled = NoteSilence(m_clock->NowMs() - since);
        if (!Scanning()) {
            if (stalled)
                AppMessageBoxId(kMsgScannerStalled, MB_OK | MB_ICONERROR, DeviceName());
            return -1;
        }
        if (m_clock->NowMs() - since >= kScanResultLimitMs)
            return r;
        m_clock->SleepMs(kNotReadyPauseMs);
    }
}

QString CScanPageSession::DeviceName() {
    return QString::fromStdString(praxssane::ChosenDevice());
}

bool CScanPageSession::NoteSilence(int64_t silentMs) {
    const int limit = m_settings.scannerStallSeconds;
    if (limit <= 0 || silentMs < int64_t(limit) * 1000 || praxssane::ChosenDevice().empty())
        return false;
    const int seconds = int(std::min<int64_t>(silentMs / 1000, INT32_MAX));
    if (seconds != m_silenceTold) {
        m_silenceTold = seconds;
        const QString text = LoadResString(kMsgScannerSilent, DeviceName(), QString::number(seconds));
        WithOwner([&](ScanOwner& o) { o.ShowStatusLine(text); });
        WithPreview([&](PreviewHost& p) { p.SetStatusLine(text); });
    }
    return true;
}

void CScanPageSession::CancelTransfer() {
    const int r = zscScanCancel(m_hScanner, 0);
    LogDriverCall(r, QStringLiteral("zscScanCancel"));
}

int64_t CScanPageSession::PageDataLimit() {
    const qint64 limit = g_pageDataLimit.load();
    return limit > 0 ? limit : kPageDataLimitBytes;
}

void CScanPageSession::SetPageDataLimitForTest(qint64 bytes) {
    g_pageDataLimit.store(bytes);
}

void CScanPageSession::LosePage(bool tiff, QFile* jpeg) {
    if (tiff)
        CTIFFUty::CloseTIFFBanding();
    if (jpeg) {
        jpeg->close();
        QFile::remove(jpeg->fileName());
    }
    QFile::remove(m_fileName);
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
}

int CScanPageSession::Read(int readAhead) {
    DiscardPendingJpeg(); // (every page is handed over before the next is read)
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    if (IsScanView() && !readAhead && m_fileName.indexOf(QStringLiteral("tmp.tif"), 1) > 0)
        QFile::remove(m_fileName);
    Status(2201);
    WithPreview([](PreviewHost& p) { p.SetStatusLine(Text(2201)); });
    m_silenceTold = 0;
    DrawPageFileName();
    m_cutAt2GiB = false;

    const int composition = m_pWindowParam ? m_pWindowParam->Composition : 0;
    const int colour = m_pParam->m_colorMode;
    const bool jpeg = colour >= 2 && !IsOneBitComposition(composition) &&
                      m_ownerKind != ScanOwnerKind::Calibration && !TransfersRaw();

    FreeRecord(&m_pInformation);
    zscGetInformation(m_hScanner, &m_pInformation);
    const int sr = WaitForScanResult(true);
    if (sr == -1) { // stopped while the scanner had nothing yet
        m_pageResult = kPageStopped;
        return 0;
    }
    if (sr != 0 || !m_pScanResult) {
        // Like every failure while a page is read, told without a question: the sheet is lost
        // and the next one follows (a question here could not be obeyed).
        ShowDriverError(sr, QStringLiteral("zscGetScanResult"), 1);
        m_pageResult = kPageReadError;
        return 0;
    }
    const BandLayout layout =
        LayoutFor(composition, m_pScanResult->ScanWidth, m_pScanResult->ScanWidthBoundary);
    m_pageWidth = m_pScanResult->ScanWidth;
    m_pageLines = 0;
    const int xResolution = m_pWindowParam ? m_pWindowParam->XResolution : m_pParam->m_resolution;

    QFile jpegFile(m_fileName + QStringLiteral(".jpg"));
    if (!jpeg) {
        CBandingPageParams bp;
        bp.outputType = m_pParam->m_outputType;
        bp.colorMode = layout.dataKind;
        bp.resolution = xResolution;
        tmsize_t scanline = 0;
        const int open = CTIFFUty::OpenTIFFBanding(m_fileName, m_pageWidth, bp, &scanline);
        if (open == 2) {
            Box(1010, MB_OK | MB_ICONERROR);
            m_pageResult = kPageWriteFailed;
            return 0;
        }
        m_pageResult = open == 1 ? kPageNotSaved : kPageSaved;
        // The page stays its user's alone until it is in its target.
        QFile::setPermissions(m_fileName, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        if (!jpegFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            Box(1010, MB_OK | MB_ICONERROR);
            m_pageResult = kPageWriteFailed;
            return 0;
        }
        jpegFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        m_pageResult = kPageSaved;
    }

    if (!m_bandBuffer)
        m_bandBuffer.reset(new uint8_t[kBandBufferBytes]);
    uint8_t* const buffer = m_bandBuffer.get();
    int linesWritten = 0;
    int calls = 0;
    int64_t received = 0;
    bool endlessCut = false; // the page passed the size limit without ever ending
    const int64_t dataLimit = PageDataLimit();
    int64_t readSince = m_clock->NowMs(); // the last data, or the start of the page
    for (;;) {
        int length = layout.bandBytes > 0 ? layout.bandBytes : kBandTargetBytes;
        const int r = zscRead(m_hScanner, reinterpret_cast<char*>(buffer), &length);
        if (++calls % 10 == 0)
            WithOwner([](ScanOwner&) {}); // lets the owner's progress repaint between bands
        if (r == ZSC_READY) {
            // Nothing yet: a short pause, and the page is given up when the session is stopped or
            // the scanner has sent nothing for as long as a page may take.
            const bool stalled = NoteSilence(m_clock->NowMs() - readSince);
            if (!Scanning()) {
                CancelTransfer();
                LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
                if (stalled)
                    AppMessageBoxId(kMsgScannerStalled, MB_OK | MB_ICONERROR, DeviceName());
                m_pageResult = kPageStopped;
                return 0;
            }
            if (m_clock->NowMs() - readSince >= kScanResultLimitMs) {
                LogDriverCall(r, QStringLiteral("zscRead"));
                ShowDriverError(r, QStringLiteral("zscRead"), 1);
                LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
                m_pageResult = kPageReadError;
                return 0;
            }
            m_clock->SleepMs(kNotReadyPauseMs);
            continue;
        }
        if (r == ZSC_CANCEL) {
            // The scanner cancelled the page itself (its own button): the session ends as with
            // the user's stop, the page in hand is lost and nothing is asked.
            LogDriverCall(r, QStringLiteral("zscRead"));
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            SetScanning(0);
            m_pageResult = kPageStopped;
            return 0;
        }
        if (r != 0 && r != ZSC_END) {
            // A read error loses this sheet only: shown without a question, the page file removed;
            // the session goes on with the next sheet. So the print-sheet copies are not put in
            // question here: the session has not ended (asking would tell the user that reading
            // stops, and a No would delete the copies of pages already saved).
            LogDriverCall(r, QStringLiteral("zscRead"));
            ShowDriverError(r, QStringLiteral("zscRead"), 1);
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_pageResult = kPageReadError;
            return 0;
        }
        const int delivered = std::max(length, 0);
        received += delivered;
        readSince = m_clock->NowMs();
        if (m_silenceTold > 0) {
            // The scanner sends again: the status line goes back to the transfer.
            m_silenceTold = 0;
            Status(2201);
            WithPreview([](PreviewHost& p) { p.SetStatusLine(Text(2201)); });
        }
        int writer = 0;
        if (!jpeg) {
            int lines = layout.linesPerBand;
            if (r == ZSC_END && delivered < layout.bandBytes && layout.bytesPerLine > 0)
                lines = delivered / layout.bytesPerLine;
            if (lines > 0 && !m_cutAt2GiB) {
                writer = CTIFFUty::WriteTIFFBand(m_fileName, buffer, lines, linesWritten, layout.bytesPerLine,
                                                 m_pParam->m_copyMode == 1);
                if (writer == 0 || writer == 4)
                    linesWritten += writer == 0 ? lines : 0;
            }
        } else if (delivered > 0 &&
                   jpegFile.write(reinterpret_cast<const char*>(buffer), delivered) != delivered) {
            writer = 2;
        }
        if (writer == 4) {
            m_cutAt2GiB = true; // the rest of the page is left out
        } else if (writer != 0) {
            Box(2021, MB_OK | MB_ICONERROR);
            SetScanning(0);
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_pageResult = kPageWriteFailed;
            return 0;
        }
        if (r == ZSC_END)
            break;
        if (!Scanning()) {
            // The user's stop ends the page within a band, whatever the scanner goes on sending.
            CancelTransfer();
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_pageResult = kPageStopped;
            return 0;
        }
        if (received >= dataLimit) {
            // A page that never ends: reading stops at the program's limit, the page keeps what
            // was received and the session ends after it.
            CancelTransfer();
            Box(kMsgPageNeverEnds, MB_OK | MB_ICONWARNING);
            SetScanning(0);
            endlessCut = true;
            break;
        }
    }

    int s = BusyPoll();
    if (s != 0) {
        LogDriverCall(s, QStringLiteral("zscGetStatus"));
        ShowDriverError(s, QStringLiteral("zscGetStatus"), 1);
    }
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });

    // The length: the scanner's, or after 5 s without it the lines received (counted from the
    // data on the JPEG path, below). A page cut at the limit has no length to wait for.
    if (endlessCut)
        m_pageLines = jpeg ? 0 : linesWritten;
    if (m_pageLines == 0 && !endlessCut) {
        const int64_t since = m_clock->NowMs();
        int lines = 0;
        for (;;) {
            FreeRecord(&m_pScanResult);
            const int r = zscGetScanResult(m_hScanner, &m_pScanResult);
            LogDriverCall(r, QStringLiteral("zscGetScanResult"));
            if (r == 0 && m_pScanResult && m_pScanResult->ScanHeight > 0) {
                lines = m_pScanResult->ScanHeight;
                break;
            }
            if (m_clock->NowMs() - since >= kLengthWaitMs) {
                lines = jpeg ? 0 : linesWritten;
                break;
            }
            m_clock->SleepMs(kLengthPollMs);
            FreeRecord(&m_pStatus);
            s = zscGetStatus(m_hScanner, &m_pStatus);
            LogDriverCall(s, QStringLiteral("zscGetStatus"));
            if (s != 0)
                ShowDriverError(s, QStringLiteral("zscGetStatus"), 1);
        }
        m_pageLines = jpeg ? std::min(lines, kJpegMaxLines) : lines;
    }

    if (!jpeg) {
        if (CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, m_pageLines) != 0) {
            QFile::remove(m_fileName);
            Box(2021, MB_OK | MB_ICONERROR);
            SetScanning(0);
            m_pageResult = kPageWriteFailed;
            return 0;
        }
        if (m_cutAt2GiB) {
            m_pageLines = std::min(m_pageLines, CTIFFUty::BandingLinesWritten());
            if (!endlessCut) // the reading was already told stopped
                Box(2044, MB_OK);
        }
    } else {
        // The scanner sends the frame header before it knows the length: the line count goes
        // into the header's height field. A stream without a frame header is no page.
        jpegFile.flush();
        jpegFile.seek(0);
        QByteArray head = jpegFile.read(65536);
        const bool counted = m_pageLines <= 0; // the scanner never told the length
        bool patched = PatchJpegHeight(head, counted ? kJpegMaxLines : m_pageLines);
        if (patched)
            patched = jpegFile.seek(0) && jpegFile.write(head) == head.size();
        jpegFile.close();
        if (patched && counted) {
            // Decoded up to where the data ends, as the raw path counts the lines it received.
            m_pageLines = CJTConv::CountJpegLines(jpegFile.fileName());
            patched = m_pageLines > 0 && PatchJpegHeight(head, m_pageLines) &&
                      jpegFile.open(QIODevice::ReadWrite) && jpegFile.write(head) == head.size();
            jpegFile.close();
        }
        const int64_t convertSince = m_clock->NowMs();
        if (!patched) {
            QFile::remove(jpegFile.fileName());
            LoseUndecodablePage();
            return 0;
        }
        // Decoded when the page is handed over: beside the next sheets' reading when it goes
        // straight to its converter, else before anything looks at the page. A page read ahead,
        // outside the scan view or timed is decoded now.
        m_pendingJpeg = jpegFile.fileName();
        if ((readAhead || !IsScanView() || m_performanceTest) && !DecodePendingPage())
            return 0;
        if (m_performanceTest)
            LogTiming(QStringLiteral("saveImage-201.txt"), QStringLiteral("%1,jtConv.Jpeg2Tiff,%2\n")
                                                               .arg(ClockText())
                                                               .arg(m_clock->NowMs() - convertSince));
    }

    FinishGeometry(BitsForColourMode(colour));
    WithPreview([](PreviewHost& p) { p.SetStatusLine(QStringLiteral(" ")); });
    return 1;
}

bool CScanPageSession::DecodePendingPage() {
    if (m_pendingJpeg.isEmpty())
        return true;
    CJTConv conv;
    const int converted =
        conv.JpegToTIFF(nullptr, m_pendingJpeg, m_fileName, m_settings.tiffByteOrderIntel, nullptr);
    DiscardPendingJpeg();
    if (converted == 0) {
        QFile::setPermissions(m_fileName, QFile::ReadOwner | QFile::WriteOwner);
        return true;
    }
    LoseUndecodablePage();
    return false;
}

void CScanPageSession::LoseUndecodablePage() {
    QFile::remove(m_fileName);
    Box(2020, MB_OK | MB_ICONERROR);
    SetScanning(0);
    m_pageResult = kPageWriteFailed;
}

void CScanPageSession::DiscardPendingJpeg() {
    if (!m_pendingJpeg.isEmpty())
        QFile::remove(m_pendingJpeg);
    m_pendingJpeg.clear();
}

quint64 CScanPageSession::PageFileBytes() const {
    if (m_pendingJpeg.isEmpty())
        return GetFileSize64(m_fileName);
    // The decoded page, uncompressed, and its headers.
    const quint64 bits = quint64(std::max(m_pageWidth, 0)) * quint64(std::max(m_pageLines, 0)) *
                         quint64(BitsForColourMode(m_pParam->m_colorMode));
    return bits / 8 + 65536;
}

void CScanPageSession::FinishGeometry(int bitsPerPixel) {
    GetWindow();
    const ZscWindowParamRec w = m_pWindowParam ? *m_pWindowParam : ZscWindowParamRec{};
    const int xres = w.XResolution > 0 ? w.XResolution : m_pParam->m_resolution;
    int windowLength = w.Length;
    m_widthTenthMm = PixelsToMm(static_cast<quint32>(std::max(w.Width, 0)), static_cast<quint32>(xres)) * 10;
    m_lengthTenthMm =
        PixelsToMm(static_cast<quint32>(std::max(windowLength, 0)), static_cast<quint32>(xres)) * 10;
    if (m_pParam->m_sizeMode == 0 && w.Width > windowLength) {
        int l1 = 0, l2 = 0, l1Tenth = 0, l2Tenth = 0;
        m_pParam->GetStandardLengths(m_widthTenthMm / 10, l1, l2, l1Tenth, l2Tenth);
        if (l1 > l2) {
            windowLength = static_cast<int>(std::trunc(xres * l2 / 25.4 + 0.5));
            m_lengthTenthMm = l2 * 10;
        }
    } else if (m_pParam->m_sizeMode == 1) {
        windowLength = m_pageLines;
        m_lengthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(windowLength, 0)), static_cast<quint32>(xres)) * 10;
    }
    m_geometry = {m_pageWidth, m_pageLines, w.Width, windowLength, xres, bitsPerPixel};
}

void CScanPageSession::LogTiming(const QString& fileName, const QString& line) {
    QFile f(GetCommonDataFolder() + QLatin1Char('/') + fileName);
    if (f.open(QIODevice::Append | QIODevice::WriteOnly))
        f.write(line.toUtf8());
}

// ---------------------------------------------------------------- page hand-over

QString CScanPageSession::PageName() {
    if (m_ownerKind == ScanOwnerKind::CheckinView)
        return m_jobText;
    const int column = m_pParam->m_multipage ? 2 : 1;
    const int row = m_pParam->m_currentIndex;
    QString name;
    WithOwner([&](ScanOwner& o) { name = o.NameListText(row, column); });
    return name;
}

QString CScanPageSession::TargetFor(bool prepareFolder, int column, int rowsAhead) {
    QString folder = FromFixed(m_pParam->m_saveFolder, sizeof(m_pParam->m_saveFolder));
    const int row = m_pParam->m_currentIndex + rowsAhead;
    QString name;
    WithOwner([&](ScanOwner& o) {
        if (m_pParam->m_saveToSubfolder && prepareFolder)
            folder = o.PrepareOutputFolder();
        else if (m_pParam->m_saveToSubfolder && m_pDoc)
            folder = m_pDoc->m_outputFolder;
        name = o.NameListText(row, column);
    });
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder + QLatin1Char('/') + name + m_pParam->GetOutputExtension();
}

bool CScanPageSession::SavedInSession(const QString& path) const {
    return std::any_of(m_savedFiles.begin(), m_savedFiles.end(),
                       [&](const std::shared_ptr<SavedPageHold>& h) { return h->path == path; });
}

int CScanPageSession::PostPage() {
    // Pages whose saves ended while this one was read are completed first: pages keep their
    // order. A completion that ends the scan drops this page, read meanwhile.
    if (CompleteOverlappedSaves(false))
        return DropPageReadMeanwhile();
    m_deskewText = m_despeckleText = Text(61424);
    m_jobText.clear();
    bool hasJob = false;
    if (m_ownerKind == ScanOwnerKind::CheckinView)
        WithOwner([&](ScanOwner& o) {
            hasJob = o.HasCheckinJob();
            if (hasJob)
                m_jobText = o.TakeNextJob(m_fileName);
        });
    if (m_ownerKind == ScanOwnerKind::Calibration) {
        SetScanning(0);
        return 1;
    }
    const CScanParam& p = *m_pParam;
    const bool visible = PreviewVisible();
    const bool process = p.m_fixedSaveSizeOn || m_settings.strpatOnScan || visible || m_sizeCorrected ||
                         m_pageRotation != 0 || p.m_autoDeskew || p.m_despeckle || p.m_preview;
    bool showPreview = visible;
    // A page shown or corrected is completed on its own: the saves before it end first, and its
    // page file is decoded now.
    if (process && m_hasPreview && CompleteOverlappedSaves(true))
        return DropPageReadMeanwhile();
    if (process && m_hasPreview && !DecodePendingPage())
        return 0;
    if (process && m_hasPreview) {
        if (AutomaticCorrections(showPreview) == 0)
            return 1;
    }
    if ((showPreview || p.m_preview) && m_hasPreview)
        return Confirm();
    return HandOverWithoutConfirmation();
}

int CScanPageSession::AutomaticCorrections(bool& showPreview) {
    const CScanParam& p = *m_pParam;
    const int depthClass = (p.m_colorMode == 0 || p.m_colorMode == 1) ? 1 : 8;
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    const QString pageName = PageName();
    const QString file = m_fileName;
    WithPreview([&](PreviewHost& v) {
        v.SetPageName(pageName);
        v.PreparePreview(file);
        v.EnableControls(false);
    });
    if (showPreview || p.m_preview)
        Status(61342);
    const int sizeIndex = p.m_despeckleSize;
    const QString despeckle = QStringLiteral("%1x%1").arg(sizeIndex + 1);
    if (depthClass == 1) {
        if (p.m_despeckle && p.m_autoDeskew) {
            Status(61355);
            m_deskewText = Text(61426);
            m_despeckleText = despeckle;
            WithPreview([&](PreviewHost& v) { v.ExecDespeckleAutoDeskew(sizeIndex); });
        } else if (p.m_despeckle) {
            Status(2206);
            m_despeckleText = despeckle;
            WithPreview([&](PreviewHost& v) { v.ExecDespeckle(sizeIndex); });
        } else if (p.m_autoDeskew) {
            Status(2207);
            m_deskewText = Text(61426);
            WithPreview([](PreviewHost& v) { v.ExecAutoDeskew(); });
        }
    }
    if (p.m_fixedSaveSizeOn) {
        int w = m_pageWidth, h = m_pageLines;
        int corrected = 0;
        WithPreview([&](PreviewHost& v) { corrected = v.ExecResize(&w, &h); });
        if (corrected) {
            m_pageWidth = w;
            m_pageLines = h;
        }
        const int keepWidth = m_widthTenthMm, keepLength = m_lengthTenthMm;
        m_pParam->m_fixedSaveSizeOn = 0;
        const quint32 res = static_cast<quint32>(std::max(p.m_resolution, 1));
        m_widthTenthMm = PixelsToMm(static_cast<quint32>(std::max(m_pageWidth, 0)), res) * 10;
        m_lengthTenthMm = PixelsToMm(static_cast<quint32>(std::max(m_pageLines, 0)), res) * 10;
        m_sizeCorrected = ComputeSizeCorrection();
        m_pParam->m_fixedSaveSizeOn = 1;
        m_widthTenthMm = keepWidth;
        m_lengthTenthMm = keepLength;
    }
    if (m_pageRotation != 0) {
        Status(2208);
        const int angle = m_pageRotation == 1 ? 90 : m_pageRotation == 2 ? 270 : 180;
        WithPreview([&](PreviewHost& v) { v.ExecRotate(angle); });
        if (m_pageRotation == 1 || m_pageRotation == 2)
            std::swap(m_pageWidth, m_pageLines);
    }
    if (m_sizeCorrected) {
        const int* c = m_sizeCorrections;
        WithPreview([&](PreviewHost& v) {
            v.ExecCorrectSize(m_pageWidth, m_pageLines, c[0], c[1], c[2], c[3], m_pageRotation);
        });
    }
    const int stampColour = m_settings.strpatPreview;
    const bool stampOn = m_settings.strpatOnScan != 0;
    WithPreview([&](PreviewHost& v) { v.SetStampChoice(stampColour, stampOn); });
    if (stampOn) {
        if (stampColour == 1 && depthClass == 1 && p.GetOutputExtension().contains(QStringLiteral(".kvd")) &&
            !m_settings.kvdNewApi) {
            Box(2039, MB_OK | MB_ICONERROR);
            showPreview = true;
        } else if (stampColour != 0 && (p.m_collate || p.m_reverseOrder)) {
            // sorted or reversed copies carry no stamp
        } else {
            int drawn = 1;
            int fits = 1;
            WithPreview([&](PreviewHost& v) { fits = v.ExecStrpat(&drawn); });
            if (!fits) {
                if (!p.m_preview) {
                    if (Box(2059, MB_YESNO | MB_ICONQUESTION) == IDYES)
                        showPreview = true;
                } else {
                    Box(2058, MB_OK);
                }
            } else if (!drawn) {
                Box(2061, MB_OK);
            }
        }
    }
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    if (!p.m_preview && !showPreview) {
        Status(61343);
        PreviewPageState state;
        WithPreview([&](PreviewHost& v) { state = v.PageState(); });
        if (state.pageEdited) {
            int w = m_pageWidth, h = m_pageLines;
            const QString file2 = m_fileName;
            int written = 0;
            WithPreview([&](PreviewHost& v) { written = v.SaveToFile(file2, &w, &h); });
            if (!written) {
                // The dialog has told why. Nobody confirms this page, so it ends as not saved: the
                // unedited page is never saved in place of the edit, and the scan stops here. Its
                // row stays free for the next scan.
                m_pageResult = kPageNotSaved;
                WithPreview([](PreviewHost& v) {
                    v.EnableControls(true);
                    v.DisposePreview();
                });
                EndScanAfterThisPage();
                return 0;
            }
            m_pageWidth = m_geometry.width = w;
            m_pageLines = m_geometry.lines = h;
        }
    }
    WithPreview([](PreviewHost& v) { v.EnableControls(true); });
    return 1;
}

int CScanPageSession::HandOverWithoutConfirmation() {
    WithPreview([](PreviewHost& v) {
        v.DisposePreview();
        v.HidePreview();
    });
    WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
    Status(61295);
    if (m_ownerKind == ScanOwnerKind::CheckinView) {
        bool hasJob = false;
        WithOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
        if (hasJob) {
            AppendToMultipage();
            bool more = true;
            WithOwner([&](ScanOwner& o) { more = o.OnJobScanned(); });
            if (!more) {
                EndScanAfterThisPage();
                WithOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
            }
            return 1;
        }
    }
    if (!IsScanView())
        return 1;
    m_mayOverlapSave = true;
    const int saved = SavePage();
    m_mayOverlapSave = false;
    if (saved == kSaveInFlight)
        return 1;              // completed by a later hand-over or at the session's end
    if (saved == kSaveDropped) // a page before it ended the scan, or its stream was undecodable
        return m_pageResult == kPageWriteFailed ? 0 : DropPageReadMeanwhile();
    if (saved) {
        HandOverSavedPage();
        return 1;
    }
    if (m_pageResult == kPageSaveFailed)
        return 1;
    m_pageResult = kPageNotSaved;
    m_lastPageMark = 1118;
    WriteLogRow();
    NextRow(true);
    return 1;
}

void CScanPageSession::HandOverSavedPage() {
    m_pageResult = kPageSaved;
    if (!AppendToMultipage()) {
        m_pageResult = kPageNotSaved;
        m_lastPageMark = 1118;
        return;
    }
    CopyOutputs();
    WriteLogRow();
    // Saved without confirmation: its hold ends with its log row.
    if (!m_pParam->m_multipage && !m_savedFiles.empty())
        m_savedFiles.pop_back();
    NextRow(true);
}

void CScanPageSession::TellReadingStopped() {
    Status(2047);
    WithPreview([](PreviewHost& v) { v.SetStatusLine(Text(2047)); });
}

void CScanPageSession::ReadAheadWhileWaiting(int& keepReading) {
    // A failure of the reading side (a full disk under the page file, a scanner that lost power)
    // clears the scanning flag itself; that stops the reading, not the page on screen.
    m_scanningClearedBySession = false;
    const bool running = Scanning() != 0;
    ReadOneAhead(keepReading);
    if (running && !Scanning() && m_scanningClearedBySession) {
        m_readingFailed = true;
        keepReading = 0;
        TellReadingStopped();
    }
}

void CScanPageSession::ReadOneAhead(int& keepReading) {
    if (!WaitScanAhead(&keepReading))
        return;
    if (m_settings.autosavePreview && PreviewVisible()) {
        WithOwner([](ScanOwner& o) { o.TakePreviewState(); });
        WithPreview([](PreviewHost& v) { v.RequestSave(); });
        WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
    }
    if (SetWindow(0) && GetWindow()) {
        SetInScannerCall(1);
        if (Read(1)) {
            ReadAheadPage page;
            page.fileName = m_fileName;
            page.geometry = m_geometry;
            page.param = std::make_unique<CScanParam>(*m_pParam);
            m_readAhead.push_back(std::move(page));
            m_readAheadNames.append(m_fileName);
            if (m_pDoc)
                m_pDoc->m_readAheadCount.store(static_cast<int>(m_readAhead.size()));
        }
        SetInScannerCall(0);
    }
}

int CScanPageSession::Confirm() {
    Status(61292);
    const QString pageName = PageName();
    WithPreview([&](PreviewHost& v) { v.SetPageName(pageName); });
    const bool fullColour = m_pPageParam && m_pPageParam->m_colorMode == 3;
    for (;;) {
        m_pPreviewAnswer->Clear();
        m_host.PreviewWaiting().store(1);
        WithPreview([&](PreviewHost& v) {
            v.EnableSettingPages(fullColour);
            v.ShowPreview();
        });
        if (m_performanceTest)
            LogTiming(QStringLiteral("scanToPreview-201.txt"),
                      QStringLiteral("%1, %2\n").arg(ClockText()).arg(m_clock->NowMs() - m_pageStartTicks));
        const QString keptFile = m_fileName;
        const getWindowParamRec keptGeometry = m_geometry;
        const int keptWidthMm = m_widthTenthMm, keptLengthMm = m_lengthTenthMm;
        const int keptWidth = m_pageWidth, keptLines = m_pageLines, keptResult = m_pageResult;
        int keepReading = m_readingFailed ? 0 : 1;
        if (m_readingFailed)
            TellReadingStopped();
        while (!m_pPreviewAnswer->Answered()) {
            // The view's stop while the page waits counts as "stop reading"; after a reading
            // failure the page waits for its answer.
            if (!Scanning() && !m_readingFailed) {
                m_pPreviewAnswer->Set(300);
                break;
            }
            if (keepReading) {
                ReadAheadWhileWaiting(keepReading);
                m_clock->SleepMs(kAnswerPollReadingMs);
            } else {
                m_clock->SleepMs(kAnswerPollIdleMs);
            }
            // Pages whose text has come in go into their files while the page on screen waits.
            WriteTextReadyPages(QueueWait::None);
            if (!keepReading)
                WithPreview([](PreviewHost& v) { v.EnableScanAgain(false); });
        }
        m_fileName = keptFile;
        m_geometry = keptGeometry;
        m_widthTenthMm = keptWidthMm;
        m_lengthTenthMm = keptLengthMm;
        m_pageWidth = keptWidth;
        m_pageLines = keptLines;
        m_pageResult = keptResult;

        int startRow = 0;
        WithOwner([&](ScanOwner& o) {
            startRow = o.TakePreviewState();
            if (IsScanView())
                o.DisableNameControls();
        });
        m_host.PreviewWaiting().store(0);
        if (startRow > 0)
            m_pParam->m_currentIndex = startRow - 1;
        PreviewPageState state;
        WithPreview([&](PreviewHost& v) { state = v.PageState(); });
        if (state.despeckleDone)
            m_despeckleText = QStringLiteral("%1x%1").arg(state.despeckleIndex + 1);
        if (state.deskewDone)
            m_deskewText = Text(61426);

        const int code = m_pPreviewAnswer->Code();
        if (code == 1) {
            const bool singlePageView =
                !m_pParam->m_multipage &&
                (m_ownerKind == ScanOwnerKind::SettingsView ||
                 (m_ownerKind == ScanOwnerKind::ColourCopyView && m_pParam->m_saveScans));
            if (singlePageView) {
                const QString target = TargetFor(true);
                if (SavedInSession(target)) {
                    AppMessageBoxId(2519, MB_OK | MB_ICONERROR, target);
                    continue;
                }
            }
            if (!AfterAnswerSave())
                continue; // the edit was not written back: the page waits for another answer
            break;
        }
        if (code == 2) {
            if (!m_readAhead.empty()) {
                Box(2041, MB_OK | MB_ICONERROR);
                m_pageResult = kPageRescanFailed;
                WithPreview([](PreviewHost& v) { v.EnableControls(true); });
                continue;
            }
            StorePageSettingsInDoc();
            m_pageResult = kPageScanAgain;
            WithPreview([](PreviewHost& v) { v.EnableControls(false); });
            if (m_ownerKind == ScanOwnerKind::CheckinView)
                WithOwner([](ScanOwner& o) { o.AbortScanningJob(); });
            break;
        }
        if (code == 4) {
            m_pageResult = kPageNotSaved;
            if (m_ownerKind == ScanOwnerKind::CheckinView) {
                bool multipage = false;
                WithOwner([&](ScanOwner& o) { multipage = o.JobScansMultipage(); });
                if (multipage) {
                    Box(2045, MB_OK);
                    continue;
                }
                bool goOn = true;
                WithOwner([&](ScanOwner& o) {
                    goOn = o.SkipCurrentJob();
                    o.AbortScanningJob();
                });
                if (!goOn)
                    EndScanAfterThisPage();
            }
            WithPreview([](PreviewHost& v) { v.HidePreview(); });
            WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
            if (IsScanView())
                NextRow(false);
            break;
        }
        if (code == 300) {
            WithPreview([](PreviewHost& v) { v.HidePreview(); });
            WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
            if (m_pParam->m_currentIndex > 0)
                --m_pParam->m_currentIndex;
            m_pageResult = kPageStopped;
            m_lastPageMark = 1117;
            EndScanAfterThisPage();
            // Pages read ahead are not handed over: their files go with the queue.
            DropReadAhead();
            WithPreview([](PreviewHost& v) { v.DisposePreview(); });
            return 0;
        }
        break;
    }
    PreviewPageState state;
    WithPreview([&](PreviewHost& v) {
        v.DisposePreview();
        state = v.PageState();
    });
    m_pParam->m_preview = state.keepConfirming;
    return 1;
}

bool CScanPageSession::AfterAnswerSave() {
    if (m_ownerKind == ScanOwnerKind::SettingsView || m_ownerKind == ScanOwnerKind::CheckinView)
        Status(61295);
    PreviewPageState state;
    WithPreview([&](PreviewHost& v) { state = v.PageState(); });
    if (state.pageEdited) {
        int w = m_pageWidth, h = m_pageLines;
        const QString file = m_fileName;
        int written = 0;
        WithPreview([&](PreviewHost& v) { written = v.SaveToFile(file, &w, &h); });
        if (!written)
            return false; // the dialog has shown why; the page file is as it was read
        m_pageWidth = w;
        m_pageLines = h;
    }
    WithPreview([](PreviewHost& v) { v.HidePreview(); });
    bool hasJob = false;
    if (m_ownerKind == ScanOwnerKind::CheckinView)
        WithOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
    if (SavePage()) {
        m_pageResult = kPageSaved;
        if (!AppendToMultipage()) {
            m_pageResult = kPageNotSaved;
            m_lastPageMark = 1118;
        } else {
            CopyOutputs();
            if (IsScanView())
                WriteLogRow();
            if (IsScanView())
                NextRow(true);
        }
    } else if (m_pageResult != kPageSaveFailed) {
        m_pageResult = kPageNotSaved;
        m_lastPageMark = 1118;
        if (IsScanView()) {
            WriteLogRow();
            NextRow(true);
        }
    }
    if (hasJob) {
        bool more = true;
        WithOwner([&](ScanOwner& o) { more = o.OnJobScanned(); });
        if (!more) {
            EndScanAfterThisPage();
            WithOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
        }
    }
    return true;
}

void CScanPageSession::EndScanAfterThisPage() {
    SetScanning(0);
    m_readingFailed = false;
}

bool CScanPageSession::HandOverGoesOn() const {
    return Scanning() || m_readingFailed;
}

void CScanPageSession::DropReadAhead() {
    for (const ReadAheadPage& page : m_readAhead)
        QFile::remove(page.fileName);
    m_readAhead.clear();
    m_readAheadNames.clear();
    if (m_pDoc)
        m_pDoc->m_readAheadCount.store(0);
}

void CScanPageSession::NextRow(bool advance) {
    if (!IsScanView())
        return;
    if (advance)
        ++m_pParam->m_currentIndex;
    if (m_pParam->m_currentIndex + 1 > NameListRowCount()) {
        m_pParam->m_currentIndex = NameListRowCount();
        m_lastPageMark = 1118;
        EndScanAfterThisPage();
        m_serialMaxReached = 1;
        WithOwner([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
    }
    const int row = m_pParam->m_currentIndex;
    const bool multipage = m_pParam->m_multipage != 0;
    WithOwner([&](ScanOwner& o) { o.ShowNameRow(row, multipage); });
}

void CScanPageSession::WriteLogRow() {
    ScanLogRowData row;
    const getWindowParamRec& g = m_geometry;
    const int values[6] = {g.width, g.lines, g.windowWidth, g.windowLength, g.xResolution, g.bitsPerPixel};
    std::copy(std::begin(values), std::end(values), row.geometry);
    row.pageResult = m_pageResult;
    row.deskewText = m_deskewText;
    row.despeckleText = m_despeckleText;
    row.hasHotFolderResult = m_ownerKind == ScanOwnerKind::ColourCopyView;
    row.hotFolderResult = m_hotFolderResult;
    if (m_pageResult == kPageSaved && m_pParam->m_multipage && m_pMultipageTarget) {
        row.filePath = m_pMultipageTarget->Path();
    } else if (m_pageResult == kPageSaved && !m_savedFiles.empty()) {
        row.heldFile = m_savedFiles.back();
        row.filePath = m_savedFiles.back()->path;
    }
    if (m_pageResult == kPageSaved && m_textTicket != 0) {
        row.textTicket = m_textTicket;
        row.filePath = m_textTarget;
        row.queuedPages = m_pParam->m_multipage && m_ocrQueue ? m_ocrQueue->PagesFor(m_textTarget) : 0;
    }
    m_textTicket = 0;
    WithOwner([&](ScanOwner& o) {
        o.AddLogRow(row);
        o.AppendScanLogLine();
    });
}

void CScanPageSession::DrainReadAhead() {
    while (!m_readAhead.empty()) {
        if (!HandOverGoesOn()) {
            DropReadAhead(); // a stop hands over no further page read ahead
            return;
        }
        ReadAheadPage page = std::move(m_readAhead.front());
        m_readAhead.erase(m_readAhead.begin());
        m_readAheadNames.removeFirst();
        if (m_pDoc)
            m_pDoc->m_readAheadCount.store(static_cast<int>(m_readAhead.size()));
        m_fileName = page.fileName;
        m_geometry = page.geometry;
        const tagScanParamBlock block = static_cast<const tagScanParamBlock&>(*page.param);
        WithOwner([&](ScanOwner& o) { o.StorePageSettings(block); });
        const quint32 res = static_cast<quint32>(std::max(page.param->m_resolution, 1));
        m_widthTenthMm = PixelsToMm(static_cast<quint32>(std::max(m_geometry.windowWidth, 0)), res) * 10;
        m_lengthTenthMm = PixelsToMm(static_cast<quint32>(std::max(m_geometry.windowLength, 0)), res) * 10;
        m_pageWidth = m_geometry.width;
        m_pageLines = m_geometry.lines;
        page.param.reset();
        m_pageResult = kPageSaved;
        m_pageRotation = GetPageRotation();
        m_sizeCorrected = ComputeSizeCorrection();
        int more = PostPage();
        while (more && m_pageResult == kPageScanAgain) {
            SetInScannerCall(1);
            if (!ReScan()) {
                // The rescan was refused: the page comes back with result 7, as in the main loop.
                SetInScannerCall(0);
                m_pageResult = kPageRescanFailed;
                more = PostPage();
                continue;
            }
            if (!SetWindow(0) || !GetWindow() || !Read(0)) {
                SetInScannerCall(0);
                break;
            }
            SetInScannerCall(0);
            m_pageRotation = GetPageRotation();
            m_sizeCorrected = ComputeSizeCorrection();
            more = PostPage();
        }
        SetInScannerCall(0);
        WithPreview([](PreviewHost& v) { v.EnableScanAgain(true); });
        if (!HandOverGoesOn() || !more) {
            DropReadAhead(); // a stop hands over no further page read ahead
            return;
        }
    }
}

// ---------------------------------------------------------------- saving

QStringList CScanPageSession::ConverterArguments(const QString& target) const {
    return {m_fileName, target, CompressionWord(m_settings.tiffCompressionGray),
            QString::number(ConverterQuality(m_settings.jpegQuality))};
}

const std::shared_ptr<CPageConverterHost>& CScanPageSession::Converter() {
    if (!m_converter)
        m_converter = std::make_shared<CPageConverterHost>(ConverterProgramPath(), m_converterTimeoutMs,
                                                           SavesInFlightLimit());
    return m_converter;
}

int CScanPageSession::RunConverter(const QString& target, bool* failedWith1) {
    const int code = Converter()->Convert(ConverterArguments(target))->Finish();
    *failedWith1 = code == 1;
    return code;
}

int CScanPageSession::SavesInFlightLimit() {
    const int forTest = g_savesInFlight.load();
    return forTest > 0 ? forTest : std::clamp(QThread::idealThreadCount() / 2, 1, 4);
}

void CScanPageSession::SetSavesInFlightForTest(int pages) {
    g_savesInFlight.store(pages);
}

bool CScanPageSession::SaveMayOverlap() const {
    // (NextRow ends the scan after the page that takes the last name row: no sheet may be read
    // after it.)
    return m_mayOverlapSave && !m_performanceTest && Scanning() != 0 &&
           m_pParam->m_currentIndex + int(m_overlapped.size()) + 2 <= NameListRowCount();
}

bool CScanPageSession::PageMayJoinSaves() {
    if ((m_ownerKind == ScanOwnerKind::ColourCopyView && !m_pParam->m_saveScans) || m_pParam->m_multipage)
        return false;
    const QString target = TargetFor(true, 1, int(m_overlapped.size()));
    const QString tail = target.right(4).toLower();
    if (tail == QLatin1String(".pdf") || tail == QLatin1String(".kvd") || tail == QLatin1String(".jpg"))
        return false;
    // A name that would ask the user, or fail, is met after the pages before it are complete.
    const bool taken =
        std::any_of(m_overlapped.begin(), m_overlapped.end(),
                    [&](const std::unique_ptr<OverlappedSave>& p) { return p->target == target; });
    if (taken || SavedInSession(target) || CFileLock::IsHeldElsewhere(target) || QFileInfo::exists(target))
        return false;
    return !NoRoomIn(QFileInfo(target).absolutePath(), PageFileBytes());
}

CScanPageSession::OverlappedSave& CScanPageSession::JoinSaves(const QString& target, quint64 needed,
                                                              std::unique_ptr<CAtomicFileWriter> staged) {
    auto page = std::make_unique<OverlappedSave>();
    page->Keep(*this);
    page->target = target;
    page->needed = needed;
    page->staged = std::move(staged);
    m_overlapped.push_back(std::move(page));
    return *m_overlapped.back();
}

int CScanPageSession::SaveAfterEarlierPages() {
    while (!m_overlapped.empty())
        if (CompleteOldestSave())
            return kSaveDropped;
    return SavePage();
}

bool CScanPageSession::CompleteOverlappedSaves(bool all) {
    while (!m_overlapped.empty() && (all || m_overlapped.front()->Ended()))
        if (CompleteOldestSave())
            return true;
    return false;
}

bool CScanPageSession::Restage(OverlappedSave& page, const QString& target) {
    auto moved = std::make_unique<CAtomicFileWriter>(target);
    if (!moved->OpenStaged() || !QFile::rename(page.staged->TempPath(), moved->TempPath()))
        return false;
    page.staged = std::move(moved); // the old reservation goes; nothing is left under its name
    page.target = target;
    return true;
}

bool CScanPageSession::CompleteOldestSave() {
    const std::unique_ptr<OverlappedSave> page = std::move(m_overlapped.front());
    m_overlapped.pop_front();
    const bool noRoomBefore = m_noRoomTold;
    const bool clearedBefore = m_scanningClearedBySession;
    m_scanningClearedBySession = false;
    int code = page->Finish();
    page->SwapWith(*this); // the saved page's state in, the page in hand's kept aside
    // A converted page counts as saved only once it reads back.
    if (code == 0 && page->converted && !ConvertedPageReadsBack(page->staged->TempPath(), m_fileName))
        code = kConvertedUnreadable;
    // A page before it that was lost kept its name row: this page takes that row's name, as it
    // would have had it been saved after that page.
    bool declined = false;
    const QString target = TargetFor(true);
    const bool undecodable = code == kDecodeFailed;
    if (code == 0 && target != page->target) {
        const bool taken =
            std::any_of(m_overlapped.begin(), m_overlapped.end(),
                        [&](const std::unique_ptr<OverlappedSave>& p) { return p->target == target; });
        if (taken || SavedInSession(target) || CFileLock::IsHeldElsewhere(target))
            code = 3;
        else if (QFileInfo::exists(target) &&
                 AppMessageBoxId(2120, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, target) != IDYES)
            declined = true;
        else if (!Restage(*page, target))
            code = 3;
    }
    if (declined) {
        page->staged.reset();
        m_pageResult = kPageNotSaved;
        m_lastPageMark = 1118;
        WriteLogRow();
        NextRow(true);
    } else if (code == 0 && page->staged->CommitStaged()) {
        HoldSavedFile(page->target);
        HandOverSavedPage();
    } else {
        // As a failed synchronous save: lack of space or permission ends the scan, any other
        // failure loses this page.
        page->staged.reset(); // what the converter left goes
        const QString folder = QFileInfo(page->target).absolutePath();
        m_pageResult = kPageSaveFailed;
        if (undecodable) {
            // As when the stream is decoded while the page is read: the page is lost and the
            // scan ends.
            Box(2020, MB_OK | MB_ICONERROR);
            SetScanning(0);
            m_pageResult = kPageWriteFailed;
        } else if (NoRoomIn(folder, page->needed))
            StopForNoRoom(folder, QFileInfo(page->target).fileName());
        else if (code == -1 && page->converted)
            ShowConverterFailure(kMsgConverterEnded, page->target);
        else if (code == kConvertedUnreadable)
            ShowConverterFailure(kMsgConvertedPageUnreadable, page->target);
        else
            Box(code == 1 ? 2020 : 2021, MB_OK | MB_ICONERROR);
    }
    page->SwapWith(*this);
    // Only the session's own end counts: after the user's stop the pages read before it are kept,
    // unless this page's completion ends the scan itself (the pages after it would not have been
    // read had it been saved at once).
    const bool ended = m_scanningClearedBySession || (!noRoomBefore && m_noRoomTold);
    m_scanningClearedBySession = m_scanningClearedBySession || clearedBefore;
    if (ended)
        DropOverlappedSaves();
    return ended;
}

void CScanPageSession::DropOverlappedSaves() {
    QStringList pageFiles;
    for (const std::unique_ptr<OverlappedSave>& page : m_overlapped)
        pageFiles << page->fileName;
    m_overlapped.clear(); // runs stopped, copies waited for, staged files discarded
    for (const QString& file : pageFiles)
        QFile::remove(file);
}

int CScanPageSession::DropPageReadMeanwhile() {
    DiscardPendingJpeg();
    QFile::remove(m_fileName);
    m_pageResult = kPageStopped;
    return 0;
}

void CScanPageSession::HoldSavedFile(const QString& target) {
    auto hold = std::make_shared<HeldPageFile>();
    hold->path = target;
    for (int i = 0; i < kHoldRetries; ++i) {
        if (hold->lock.Open(target, CFileLock::Exclusive))
            break;
        m_clock->SleepMs(kHoldRetryMs);
    }
    // A page that could not be held still counts as saved; its path still guards the name.
    m_savedFiles.push_back(std::move(hold));
}

int CScanPageSession::SavePage() {
    // The saves in flight go on beside this one only when it can join them as it is; otherwise
    // they are completed first, and a full queue gives up its oldest.
    bool joins = false;
    while (!m_overlapped.empty()) {
        if (SaveMayOverlap() && int(m_overlapped.size()) < SavesInFlightLimit() && PageMayJoinSaves()) {
            joins = true;
            break;
        }
        if (CompleteOldestSave())
            return kSaveDropped;
    }
    // Whether this page is saved beside the reading is decided once, here: the user's stop may
    // come from the UI thread at any moment, and a page that goes on synchronously behind saves
    // still in flight would take the row their names come from.
    const bool overlap = joins || SaveMayOverlap();
    // A page whose stream waits to be decoded is decoded beside the reading only when it joins
    // the saves in flight as it is.
    const bool decodeLater = !m_pendingJpeg.isEmpty() && overlap && PageMayJoinSaves();
    if (!decodeLater && !DecodePendingPage())
        return kSaveDropped;
    // A stream left undecoded by a save that did not start goes with the page.
    const auto dropStream = qScopeGuard([this] { DiscardPendingJpeg(); });
    WithPreview([](PreviewHost& v) { v.DisposePreview(); });
    m_textTicket = 0;
    // Pages whose text has come in meanwhile go into their files first, in page order.
    WriteTextReadyPages(QueueWait::None);
    m_pageStartTicks = m_clock->NowMs();
    int result = 1;
    auto finish = [&] {
        if (m_performanceTest)
            LogTiming(QStringLiteral("saveImage-201.txt"),
                      QStringLiteral("%1,%2\n").arg(ClockText()).arg(m_clock->NowMs() - m_pageStartTicks));
        return result;
    };
    bool hasJob = false;
    if (m_ownerKind == ScanOwnerKind::CheckinView)
        WithOwner([&](ScanOwner& o) { hasJob = o.HasCheckinJob(); });
    if (hasJob)
        return 1;
    WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });

    int bpp = 0, palette = 0, width = 0, height = 0, dpi = 0;
    if (decodeLater) {
        // What the decoded page will be.
        bpp = BitsForColourMode(m_pParam->m_colorMode);
        width = m_pageWidth;
        height = m_pageLines;
        dpi = m_geometry.xResolution;
    } else if (CTIFFUty::GetImageInfo(m_fileName, &bpp, &palette, &width, &height, &dpi) == 0 && bpp == 0) {
        int64_t w = 0, h = 0;
        bool eightBitNotJpeg = false;
        if (GetImageFileInfo(m_fileName, w, h, bpp, dpi, eightBitNotJpeg)) {
            width = static_cast<int>(w);
            height = static_cast<int>(h);
        }
    }
    if (dpi <= 0)
        dpi = 400;
    const bool pageIsJpeg = IsJpegFile(m_fileName);
    if (m_pDoc) {
        const int info[5] = {width, height, dpi, bpp, palette};
        std::copy(std::begin(info), std::end(info), m_pDoc->m_savedPageInfo);
    }
    const bool deep = bpp >= 8 && !palette;
    if (m_ownerKind == ScanOwnerKind::ColourCopyView && !m_pParam->m_saveScans)
        return 1;
    if (m_pParam->m_multipage)
        return finish();

    // Behind saves in flight the page takes the row after theirs.
    const QString target = TargetFor(true, 1, int(m_overlapped.size()));
    const QString tail = target.right(4).toLower();
    enum { Tiff, Pdf, Kvd, Jpeg } type = Tiff;
    if (tail == QLatin1String(".pdf"))
        type = Pdf;
    else if (tail == QLatin1String(".kvd"))
        type = Kvd;
    else if (tail == QLatin1String(".jpg"))
        type = Jpeg;

    // A target held by this session or by another process of ours is never replaced (the hold
    // does not keep out a rename): such a page cannot be saved under that name.
    if (SavedInSession(target) || CFileLock::IsHeldElsewhere(target)) {
        m_pageResult = kPageSaveFailed;
        Box(2021, MB_OK | MB_ICONERROR);
        result = 0;
        return finish();
    }
    // Nor is anything but a regular file (a named pipe, a device): it is named, not opened.
    if (QFileInfo::exists(target) && !QFileInfo(target).isFile()) {
        m_pageResult = kPageSaveFailed;
        AppMessageBoxId(kMsgCannotOpen, MB_OK | MB_ICONERROR, target);
        result = 0;
        return finish();
    }
    if (QFileInfo::exists(target)) {
        if (AppMessageBoxId(2120, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2, target) != IDYES) {
            result = 0;
            return finish();
        }
    }

    // The page is written beside the target and renamed over it only once it is whole, so an
    // existing file stays as it was until then and after any failure. The copy does this itself;
    // the converters write a staged file.
    const bool copies = (type == Tiff && !deep) || (type == Jpeg && pageIsJpeg);
    // An uncompressed page that the converter would store unchanged is written without it.
    const bool storesAsRead = type == Tiff && deep && !decodeLater &&
                              CompressionWord(m_settings.tiffCompressionGray) == QLatin1String("NONE") &&
                              CTIFFUty::IsPlainUncompressedPage(m_fileName);
    // The document's converters want four times the page's size free; a copy its size.
    const quint64 needed = PageFileBytes() * (copies || type == Tiff ? 1 : 4);
    const QString folder = QFileInfo(target).absolutePath();
    const QString page = QFileInfo(target).fileName();
    // Each scan clears its folders of the staged files of writers that were killed (a converter
    // that outlived its program finishes them after that program's next start has looked).
    if (!m_foldersCleared.contains(folder)) {
        m_foldersCleared << folder;
        CAtomicFileWriter::RemoveStaleTemporaries(folder);
    }
    auto noRoom = [&] {
        m_pageResult = kPageSaveFailed;
        StopForNoRoom(folder, page);
        result = 0;
        return finish();
    };
    if (NoRoomIn(folder, needed))
        return noRoom();
    // With OCR on, the page waits for its text on disk and goes into its PDF later; the name is
    // the session's from now on.
    if (type == Pdf && WaitsForText(target) && QueueForText(target, false)) {
        auto placeholder = std::make_shared<SavedPageHold>();
        placeholder->path = target;
        m_savedFiles.push_back(std::move(placeholder));
        return finish();
    }

    int message = 2021; // the failure's message when the folder still has room
    int converterFailure = 0; // or the converter's own failure, which names the conversion
    bool written = false;
    if (copies && type == Tiff && overlap) {
        // The page is copied while the next sheets are read; it is completed in page order.
        auto staged = std::make_unique<CAtomicFileWriter>(target);
        if (staged->OpenStaged()) {
            auto copy = std::make_unique<CPageSaveThread>();
            copy->Start(CopyWork(m_fileName, staged->TempPath()));
            JoinSaves(target, needed, std::move(staged)).work = std::move(copy);
            return kSaveInFlight;
        }
        if (!m_overlapped.empty())
            return SaveAfterEarlierPages();
    }
    if (copies) {
        written = CopyFileWithProgress(m_fileName, nullptr, target);
    } else {
        auto staged = std::make_unique<CAtomicFileWriter>(target);
        if (staged->OpenStaged()) {
            const QString out = staged->TempPath();
            switch (type) {
            case Pdf:
                written = m_pDoc && m_pDoc->ConvertScanToPdf(m_fileName, out);
                if (!written && m_pDoc && m_pDoc->m_pdfResult == -3)
                    message = 2020;
                break;
            case Kvd:
                written = m_pDoc && m_pDoc->ConvertToKvd(m_fileName, out);
                if (!written && m_pDoc && m_pDoc->m_kvdResult - 21 >= 0 && m_pDoc->m_kvdResult - 21 <= 16)
                    message = -m_pDoc->m_kvdResult; // the KVD result's own message
                break;
            case Jpeg:
                // A refusal of the converter (a page too long for a JPEG frame) is told too.
                written = m_pDoc && m_pDoc->ConvertToJpeg(m_fileName, out);
                break;
            case Tiff: {
                if (decodeLater) {
                    // The page is decoded and converted while the next sheets are read.
                    auto decode = std::make_unique<CPageSaveThread>();
                    decode->Start(DecodeAndConvertWork(m_pendingJpeg, m_fileName,
                                                       m_settings.tiffByteOrderIntel, Converter(),
                                                       ConverterArguments(out), out));
                    m_pendingJpeg.clear();
                    OverlappedSave& joined = JoinSaves(target, needed, std::move(staged));
                    joined.work = std::move(decode);
                    joined.converted = true;
                    return kSaveInFlight;
                }
                if (storesAsRead && overlap) {
                    // Written while the next sheets are read; completed in page order.
                    auto store = std::make_unique<CPageSaveThread>();
                    store->Start(StoreAsReadWork(m_fileName, out));
                    JoinSaves(target, needed, std::move(staged)).work = std::move(store);
                    return kSaveInFlight;
                }
                if (storesAsRead) {
                    const int stored = StoreAsReadWork(m_fileName, out)(std::atomic<bool>{false});
                    written = stored == 0;
                    if (stored == 1)
                        message = 2020;
                    break;
                }
                if (overlap) {
                    // The converter takes the page while the next sheets are read; the page is
                    // completed in page order (CompleteOldestSave).
                    std::unique_ptr<CPageConverterHost::Page> run =
                        Converter()->Convert(ConverterArguments(out));
                    OverlappedSave& joined = JoinSaves(target, needed, std::move(staged));
                    joined.run = std::move(run);
                    joined.converted = true;
                    return kSaveInFlight;
                }
                bool memory = false;
                const int code = RunConverter(out, &memory);
                written = code == 0;
                if (!written && memory)
                    message = 2020;
                else if (code == -1)
                    converterFailure = kMsgConverterEnded;
                else if (written && !ConvertedPageReadsBack(out, m_fileName)) {
                    written = false;
                    converterFailure = kMsgConvertedPageUnreadable;
                }
                break;
            }
            }
            written = written && staged->CommitStaged();
        }
    }
    if (!written) {
        // A failure for lack of space or permission ends the scan; any other loses this page.
        if (NoRoomIn(folder, needed))
            return noRoom();
        m_pageResult = kPageSaveFailed;
        if (converterFailure != 0)
            ShowConverterFailure(converterFailure, target);
        else if (message < 0)
            ShowKvdResultMessage(-message, m_pDoc ? m_pDoc->m_kvdReason : QString());
        else
            Box(message, MB_OK | MB_ICONERROR);
        result = 0;
        return finish();
    }
    HoldSavedFile(target);
    return finish();
}

// ---------------------------------------------------------------- pages waiting for their text

bool CScanPageSession::WaitsForText(const QString& target) const {
    return m_ocr.enabled && IsScanView() && target.right(4).toLower() == QLatin1String(".pdf");
}

bool CScanPageSession::QueueForText(const QString& target, bool multipage) {
    if (!m_ocrQueue)
        m_ocrQueue = std::make_unique<CScanOcrQueue>(m_ocr, GetLogWorkRoot(),
                                                     CScanOcrQueue::Leftovers::KeptForNextStart);
    // A queue that is full holds the scan until its oldest page is written.
    WriteTextReadyPages(QueueWait::UntilRoom);
    const int ticket = m_lastTextTicket + 1;
    if (!m_ocrQueue->Add(m_fileName, target, multipage, ticket)) {
        WriteTextReadyPages(QueueWait::UntilEmpty);
        return false;
    }
    m_lastTextTicket = ticket;
    m_textTicket = ticket;
    m_textTarget = target;
    return true;
}

void CScanPageSession::WriteTextReadyPages(QueueWait wait) {
    if (!m_ocrQueue)
        return;
    int rounds = 0;
    for (;;) {
        CScanOcrQueue::Taken taken;
        if (m_ocrQueue->TakeReady(taken)) {
            WriteQueuedPage(taken);
            continue;
        }
        if (m_ocrQueue->Empty() || wait == QueueWait::None ||
            (wait == QueueWait::UntilRoom && !m_ocrQueue->Full()))
            return;
        // A program ended from outside does not wait for the reading: the queue stays on disk.
        if (CTerminationSignals::Requested())
            return;
        if (m_bridge.Detached())
            m_ocrQueue->Stop(); // nobody waits for the text any more: the pages go in without it
        // The owner sees why the scan holds, and a stop waiting for the session sees it alive.
        if (rounds++ % 50 == 0)
            m_bridge.Post([](ScanOwner& o) { o.ShowStatusText(7310, 0); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void CScanPageSession::WriteQueuedPage(CScanOcrQueue::Taken& taken) {
    const CScanOcrQueue::Page& page = taken.page;
    const int ocr = taken.result.result;
    AddOcrPageResult(m_ocrReport, ocr, m_ocr.languages);
    // The page's own state is the page in hand's: it is kept and put back around the write.
    const QString pageInHand = m_fileName;
    const int resultInHand = m_pageResult;
    m_fileName = page.file;
    bool written = false;
    m_ocrQueue->NoteWriting(page);
    {
        CPdfPresetPageText preset(ocr == OcrOk ? &taken.result.text : nullptr);
        written =
            page.multipage ? AppendToMultipageFile(page.target) != 0 : WriteQueuedSinglePdf(page.target);
    }
    m_fileName = pageInHand;
    m_pageResult = resultInHand;
    // A page that could not be written (its message has been shown) stays queued on disk, and
    // the next start tries it again.
    if (written)
        m_ocrQueue->Release(page);
    else
        m_ocrQueue->Keep(page);
    // The row waited for its text; now it says what became of the page.
    const QString note = written && ocr != OcrOk ? Text(2971) : QString();
    const int result = written ? kPageSaved : kPageNotSaved;
    const int ticket = page.ticket;
    WithOwner([&](ScanOwner& o) { o.NoteLogRowTextLayer(ticket, result, note); });
}

bool CScanPageSession::WriteQueuedSinglePdf(const QString& target) {
    CAtomicFileWriter staged(target);
    const bool written = staged.OpenStaged() && m_pDoc &&
                         m_pDoc->ConvertScanToPdf(m_fileName, staged.TempPath()) && staged.CommitStaged();
    if (!written) {
        const QString folder = QFileInfo(target).absolutePath();
        if (NoRoomIn(folder, GetFileSize64(m_fileName) * 4))
            StopForNoRoom(folder, QFileInfo(target).fileName());
        else
            Box(m_pDoc && m_pDoc->m_pdfResult == -3 ? 2020 : 2021, MB_OK | MB_ICONERROR);
        return false;
    }
    // The name was guarded while the page waited; a page whose row still holds it gets its file
    // held in its place.
    const auto guard =
        std::find_if(m_savedFiles.begin(), m_savedFiles.end(),
                     [&](const std::shared_ptr<SavedPageHold>& h) { return h->path == target; });
    if (guard != m_savedFiles.end()) {
        const auto at = guard - m_savedFiles.begin();
        HoldSavedFile(target);
        std::swap(m_savedFiles[static_cast<size_t>(at)], m_savedFiles.back());
        m_savedFiles.pop_back();
    }
    return true;
}

void CScanPageSession::WhileWaitingForSheet() {
    CompleteOverlappedSaves(false);
    // Pages whose text has come in go into their files while the feeder waits for paper.
    WriteTextReadyPages(QueueWait::None);
}

void CScanPageSession::FinishQueuedPages() {
    CompleteOverlappedSaves(true);
    if (m_ocrQueue && !m_ocrQueue->Empty()) {
        const int total = m_ocrQueue->Size();
        int done = 0;
        bool goOn = true;
        Status(7310);
        while (!m_ocrQueue->Empty()) {
            CScanOcrQueue::Taken taken;
            if (m_ocrQueue->TakeReady(taken)) {
                WriteQueuedPage(taken);
                ++done;
                continue;
            }
            // Ended from outside: the pages left stay queued on disk for the next start.
            if (CTerminationSignals::Requested())
                break;
            if (goOn && !m_ocrQueue->Stopped()) {
                WithOwner([&](ScanOwner& o) { goOn = o.ShowTextQueueProgress(done, total); });
                if (!goOn || m_bridge.Detached())
                    m_ocrQueue->Stop(); // the pages left go in without their text
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        WithOwner([&](ScanOwner& o) { o.ShowTextQueueProgress(total, total); });
    }
    if (m_ocrQueue)
        m_ocrQueue->ReleaseIdleWorkers();
    const QString message = OcrReportMessage(m_ocrReport);
    m_ocrReport = COcrReport();
    if (!message.isEmpty())
        AppMessageBox(message, MB_OK | MB_ICONWARNING);
}
