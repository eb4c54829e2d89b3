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
#include "scanengine/CScanPageSession.h"
#include "scanengine/PreviewHost.h"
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

} // namespace

CPageReader::CPageReader(CScanPageSession& session)
    : m_s(session), m_toldShortSheet(praxssane::LastShortSheet().serial) {}

void CPageReader::NoteShortSheet() {
    const praxssane::ShortSheetInfo sheet = praxssane::LastShortSheet();
    if (!m_s.m_saneDevice || sheet.serial == m_toldShortSheet)
        return;
    m_toldShortSheet = sheet.serial;
    const QString device = DeviceName();
    const QString lines = LoadResString(kMsgShortPageLines, QString::number(sheet.linesReceived),
                                        QString::number(sheet.linesAnnounced));
    m_s.m_pageNote = LoadResString(kMsgShortPageNote, device, lines);
    AppMessageBoxId(kMsgShortPage, MB_OK | MB_ICONWARNING, device, lines);
}

CPageReader::~CPageReader() = default;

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
    m_s.m_readAheadNames.removeFirst();
    if (m_s.m_pDoc)
        m_s.m_pDoc->m_readAheadCount.store(static_cast<int>(m_readAhead.size()));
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
    m_s.m_fileName = name;
    return true;
}

int CPageReader::WaitForScanResult(bool logged) {
    const int64_t since = m_s.m_clock->NowMs();
    for (;;) {
        m_s.FreeRecord(&m_s.m_pScanResult);
        const int r = zscGetScanResult(m_s.m_hScanner, &m_s.m_pScanResult);
        if (logged)
            m_s.LogDriverCall(r, QStringLiteral("zscGetScanResult"));
        if (r != ZSC_READY)
            return r;
        const bool stalled = NoteSilence(m_s.m_clock->NowMs() - since);
        if (!m_s.Scanning()) {
            if (stalled)
                AppMessageBoxId(kMsgScannerStalled, MB_OK | MB_ICONERROR, DeviceName());
            return -1;
        }
        if (m_s.m_clock->NowMs() - since >= kScanResultLimitMs)
            return r;
        m_s.m_clock->SleepMs(kNotReadyPauseMs);
    }
}

QString CPageReader::DeviceName() {
    return QString::fromStdString(praxssane::ChosenDevice());
}

bool CPageReader::NoteSilence(int64_t silentMs) {
    const int limit = m_s.m_settings.scannerStallSeconds;
    if (limit <= 0 || silentMs < int64_t(limit) * 1000 || praxssane::ChosenDevice().empty())
        return false;
    const int seconds = int(std::min<int64_t>(silentMs / 1000, INT32_MAX));
    if (seconds != m_silenceTold) {
        m_silenceTold = seconds;
        const QString text = LoadResString(kMsgScannerSilent, DeviceName(), QString::number(seconds));
        m_s.WithOwner([&](ScanOwner& o) { o.ShowStatusLine(text); });
        m_s.WithPreview([&](PreviewHost& p) { p.SetStatusLine(text); });
    }
    return true;
}

void CPageReader::CancelTransfer() {
    const int r = zscScanCancel(m_s.m_hScanner, 0);
    m_s.LogDriverCall(r, QStringLiteral("zscScanCancel"));
}

int64_t CPageReader::PageDataLimit() {
    const qint64 limit = g_pageDataLimit.load();
    return limit > 0 ? limit : kPageDataLimitBytes;
}

void CPageReader::SetPageDataLimitForTest(qint64 bytes) {
    g_pageDataLimit.store(bytes);
}

void CPageReader::LosePage(bool tiff, QFile* jpeg) {
    if (tiff)
        CTIFFUty::CloseTIFFBanding();
    if (jpeg) {
        jpeg->close();
        QFile::remove(jpeg->fileName());
    }
    QFile::remove(m_s.m_fileName);
    m_s.WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
}

int CPageReader::Read(int readAhead) {
    DiscardPendingJpeg(); // (every page is handed over before the next is read)
    m_s.WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });
    if (m_s.IsScanView() && !readAhead && m_s.m_fileName.indexOf(QStringLiteral("tmp.tif"), 1) > 0)
        QFile::remove(m_s.m_fileName);
    m_s.Status(2201);
    m_s.WithPreview([](PreviewHost& p) { p.SetStatusLine(LoadResString(2201)); });
    m_silenceTold = 0;
    m_s.m_pageNote.clear();
    DrawPageFileName();
    m_cutAt2GiB = false;

    const int composition = m_s.m_pWindowParam ? m_s.m_pWindowParam->Composition : 0;
    const int colour = m_s.m_pParam->m_colorMode;
    const bool jpeg = colour >= 2 && !IsOneBitComposition(composition) &&
                      m_s.m_ownerKind != ScanOwnerKind::Calibration && !m_s.TransfersRaw();

    m_s.FreeRecord(&m_s.m_pInformation);
    zscGetInformation(m_s.m_hScanner, &m_s.m_pInformation);
    const int sr = WaitForScanResult(true);
    if (sr == -1) { // stopped while the scanner had nothing yet
        m_s.PageFateStopped();
        return 0;
    }
    if (sr != 0 || !m_s.m_pScanResult) {
        // Like every failure while a page is read, told without a question: the sheet is lost
        // and the next one follows (a question here could not be obeyed).
        m_s.ShowDriverError(sr, QStringLiteral("zscGetScanResult"), 1);
        m_s.PageFateLost(CPageFate::Loss::Unread);
        return 0;
    }
    const BandLayout layout =
        LayoutFor(composition, m_s.m_pScanResult->ScanWidth, m_s.m_pScanResult->ScanWidthBoundary);
    m_s.m_pageWidth = m_s.m_pScanResult->ScanWidth;
    m_s.m_pageLines = 0;
    const int xResolution = m_s.m_pWindowParam ? m_s.m_pWindowParam->XResolution : m_s.m_pParam->m_resolution;

    QFile jpegFile(m_s.m_fileName + QStringLiteral(".jpg"));
    if (!jpeg) {
        CBandingPageParams bp;
        bp.outputType = m_s.m_pParam->m_outputType;
        bp.colorMode = layout.dataKind;
        bp.resolution = xResolution;
        tmsize_t scanline = 0;
        const int open = CTIFFUty::OpenTIFFBanding(m_s.m_fileName, m_s.m_pageWidth, bp, &scanline);
        if (open == 2) {
            m_s.Box(1010, MB_OK | MB_ICONERROR);
            m_s.PageFateLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        if (open == 1) // an old page file of that name is not to be replaced
            m_s.PageFateNotSaved();
        else
            m_s.PageFateReading();
        // The page stays its user's alone until it is in its target.
        QFile::setPermissions(m_s.m_fileName, QFile::ReadOwner | QFile::WriteOwner);
    } else {
        if (!jpegFile.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
            m_s.Box(1010, MB_OK | MB_ICONERROR);
            m_s.PageFateLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        jpegFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        m_s.PageFateReading();
    }

    if (!m_bandBuffer)
        m_bandBuffer.reset(new uint8_t[kBandBufferBytes]);
    uint8_t* const buffer = m_bandBuffer.get();
    int linesWritten = 0;
    int calls = 0;
    int64_t received = 0;
    bool endlessCut = false; // the page passed the size limit without ever ending
    const int64_t dataLimit = PageDataLimit();
    int64_t readSince = m_s.m_clock->NowMs(); // the last data, or the start of the page
    for (;;) {
        int length = layout.bandBytes > 0 ? layout.bandBytes : kBandTargetBytes;
        const int r = zscRead(m_s.m_hScanner, reinterpret_cast<char*>(buffer), &length);
        if (++calls % 10 == 0)
            m_s.WithOwner([](ScanOwner&) {}); // lets the owner's progress repaint between bands
        if (r == ZSC_READY) {
            // Nothing yet: a short pause, and the page is given up when the session is stopped or
            // the scanner has sent nothing for as long as a page may take.
            const bool stalled = NoteSilence(m_s.m_clock->NowMs() - readSince);
            if (!m_s.Scanning()) {
                CancelTransfer();
                LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
                if (stalled)
                    AppMessageBoxId(kMsgScannerStalled, MB_OK | MB_ICONERROR, DeviceName());
                m_s.PageFateStopped();
                return 0;
            }
            if (m_s.m_clock->NowMs() - readSince >= kScanResultLimitMs) {
                m_s.LogDriverCall(r, QStringLiteral("zscRead"));
                m_s.ShowDriverError(r, QStringLiteral("zscRead"), 1);
                LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
                m_s.PageFateLost(CPageFate::Loss::Unread);
                return 0;
            }
            m_s.m_clock->SleepMs(kNotReadyPauseMs);
            continue;
        }
        if (r == ZSC_CANCEL) {
            // The scanner cancelled the page itself (its own button): the session ends as with
            // the user's stop, the page in hand is lost and nothing is asked.
            m_s.LogDriverCall(r, QStringLiteral("zscRead"));
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_s.SetScanning(0);
            m_s.PageFateStopped();
            return 0;
        }
        if (r != 0 && r != ZSC_END) {
            // A read error loses this sheet only: shown without a question, the page file removed;
            // the session goes on with the next sheet. So the print-sheet copies are not put in
            // question here: the session has not ended (asking would tell the user that reading
            // stops, and a No would delete the copies of pages already saved).
            m_s.LogDriverCall(r, QStringLiteral("zscRead"));
            m_s.ShowDriverError(r, QStringLiteral("zscRead"), 1);
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_s.PageFateLost(CPageFate::Loss::Unread);
            return 0;
        }
        const int delivered = std::max(length, 0);
        received += delivered;
        readSince = m_s.m_clock->NowMs();
        if (m_silenceTold > 0) {
            // The scanner sends again: the status line goes back to the transfer.
            m_silenceTold = 0;
            m_s.Status(2201);
            m_s.WithPreview([](PreviewHost& p) { p.SetStatusLine(LoadResString(2201)); });
        }
        int writer = 0;
        if (!jpeg) {
            int lines = layout.linesPerBand;
            if (r == ZSC_END && delivered < layout.bandBytes && layout.bytesPerLine > 0)
                lines = delivered / layout.bytesPerLine;
            if (lines > 0 && !m_cutAt2GiB) {
                writer = CTIFFUty::WriteTIFFBand(m_s.m_fileName, buffer, lines, linesWritten,
                                                 layout.bytesPerLine, m_s.m_pParam->m_copyMode == 1);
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
            m_s.Box(2021, MB_OK | MB_ICONERROR);
            m_s.SetScanning(0);
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_s.PageFateLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        if (r == ZSC_END)
            break;
        if (!m_s.Scanning()) {
            // The user's stop ends the page within a band, whatever the scanner goes on sending.
            CancelTransfer();
            LosePage(!jpeg, jpeg ? &jpegFile : nullptr);
            m_s.PageFateStopped();
            return 0;
        }
        if (received >= dataLimit) {
            // A page that never ends: reading stops at the program's limit, the page keeps what
            // was received and the session ends after it.
            CancelTransfer();
            m_s.Box(kMsgPageNeverEnds, MB_OK | MB_ICONWARNING);
            m_s.SetScanning(0);
            endlessCut = true;
            break;
        }
    }

    int s = m_s.BusyPoll();
    if (s != 0) {
        m_s.LogDriverCall(s, QStringLiteral("zscGetStatus"));
        m_s.ShowDriverError(s, QStringLiteral("zscGetStatus"), 1);
    }
    m_s.WithOwner([](ScanOwner& o) { o.SetProgressPos(0); });

    // The length: the scanner's, or after 5 s without it the lines received (counted from the
    // data on the JPEG path, below). A page cut at the limit has no length to wait for.
    if (endlessCut)
        m_s.m_pageLines = jpeg ? 0 : linesWritten;
    if (m_s.m_pageLines == 0 && !endlessCut) {
        const int64_t since = m_s.m_clock->NowMs();
        int lines = 0;
        for (;;) {
            m_s.FreeRecord(&m_s.m_pScanResult);
            const int r = zscGetScanResult(m_s.m_hScanner, &m_s.m_pScanResult);
            m_s.LogDriverCall(r, QStringLiteral("zscGetScanResult"));
            if (r == 0 && m_s.m_pScanResult && m_s.m_pScanResult->ScanHeight > 0) {
                lines = m_s.m_pScanResult->ScanHeight;
                break;
            }
            if (m_s.m_clock->NowMs() - since >= kLengthWaitMs) {
                lines = jpeg ? 0 : linesWritten;
                break;
            }
            m_s.m_clock->SleepMs(kLengthPollMs);
            m_s.FreeRecord(&m_s.m_pStatus);
            s = zscGetStatus(m_s.m_hScanner, &m_s.m_pStatus);
            m_s.LogDriverCall(s, QStringLiteral("zscGetStatus"));
            if (s != 0)
                m_s.ShowDriverError(s, QStringLiteral("zscGetStatus"), 1);
        }
        m_s.m_pageLines = jpeg ? std::min(lines, kJpegMaxLines) : lines;
    }

    if (!jpeg) {
        if (CTIFFUty::CloseTIFFBandingWithLength(nullptr, nullptr, m_s.m_pageLines) != 0) {
            QFile::remove(m_s.m_fileName);
            m_s.Box(2021, MB_OK | MB_ICONERROR);
            m_s.SetScanning(0);
            m_s.PageFateLost(CPageFate::Loss::Unwritten);
            return 0;
        }
        if (m_cutAt2GiB) {
            m_s.m_pageLines = std::min(m_s.m_pageLines, CTIFFUty::BandingLinesWritten());
            if (!endlessCut) // the reading was already told stopped
                m_s.Box(2044, MB_OK);
        }
    } else {
        // The scanner sends the frame header before it knows the length: the line count goes
        // into the header's height field. A stream without a frame header is no page.
        jpegFile.flush();
        jpegFile.seek(0);
        QByteArray head = jpegFile.read(65536);
        const bool counted = m_s.m_pageLines <= 0; // the scanner never told the length
        bool patched = PatchJpegHeight(head, counted ? kJpegMaxLines : m_s.m_pageLines);
        if (patched)
            patched = jpegFile.seek(0) && jpegFile.write(head) == head.size();
        jpegFile.close();
        if (patched && counted) {
            // Decoded up to where the data ends, as the raw path counts the lines it received.
            m_s.m_pageLines = CJTConv::CountJpegLines(jpegFile.fileName());
            patched = m_s.m_pageLines > 0 && PatchJpegHeight(head, m_s.m_pageLines) &&
                      jpegFile.open(QIODevice::ReadWrite) && jpegFile.write(head) == head.size();
            jpegFile.close();
        }
        const int64_t convertSince = m_s.m_clock->NowMs();
        if (!patched) {
            QFile::remove(jpegFile.fileName());
            LoseUndecodablePage();
            return 0;
        }
        // Decoded when the page is handed over: beside the next sheets' reading when it goes
        // straight to its converter, else before anything looks at the page. A page read ahead,
        // outside the scan view or timed is decoded now.
        m_pendingJpeg = jpegFile.fileName();
        if ((readAhead || !m_s.IsScanView() || m_s.m_performanceTest) && !DecodePendingPage())
            return 0;
        if (m_s.m_performanceTest)
            m_s.LogTiming(QStringLiteral("saveImage-201.txt"), QStringLiteral("%1,jtConv.Jpeg2Tiff,%2\n")
                                                                   .arg(CScanPageSession::ClockText())
                                                                   .arg(m_s.m_clock->NowMs() - convertSince));
    }

    NoteShortSheet();
    FinishGeometry(BitsForColourMode(colour));
    m_s.WithPreview([](PreviewHost& p) { p.SetStatusLine(QStringLiteral(" ")); });
    ++m_s.m_sheetsRead;
    return 1;
}

bool CPageReader::DecodePendingPage() {
    if (m_pendingJpeg.isEmpty())
        return true;
    CJTConv conv;
    const int converted =
        conv.JpegToTIFF(nullptr, m_pendingJpeg, m_s.m_fileName, m_s.m_settings.tiffByteOrderIntel, nullptr);
    DiscardPendingJpeg();
    if (converted == 0) {
        QFile::setPermissions(m_s.m_fileName, QFile::ReadOwner | QFile::WriteOwner);
        return true;
    }
    LoseUndecodablePage();
    return false;
}

void CPageReader::LoseUndecodablePage() {
    QFile::remove(m_s.m_fileName);
    m_s.Box(2020, MB_OK | MB_ICONERROR);
    m_s.SetScanning(0);
    m_s.PageFateLost(CPageFate::Loss::Unwritten);
}

void CPageReader::DiscardPendingJpeg() {
    if (!m_pendingJpeg.isEmpty())
        QFile::remove(m_pendingJpeg);
    m_pendingJpeg.clear();
}

quint64 CPageReader::PageFileBytes() const {
    if (m_pendingJpeg.isEmpty())
        return GetFileSize64(m_s.m_fileName);
    // The decoded page, uncompressed, and its headers.
    const quint64 bits = quint64(std::max(m_s.m_pageWidth, 0)) * quint64(std::max(m_s.m_pageLines, 0)) *
                         quint64(BitsForColourMode(m_s.m_pParam->m_colorMode));
    return bits / 8 + 65536;
}

void CPageReader::FinishGeometry(int bitsPerPixel) {
    m_s.GetWindow();
    const ZscWindowParamRec w = m_s.m_pWindowParam ? *m_s.m_pWindowParam : ZscWindowParamRec{};
    const int xres = w.XResolution > 0 ? w.XResolution : m_s.m_pParam->m_resolution;
    int windowLength = w.Length;
    m_s.m_widthTenthMm =
        PixelsToMm(static_cast<quint32>(std::max(w.Width, 0)), static_cast<quint32>(xres)) * 10;
    m_s.m_lengthTenthMm =
        PixelsToMm(static_cast<quint32>(std::max(windowLength, 0)), static_cast<quint32>(xres)) * 10;
    if (m_s.m_pParam->m_sizeMode == 0 && w.Width > windowLength) {
        int l1 = 0, l2 = 0, l1Tenth = 0, l2Tenth = 0;
        m_s.m_pParam->GetStandardLengths(m_s.m_widthTenthMm / 10, l1, l2, l1Tenth, l2Tenth);
        if (l1 > l2) {
            windowLength = static_cast<int>(std::trunc(xres * l2 / 25.4 + 0.5));
            m_s.m_lengthTenthMm = l2 * 10;
        }
    } else if (m_s.m_pParam->m_sizeMode == 1) {
        windowLength = m_s.m_pageLines;
        m_s.m_lengthTenthMm =
            PixelsToMm(static_cast<quint32>(std::max(windowLength, 0)), static_cast<quint32>(xres)) * 10;
    }
    m_s.m_geometry = {m_s.m_pageWidth, m_s.m_pageLines, w.Width, windowLength, xres, bitsPerPixel};
}

void CPageReader::TellReadingStopped() {
    m_s.Status(2047);
    m_s.WithPreview([](PreviewHost& v) { v.SetStatusLine(LoadResString(2047)); });
}

void CPageReader::ReadAheadWhileWaiting(int& keepReading) {
    // A failure of the reading side (a full disk under the page file, a scanner that lost power)
    // clears the scanning flag itself; that stops the reading, not the page on screen.
    m_s.m_scanningClearedBySession = false;
    const bool running = m_s.Scanning() != 0;
    ReadOneAhead(keepReading);
    if (running && !m_s.Scanning() && m_s.m_scanningClearedBySession) {
        m_readingFailed = true;
        keepReading = 0;
        TellReadingStopped();
    }
}

void CPageReader::ReadOneAhead(int& keepReading) {
    if (!m_s.WaitScanAhead(&keepReading))
        return;
    if (m_s.m_settings.autosavePreview && m_s.PreviewVisible()) {
        m_s.WithOwner([](ScanOwner& o) { o.TakePreviewState(); });
        m_s.WithPreview([](PreviewHost& v) { v.RequestSave(); });
        m_s.WithOwner([](ScanOwner& o) { o.BringMainWindowToFront(); });
    }
    if (m_s.SetWindow(0) && m_s.GetWindow()) {
        m_s.SetInScannerCall(1);
        if (Read(1)) {
            ReadAheadPage page;
            page.fileName = m_s.m_fileName;
            page.geometry = m_s.m_geometry;
            page.note = m_s.m_pageNote;
            page.param = std::make_unique<CScanParam>(*m_s.m_pParam);
            m_readAhead.push_back(std::move(page));
            m_s.m_readAheadNames.append(m_s.m_fileName);
            if (m_s.m_pDoc)
                m_s.m_pDoc->m_readAheadCount.store(static_cast<int>(m_readAhead.size()));
        }
        m_s.SetInScannerCall(0);
    }
}

void CPageReader::DropReadAhead() {
    for (const ReadAheadPage& page : m_readAhead)
        QFile::remove(page.fileName);
    m_readAhead.clear();
    m_s.m_readAheadNames.clear();
    if (m_s.m_pDoc)
        m_s.m_pDoc->m_readAheadCount.store(0);
}
