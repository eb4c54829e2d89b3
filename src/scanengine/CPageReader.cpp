#include "scanengine/CPageReader.h"

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/SizeUnits.h"
#include "formats/JTConv.h"
#include "formats/TIFFUty.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/DriverRecord.h"
#include "scanengine/ScanEngineHost.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cmath>

using namespace pagelimits;

namespace {

bool IsOneBitComposition(int c) {
    return c == 0 || c == 1 || c == 11 || c == 12 || c == 14 || c == 15;
}

constexpr int kMsgScannerSilent = 7451; // "スキャナー %1 から %2 秒間データが届いていません ..."
constexpr int kMsgScannerStalled = 7452; // "スキャナー %1 からデータが届かなくなったため ..."
constexpr int kMsgPageNeverEnds = 2050;
// "The sheet from scanner %1 ended after %2 of the %3 lines it announced ...", and the row's note.
constexpr int kMsgShortPage = 7820;
constexpr int kMsgShortPageNote = 7821;
constexpr int kMsgShortPageLines = 7822; // "<received>/<announced> 行"
std::atomic<qint64> g_pageDataLimit{0};
std::atomic<bool> g_writeOver{true};

} // namespace

CPageReader::CPageReader(PageReaderHost& host)
    : m_host(host), m_toldShortSheet(praxssane::LastShortSheet().serial) {}

void CPageReader::NoteShortSheet() {
    const praxssane::ShortSheetInfo sheet = praxssane::LastShortSheet();
    if (!m_host.ScannerIsSaneDevice() || sheet.serial == m_toldShortSheet)
        return;
    m_toldShortSheet = sheet.serial;
    const QString device = DeviceName();
    const QString lines = LoadResString(kMsgShortPageLines, QString::number(sheet.linesReceived),
                                        QString::number(sheet.linesAnnounced));
    m_host.SetPageNote(LoadResString(kMsgShortPageNote, device, lines));
    AppMessageBoxId(kMsgShortPage, MB_OK | MB_ICONWARNING, device, lines);
}

CPageReader::~CPageReader() {
    FreeDriverRecord(m_scanResult);
    FreeDriverRecord(m_status);
}

int CPageReader::BitsForColourMode(int colourMode) {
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

QString CPageReader::TakePendingJpeg() {
    QString jpeg = m_pendingJpeg;
    m_pendingJpeg.clear();
    return jpeg;
}

CPageReader::ReadAheadPage CPageReader::TakeReadAhead() {
    ReadAheadPage page = std::move(m_readAhead.front());
    m_readAhead.erase(m_readAhead.begin());
    if (CScanPrefDoc* doc = m_host.Document())
        doc->m_readAheadCount.store(static_cast<int>(m_readAhead.size()));
    return page;
}

BandLayout CPageReader::LayoutFor(int composition, int scanWidth, int widthBoundary) {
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

int CPageReader::JpegHeightOffset(const QByteArray& head) {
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

bool CPageReader::PatchJpegHeight(QByteArray& head, int lines) {
    const int at = JpegHeightOffset(head);
    if (at < 0)
        return false;
    const int n = std::clamp(lines, 0, kJpegMaxLines);
    head[at] = static_cast<char>((n >> 8) & 0xFF);
    head[at + 1] = static_cast<char>(n & 0xFF);
    return true;
}

bool CPageReader::DrawPageFileName() {
    QString name;
    do {
        name = CreateTimestampFolder(GetLogWorkPath()) + QStringLiteral(".tif");
    } while (QFileInfo::exists(name));
    QFile::remove(name);
    m_host.SetPageFile(name);
    return true;
}

int CPageReader::WaitForScanResult(bool logged) {
    SessionClock& clock = m_host.Clock();
    const int64_t since = clock.NowMs();
    for (;;) {
        const int r = GetScanResult();
        if (logged)
            m_host.LogScannerCall(r, QStringLiteral("zscGetScanResult"));
        if (r != ZSC_READY)
            return r;
        const bool stalled = NoteSilence(clock.NowMs() - since);
        if (!m_host.ScanRuns()) {
            if (stalled)
                AppMessageBoxId(kMsgScannerStalled, MB_OK | MB_ICONERROR, DeviceName());
            return -1;
        }
        if (clock.NowMs() - since >= kScanResultLimitMs)
            return r;
        clock.SleepMs(kNotReadyPauseMs);
    }
}

QString CPageReader::DeviceName() {
    return QString::fromStdString(praxssane::ChosenDevice());
}

bool CPageReader::NoteSilence(int64_t silentMs) {
    const int limit = m_host.Settings().scannerStallSeconds;
    if (limit <= 0 || silentMs < int64_t(limit) * 1000 || praxssane::ChosenDevice().empty())
        return false;
    const int seconds = int(std::min<int64_t>(silentMs / 1000, INT32_MAX));
    if (seconds != m_silenceTold) {
        m_silenceTold = seconds;
        const QString text = LoadResString(kMsgScannerSilent, DeviceName(), QString::number(seconds));
        m_host.ShowStatusLine(text);
        m_host.ShowPreviewStatus(text);
    }
    return true;
}

void CPageReader::CancelTransfer() {
    const int r = zscScanCancel(m_host.ScannerHandle(), 0);
    m_host.LogScannerCall(r, QStringLiteral("zscScanCancel"));
}

int64_t CPageReader::PageDataLimit() {
    const qint64 limit = g_pageDataLimit.load();
    return limit > 0 ? limit : kPageDataLimitBytes;
}

void CPageReader::SetPageDataLimitForTest(qint64 bytes) {
    g_pageDataLimit.store(bytes);
}

void CPageReader::SetWriteOverForTest(bool on) {
    g_writeOver.store(on);
}

void CPageReader::WriteNextPageOver(const QString& pageFile) {
    m_writeOver.push_back(pageFile);
}

void CPageReader::LosePage(bool tiff, QFile* jpeg) {
    if (tiff)
        CTIFFUty::CloseTIFFBanding();
    if (jpeg) {
        jpeg->close();
        QFile::remove(jpeg->fileName());
    }
    QFile::remove(m_host.PageFile());
    m_host.ResetProgress();
}

int CPageReader::GetScanResult() {
    FreeDriverRecord(m_scanResult);
    return zscGetScanResult(m_host.ScannerHandle(), &m_scanResult);
}

int CPageReader::Read(int readAhead) {
    DiscardPendingJpeg(); // (every page is handed over before the next is read)
    m_host.ResetProgress();
    if (m_host.InScanView() && !readAhead && m_host.PageFile().indexOf(QStringLiteral("tmp.tif"), 1) > 0)
        QFile::remove(m_host.PageFile());
    m_host.ShowStatusText(2201);
    m_host.ShowPreviewStatus(LoadResString(2201));
    m_silenceTold = 0;
    m_host.SetPageNote(QString());
    DrawPageFileName();
    const QString fileName = m_host.PageFile();
    m_cutAt2GiB = false;

    const int scanner = m_host.ScannerHandle();
    CScanParam& param = m_host.Param();
    SessionClock& clock = m_host.Clock();
    const ZscWindowParamRec* window = m_host.ScannerWindow();
    const int composition = window ? window->Composition : 0;
    const int colour = param.m_colorMode;
    const bool jpeg = colour >= 2 && !IsOneBitComposition(composition) &&
                      m_host.OwnerKind() != ScanOwnerKind::Calibration && !m_host.TransfersRawLines();

    ZscInformationRec* information = nullptr;
    zscGetInformation(scanner, &information);
    FreeDriverRecord(information);
    const int sr = WaitForScanResult(true);
    if (sr == -1) { // stopped while the scanner had nothing yet
        m_host.PageStopped();
        return 0;
    }
    if (sr != 0 || !m_scanResult) {
        // Like every failure while a page is read, told without a question: the sheet is lost
        // and the next one follows (a question here could not be obeyed).
        m_host.TellScannerFailure(sr, QStringLiteral("zscGetScanResult"));
        m_host.PageLost(CPageFate::Loss::Unread);
        return 0;
    }
    const BandLayout layout =
        LayoutFor(composition, m_scanResult->ScanWidth, m_scanResult->ScanWidthBoundary);
    const int pageWidth = m_scanResult->ScanWidth;
    int pageLines = 0;
    m_host.SetPageSize(pageWidth, pageLines);
    window = m_host.ScannerWindow();
    const int xResolution = window ? window->XResolution : param.m_resolution;

    QFile jpegFile(fileName + QStringLiteral(".jpg"));
    if (!jpeg) {
        CBandingPageParams bp;
        bp.outputType = param.m_outputType;
        bp.colorMode = layout.dataKind;
        bp.resolution = xResolution;
        // A grey or colour page of the settings view for single-page TIFF targets reaches its
        // file through the converter (or as read, when pages are stored uncompressed): packing
        // the work page first would cost the packing here and the unpacking there, and change
        // nothing in the file. (Multipage files, copies and check-in jobs take the page as it is.)
        bp.plainGreyColour = (param.m_outputType & 0xFF) == 0 && !param.m_multipage &&
                             m_host.OwnerKind() == ScanOwnerKind::SettingsView;
        if (g_writeOver.load() && !m_writeOver.empty()) {
            bp.writeOver = m_writeOver.front();
            m_writeOver.pop_front();
        }
        tmsize_t scanline = 0;
        const int open = CTIFFUty::OpenTIFFBanding(fileName, pageWidth, bp, &scanline);
        if (open == 2) {
            AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
            m_host.PageLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        if (open == 1) // an old page file of that name is not to be replaced
            m_host.PageNotSaved();
        else
            m_host.PageReading();
        // The page stays its user's alone until it is in its target.
        QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        if (!jpegFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
            m_host.PageLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        jpegFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        m_host.PageReading();
    }

    if (!m_bandBuffer)
        m_bandBuffer.reset(new uint8_t[kBandBufferBytes]);
    uint8_t* const buffer = m_bandBuffer.get();
    int linesWritten = 0;
    int calls = 0;
    int64_t received = 0;
    bool endlessCut = false; // the page passed the size limit without ever ending
    const int64_t dataLimit = PageDataLimit();
    int64_t readSince = clock.NowMs(); // the last data, or the start of the page
    for (;;) {
        int length = layout.bandBytes > 0 ? layout.bandBytes : kBandTargetBytes;
        const int r = zscRead(scanner, reinterpret_cast<char*>(buffer), &length);
        if (++calls % 10 == 0)
            m_host.LetOwnerRepaint();
        if (r == ZSC_READY) {
            // Nothing yet: a short pause, and the page is given up when the session is stopped or
            // the scanner has sent nothing for as long as a page may take.
            const bool stalled = NoteSilence(clock.NowMs() - readSince);
            if (!m_host.ScanRuns()) {
                CancelTransfer();
                LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
                if (stalled)
                    AppMessageBoxId(kMsgScannerStalled, MB_OK | MB_ICONERROR, DeviceName());
                m_host.PageStopped();
                return 0;
            }
            if (clock.NowMs() - readSince >= kScanResultLimitMs) {
                m_host.LogScannerCall(r, QStringLiteral("zscRead"));
                m_host.TellScannerFailure(r, QStringLiteral("zscRead"));
                LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
                m_host.PageLost(CPageFate::Loss::Unread);
                return 0;
            }
            clock.SleepMs(kNotReadyPauseMs);
            continue;
        }
        if (r == ZSC_CANCEL) {
            // The scanner cancelled the page itself (its own button): the session ends as with
            // the user's stop, the page in hand is lost and nothing is asked.
            m_host.LogScannerCall(r, QStringLiteral("zscRead"));
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_host.EndScan();
            m_host.PageStopped();
            return 0;
        }
        if (r != 0 && r != ZSC_END) {
            // A read error loses this sheet only: shown without a question, the page file removed;
            // the session goes on with the next sheet. So the print-sheet copies are not put in
            // question here: the session has not ended (asking would tell the user that reading
            // stops, and a No would delete the copies of pages already saved).
            m_host.LogScannerCall(r, QStringLiteral("zscRead"));
            m_host.TellScannerFailure(r, QStringLiteral("zscRead"));
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_host.PageLost(CPageFate::Loss::Unread);
            return 0;
        }
        const int delivered = std::max(length, 0);
        received += delivered;
        readSince = clock.NowMs();
        if (m_silenceTold > 0) {
            // The scanner sends again: the status line goes back to the transfer.
            m_silenceTold = 0;
            m_host.ShowStatusText(2201);
            m_host.ShowPreviewStatus(LoadResString(2201));
        }
        int writer = 0;
        if (!jpeg) {
            int lines = layout.linesPerBand;
            if (r == ZSC_END && delivered < layout.bandBytes && layout.bytesPerLine > 0)
                lines = delivered / layout.bytesPerLine;
            if (lines > 0 && !m_cutAt2GiB) {
                writer = CTIFFUty::WriteTIFFBand(fileName, buffer, lines, linesWritten, layout.bytesPerLine,
                                                 param.m_copyMode == 1);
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
            AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
            m_host.EndScan();
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_host.PageLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        if (r == ZSC_END)
            break;
        if (!m_host.ScanRuns()) {
            // The user's stop ends the page within a band, whatever the scanner goes on sending.
            CancelTransfer();
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_host.PageStopped();
            return 0;
        }
        if (received >= dataLimit) {
            // A page that never ends: reading stops at the program's limit, the page keeps what
            // was received and the session ends after it.
            CancelTransfer();
            AppMessageBoxId(kMsgPageNeverEnds, MB_OK | MB_ICONWARNING);
            m_host.EndScan();
            endlessCut = true;
            break;
        }
    }

    int s = m_host.PollWhileBusy();
    if (s != 0) {
        m_host.LogScannerCall(s, QStringLiteral("zscGetStatus"));
        m_host.TellScannerFailure(s, QStringLiteral("zscGetStatus"));
    }
    m_host.ResetProgress();

    // The length: the scanner's, or after 5 s without it the lines received (counted from the
    // data on the JPEG path, below). A page cut at the limit has no length to wait for.
    if (endlessCut) {
        pageLines = jpeg ? 0 : linesWritten;
        m_host.SetPageSize(pageWidth, pageLines);
    }
    if (pageLines == 0 && !endlessCut) {
        const int64_t since = clock.NowMs();
        int lines = 0;
        for (;;) {
            const int r = GetScanResult();
            m_host.LogScannerCall(r, QStringLiteral("zscGetScanResult"));
            if (r == 0 && m_scanResult && m_scanResult->ScanHeight > 0) {
                lines = m_scanResult->ScanHeight;
                break;
            }
            if (clock.NowMs() - since >= kLengthWaitMs) {
                lines = jpeg ? 0 : linesWritten;
                break;
            }
            clock.SleepMs(kLengthPollMs);
            FreeDriverRecord(m_status);
            s = zscGetStatus(scanner, &m_status);
            m_host.LogScannerCall(s, QStringLiteral("zscGetStatus"));
            if (s != 0)
                m_host.TellScannerFailure(s, QStringLiteral("zscGetStatus"));
        }
        pageLines = jpeg ? std::min(lines, kJpegMaxLines) : lines;
        m_host.SetPageSize(pageWidth, pageLines);
    }

    if (!jpeg) {
        if (CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, pageLines) != 0) {
            QFile::remove(fileName);
            AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
            m_host.EndScan();
            m_host.PageLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        if (m_cutAt2GiB) {
            pageLines = std::min(pageLines, CTIFFUty::BandingLinesWritten());
            m_host.SetPageSize(pageWidth, pageLines);
            if (!endlessCut) // the reading was already told stopped
                AppMessageBoxId(2044, MB_OK);
        }
    } else {
        // The scanner sends the frame header before it knows the length: the line count goes
        // into the header's height field. A stream without a frame header is no page.
        jpegFile.flush();
        jpegFile.seek(0);
        QByteArray head = jpegFile.read(65536);
        const bool counted = pageLines <= 0; // the scanner never told the length
        bool patched = PatchJpegHeight(head, counted ? kJpegMaxLines : pageLines);
        if (patched)
            patched = jpegFile.seek(0) && jpegFile.write(head) == head.size();
        jpegFile.close();
        if (patched && counted) {
            // Decoded up to where the data ends, as the raw path counts the lines it received.
            pageLines = CJTConv::CountJpegLines(jpegFile.fileName());
            m_host.SetPageSize(pageWidth, pageLines);
            patched = pageLines > 0 && PatchJpegHeight(head, pageLines) &&
                      jpegFile.open(QIODevice::ReadWrite) && jpegFile.write(head) == head.size();
            jpegFile.close();
        }
        const int64_t convertSince = clock.NowMs();
        if (!patched) {
            QFile::remove(jpegFile.fileName());
            LoseUndecodablePage();
            return 0;
        }
        // Decoded when the page is handed over: beside the next sheets' reading when it goes
        // straight to its converter, else before anything looks at the page. A page read ahead,
        // outside the scan view or timed is decoded now.
        m_pendingJpeg = jpegFile.fileName();
        if ((readAhead || !m_host.InScanView() || m_host.PerformanceTest()) && !DecodePendingPage())
            return 0;
        if (m_host.PerformanceTest())
            m_host.LogDecodeTiming(clock.NowMs() - convertSince);
    }

    NoteShortSheet();
    FinishGeometry(BitsForColourMode(colour));
    m_host.ShowPreviewStatus(QStringLiteral(" "));
    m_host.CountSheetRead();
    return 1;
}

bool CPageReader::DecodePendingPage() {
    if (m_pendingJpeg.isEmpty())
        return true;
    CJTConv conv;
    const QString fileName = m_host.PageFile();
    const int converted =
        conv.JpegToTIFF(nullptr, m_pendingJpeg, fileName, m_host.Settings().tiffByteOrderIntel, nullptr);
    DiscardPendingJpeg();
    if (converted == 0) {
        QFile::setPermissions(fileName, QFile::ReadOwner | QFile::WriteOwner);
        return true;
    }
    LoseUndecodablePage();
    return false;
}

void CPageReader::LoseUndecodablePage() {
    QFile::remove(m_host.PageFile());
    AppMessageBoxId(2020, MB_OK | MB_ICONERROR);
    m_host.EndScan();
    m_host.PageLost(CPageFate::Loss::Unwritten);
}

void CPageReader::DiscardPendingJpeg() {
    if (!m_pendingJpeg.isEmpty())
        QFile::remove(m_pendingJpeg);
    m_pendingJpeg.clear();
}

quint64 CPageReader::PageFileBytes() const {
    if (m_pendingJpeg.isEmpty())
        return GetFileSize64(m_host.PageFile());
    // The decoded page, uncompressed, and its headers.
    const quint64 bits = quint64(std::max(m_host.PageWidth(), 0)) * quint64(std::max(m_host.PageLines(), 0)) *
                         quint64(BitsForColourMode(m_host.Param().m_colorMode));
    return bits / 8 + 65536;
}

void CPageReader::FinishGeometry(int bitsPerPixel) {
    m_host.ReadScannerWindow();
    const ZscWindowParamRec* window = m_host.ScannerWindow();
    const ZscWindowParamRec w = window ? *window : ZscWindowParamRec{};
    CScanParam& param = m_host.Param();
    const int xres = w.XResolution > 0 ? w.XResolution : param.m_resolution;
    const int pageWidth = m_host.PageWidth(), pageLines = m_host.PageLines();
    int windowLength = w.Length;
    const int widthTenthMm =
        PixelsToMm(static_cast<quint32>(std::max(w.Width, 0)), static_cast<quint32>(xres)) * 10;
    int lengthTenthMm =
        PixelsToMm(static_cast<quint32>(std::max(windowLength, 0)), static_cast<quint32>(xres)) * 10;
    if (param.m_sizeMode == 0 && w.Width > windowLength) {
        int l1 = 0, l2 = 0, l1Tenth = 0, l2Tenth = 0;
        param.GetStandardLengths(widthTenthMm / 10, l1, l2, l1Tenth, l2Tenth);
        if (l1 > l2) {
            windowLength = static_cast<int>(std::trunc(xres * l2 / 25.4 + 0.5));
            lengthTenthMm = l2 * 10;
        }
    } else if (param.m_sizeMode == 1) {
        windowLength = pageLines;
        lengthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(windowLength, 0)), static_cast<quint32>(xres)) * 10;
    }
    m_host.SetPageGeometry({pageWidth, pageLines, w.Width, windowLength, xres, bitsPerPixel}, widthTenthMm,
                           lengthTenthMm);
}

void CPageReader::TellReadingStopped() {
    m_host.ShowStatusText(2047);
    m_host.ShowPreviewStatus(LoadResString(2047));
}

void CPageReader::ReadAheadWhileWaiting(int& keepReading) {
    // A failure of the reading side (a full disk under the page file, a scanner that lost power)
    // clears the scanning flag itself; that stops the reading, not the page on screen.
    m_host.SetEndedBySession(false);
    const bool running = m_host.ScanRuns();
    ReadOneAhead(keepReading);
    if (running && !m_host.ScanRuns() && m_host.EndedBySession()) {
        m_readingFailed = true;
        keepReading = 0;
        TellReadingStopped();
    }
}

void CPageReader::ReadOneAhead(int& keepReading) {
    if (!m_host.WaitForSheetAhead(keepReading))
        return;
    if (m_host.Settings().autosavePreview && m_host.PreviewShown())
        m_host.SavePreviewEdits();
    if (m_host.SetScannerWindow() && m_host.ReadScannerWindow()) {
        m_host.MarkInScannerCall(true);
        if (Read(1)) {
            ReadAheadPage page;
            page.fileName = m_host.PageFile();
            page.geometry = m_host.PageGeometry();
            page.note = m_host.PageNote();
            page.param = std::make_unique<CScanParam>(m_host.Param());
            m_readAhead.push_back(std::move(page));
            if (CScanPrefDoc* doc = m_host.Document())
                doc->m_readAheadCount.store(static_cast<int>(m_readAhead.size()));
        }
        m_host.MarkInScannerCall(false);
    }
}

void CPageReader::DropReadAhead() {
    for (const ReadAheadPage& page : m_readAhead)
        QFile::remove(page.fileName);
    m_readAhead.clear();
    if (CScanPrefDoc* doc = m_host.Document())
        doc->m_readAheadCount.store(0);
}
