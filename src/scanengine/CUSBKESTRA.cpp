/*
 * Runs one scan session against a scanner driver. Init takes the owner's settings, and RunSession
 * then opens and locks the device and works sheet by sheet: action settings, wait for paper,
 * window, read, hand-over of the page. The handle and the driver's records are members shared by
 * these steps; a step frees its record and fetches it anew, so a pointer into one does not outlast
 * the next fetch. Polling loops watch Scanning(), which is how a stop from elsewhere ends them.
 * Stop unlocks the scanner and finishes queued pages, while the handle stays open until the
 * destructor or a new Open closes it. Contact with the owner's view and preview goes through the
 * bridge.
 */
#include "scanengine/CUSBKESTRA.h"

#include "base/AppPaths.h"
#include "base/JobLog.h"
#include "base/SizeUnits.h"
#include "base/StdSizeMatch.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/SyncEvent.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsDeviceChoice.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/DriverMessages.h"
#include "scanengine/DriverRecord.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/SessionClock.h"
#include "scanparam/ScanParam.h"

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

using namespace scanlimits;

namespace {

// This one driver result means different things by call: still busy with the last sheet in the
// waits for paper, a refused window in SetWindow, and data that blocks the unlock in Stop.
constexpr int kDataRemains = ZSC_ERR_IIT_DATAREMAINS;
// The waits for paper pass over this sense without a message and simply poll again or return.
constexpr int kSenseTooLong = ZSC_SENSE_DOCUMENT_TOO_LONG;
constexpr int kMsgAreaNotReadable = 2049;     // "読み取りサイズ %1 x %2 mm ..."
constexpr int kMsgDeviceChoiceRefused = 7644; // "環境変数 PRAXSDRV_DEVICE の値「%1」は ..."
// The value comes from the environment and may have any length, so the message shows a cut piece
// of it.
constexpr qsizetype kMaxShownChoiceBytes = 128;
constexpr int kMsgScannerRefused = 7301; // "スキャナー %1 は見つかりましたが、開く権限がありません ..."
constexpr int kMsgNoImage = 7450; // "スキャナー %1 から画像が届きませんでした ..."
constexpr int kMsgNotAPage = 7823; // "スキャナー %1 から届いた原稿を画像として読めませんでした。%2 ..."
constexpr int kMsgFeederStopped = 7824; // "スキャナー %1 が原稿を渡さなくなりました (%2) ..."
constexpr int kMsgSheetAndWhy = 7825;   // "%1 枚目: %2"
constexpr int kMsgNotAnswering = 7827; // "スキャナー %1 が応答しません ..."
constexpr int kMsgNotAPageLoss = 7826; // "この原稿 (%1) は保存されていません ... %2 ページです。"

unsigned Question() {
    return MB_YESNO | MB_ICONQUESTION;
}

bool IsCalibration(ScanOwnerKind kind) {
    return kind == ScanOwnerKind::Calibration;
}

// Density byte of the action and window records: low 8 bits of d x 36 + 20.
uint8_t DensityByte(int d) {
    // A level of 3 gives 3 x 36 + 20 = 128. The result is even for any level, so it can't collide
    // with the 1 that SetAction and SetWindow write for a cut colour.
    return static_cast<uint8_t>((d * 36 + 20) & 0xFF);
}

// Element order of the seven colour bytes: red, green, yellow, cyan, blue, magenta, black.
constexpr int kColourOrder[7] = {0, 2, 1, 3, 4, 5, 6};

} // namespace

// Only stores what it is given. The settings and the page parameters stay unset until Init, which
// has to run before RunSession.
CUSBKESTRA::CUSBKESTRA(CScanBridge& bridge, ScanOwnerKind ownerKind)
    : m_bridge(bridge), m_host(ScanEngineHost()), m_ownerKind(ownerKind), m_clock(&SteadySessionClock()) {}

CUSBKESTRA::~CUSBKESTRA() {
    // The query set in Init captures this object, so it is withdrawn before anything it reads is
    // torn down.
    praxssane::ClearStopQuery(m_stopQuery);
    FreeDriverRecord(m_pStatus);
    FreeDriverRecord(m_pWindowParam);
    FreeDriverRecord(m_pActionParam);
    FreeDriverRecord(m_pModeParam);
    FreeDriverRecord(m_pInformation);
    // Stop only unlocks, so the handle is usually still open here.
    if (m_hScanner) {
        const int r = zscClose(&m_hScanner);
        LogDriverCall(r, QStringLiteral("zscClose"));
        m_hScanner = 0;
    }
    delete m_pPageParam;
    // In a normal scan the settings belong to the owner's view and must survive the session; only
    // the set made in Init for calibration, or for an owner without settings, is deleted.
    if (m_ownsParam)
        delete m_pParam;
}

// ---------------------------------------------------------------- bridge helpers

void CUSBKESTRA::Status(int stringId, long lParam) {
    m_bridge.Call([&](ScanOwner& o) { o.ShowStatusText(stringId, lParam); });
}

bool CUSBKESTRA::PreviewVisible() {
    if (!m_hasPreview)
        return false; // no preview (calibration): counts as hidden
    bool visible = false;
    // The answer is written into a local by reference, so this relies on the bridge having run the
    // function before Call returns.
    m_bridge.Call([&](ScanOwner& o) {
        if (PreviewHost* p = o.Preview())
            visible = p->IsPreviewVisible();
    });
    return visible;
}

int CUSBKESTRA::Box(int stringId, unsigned flags) {
    return AppMessageBoxId(stringId, flags);
}

// ---------------------------------------------------------------- Init and the loop

void CUSBKESTRA::Init() {
    // Once the session is being stopped, the device's waits end within one deadline in all.
    m_stopQuery = praxssane::SetStopQuery([this] { return Scanning() == 0; });
    const bool calibration = IsCalibration(m_ownerKind);
    m_bridge.Call([&](ScanOwner& o) {
        m_settings = m_host.Settings();
        m_host.ClearNameListFile();
        if (PreviewHost* p = o.Preview()) {
            m_hasPreview = true;
            // The pointer is kept and read later in WaitScanAhead without the bridge, so the
            // preview has to live as long as the session.
            m_pPreviewAnswer = &p->Answer();
        }
        if (!calibration) {
            // This is the owner's live object, not a copy: a setting changed during the session
            // takes effect at the next step that reads it. A null here leads to the defaults below
            // and leaves m_hasDocument false, so that no page settings are stored.
            m_pParam = o.ViewScanParam();
            m_hasDocument = m_pParam != nullptr;
            return;
        }
        // The calibration wizard scans its chart with fixed settings of its own.
        auto* p = new CScanParam;
        p->SetDefaults(false);
        // Millimetres. They count only because m_sizeMode is set to 3 below: SetWindow then takes
        // the window from these two fields, here about 7016 x 4961 pixels at 600 dpi.
        p->m_customWidth = 297;
        p->m_customLength = 210;
        p->m_resolution = 600;
        p->m_lprPrint = 0;
        p->m_saveToSubfolder = 0;
        p->m_frameEraseOn = 0;
        p->m_outputType = 0;
        p->m_scale = 100.0;
        // With a calibration owner SetWindow turns this mode into raw 24-bit colour without
        // compression.
        p->m_colorMode = 3;
        p->m_rotationMode = 0;
        p->m_startOffsetX = 0;
        p->m_startOffsetY = 0;
        p->m_fixedSaveSizeOn = 0;
        p->m_copyMode = 0;
        p->m_autoDeskew = 0;
        p->m_despeckle = 0;
        p->m_multipage = 0;
        p->m_sizeMode = 3;
        p->m_quality[3].m_values[IQ_ORIGINAL_TYPE] = 3;
        p->m_lowSpeed = 1;
        m_pParam = p;
        m_ownsParam = true;
    });
    if (!m_pParam) { // an owner without settings scans with the defaults
        m_pParam = new CScanParam;
        m_ownsParam = true;
    }
    // A snapshot of the settings for one page; RunSession replaces it for each sheet.
    m_pPageParam = new CScanParam(*m_pParam);
    g_scanColorMode.store(m_pParam->m_colorMode);
    // Stop sets this near its end, after the unlock and the queued pages, so whoever waits for it
    // finds that work finished.
    m_hStopped = std::make_unique<CSyncEvent>(true, false);
}

// The failures before the loop clear the scanning flag themselves, since no sheet was started that
// would need an abort. Inside the loop a failed window goes through OnSessionAbort instead.
// Nothing here unlocks the scanner directly; that is the work of Stop.
void CUSBKESTRA::RunSession() {
    // Comes before the scanner is opened, so a target that can't be locked costs no open and no
    // lock of the device.
    if (!LockMultipageTarget()) { // it has said why
        m_bridge.Call([](ScanOwner& o) { o.ControlSysMenu(0, 0); });
        SetScanning(0);
        return;
    }
    if (!AreaReadable()) {
        SetScanning(0);
        return;
    }
    if (!Open()) {
        SetScanning(0);
        return;
    }
    // A stop may have come while Open was waiting on the device or on an answer from the user.
    if (!Scanning())
        return;
    for (;;) {
        if (!SetAction())
            break;
        // Taken from the live settings before the wait for paper, so each sheet starts with a
        // fresh snapshot.
        delete m_pPageParam;
        m_pPageParam = new CScanParam(*m_pParam);
        if (!WaitScan(0))
            break;
        // The flag stays set over the window calls and the read, so each way out below has to
        // clear it first.
        SetInScannerCall(1);
        if (!SetWindow(0) || !GetWindow()) {
            SetInScannerCall(0);
            OnSessionAbort();
            return;
        }
        SetInScannerCall(1);
        const int read = Read(0);
        SetInScannerCall(0);
        // A read error loses only its sheet: the pages read ahead are handed over and the next
        // sheet follows.
        if (PageFate().Result() != kPageReadError) {
            // No page and no read error means that there is nothing to hand over, so the session
            // ends.
            if (!read)
                break;
            bool endLoop = false;
            // Goes round once for each time the same sheet is offered: only the answer "scan
            // again" repeats it, with a new read or, after a refused rescan, with the old page.
            for (;;) {
                // Rotation and size correction are both worked out from the size of the page just
                // read, so they come after the read and before the page is posted.
                m_pageRotation = GetPageRotation();
                m_sizeCorrected = ComputeSizeCorrection();
                StorePageSettingsInDoc();
                if (!PostPage()) {
                    endLoop = true;
                    break;
                }
                if (PageFate().Result() != kPageScanAgain) {
                    // The page is settled. The session goes on to the next sheet unless it was
                    // stopped in the meantime.
                    endLoop = !Scanning();
                    break;
                }
                SetInScannerCall(1);
                if (!ReScan()) {
                    SetInScannerCall(0);
                    continue; // the page comes back with result 7
                }
                if (!SetWindow(1) || !GetWindow()) {
                    SetInScannerCall(0);
                    OnSessionAbort();
                    return;
                }
                SetInScannerCall(1);
                const int again = Read(0);
                SetInScannerCall(0);
                if (!again) {
                    endLoop = true;
                    break;
                }
            }
            if (endLoop) {
                // Pages read whole before a reading failure are still handed over; after any
                // other end the page hand-over drops them.
                DrainReadAhead();
                break;
            }
        }
        // Pages read ahead are handed over before the next sheet is started, which keeps them in
        // scan order. A sheet lost to a read error comes here too.
        DrainReadAhead();
        if (!Scanning())
            break;
    }
}

// ---------------------------------------------------------------- opening

bool CUSBKESTRA::AreaReadable() {
    // A custom area without width or length (as a settings or job file may carry) would only be
    // refused by the scanner with a generic message: it is named here, before the scanner opens.
    if (!m_pParam || m_pParam->m_sizeMode != 3 || m_pParam->m_copyMode == 1)
        return true;
    // Both sides have to be above 0: 210 x 0 mm is refused, and the message shows both numbers.
    // Copy mode 1 was let through above because SetWindow keeps the copier's own window there.
    if (m_pParam->m_customWidth > 0 && m_pParam->m_customLength > 0)
        return true;
    AppMessageBoxId(kMsgAreaNotReadable, MB_OK | MB_ICONERROR, QString::number(m_pParam->m_customWidth),
                    QString::number(m_pParam->m_customLength));
    return false;
}

// Returns 1 with the scanner open, locked and its mode set. On 0 the handle may still be open, to
// be closed by the next Open or by the destructor. Apart from a cancel or a No to a question, a
// failure has been told to the user by then.
int CUSBKESTRA::Open() {
    Status(3512);
    // A handle left from an earlier Open is closed first, as the open below overwrites the member.
    if (m_hScanner) {
        const int r = zscClose(&m_hScanner);
        LogDriverCall(r, QStringLiteral("zscClose"));
        m_hScanner = 0;
    }
    const wchar_t* names[3];
    for (int i = 0; i < 3; ++i) {
        // The array passed to the driver points into these strings, so they are members and must
        // not change before the call is done.
        m_deviceNames[i] = LoadResString(63000 + i).left(127).toStdWString();
        names[i] = m_deviceNames[i].c_str();
    }
    // The scanner chosen in the settings (a SANE device, or none for the simulated scanner).
    praxssane::ChooseDevice(m_settings.scannerDevice.toStdString());
    int r = zscOpenMulti(names, 3, 0, 1, nullptr, &m_hScanner);
    LogDriverCall(r, QStringLiteral("zscOpen"));
    // True only when the open succeeded and a device is chosen; the simulated scanner has an empty
    // choice.
    m_saneDevice = r == 0 && !praxssane::ChosenDevice().empty();
    switch (r) {
    case 0:
        break;
    case ZSC_ERR_OLDVERSION_ZSC:
        Box(109, MB_OK | MB_ICONWARNING);
        return 0;
    case ZSC_ERR_OLDVERSION_STI:
        Box(110, MB_OK | MB_ICONWARNING);
        return 0;
    // The open was cancelled, so there is nothing to tell.
    case ZSC_CANCEL:
        return 0;
    default:
        // A device that kept the open past the stop's deadline (a network scanner that took the
        // open's requests and never answered) is named as one that does not answer.
        if (TellDeviceNotAnswering())
            return 0;
        // A device choice in the environment that names no device: the value is named, so that
        // the user sees why no scanner was opened.
        if (!praxssane::RefusedDeviceChoice().empty())
            AppMessageBoxId(
                kMsgDeviceChoiceRefused, MB_OK | MB_ICONERROR,
                CutToBytes(QString::fromLocal8Bit(praxssane::RefusedDeviceChoice()), kMaxShownChoiceBytes));
        // A chosen device that is there but may not be opened: the likely cause is named.
        else if (praxssane::LastOpenFailure() == praxssane::OpenFailure::AccessDenied &&
                 !praxssane::ChosenDevice().empty())
            AppMessageBoxId(kMsgScannerRefused, MB_OK | MB_ICONERROR,
                            QString::fromStdString(praxssane::LastOpenedName()));
        else
            Box(2215, MB_OK | MB_ICONERROR);
        return 0;
    }

    // This first reading serves the colour checks below, before the scanner is locked for a scan
    // it can't do.
    FreeDriverRecord(m_pInformation);
    r = zscGetInformation(m_hScanner, &m_pInformation);
    LogDriverCall(r, QStringLiteral("zscGetInformation"));
    if (r != 0 || !m_pInformation) {
        ShowDriverError(r, QStringLiteral("zscGetInformation"), 0);
        return 0;
    }
    // Mode 2 needs capability bit 0x02 and mode 3 needs bit 0x01. A scanner reporting 0x01 takes
    // mode 3 and is refused for mode 2; the other modes go on without a check.
    const int colour = m_pParam->m_colorMode;
    if (colour == 2 && !(m_pInformation->Capability & 0x02)) {
        Box(2222, MB_OK | MB_ICONERROR);
        return 0;
    }
    if (colour == 3 && !(m_pInformation->Capability & 0x01)) {
        Box(2223, MB_OK | MB_ICONERROR);
        return 0;
    }

    const int copyMode = m_pParam->m_copyMode;
    // Copy modes 0, 1 and 2 become lock modes 1, 2 and 3; a value outside that range locks like a
    // plain scan.
    const int lockMode = (copyMode >= 0 && copyMode <= 2) ? copyMode + 1 : 1;
    // Each refusal known here becomes a question, and Yes tries again after a pause. There is no
    // limit on the tries, so the user's No is what ends a lock that never succeeds.
    for (;;) {
        r = zscLockEx(m_hScanner, kLockTimeoutMs, lockMode);
        LogDriverCall(r, QStringLiteral("zscLockEx"));
        int question = 0;
        switch (r) {
        case 0:
            break;
        case ZSC_TIMEOUT:
            question = 1040;
            break;
        case ZSC_ERR_MODECHANGE_ERROR:
            // In a plain scan a failed mode change is asked about like a timeout; only the copy
            // modes have a question of their own.
            question = copyMode != 0 ? 1045 : 1040;
            break;
        case ZSC_ERR_IIT_UNITATTENTION:
            question = 1041;
            break;
        case ZSC_ERR_IIT_DATAREMAINS:
            question = 1042;
            break;
        case ZSC_ERR_IIT_LOCKED:
            question = 1044;
            break;
        default:
            ShowDriverError(r, QStringLiteral("zscLockEx"), 0);
            return 0;
        }
        if (r == 0)
            break;
        if (Box(question, Question()) != IDYES)
            return 0;
        m_clock->SleepMs(kLockRetryMs);
    }

    if (!SetModeParameters(true))
        return 0;
    // Read again because the record from above dates from before the lock and the mode change.
    FreeDriverRecord(m_pInformation);
    r = zscGetInformation(m_hScanner, &m_pInformation);
    LogDriverCall(r, QStringLiteral("zscGetInformation"));
    if (r != 0 || !m_pInformation) {
        ShowDriverError(r, QStringLiteral("zscGetInformation"), 0);
        return 0;
    }
    return 1;
}

// Reads the record, changes four fields and sends it back, so the other fields keep the scanner's
// values. A refused set is told in either case; the argument only decides whether it also counts
// as a failure. WaitScanAhead passes false and goes on after a refusal, while a record that can't
// be read gives 0 for all callers.
int CUSBKESTRA::SetModeParameters(bool showSetFailure) {
    FreeDriverRecord(m_pModeParam);
    int r = zscGetModeParam(m_hScanner, &m_pModeParam);
    LogDriverCall(r, QStringLiteral("zscGetModeParam"));
    if (r != 0 || !m_pModeParam) {
        ShowDriverError(r, QStringLiteral("zscGetModeParam"), 0);
        return 0;
    }
    m_pModeParam->OperationMode = 2;
    m_pModeParam->TransferMode = 1;
    m_pModeParam->XResolution = 600;
    m_pModeParam->YResolution = 600;
    r = zscSetModeParam(m_hScanner, m_pModeParam);
    LogDriverCall(r, QStringLiteral("zscSetModeParam"));
    if (r != 0) {
        ShowDriverError(r, QStringLiteral("zscSetModeParam"), 0);
        return showSetFailure ? 0 : 1;
    }
    return 1;
}

// ---------------------------------------------------------------- action, waiting, scanning

int CUSBKESTRA::BusyPoll() {
    // Polls without a time limit until the low four bits of the status are no longer the busy
    // state. A result of 0 also comes from a stopped session, so a caller that must know the
    // difference has to ask Scanning() itself.
    for (;;) {
        FreeDriverRecord(m_pStatus);
        const int r = zscGetStatus(m_hScanner, &m_pStatus);
        LogDriverCall(r, QStringLiteral("zscGetStatus"));
        if (r != 0 || !m_pStatus || (m_pStatus->Status & 0xF) != ZSC_STATE_BUSY)
            return r;
        if (!Scanning())
            return 0; // stopped: the session no longer waits for the scanner
        m_clock->SleepMs(kBusyPollMs);
    }
}

int CUSBKESTRA::SetAction() {
    int r = BusyPoll();
    if (r != 0) {
        ShowDriverError(r, QStringLiteral("zscGetStatus"), 0);
        return 1;
    }
    FreeDriverRecord(m_pActionParam);
    r = zscGetActionParam(m_hScanner, &m_pActionParam);
    LogDriverCall(r, QStringLiteral("zscGetActionParam"));
    if (r != 0 || !m_pActionParam) {
        ShowDriverError(r, QStringLiteral("zscGetActionParam"), 0);
        return 0;
    }
    const CScanParam& p = *m_pParam;
    // Stored before the early return below, so the shared colour mode is current in copy mode 1
    // too.
    g_scanColorMode.store(p.m_colorMode);
    if (p.m_copyMode == 1)
        return 1;

    // Works on the flags as the scanner reported them: each step clears its own bits and sets them
    // anew, and bits not named here go back unchanged.
    uint32_t f = m_pActionParam->Flags;
    f = (f & ~0x3u) | (p.m_lowSpeed ? 1u : 0u);
    f &= ~0x3Cu;
    // The install settings are read again at each call. Bits 2 to 5 are clear at this point, and
    // bits 2 and 4 are set unless the setting switches them off.
    if (!ReadInstallSettings().enableMEMThroughTransfer)
        f |= (1u << 2) | (1u << 4);
    // The start method goes into bits 6 and 7: 0 gives 0x80, 1 gives 0x40, 2 gives neither. An
    // unknown value leaves the scanner's own bits as they were.
    switch (p.m_startMethod) {
    case 0:
        f = (f & ~0xC0u) | 0x80u;
        break;
    case 1:
        f = (f & ~0xC0u) | 0x40u;
        break;
    case 2:
        f &= ~0xC0u;
        break;
    default:
        break;
    }
    // Goes into bits 8 to 11: mode 3 gives 0x100, or 0x200 as a negative, and modes 4 and 5 give
    // 0x600. Other modes leave 0 there.
    uint32_t kind = 0;
    if (p.m_colorMode == 3)
        kind = p.m_quality[3].m_values[IQ_NEGATIVE] ? 2 : 1;
    else if (p.m_colorMode == 4 || p.m_colorMode == 5)
        kind = 6;
    f = (f & ~0xF00u) | (kind << 8);
    m_pActionParam->Flags = f;
    if (p.m_copyMode == 0) {
        // Mode 3 has a density set of its own; the other modes share the second one.
        const int32_t* d = p.m_colorMode == 3 ? p.m_colorDensityFull : p.m_colorDensity;
        // The settings keep the colours in another order than the record: Density[1] takes element
        // 2 and Density[2] takes element 1.
        for (int i = 0; i < 7; ++i)
            m_pActionParam->Density[i] = DensityByte(d[kColourOrder[i]]);
        // Runs after the densities are written, as a cut colour has to replace its density with 1.
        for (int i = 0; i < 7; ++i)
            if (p.m_colorCut[kColourOrder[i]])
                m_pActionParam->Density[i] = 1;
    }
    r = zscSetActionParam(m_hScanner, m_pActionParam);
    LogDriverCall(r, QStringLiteral("zscSetActionParam"));
    if (r != 0) {
        ShowDriverError(r, QStringLiteral("zscSetActionParam"), 0);
        return 0;
    }
    // A failure here is only logged, because SetWindow fetches this record again and checks it
    // before use.
    FreeDriverRecord(m_pInformation);
    r = zscGetInformation(m_hScanner, &m_pInformation);
    LogDriverCall(r, QStringLiteral("zscGetInformation"));
    return 1;
}

// The deadline is set in WaitScan, once per sheet. A visible preview holds the stop back, and once
// it is hidden a deadline already past counts at once. The preview is asked last, so the bridge is
// used only after the time is up.
bool CUSBKESTRA::AutoStopDue() {
    return m_settings.enableRelease && m_clock->NowMs() >= m_releaseDeadline && !PreviewVisible();
}

// Returns 0 so that a waiting method can end the session and report its own failure in one
// statement.
int CUSBKESTRA::GiveUp() {
    SetScanning(0);
    OnSessionAbort();
    return 0;
}

// The sense is the function's return value; the out parameter is not used. A result that is no
// device error gives 0 without a driver call.
int CUSBKESTRA::SenseOf(int result) {
    int last = 0;
    return IsDeviceError(result) ? zscGetIITLastError(m_hScanner, &last) : 0;
}

// Called when a driver call answers ZSC_READY, to tell a scanner that is just not ready from one
// that no longer reports its status. A failure is shown here, but ending the session is left to
// the caller.
bool CUSBKESTRA::StatusReadable() {
    FreeDriverRecord(m_pStatus);
    const int s = zscGetStatus(m_hScanner, &m_pStatus);
    if (s == 0)
        return true;
    LogDriverCall(s, QStringLiteral("zscGetStatus"));
    ShowDriverError(s, QStringLiteral("zscGetStatus"), 0);
    return false;
}

// Repeats a driver call until it gives 0, which is the only way to a result of 1. ZSC_READY means
// "not yet" here. A result of 0 means that the session is over: stopped, past its deadline, or
// given up after an error.
int CUSBKESTRA::RepeatUntilDone(int (*call)(int), const QString& name) {
    for (;;) {
        if (AutoStopDue())
            return GiveUp();
        if (!Scanning())
            return 0;
        const int r = call(m_hScanner);
        if (r == 0)
            return 1;
        if (r == ZSC_READY) {
            if (!StatusReadable())
                return GiveUp();
        } else if (r == kDataRemains) {
            // the scanner is still busy with the previous sheet
        } else if (r == ZSC_ERR_IIT_UNITATTENTION) {
            // This state ends the session at once, with a message that offers no choice.
            LogDriverCall(r, name);
            ShowDriverError(r, name, 1);
            return GiveUp();
        } else if (SenseOf(r) != kSenseTooLong) {
            LogDriverCall(r, name);
            // Here the message may be a question. A Yes, or a lost sheet that the scan may go on
            // after, keeps the loop polling; anything else gives up.
            if (!ShowDriverError(r, name, 0))
                return GiveUp();
        }
        WhileWaitingForSheet();
        m_clock->SleepMs(kReadyPollPauseMs);
    }
}

int CUSBKESTRA::WaitScan(int) {
    Status(3519);
    // One deadline covers both waits below, for paper and for the start. Five minutes become
    // 300000 ms, and the cast comes first so that the product is formed in 64 bits.
    if (m_settings.enableRelease)
        m_releaseDeadline = m_clock->NowMs() + int64_t(m_settings.releaseTimeMin) * 60000;
    if (!RepeatUntilDone(zscScanReady, QStringLiteral("zscScanReady")))
        return 0;
    // The wait may have been long and m_pParam is the live object, so mode and action go out again
    // with what the settings hold now.
    if (m_pParam->m_copyMode != 1) {
        if (!SetModeParameters(true)) {
            OnSessionAbort();
            return 0;
        }
        if (!SetAction())
            return GiveUp();
    }
    if (!RepeatUntilDone(zscScan, QStringLiteral("zscScan")))
        return 0;
    // Taken after the start succeeded, so the time spent waiting for paper is not part of the
    // page's time.
    m_pageStartTicks = m_clock->NowMs();
    LogDriverCall(0, QStringLiteral("zscScan"));
    Status(2203);
    return 1;
}

// The counterpart of WaitScan for reading ahead: it also ends when the preview is answered, and it
// has no automatic stop. A result of 1 means a sheet has started. A 0 may only mean "not now", so
// the caller can try again unless the session was ended. keepReading may be null and is cleared
// only when the status can't be read.
int CUSBKESTRA::WaitScanAhead(int* keepReading) {
    // Without a preview there is no answer to wait for, and only a stop or an error ends the loop
    // early.
    auto answered = [this] { return m_pPreviewAnswer && m_pPreviewAnswer->Answered(); };
    int r = BusyPoll();
    if (r != 0) {
        if (keepReading)
            *keepReading = 0;
        ShowDriverError(r, QStringLiteral("zscGetStatus"), 0);
        return 0;
    }
    for (;;) {
        if (!Scanning() || answered())
            return 0;
        r = zscScanReady(m_hScanner);
        if (r == 0)
            break;
        if (r == ZSC_READY) {
            if (!StatusReadable())
                return GiveUp();
        } else if (r == kDataRemains) {
        } else if (r == ZSC_ERR_IIT_UNITATTENTION || r == ZSC_ERR_STI) {
            LogDriverCall(r, QStringLiteral("zscScanReady"));
            ShowDriverError(r, QStringLiteral("zscScanReady"), 1);
            return GiveUp();
        } else if (SenseOf(r) != kSenseTooLong) {
            // Told without a question and then polled again, unlike RepeatUntilDone, where the
            // user's answer decides.
            LogDriverCall(r, QStringLiteral("zscScanReady"));
            ShowDriverError(r, QStringLiteral("zscScanReady"), 1);
        }
        m_clock->SleepMs(kReadyPollPauseMs);
    }
    if (m_pParam->m_copyMode != 1) {
        // A refused set is told but doesn't end the reading ahead; only mode parameters that can't
        // be read do.
        if (!SetModeParameters(false)) {
            OnSessionAbort();
            return 0;
        }
        if (!SetAction())
            return GiveUp();
    }
    Status(3519);
    // Each branch returns, so the start is tried once per call and a new try is up to the caller.
    for (;;) {
        r = zscScan(m_hScanner);
        if (r == 0) {
            m_pageStartTicks = m_clock->NowMs();
            Status(2203);
            LogDriverCall(r, QStringLiteral("zscScan"));
            return 1;
        }
        if (r == ZSC_READY) {
            if (!StatusReadable())
                OnSessionAbort();
            return 0; // not started yet: try again later
        }
        if (r == ZSC_ERR_IIT_UNITATTENTION || r == ZSC_ERR_STI) {
            LogDriverCall(r, QStringLiteral("zscScan"));
            ShowDriverError(r, QStringLiteral("zscScan"), 1);
            OnSessionAbort();
            return 0;
        }
        if (r == kDataRemains) {
            LogDriverCall(r, QStringLiteral("zscScan"));
            // Remaining data is answered with a cancel here, where RepeatUntilDone would go on
            // polling.
            const int c = zscScanCancel(m_hScanner, 0);
            LogDriverCall(c, QStringLiteral("zscScanCancel"));
            return 0;
        }
        if (SenseOf(r) == kSenseTooLong)
            return 0;
        LogDriverCall(r, QStringLiteral("zscScan"));
        ShowDriverError(r, QStringLiteral("zscScan"), 1);
        return 0;
    }
}

int CUSBKESTRA::ReScan() {
    const int r = zscReScan(m_hScanner);
    LogDriverCall(r, QStringLiteral("zscReScan"));
    // The page's time starts again even when the rescan is refused.
    m_pageStartTicks = m_clock->NowMs();
    if (r != 0) {
        Box(112, MB_OK | MB_ICONWARNING);
        // The old page is still held and RunSession posts it again, so the preview's controls have
        // to accept an answer once more.
        PageFateRescanRefused();
        m_bridge.Call([](ScanOwner& o) {
            if (PreviewHost* p = o.Preview())
                p->EnableControls(true);
        });
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- window parameters

int CUSBKESTRA::ScaleWord(int resolution, double scalePercent, bool fixedSaveSize) {
    // The driver's scale counts tenths of a percent: 50 % becomes 500. A fixed save size is read
    // unscaled, as 1000.
    int64_t w = fixedSaveSize ? 1000 : static_cast<int64_t>(std::trunc(scalePercent * 10.0));
    if (resolution <= 0)
        return static_cast<int>(w);
    // The scale is held so that resolution times scale stays within the driver's limits. The lower
    // bound rounds up and the upper one down, so neither rounding steps outside.
    const int64_t lo = (kScaleProductMin + resolution - 1) / resolution;
    const int64_t hi = kScaleProductMax / resolution;
    // std::clamp needs its bounds in order; when the upper one falls below the lower, the lower
    // one is used for both.
    return static_cast<int>(std::clamp(w, lo, std::max(lo, hi)));
}

uint8_t CUSBKESTRA::ScaleBackgroundLevel(int v) {
    // Levels 0, 1 and 2 give 3, 10 and 16. SetWindow shifts the byte into bits 2 to 9 of the
    // quality flags.
    return static_cast<uint8_t>(static_cast<int>(std::trunc(v * 6.5 + 3.5)) & 0xFF);
}

uint8_t CUSBKESTRA::ScaleUnevenness(int v) {
    // Levels 0, 1 and 5 give 2, 5 and 17. SetWindow shifts the byte into bits 10 to 17 of the
    // quality flags.
    return static_cast<uint8_t>(static_cast<int>(std::trunc(v * 3.1 + 2.0)) & 0xFF);
}

// Fetches the scanner's window, fills it from the settings, has the scanner match the sheet
// against the paper list in size modes 0 and 1, derives the lengths and sends the window until it
// is accepted or refused for good. The window finally in force is read back by GetWindow, which
// has to follow.
int CUSBKESTRA::SetWindow(int) {
    m_pageWidth = m_pageLines = 0;
    FreeDriverRecord(m_pWindowParam);
    int r = zscGetWindowParam(m_hScanner, &m_pWindowParam);
    LogDriverCall(r, QStringLiteral("zscGetWindowParam"));
    if (r != 0 || !m_pWindowParam) {
        ShowDriverError(r, QStringLiteral("zscGetWindowParam"), 0);
        return 0;
    }
    ZscWindowParamRec& w = *m_pWindowParam;
    // Kept from the fetched record because the paper matching below has to name the sheet it is
    // about.
    const int sheetSerial = w.SheetSerial;
    FreeDriverRecord(m_pInformation);
    r = zscGetInformation(m_hScanner, &m_pInformation);
    LogDriverCall(r, QStringLiteral("zscGetInformation"));
    if (r != 0 || !m_pInformation) {
        ShowDriverError(r, QStringLiteral("zscGetInformation"), 0);
        return 0;
    }
    CScanParam& p = *m_pParam;
    if (p.m_copyMode == 1)
        return 1; // the scanner keeps the copier's window

    // A second copy that stays as the scanner reported it, since w is overwritten below. It may
    // stay null, which copy mode 2 allows for. It is freed further down, so a return added before
    // that has to free it too.
    ZscWindowParamRec* copier = nullptr;
    zscGetWindowParam(m_hScanner, &copier);

    const bool calibration = IsCalibration(m_ownerKind);
    const int colour = p.m_colorMode;
    static constexpr uint8_t kComposition[6] = {0, 1, 2, 3, 14, 15};
    static constexpr uint8_t kBits[6] = {1, 1, 8, 24, 2, 2};
    auto setByColour = [&] {
        // The tables are indexed by colour mode: mode 3 gives composition 3 with 24 bits, mode 4
        // gives 14 with 2 bits. A mode outside 0 to 5 leaves the scanner's values.
        if (colour >= 0 && colour <= 5) {
            w.Composition = kComposition[colour];
            w.BitsPerPixel = kBits[colour];
        }
    };
    setByColour();
    w.QualityFlags &= ~(1u << 21);
    // Modes 2 to 5 are sent compressed, unless this is a calibration or the session takes raw
    // data; mode 3 then also needs the raw colour composition.
    if (colour >= 2 && colour <= 5) {
        w.Compression = 1;
        w.JpegQuality = static_cast<uint8_t>(m_settings.compressionLevel);
        if (calibration || TransfersRaw()) {
            w.Compression = 0;
            if (colour == 3)
                w.Composition = ZSC_COMP_COLOR_RAW;
        }
    } else {
        w.Compression = 0;
    }
    if (calibration) {
        setByColour();
        if (colour == 3) {
            w.Composition = ZSC_COMP_COLOR_RAW;
            w.BitsPerPixel = 24;
            w.Compression = 0;
        }
    }

    const int res = p.m_resolution;
    w.OriginalType = static_cast<uint8_t>(p.OriginalType());
    w.Reserved9 = w.Reserved10 = 0;
    w.XResolution = w.YResolution = res;
    // The form lets an offset go below 0 (as far as -500 mm); the scanner starts reading at the
    // paper's edge at the earliest and refuses a window before it: held to 0.
    w.XOffset = std::max(0, static_cast<int>(std::trunc(res * p.m_startOffsetX / 25.4 + 0.5)));
    // Adds half a pixel before cutting off, so that the result is rounded: 10 mm at 600 dpi is
    // 236.2 and gives 236, and -500 mm gives 0.
    w.YOffset = std::max(0, static_cast<int>(std::trunc(res * p.m_startOffsetY / 25.4 + 0.5)));
    w.XScale = w.YScale = ScaleWord(res, p.m_scale, p.m_fixedSaveSizeOn != 0);

    if (p.m_copyMode == 0) {
        // Cleared first, so a switched-off frame erase doesn't leave the margins found in the
        // scanner's record.
        w.FrameEraseLeft = w.FrameEraseRight = w.FrameEraseTop = w.FrameEraseBottom = 0;
        if (p.m_frameEraseOn) { // stored top, left, bottom, right
            w.FrameEraseLeft = MmToPixels(p.m_frameErase[1], res);
            w.FrameEraseRight = MmToPixels(p.m_frameErase[3], res);
            w.FrameEraseTop = MmToPixels(p.m_frameErase[0], res);
            w.FrameEraseBottom = MmToPixels(p.m_frameErase[2], res);
        }
    }

    // These lines spread the small levels of the settings over a byte: a reading density of 4
    // gives 128, and so does a contrast or sharpness of 2.
    w.Density = static_cast<uint8_t>((p.ReadingDensity() * 28 + 16) & 0xFF);
    w.Threshold = static_cast<uint8_t>((p.BinarizeThreshold() + 1) & 0xFF);
    w.Contrast = static_cast<uint8_t>((p.Contrast() * 51 + 26) & 0xFF);
    w.Sharpness = static_cast<uint8_t>((p.Sharpness() * 51 + 26) & 0xFF);

    // The low 20 bits are built anew from the settings; the bits above them keep what the record
    // held.
    uint32_t q = w.QualityFlags & ~0xFFFFFu;
    // Mode 0 sets bit 1 alone. Mode 1 puts its level into bits 2 to 9, so level 2 gives 92,
    // shifted to 368. Mode 2 uses the same bits for its manual level and marks it with bit 0.
    switch (p.BackgroundRemovalMode()) {
    case 0:
        q |= 2u;
        break;
    case 1:
        q |= uint32_t((p.BackgroundAutoLevel() * 36 + 20) & 0xFF) << 2;
        break;
    case 2:
        q |= 1u | (uint32_t(ScaleBackgroundLevel(p.BackgroundManualLevel())) << 2);
        break;
    default:
        break;
    }
    q |= uint32_t(ScaleUnevenness(p.DensityUnevenness())) << 10;
    if (p.Negative())
        q |= 1u << 18;
    if (p.Mirror())
        q |= 1u << 19;

    if (p.m_copyMode == 0) {
        const int32_t* d = colour == 3 ? p.m_colorDensityFull : p.m_colorDensity;
        for (int i = 0; i < 7; ++i)
            w.ColorDensity[i] = DensityByte(d[kColourOrder[i]]);
    }
    // Copy mode 2 keeps the densities of the scanner's record but still applies the cuts. As in
    // SetAction, the cuts come after the densities.
    if (p.m_copyMode == 0 || p.m_copyMode == 2)
        for (int i = 0; i < 7; ++i)
            if (p.m_colorCut[kColourOrder[i]])
                w.ColorDensity[i] = 1;
    if (p.m_copyMode == 0) {
        const int type = p.OriginalType();
        // The range test guards the index into the eight filter settings; an original type outside
        // it counts as not set.
        const bool thin = type >= 0 && type < 8 && m_settings.imgQualityFilterType[type] != 0;
        q = (q & ~(0xFFu << 22)) | (thin ? 1u << 22 : 0u);
    }
    w.QualityFlags = q;

    uint32_t sf = w.SizeFlags & ~0x7FFu;
    sf |= (colour == 0 || colour == 1) ? 2u : 1u;
    // Size mode 1 sets bits 3 and 4, the others bit 4 only. The fixed sizes of modes 2 and 3 take
    // both bits back below.
    sf |= p.m_sizeMode == 1 ? (1u << 3) | (1u << 4) : (1u << 4);
    w.SizeFlags = sf;
    w.MaxLength = 0;
    const int margin = ReadInstallSettings().sheetsizeMargin; // 0 when no machine value exists
    // A margin of 0 counts as 5 and gives a tolerance of 50; a margin of 40 is held to 30 and
    // gives 300. Each SizeMargin entry gets half of it, 25 or 150.
    const int tolerance = std::clamp(margin > 0 ? margin : 5, 1, 30) * 10;
    for (int& m : w.SizeMargin)
        m = tolerance / 2;
    PaperRow rows[16];
    // Held to the 16 rows of the local array, whatever the list reports.
    const int paperCount = std::clamp(p.GetPaperList(rows), 0, 16);
    for (int i = 0; i < paperCount; ++i)
        m_paperList[i] = {rows[i].m_width, rows[i].m_length1, rows[i].m_length2};
    // In this mode the copier decides how the image is composed, so its composition and threshold
    // replace those of the settings, and bits and compression have to follow the composition.
    if (p.m_copyMode == 2 && copier) {
        w.Composition = copier->Composition;
        w.Threshold = copier->Threshold;
        switch (w.Composition) {
        case 0:
        case 1:
            w.BitsPerPixel = 1;
            w.Compression = 0;
            break;
        case 2:
            w.BitsPerPixel = 8;
            w.Compression = 1;
            break;
        case 14:
        case 15:
            w.BitsPerPixel = 2;
            w.Compression = 9;
            break;
        default:
            w.BitsPerPixel = copier->BitsPerPixel;
            w.Compression = copier->Compression;
            break;
        }
    }
    if (copier)
        zscFreeMemory(&copier);

    const ZscInformationRec& info = *m_pInformation;
    // Evaluated at each call, as the width in the record can change with the scanner's answer. The
    // product is formed in wider types, so it can't overflow an int.
    auto scaledWidth = [&] { return static_cast<int64_t>(w.Width) * p.m_scale / 100.0; };

    if (p.m_sizeMode == 0 || p.m_sizeMode == 1) {
        const int64_t since = m_clock->NowMs();
        bool clipped = false;
        for (;;) {
            const std::optional<int> answer = CallWhileNotReady(
                [&] {
                    return zscSetScanParam(m_hScanner, m_paperList.data(), paperCount, tolerance, tolerance,
                                           sheetSerial, m_pWindowParam);
                },
                QStringLiteral("zscSetScanParam"), since);
            if (!answer)
                return 0;
            r = *answer;
            if (r == 0)
                break;
            // The user is told, and the scan goes on with the width the record holds.
            if (r == ZSC_IITDETECTION_NG) {
                Box(111, MB_OK | MB_ICONWARNING);
                break;
            }
            if (r == kDataRemains) {
                // The clip is tried once. A second refusal, or one that has nothing to do with the
                // width, leaves the loop, and the window call below decides.
                if (!clipped && scaledWidth() > info.MaxWidth) {
                    w.WidthClip = info.MaxWidth;
                    clipped = true;
                    Box(1029, MB_OK | MB_ICONWARNING);
                    continue;
                }
                break;
            }
            ShowDriverError(r, QStringLiteral("zscSetScanParam"), 1);
            return 0;
        }
    }

    const int wres = w.XResolution;
    auto px = [&](int tenthMm) { return TenthMmToPixels(wres, tenthMm); };
    // Keeps every length five lines short of the scanner's limit.
    const int maxL = info.MaxLength - 5;
    const double scale = p.m_scale;
    auto jpegCap = [&] {
        // The line limit is meant for the scaled image, so a scale of 200 % allows half as many
        // lines as 100 %. The test on the scale keeps the division away from 0.
        if (colour >= 2 && colour <= 5 && scale > 0)
            w.MaxLength = std::min<int64_t>(w.MaxLength, static_cast<int64_t>(kJpegLineLimitScaled / scale));
    };
    auto maxLengthByScanner = [&] {
        const int base = info.BaseResolution > 0 ? info.BaseResolution : 600;
        // Converts the scanner's longest length to whole millimetres at its own base resolution,
        // then to pixels at the window's. With a base of 600, a MaxLength of 10200 and 100 % this
        // is 431.8, cut to 431 mm.
        const int mm = static_cast<int>(std::trunc(25.4 / base * info.MaxLength * scale / 100.0));
        w.MaxLength = MmToPixels(std::max(mm, 0), wres);
    };
    auto limitToMax = [&] {
        w.MaxLength = std::min(w.MaxLength, maxL);
        w.SecondLength = std::min(w.SecondLength, maxL);
        w.Length = std::min(w.Length, maxL);
    };
    // Turns the measured width into whole millimetres, lets the settings pick the standard width
    // for it and replaces the measured width with that. Mode 0 then needs the standard width to
    // look up its lengths.
    auto snapWidth = [&](int& stdWidthMm) {
        int widthTenth = 0;
        stdWidthMm = 0;
        p.SnapToStandardWidth(static_cast<unsigned>(PixelsToMm(std::max(w.Width, 0), wres)), stdWidthMm,
                              widthTenth);
        w.Width = px(widthTenth);
    };
    switch (p.m_sizeMode) {
    case 0: {
        int stdWidthMm = 0;
        snapWidth(stdWidthMm);
        int l1 = 0, l2 = 0, l1Tenth = 0, l2Tenth = 0;
        p.GetStandardLengths(stdWidthMm, l1, l2, l1Tenth, l2Tenth);
        w.Length = px(l1Tenth);
        // The second length is never allowed above the first one.
        w.SecondLength = std::min(px(l2Tenth), w.Length);
        // Replaces the half tolerance set above for this one entry.
        w.SizeMargin[2] = 100;
        limitToMax();
        break;
    }
    case 1: {
        int stdWidthMm = 0;
        snapWidth(stdWidthMm);
        w.Length = w.SecondLength = MmToPixels(101, wres);
        // Only modes 2 to 5 get a maximum length here; modes 0 and 1 keep the 0 set above.
        if (colour >= 2 && colour <= 5) {
            maxLengthByScanner();
            jpegCap();
        }
        limitToMax();
        break;
    }
    case 2: {
        // An index outside the table is moved to its first or last entry instead of reading past
        // the end.
        const int index = std::clamp(p.m_specificSize, 0, CStdSizeTable::kCount - 1);
        const tagStdSizeEntry& e = m_settings.stdSizes.m_stdSizeTable[index];
        w.Width = px(e.widthTenthMm);
        w.Length = w.SecondLength = px(e.lengthTenthMm);
        w.SizeFlags &= ~(0xFFu << 3);
        maxLengthByScanner();
        limitToMax();
        jpegCap();
        break;
    }
    case 3: {
        w.SizeFlags &= ~(0xFFu << 3);
        w.Width = MmToPixels(std::max(p.m_customWidth, 0), res);
        w.Length = w.SecondLength = MmToPixels(std::max(p.m_customLength, 0), res);
        maxLengthByScanner();
        limitToMax();
        // The synchro cut brings back bits 3 and 4, which the fixed size had just cleared.
        if (p.m_synchroCut) {
            w.SizeFlags |= (1u << 3) | (1u << 4);
            w.Width = MmToPixels(std::max(p.m_customWidth, 0), res);
        }
        jpegCap();
        break;
    }
    default:
        break;
    }

    r = BusyPoll();
    if (r != 0) {
        ShowDriverError(r, QStringLiteral("zscGetStatus"), 0);
        return 1;
    }
    // A new start time: the matching of the sheet above had its own limit, and the time it used
    // doesn't count against this call.
    const int64_t since = m_clock->NowMs();
    bool clipped = false;
    for (;;) {
        const std::optional<int> answer =
            CallWhileNotReady([&] { return zscSetWindowParam(m_hScanner, m_pWindowParam); },
                              QStringLiteral("zscSetWindowParam"), since);
        if (!answer)
            return 0;
        r = *answer;
        if (r == 0)
            return 1;
        if (r == kDataRemains) {
            // Refused: a window too wide is clipped to the scanner's width (told once); then the
            // window goes again without its maximum length after 100 ms, as long as the scan runs
            // and within the minute the window calls have.
            if (!clipped && scaledWidth() > info.MaxWidth) {
                clipped = true;
                Box(1029, MB_OK | MB_ICONWARNING);
                w.WidthClip = info.MaxWidth;
            }
            w.MaxLength = 0;
            if (!Scanning())
                return 0;
            if (m_clock->NowMs() - since < kWindowRetryLimitMs) {
                m_clock->SleepMs(kWindowRetryMs);
                continue;
            }
        }
        ShowDriverError(r, QStringLiteral("zscSetWindowParam"), 0);
        return 0;
    }
}

// Repeats the call while the scanner answers that it is not ready. An empty result means that the
// session was stopped, without a message, or that the time ran out, which has been told. Any other
// answer, errors included, goes back to the caller. The start time comes from the caller, so
// several rounds of its own loop share one limit.
std::optional<int> CUSBKESTRA::CallWhileNotReady(const std::function<int()>& call, const QString& name,
                                                 int64_t since) {
    for (;;) {
        const int r = call();
        if (r != ZSC_READY) {
            // Only the last answer is logged, which keeps the polling out of the log.
            LogDriverCall(r, name);
            return r;
        }
        if (!Scanning())
            return std::nullopt;
        if (m_clock->NowMs() - since >= kWindowRetryLimitMs) {
            LogDriverCall(r, name);
            ShowDriverError(r, name, 1);
            return std::nullopt;
        }
        m_clock->SleepMs(kWindowRetryMs);
    }
}

// Reads back the window as the scanner holds it after SetWindow, which may differ from what was
// sent.
int CUSBKESTRA::GetWindow() {
    FreeDriverRecord(m_pWindowParam);
    const int r = zscGetWindowParam(m_hScanner, &m_pWindowParam);
    LogDriverCall(r, QStringLiteral("zscGetWindowParam"));
    if (r != 0 || !m_pWindowParam) {
        ShowDriverError(r, QStringLiteral("zscGetWindowParam"), 0);
        return 0;
    }
    const int composition = m_pWindowParam->Composition;
    // In the copy modes the composition can come from the scanner, so whether output type 3 can
    // take it is known only now. Compositions 14 and 15 are refused.
    if (m_pParam->m_outputType == 3 && m_pParam->m_copyMode != 0 &&
        (composition == 14 || composition == 15)) {
        Box(2036, MB_OK | MB_ICONERROR);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------- ending

void CUSBKESTRA::Stop() {
    // The order matters: the scanner is released first, then the queued pages are finished, the
    // preview is hidden, and only then is the end announced through m_hStopped.
    Status(3513);
    if (m_hScanner) {
        const int copyMode = m_pParam ? m_pParam->m_copyMode : 0;
        const bool copying = copyMode == 1 || copyMode == 2;
        auto cancel = [&] {
            const int c = zscScanCancel(m_hScanner, 0);
            LogDriverCall(c, QStringLiteral("zscScanCancel"));
        };
        // A copy still running is cancelled before the unlock is tried; a plain scan goes straight
        // to the unlock.
        if (copying)
            cancel();
        int r = zscUnLock(m_hScanner, kUnlockTimeoutMs);
        LogDriverCall(r, QStringLiteral("zscUnLock"));
        int refusals = 0;
        int drains = 0;
        // The loop ends when the unlock succeeds or can no longer matter, or when the limit of
        // drain rounds or of message boxes is reached. Neither a scanner that refuses for ever nor
        // one that always has data can hold the session.
        for (;;) {
            if (r == kDataRemains) {
                if (drains >= kUnlockDrainRounds)
                    break; // the scanner keeps finding data: the session ends without the unlock
                ++drains;
                if (copying)
                    cancel();
                // The scanner holds data that blocks the unlock: read it away, within limits.
                std::vector<char> buffer(kDrainBlock);
                int64_t drained = 0;
                const int64_t since = m_clock->NowMs();
                for (;;) {
                    // Set again for each read, because the driver writes the number of bytes it
                    // delivered into it.
                    int length = kDrainBlock;
                    const int rr = zscRead(m_hScanner, buffer.data(), &length);
                    if (rr != 0 && rr != ZSC_READY)
                        break;
                    drained += std::max(length, 0);
                    // Two limits are needed: the byte count ends an endless stream, and the time
                    // ends a scanner that only answers "not ready" and delivers nothing.
                    if (drained >= kDrainLimitBytes || m_clock->NowMs() - since >= kDrainLimitMs)
                        break;
                    if (rr == ZSC_READY)
                        m_clock->SleepMs(kReadyPollPauseMs);
                }
                m_clock->SleepMs(kUnlockDrainPauseMs);
                r = zscUnLock(m_hScanner, kUnlockTimeoutMs);
                continue;
            }
            if (r == 0 || r == ZSC_ERR_IIT_NOTLOCKED || r == ZSC_ERR_STI || r == ZSC_ERR_INVALIDHANDLE) {
                // A device that an earlier call of this stop gave up (a cancel whose result went
                // untold, as the session was ending anyway) no longer knows the handle: it is
                // named here, once.
                if (r != 0)
                    TellDeviceNotAnswering();
                break;
            }
            // A device that did not answer the stop has been given up (its handle is dead): it is
            // named, and nothing about paper or covers is asked of the user.
            if (IsDeviceError(r) && TellDeviceNotAnswering())
                break;
            if (refusals >= kUnlockRefusalBoxes)
                break; // logged above; the session ends without the unlock
            ++refusals;
            Box(1031, MB_OK | MB_ICONERROR);
            r = zscUnLock(m_hScanner, kUnlockTimeoutMs);
            LogDriverCall(r, QStringLiteral("zscUnLock"));
        }
    }
    // Comes after the unlock, so the scanner is already free while the remaining pages are
    // finished.
    FinishQueuedPages();
    if (m_hasPreview && PreviewVisible())
        m_bridge.Call([](ScanOwner& o) {
            if (PreviewHost* p = o.Preview())
                p->HidePreview();
        });
    // Moves on to the next name but stays inside the list: with five names, index 3 becomes 4 and
    // 4 stays 4; with no names it becomes 0. The settings are normally the owner's, so the step
    // outlasts the session.
    if (m_lastPageMark == 1118 && m_pParam)
        m_pParam->m_currentIndex =
            std::min(m_pParam->m_currentIndex + 1, std::max(m_pParam->m_nameCount - 1, 0));
    QString title;
    if (!IsCalibration(m_ownerKind)) {
        m_bridge.Call([&](ScanOwner& o) {
            o.SetProgressPos(0);
            title = o.DocumentTitle();
        });
    }
    WriteJobLog(QStringLiteral("Stop Scan: ") + title);
    // Null when Init never ran.
    if (m_hStopped)
        m_hStopped->Set();
    Status(600);
}

// ---------------------------------------------------------------- results, messages and the log

bool CUSBKESTRA::TellDeviceNotAnswering() {
    // Returns true whenever the device's last failure is that it does not answer, even if the
    // message was shown before. The failure's serial number keeps the box from coming twice.
    // Without a chosen device it is always false.
    if (praxssane::ChosenDevice().empty())
        return false;
    const praxssane::SheetFailureInfo failure = praxssane::LastSheetFailure();
    if (failure.kind != praxssane::SheetFailure::NotAnswering)
        return false;
    if (failure.serial != m_toldSheetFailure) {
        m_toldSheetFailure = failure.serial;
        AppMessageBoxId(kMsgNotAnswering, MB_OK | MB_ICONERROR,
                        QString::fromStdString(praxssane::LastOpenedName()));
    }
    return true;
}

QString CUSBKESTRA::GetSenseName(int code) {
    // Results up to this value carry no sense, so the driver isn't asked for one.
    if (code <= 0x1000000)
        return QString();
    int last = 0;
    return SenseCodeName(zscGetIITLastError(m_hScanner, &last));
}

// Returns 1 when the work may go on, after a Yes or a sheet lost on its own, and 0 otherwise.
// Failures known from the SANE device are told first, and only when there is none does the general
// choice by result and sense follow. noQuestion is passed on to that choice.
int CUSBKESTRA::ShowDriverError(int result, const QString& api, int noQuestion) {
    int sense = 0;
    if (IsDeviceError(result)) {
        int last = 0;
        sense = zscGetIITLastError(m_hScanner, &last);
        // A SANE device tells why a sheet failed where the result cannot: a failure is told
        // once (a host process that has ended fails every later call alike), and a sheet that
        // brought no image names the device.
        if (TellDeviceNotAnswering())
            return 0;
        if (!praxssane::ChosenDevice().empty()) {
            const praxssane::SheetFailureInfo failure = praxssane::LastSheetFailure();
            if (failure.kind != praxssane::SheetFailure::None) {
                // This failure has had its message already, so later calls that fail for the same
                // reason stay silent.
                if (failure.serial == m_toldSheetFailure)
                    return 0;
                m_toldSheetFailure = failure.serial;
                const QString device = QString::fromStdString(praxssane::LastOpenedName());
                if (failure.kind == praxssane::SheetFailure::NoImage) {
                    AppMessageBoxId(kMsgNoImage, MB_OK | MB_ICONERROR, device);
                    return 0;
                }
                // A sheet of the load that the device fed and that is not saved is named (its
                // number in this scan and why), and the load goes on as after a sheet lost in
                // transfer (1: as a Yes to going on); a feeder that stopped with paper in it ends
                // the scan. After an answer that was no page the sheet after it may be lost too
                // (SANE's escl backend asks for the next sheet at once and drops it): the message
                // says so, and how many pages this scan saved before the sheet, so that the user
                // can tell which sheets to read again.
                if (failure.kind == praxssane::SheetFailure::NotAPage ||
                    failure.kind == praxssane::SheetFailure::FeederStopped) {
                    const bool stopped = failure.kind == praxssane::SheetFailure::FeederStopped;
                    // The lost sheet is counted as well: with two sheets counted so far the
                    // message names sheet 3, and the sheet after it is numbered from there.
                    const QString sheet = LoadResString(kMsgSheetAndWhy, QString::number(++m_sheetsRead),
                                                        QString::fromStdString(failure.detail));
                    if (stopped) {
                        AppMessageBoxId(kMsgFeederStopped, MB_OK | MB_ICONERROR, device, sheet);
                        // Clearing the flag lets the waiting loops end by themselves, even where a
                        // caller ignores the 0.
                        SetScanning(0);
                        return 0;
                    }
                    AppMessageBoxId(kMsgNotAPage, MB_OK | MB_ICONERROR, device,
                                    LoadResString(kMsgNotAPageLoss, sheet, QString::number(m_pagesRead)));
                    return 1;
                }
            }
        }
    }
    const DriverErrorBox box = ChooseDriverErrorBox(result, sense, api, noQuestion != 0);
    // Without a message number the choice has put the whole text together itself.
    if (box.messageId == 0) {
        AppMessageBox(box.text, MB_OK | MB_ICONERROR);
        return 0;
    }
    if (box.question)
        return Box(box.messageId, Question()) == IDYES ? 1 : 0;
    Box(box.messageId, MB_OK | MB_ICONERROR);
    return 0;
}

// Keeps the level between calls, as it is needed for each driver call, and reads the settings
// again only when the stamp of their files has changed. The lock covers level, stamp and file list
// together.
int CUSBKESTRA::DriverLogLevel() {
    std::lock_guard<std::mutex> lock(m_logLevelLock);
    if (m_logLevelFiles.isEmpty())
        m_logLevelFiles = CSettingsStore(CSettingsStore::Machine).SourceFiles();
    // The stamp before the reading: a file written after it makes the next call read again.
    CFileStamp now = CFileStamp::Of(m_logLevelFiles);
    if (!m_logLevelStamp || !(*m_logLevelStamp == now)) {
        m_logLevel = ReadInstallSettings().usbiflog;
        m_logLevelStamp = std::move(now);
    }
    return m_logLevel;
}

// Level 0 writes nothing, level 1 only results other than 0, a higher level everything. A hardware
// error of zscRead is written at any level.
void CUSBKESTRA::LogDriverCall(int result, const QString& callName) {
    const bool alwaysWritten = result == ZSC_ERR_IIT_HARDWAREERROR && callName == QLatin1String("zscRead");
    if (!alwaysWritten) {
        const int level = DriverLogLevel();
        if (level == 0 || (level == 1 && result == 0))
            return;
    }
    // Asks the driver, so it is done only once the line is known to be written.
    const QString sense = GetSenseName(result);
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray line = QStringLiteral("%1,%2,%3,%4\n")
                                .arg(now.toString(QStringLiteral("yyyy/MM/dd_hh:mm:ss:zzz")), callName,
                                     ZscResultName(result), sense)
                                .toUtf8();
    std::lock_guard<std::mutex> lock(m_logLock);
    // Sessions on other threads and other processes append to the same file: the file is opened
    // for appending and each line goes in with one write, so that no line overwrites another.
    const int fd = ::open(QFile::encodeName(GetDriverLogPath()).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // A log that can't be opened is passed over, so the scan doesn't depend on it.
    if (fd < 0)
        return;
    qsizetype done = 0;
    // Usually one round. A write cut short goes on with the rest, an interrupted one is repeated,
    // and any other error drops what is left of the line.
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += n;
    }
    ::close(fd);
}

// ---------------------------------------------------------------- page values

int CUSBKESTRA::RotationForSize(const tagScanParamBlock& param, int sizeIndex) {
    // The result is a code, not an angle: 0 none, 1 for 90, 2 for 270 and 3 for 180 degrees. The
    // words hold three bits per paper size, and the table below finds word and group for a size
    // index.
    const uint32_t* words = param.m_rotationBySize; // words 1..5 at [0]..[4]
    auto decode = [](uint32_t word, int group) {
        // Group 2, for example, sits in bits 6 to 8. If more than one of the three bits is set,
        // the highest wins.
        const uint32_t bits = (word >> (3 * group)) & 7u;
        if (bits & 4u)
            return 2; // 270°
        if (bits & 2u)
            return 3; // 180°
        if (bits & 1u)
            return 1; // 90°
        return 0;
    };
    if (param.m_sizeMode == 1 || param.m_sizeMode == 3) {
        // These modes have one rotation for all pages, in the top two bits of the third word, and
        // the size index isn't used. The stored 2 and 3 stand for 180 and 270 degrees, so they are
        // swapped into the codes 3 and 2.
        const uint32_t b = param.m_rotationBySize[2] >> 30;
        return b == 1 ? 1 : b == 2 ? 3 : b == 3 ? 2 : 0;
    }
    if (param.m_sizeMode != 0 && param.m_sizeMode != 2)
        return 0;
    struct Row {
        int first, last, word, group;
        bool paired; // the next four indexes share the groups
    };
    // Index 3 falls into the row 1 to 4 with offset 2, so it reads word 1, group 3. Index 7 lies
    // in the four indexes after that row, also gets offset 2 and shares the same group.
    static constexpr Row kRows[] = {
        {0, 0, 1, 0, false},   {1, 4, 1, 1, true},   {9, 9, 1, 5, false},   {10, 13, 1, 6, true},
        {18, 18, 4, 0, false}, {19, 22, 4, 1, true}, {27, 27, 2, 0, false}, {28, 31, 2, 1, true},
        {36, 36, 2, 5, false}, {37, 40, 2, 6, true}, {45, 45, 5, 0, false}, {46, 48, 5, 1, true},
        {52, 52, 3, 0, false}, {53, 56, 3, 1, true}, {61, 61, 3, 5, false}, {62, 65, 3, 6, true},
        {70, 70, 5, 5, false}, {71, 73, 5, 6, true},
    };
    for (const Row& row : kRows) {
        // The shared range is as long as the row itself: 46 to 48 has three entries and shares
        // them with 49 to 51.
        const int span = row.last - row.first + 1;
        int offset = -1;
        if (sizeIndex >= row.first && sizeIndex <= row.last)
            offset = sizeIndex - row.first;
        else if (row.paired && sizeIndex > row.last && sizeIndex <= row.last + span)
            offset = sizeIndex - row.last - 1;
        if (offset >= 0)
            return decode(words[row.word - 1], row.group + offset);
    }
    // An index that no row covers, such as -1, is not turned.
    return 0;
}

int CUSBKESTRA::RotationForSize(int sizeIndex) const {
    return m_pParam ? RotationForSize(*m_pParam, sizeIndex) : 0;
}

int CUSBKESTRA::GetPageRotation() const {
    if (!m_pParam)
        return 0;
    const CScanParam& p = *m_pParam;
    int r = 0;
    if (p.m_sizeMode == 1 || p.m_sizeMode == 3) {
        // The index doesn't matter in these two modes, so 0 is passed.
        r = RotationForSize(0);
    } else if (p.m_sizeMode == 0 || p.m_sizeMode == 2) {
        StdSizeMatchParams match{p.m_copyMode, p.m_sizeMode, p.m_standardSeries, p.m_synchroSeries,
                                 p.m_specificSize};
        QString name;
        int index = -1;
        // A page that matches no standard size keeps 0 and is not turned. Negative measurements
        // are taken as 0.
        if (MatchStdSizeByWidthLength(match, m_settings.stdSizes, std::max(m_widthTenthMm, 0),
                                      std::max(m_lengthTenthMm, 0), name, index))
            r = RotationForSize(index);
    }
    // Code 3 is a half turn, which leaves the number of lines as it is, so it is kept at any
    // length.
    if (r != 3 && m_pageLines > 65500)
        r = 0; // a page that long is never turned by a quarter
    return r;
}

// Returns 1 only when m_sizeCorrections holds something to apply. The early exits leave the array
// with the values of an earlier page, so a caller must go by the result and not by the array.
int CUSBKESTRA::ComputeSizeCorrection() {
    if (!m_pParam)
        return 0;
    const CScanParam& p = *m_pParam;
    const int base = m_settings.baseResolution;
    // Corrections apply only to pages read at 100 % and the base resolution without a fixed save
    // size, and in copy mode 1 only when that base is 400.
    if (p.m_fixedSaveSizeOn || p.m_scale != 100.0 || p.m_resolution != base ||
        (p.m_copyMode == 1 && base != 400))
        return 0;
    std::fill(std::begin(m_sizeCorrections), std::end(m_sizeCorrections), 0);
    StdSizeMatchParams match{p.m_copyMode, p.m_sizeMode, p.m_standardSeries, p.m_synchroSeries,
                             p.m_specificSize};
    QString name;
    int index = -1;
    if (p.m_copyMode != 1 && p.m_sizeMode == 1) {
        // In this size mode only the width is matched to a standard size, so the last two
        // corrections are cleared and the first two decide.
        if (!MatchStdSizeByWidth(match, m_settings.stdSizes, std::max(m_widthTenthMm, 0), name, index))
            return 0;
        GetStdSizeCorrections(index, m_settings.stdSizes, m_sizeCorrections);
        m_sizeCorrections[2] = m_sizeCorrections[3] = 0;
        return (m_sizeCorrections[0] || m_sizeCorrections[1]) ? 1 : 0;
    }
    if (!MatchStdSizeByWidthLength(match, m_settings.stdSizes, std::max(m_widthTenthMm, 0),
                                   std::max(m_lengthTenthMm, 0), name, index))
        return 0;
    GetStdSizeCorrections(index, m_settings.stdSizes, m_sizeCorrections);
    return std::any_of(std::begin(m_sizeCorrections), std::end(m_sizeCorrections),
                       [](int v) { return v != 0; })
               ? 1
               : 0;
}

void CUSBKESTRA::StorePageSettingsInDoc() {
    if (!m_hasDocument || !m_pParam)
        return;
    // Copies only the parameter block out of the live settings before the bridge is used, so the
    // owner gets the values of this moment. Calibration and owners without settings were sorted
    // out above.
    const tagScanParamBlock block = static_cast<const tagScanParamBlock&>(*m_pParam);
    m_bridge.Call([&](ScanOwner& o) { o.StorePageSettings(block); });
}
