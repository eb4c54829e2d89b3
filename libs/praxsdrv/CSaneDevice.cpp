#include "praxsdrv/CSaneDevice.h"

#include "praxsdrv/CEsclStatus.h"
#include "praxsdrv/CSaneConfiguredDevices.h"
#include "praxsdrv/CSaneHostClient.h"
#include "praxsdrv/CSaneStopDeadline.h"

#include <sane/saneopts.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

constexpr int kWaitMs = 50; // a call that would answer ZSC_READY waits this long for the reader
// zscRead and zscGetScanResult wait longer: a caller that hears ZSC_READY pauses (the engine 100 ms)
// before it asks again, while the reader is usually a few milliseconds from the data.
constexpr int kDataWaitMs = 250;
// How long the eSCL scanner's own status is waited for when SANE reports its feeder empty.
constexpr int kEsclStatusMs = 2000;
// Pause of zscScanReady while the feeder is empty (from the second ask on). It keeps a caller that
// waits for paper from spinning; the caller looks at its own stop between asks, so a short pause
// lets a stop take effect soon.
constexpr int kIdlePauseMs = 5;

std::wstring Wide(const char* s) {
    std::wstring w;
    for (const char* p = s ? s : ""; *p; ++p)
        w += wchar_t(static_cast<unsigned char>(*p));
    return w;
}

double ToDouble(const SANE_Option_Descriptor* d, SANE_Word w) {
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(w) : double(w);
}

SANE_Word ToWord(const SANE_Option_Descriptor* d, double v) {
    return d->type == SANE_TYPE_FIXED ? SANE_FIX(v) : SANE_Word(std::lround(v));
}

bool Usable(const SANE_Option_Descriptor* d) {
    return d && SANE_OPTION_IS_ACTIVE(d->cap) && SANE_OPTION_IS_SETTABLE(d->cap);
}

// The fields that decide what the device reads.
bool SameReading(const ZscWindowParamRec& a, const ZscWindowParamRec& b) {
    return a.Composition == b.Composition && a.Compression == b.Compression &&
           a.JpegQuality == b.JpegQuality && a.XResolution == b.XResolution && a.XOffset == b.XOffset &&
           a.YOffset == b.YOffset && a.Width == b.Width && a.Length == b.Length &&
           a.MaxLength == b.MaxLength && a.Threshold == b.Threshold;
}

bool IsOneBit(int composition) {
    return composition == ZSC_COMP_BW || composition == ZSC_COMP_HALFTONE || composition == ZSC_COMP_BW_11 ||
           composition == ZSC_COMP_BW_12;
}

} // namespace

CSaneDevice& CSaneDevice::Instance() {
    static CSaneDevice device;
    return device;
}

CSaneDevice::~CSaneDevice() {
    // The process ends: an open device is closed. SANE itself is not let go here: its backends
    // keep C++ objects of their own that the exit has already destroyed by now (sane_exit then
    // reaches into them and crashes), and the exit frees what SANE holds anyway.
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseSaneLocked();
}

int CSaneDevice::ResultOfStatus(SANE_Status status, int* sense) {
    *sense = 0;
    switch (status) {
    case SANE_STATUS_GOOD:
        return ZSC_OK;
    case SANE_STATUS_JAMMED:
        *sense = ZSC_SENSE_DOCUMENT_JAM;
        break;
    case SANE_STATUS_COVER_OPEN:
        *sense = 0x2049000; // not ready: the cover is open
        break;
    case SANE_STATUS_NO_DOCS:
        *sense = ZSC_SENSE_MEDIUM_NOT_PRESENT;
        break;
    case SANE_STATUS_IO_ERROR:
        *sense = ZSC_SENSE_COMMUNICATION_FAILURE;
        break;
    case SANE_STATUS_DEVICE_BUSY:
        return ZSC_ERR_IIT_LOCKED;
    case SANE_STATUS_NO_MEM:
        return ZSC_ERR_OUT_OF_MEMORY;
    case SANE_STATUS_CANCELLED:
        return ZSC_CANCEL;
    default:
        return ZSC_ERR_ETC;
    }
    return ((*sense >> 24) & 0xF) << 24; // a device error's result is its sense key << 24
}

std::wstring CSaneDevice::RevisionOf(SANE_Int version) {
    std::wstring revision = Wide(std::to_string(SANE_VERSION_MAJOR(version)).c_str()) +
                            Wide(std::to_string(SANE_VERSION_MINOR(version)).c_str());
    const std::wstring build = Wide(std::to_string(SANE_VERSION_BUILD(version)).c_str());
    revision += build.size() < 2 ? L"0" + build : build.substr(build.size() - 2);
    return revision.substr(0, 4);
}

int CSaneDevice::Fail(int result, int sense) {
    m_lastSense = sense;
    m_lastError = result;
    return result;
}

int CSaneDevice::Done(int result) {
    m_lastSense = 0;
    m_lastError = 0;
    return result;
}

int CSaneDevice::CheckHandle(int handle, bool needLock) {
    if (!m_handles.count(handle) || !m_backend)
        return ZSC_ERR_INVALIDHANDLE;
    if (needLock && m_lockOwner != handle)
        return ZSC_ERR_IIT_NOTLOCKED;
    return 0;
}

void* CSaneDevice::AllocRecord(size_t size) {
    void* p = std::calloc(1, size);
    if (p)
        m_live.insert(p);
    return p;
}

// ----- options

int CSaneDevice::FindOption(const char* name, const SANE_Option_Descriptor** desc) {
    if (!m_backend)
        return -1;
    for (SANE_Int i = 1;; ++i) {
        const SANE_Option_Descriptor* d = m_backend->OptionDescriptor(i);
        if (!d)
            return -1;
        if (d->name && std::strcmp(d->name, name) == 0) {
            if (desc)
                *desc = d;
            return i;
        }
    }
}

std::vector<std::string> CSaneDevice::StringList(int index) {
    std::vector<std::string> list;
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (d && d->type == SANE_TYPE_STRING && d->constraint_type == SANE_CONSTRAINT_STRING_LIST)
        for (const SANE_String_Const* s = d->constraint.string_list; *s; ++s)
            list.emplace_back(*s);
    return list;
}

bool CSaneDevice::SetString(int index, const std::string& value) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!Usable(d) || d->type != SANE_TYPE_STRING)
        return false;
    std::vector<char> buf(std::max<size_t>(size_t(d->size), value.size() + 1), 0);
    std::memcpy(buf.data(), value.c_str(), value.size());
    return m_backend->ControlOption(index, SANE_ACTION_SET_VALUE, buf.data(), nullptr) == SANE_STATUS_GOOD;
}

bool CSaneDevice::GetString(int index, std::string* value) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || d->type != SANE_TYPE_STRING)
        return false;
    std::vector<char> buf(size_t(d->size) + 1, 0);
    if (m_backend->ControlOption(index, SANE_ACTION_GET_VALUE, buf.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    *value = buf.data();
    return true;
}

bool CSaneDevice::SetNumber(int index, double value) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!Usable(d) || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED && d->type != SANE_TYPE_BOOL))
        return false;
    // An option with several values (x and y resolution in one) gets the value in each.
    std::vector<SANE_Word> words(std::max<size_t>(1, size_t(d->size) / sizeof(SANE_Word)), ToWord(d, value));
    return m_backend->ControlOption(index, SANE_ACTION_SET_VALUE, words.data(), nullptr) == SANE_STATUS_GOOD;
}

bool CSaneDevice::GetNumber(int index, double* value) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!d || !SANE_OPTION_IS_ACTIVE(d->cap) || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED))
        return false;
    std::vector<SANE_Word> words(std::max<size_t>(1, size_t(d->size) / sizeof(SANE_Word)));
    if (m_backend->ControlOption(index, SANE_ACTION_GET_VALUE, words.data(), nullptr) != SANE_STATUS_GOOD)
        return false;
    *value = ToDouble(d, words[0]);
    return true;
}

bool CSaneDevice::SetFromText(int index, const std::string& text) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!d)
        return false;
    switch (d->type) {
    case SANE_TYPE_STRING:
        return SetString(index, text);
    case SANE_TYPE_BOOL:
        return SetNumber(index, (text == "yes" || text == "true" || text == "1") ? 1 : 0);
    case SANE_TYPE_INT:
    case SANE_TYPE_FIXED:
        return SetNumber(index, std::atof(text.c_str()));
    default:
        return false;
    }
}

bool CSaneDevice::Range(int index, double* lo, double* hi) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!d)
        return false;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        *lo = ToDouble(d, d->constraint.range->min);
        *hi = ToDouble(d, d->constraint.range->max);
        return true;
    }
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST && d->constraint.word_list[0] > 0) {
        *lo = 1e300;
        *hi = -1e300;
        for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i) {
            const double v = ToDouble(d, d->constraint.word_list[i]);
            *lo = std::min(*lo, v);
            *hi = std::max(*hi, v);
        }
        return true;
    }
    return false;
}

double CSaneDevice::Nearest(int index, double wanted) {
    const SANE_Option_Descriptor* d = index > 0 && m_backend ? m_backend->OptionDescriptor(index) : nullptr;
    if (!d)
        return wanted;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
        const double lo = ToDouble(d, d->constraint.range->min), hi = ToDouble(d, d->constraint.range->max);
        const double quant = ToDouble(d, d->constraint.range->quant);
        double v = std::clamp(wanted, lo, hi);
        if (quant > 0)
            v = std::min(hi, lo + std::round((v - lo) / quant) * quant);
        return v;
    }
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
        double best = wanted, gap = 1e300;
        for (SANE_Int i = 1; i <= d->constraint.word_list[0]; ++i) {
            const double v = ToDouble(d, d->constraint.word_list[i]);
            if (std::abs(v - wanted) < gap) {
                gap = std::abs(v - wanted);
                best = v;
            }
        }
        return best;
    }
    return wanted;
}

void CSaneDevice::LoadInformationLocked() {
    m_modes = StringList(FindOption(SANE_NAME_SCAN_MODE));
    m_sources = StringList(FindOption(SANE_NAME_SCAN_SOURCE));
    bool colour = false, grey = false, bw = false, halftone = false;
    for (const std::string& m : m_modes) {
        switch (CSaneNames::MeaningOfMode(m)) {
        case SaneMode::Colour:
            colour = true;
            break;
        case SaneMode::Grey:
            grey = true;
            break;
        case SaneMode::BlackWhite:
            bw = true;
            break;
        case SaneMode::Halftone:
            halftone = true;
            break;
        default:
            break;
        }
    }
    if (m_modes.empty())
        grey = true; // one fixed mode: what it sends is converted
    // Grey is taken from colour, black and white from either, where the device has no such mode.
    m_capability = (colour ? 0x01 : 0) | (grey || colour ? 0x02 : 0) |
                   (halftone || bw || grey || colour ? 0x04 : 0) | (bw || grey || colour ? 0x08 : 0);
    double lo = 0, hi = 0;
    if (Range(FindOption(SANE_NAME_SCAN_RESOLUTION), &lo, &hi)) {
        m_minRes = int(std::lround(lo));
        m_maxRes = int(std::lround(hi));
    } else if (Range(FindOption(SANE_NAME_SCAN_X_RESOLUTION), &lo, &hi)) {
        m_minRes = int(std::lround(lo));
        m_maxRes = int(std::lround(hi));
    } else {
        m_minRes = m_maxRes = 300;
    }
    const auto extent = [&](const char* name, double* mm) {
        const SANE_Option_Descriptor* d = nullptr;
        const int i = FindOption(name, &d);
        double a = 0, b = 0;
        if (i <= 0 || !Range(i, &a, &b))
            return;
        *mm = d->unit == SANE_UNIT_PIXEL && m_maxRes > 0 ? b / m_maxRes * 25.4 : b;
    };
    m_maxWidthMm = 215.9;
    m_maxLengthMm = 355.6;
    extent(SANE_NAME_SCAN_BR_X, &m_maxWidthMm);
    extent(SANE_NAME_SCAN_BR_Y, &m_maxLengthMm);
}

SaneSource CSaneDevice::WantedSourceLocked() const {
    switch ((m_action.Flags >> 12) & 3) {
    case kSourceFlatbed:
        return SaneSource::Flatbed;
    case kSourceFeeder:
        return SaneSource::Feeder;
    case kSourceDuplex:
        return SaneSource::Duplex;
    default:
        break;
    }
    for (const std::string& s : m_sources)
        if (CSaneNames::MeaningOfSource(s) == SaneSource::Feeder)
            return SaneSource::Feeder;
    return SaneSource::Flatbed;
}

bool CSaneDevice::OptionsCurrentLocked(int sheet) const {
    if (!m_optionsCurrent || !SameReading(m_asked, m_appliedFrom) || WantedSourceLocked() != m_appliedSource)
        return false;
    for (const TestOption& t : m_testOptions)
        if (t.applied != (sheet >= t.first && (t.last == 0 || sheet <= t.last)))
            return false;
    return true;
}

int CSaneDevice::ApplyOptionsLocked(int sheet) {
    // A device keeps its options from one sheet to the next (a batch scan sets them once): they are
    // set again only when the window, the source or a test option for this sheet has changed.
    if (OptionsCurrentLocked(sheet)) {
        // The window reports what the device took, and the rest as it was asked for.
        ZscWindowParamRec w = m_asked;
        w.XResolution = m_window.XResolution;
        w.YResolution = m_window.YResolution;
        w.XOffset = m_window.XOffset;
        w.YOffset = m_window.YOffset;
        w.Width = m_window.Width;
        w.Length = m_window.Length;
        w.SecondLength = m_window.SecondLength;
        m_window = w;
        m_appliedFrom = m_asked;
        return ZSC_OK;
    }
    m_optionsCurrent = false;
    ZscWindowParamRec w = m_asked;
    const int comp = w.Composition;
    if (comp == ZSC_COMP_REDBLACK || comp == ZSC_COMP_REDBLACK_HALFTONE)
        return ZSC_ERR_INVALIDMODE; // SANE has no red-black reading
    const bool colourWanted = comp == ZSC_COMP_COLOR_JPEG || comp == ZSC_COMP_COLOR_RAW;
    const bool greyWanted = comp == ZSC_COMP_GRAY;
    const bool bwWanted = IsOneBit(comp);
    if (!colourWanted && !greyWanted && !bwWanted)
        return ZSC_ERR_INVALIDPARAMETER;

    // Source first: a backend may offer other modes and areas per source.
    const int sourceIndex = FindOption(SANE_NAME_SCAN_SOURCE);
    const SaneSource source = WantedSourceLocked();
    std::string sourceValue = CSaneNames::PickSource(m_sources, source);
    if (sourceValue.empty() && source == SaneSource::Duplex)
        sourceValue = CSaneNames::PickSource(m_sources, SaneSource::Feeder);
    if (!sourceValue.empty())
        SetString(sourceIndex, sourceValue);
    m_flatbed = sourceValue.empty() ? m_sources.empty() || source == SaneSource::Flatbed
                                    : CSaneNames::MeaningOfSource(sourceValue) == SaneSource::Flatbed;

    // Mode by meaning, with the fall-backs: grey thresholded for black and white, colour converted.
    const int modeIndex = FindOption(SANE_NAME_SCAN_MODE);
    std::string mode;
    bool nativeOneBit = false;
    if (bwWanted) {
        if (comp == ZSC_COMP_HALFTONE)
            mode = CSaneNames::PickMode(m_modes, SaneMode::Halftone);
        if (mode.empty())
            mode = CSaneNames::PickMode(m_modes, SaneMode::BlackWhite);
        nativeOneBit = !mode.empty();
    }
    if (mode.empty() && !colourWanted)
        mode = CSaneNames::PickMode(m_modes, SaneMode::Grey);
    if (mode.empty())
        mode = CSaneNames::PickMode(m_modes, SaneMode::Colour);
    if (mode.empty() && !m_modes.empty())
        return ZSC_ERR_INVALIDMODE;
    if (!mode.empty())
        SetString(modeIndex, mode);
    const SANE_Option_Descriptor* depthDesc = nullptr;
    const int depthIndex = FindOption(SANE_NAME_BIT_DEPTH, &depthDesc);
    if (!nativeOneBit && Usable(depthDesc)) {
        // 8 bits a sample where the device offers it; else the nearest it has (16 is reduced here).
        SetNumber(depthIndex, Nearest(depthIndex, 8));
    }

    // Resolution: the nearest the device allows; the window then reports it.
    int resIndex = FindOption(SANE_NAME_SCAN_RESOLUTION);
    double res = w.XResolution > 0 ? w.XResolution : 200;
    if (resIndex > 0) {
        res = Nearest(resIndex, res);
        SetNumber(resIndex, res);
        GetNumber(resIndex, &res);
    } else if ((resIndex = FindOption(SANE_NAME_SCAN_X_RESOLUTION)) > 0) {
        res = Nearest(resIndex, res);
        SetNumber(resIndex, res);
        GetNumber(resIndex, &res);
        const int y = FindOption(SANE_NAME_SCAN_Y_RESOLUTION);
        if (y > 0)
            SetNumber(y, Nearest(y, res));
    }
    const int ires = std::max(1, int(std::lround(res)));

    // The area, in the geometry options' unit (mm or pixels at the resolution).
    const double winRes = w.XResolution > 0 ? w.XResolution : ires;
    const double leftMm = w.XOffset / winRes * 25.4, topMm = w.YOffset / winRes * 25.4;
    const double widthMm = w.Width / winRes * 25.4;
    const double lengthMm = (w.Length > 0 ? w.Length : w.MaxLength) / winRes * 25.4;
    double area[4] = {leftMm, topMm, leftMm + widthMm, topMm + lengthMm};
    const char* names[4] = {SANE_NAME_SCAN_TL_X, SANE_NAME_SCAN_TL_Y, SANE_NAME_SCAN_BR_X,
                            SANE_NAME_SCAN_BR_Y};
    for (int i = 0; i < 4; ++i) {
        const SANE_Option_Descriptor* d = nullptr;
        const int index = FindOption(names[i], &d);
        if (index <= 0)
            continue;
        const bool pixels = d->unit == SANE_UNIT_PIXEL;
        double v = pixels ? area[i] / 25.4 * ires : area[i];
        double lo = 0, hi = 0;
        if (Range(index, &lo, &hi))
            v = std::clamp(v, lo, hi);
        SetNumber(index, v);
        if (GetNumber(index, &v))
            area[i] = pixels ? v / ires * 25.4 : v;
    }

    // Test options come last, so that they win.
    for (TestOption& t : m_testOptions) {
        const int index = FindOption(t.name.c_str());
        if (index <= 0)
            continue;
        const bool inRange = sheet >= t.first && (t.last == 0 || sheet <= t.last);
        if (inRange) {
            if (!t.applied) {
                double n = 0;
                std::string s;
                t.original = GetString(index, &s)   ? s
                             : GetNumber(index, &n) ? std::to_string(n)
                                                    : std::string();
                const SANE_Option_Descriptor* d = m_backend->OptionDescriptor(index);
                if (d && d->type == SANE_TYPE_BOOL) {
                    SANE_Word b = 0;
                    m_backend->ControlOption(index, SANE_ACTION_GET_VALUE, &b, nullptr);
                    t.original = b ? "yes" : "no";
                }
            }
            SetFromText(index, t.value);
            t.applied = true;
        } else if (t.applied) {
            SetFromText(index, t.original);
            t.applied = false;
        }
    }

    w.XResolution = w.YResolution = ires;
    w.XOffset = int(std::lround(area[0] / 25.4 * ires));
    w.YOffset = int(std::lround(area[1] / 25.4 * ires));
    w.Width = std::max(1, int(std::lround((area[2] - area[0]) / 25.4 * ires)));
    w.Length = std::max(1, int(std::lround((area[3] - area[1]) / 25.4 * ires)));
    w.SecondLength = w.Length;
    m_window = w;
    m_appliedFrom = m_asked;
    m_appliedSource = source;
    m_optionsCurrent = true;
    ++m_windowSettings;

    m_request = CSaneSheetReader::Request();
    m_request.threshold = w.Threshold ? w.Threshold : 128;
    m_request.xResolution = m_request.yResolution = ires;
    m_request.jpegQuality = w.JpegQuality;
    if (bwWanted) {
        m_request.output = SaneOutput::BlackWhite;
    } else if (greyWanted) {
        m_request.jpeg = w.Compression == 1;
        m_request.output = m_request.jpeg ? SaneOutput::Grey : SaneOutput::GreyRaw;
    } else {
        m_request.output = SaneOutput::Rgb;
        m_request.jpeg = comp == ZSC_COMP_COLOR_JPEG && w.Compression == 1;
    }
    return ZSC_OK;
}

void CSaneDevice::NoteSheetFailureLocked() {
    // A host that has ended fails every later call alike: that is the one failure it was.
    if (m_backend && m_backend->Gone()) {
        if (m_failure.kind != praxssane::SheetFailure::HostEnded)
            m_failure = {praxssane::SheetFailure::HostEnded, ++m_failureSerial, std::string()};
    } else if (m_reader && m_reader->FailStatus() == SANE_STATUS_INVAL && !m_flatbed) {
        m_failure = {praxssane::SheetFailure::NotAPage, ++m_failureSerial,
                     m_backend ? m_backend->StatusText(SANE_STATUS_INVAL) : std::string()};
    } else if (m_reader && m_reader->FailedWithoutImage()) {
        // (told again for the same sheet, it is the same failure)
        if (m_failure.kind != praxssane::SheetFailure::NoImage || m_failureSheet != m_sheetsStarted)
            m_failure = {praxssane::SheetFailure::NoImage, ++m_failureSerial, std::string()};
        m_failureSheet = m_sheetsStarted;
    } else {
        m_failure.kind = praxssane::SheetFailure::None;
    }
}

praxssane::SheetFailureInfo CSaneDevice::LastSheetFailure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failure;
}

praxssane::ShortSheetInfo CSaneDevice::LastShortSheet() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shortSheet;
}

void CSaneDevice::StartSheetLocked() {
    if (m_failure.kind != praxssane::SheetFailure::HostEnded)
        m_failure.kind = praxssane::SheetFailure::None;
    const int sheet = ++m_sheetsStarted;
    ApplyOptionsLocked(sheet);
    // A feeder's next sheet that keeps these options is started by the reader the moment this one
    // has been read (a window changed before it is taken starts it again, as for any started sheet).
    // Only in a host process: a backend may start a thread of its own at every start (SANE's test
    // backend does), and one cancelled while it starts can leave locks of the C library held in
    // the process that runs it, which a host process's kill clears and the program's would not.
    m_request.thenNext = !m_flatbed && m_backend->ProcessId() > 0 && OptionsCurrentLocked(sheet + 1);
    m_reader->Begin(m_request);
    m_started = true;
}

int CSaneDevice::SheetPhaseResultLocked(CSaneSheetReader::Phase phase) {
    switch (phase) {
    case CSaneSheetReader::Phase::Starting:
        return ZSC_READY;
    case CSaneSheetReader::Phase::NoDocs: {
        m_started = false;
        // An eSCL scanner that refused a page request in the middle of a load is reported by SANE
        // as an empty feeder; its own status tells paper still in the feeder: the sheet failed.
        if (!m_flatbed && m_sheetsDoneInLock > 0) {
            const std::string state = CEsclStatus::AdfState(m_saneName, kEsclStatusMs);
            if (!state.empty() && state != "ScannerAdfEmpty") {
                m_failure = {praxssane::SheetFailure::FeederStopped, ++m_failureSerial, state};
                const int sense = ZSC_SENSE_COMMUNICATION_FAILURE;
                return Fail(((sense >> 24) & 0xF) << 24, sense);
            }
        }
        // The empty feeder: the session waits for paper, as with any scanner whose tray is empty.
        m_feederEmpty = true;
        return -1;
    }
    case CSaneSheetReader::Phase::Failed: {
        m_started = false;
        // A call that the device kept past the stop's deadline has ended the host: the device did
        // not answer, and is given up as the stop's cancel gives it up (not as a host that ended).
        if (m_backend->GivenUpAtStop())
            return CancelReaderLocked();
        const SANE_Status status = m_reader->FailStatus();
        // The feeder ran out while a sheet was read: that sheet is lost and the feeder is empty. A
        // flatbed gives one sheet per lock, read or failed: the session then waits as for an empty
        // feeder instead of failing the same sheet again.
        if (status == SANE_STATUS_NO_DOCS || m_flatbed)
            m_feederEmpty = true;
        int sense = 0;
        int r = ResultOfStatus(status, &sense);
        if (status == SANE_STATUS_INVAL && !m_flatbed) {
            // The device's answer for a sheet of the load was no page: that sheet is lost, as a
            // sheet that failed in transfer is, and the load goes on.
            sense = ZSC_SENSE_COMMUNICATION_FAILURE;
            r = ((sense >> 24) & 0xF) << 24;
        }
        NoteSheetFailureLocked();
        return Fail(r, sense);
    }
    case CSaneSheetReader::Phase::Idle:
        m_started = false;
        return Fail(ZSC_CANCEL);
    default:
        return ZSC_OK;
    }
}

int CSaneDevice::CancelReaderLocked() {
    if (!m_reader)
        return ZSC_OK;
    const CSaneSheetReader::CancelOutcome outcome = m_reader->Cancel();
    if (outcome == CSaneSheetReader::CancelOutcome::Done)
        return ZSC_OK;
    m_peakBuffered = std::max(m_peakBuffered, m_reader->PeakQueued());
    if (outcome == CSaneSheetReader::CancelOutcome::Lost) {
        (void)m_reader.release(); // still inside the backend: it is never freed
    } else {
        m_reader.reset(); // back from a host process that was killed
        m_backend->Close();
    }
    m_backend.reset();
    m_goneHandles.insert(m_handles.begin(), m_handles.end());
    m_handles.clear();
    m_lockOwner = 0;
    m_lockMode = 0;
    m_state = State::Idle;
    m_started = false;
    m_failure = {praxssane::SheetFailure::NotAnswering, ++m_failureSerial, std::string()};
    int sense = 0;
    const int r = ResultOfStatus(SANE_STATUS_IO_ERROR, &sense);
    return Fail(r, sense);
}

int CSaneDevice::GiveUpSheetLocked() {
    const int r = CancelReaderLocked();
    if (r == ZSC_OK)
        m_started = false;
    return r;
}

void CSaneDevice::CloseSaneLocked() {
    CancelReaderLocked();
    if (m_reader)
        m_peakBuffered = std::max(m_peakBuffered, m_reader->PeakQueued());
    m_reader.reset();
    if (m_backend)
        m_backend->Close(); // the reader's cancel has ended whatever the device was doing
    m_backend.reset();
    m_optionsCurrent = false;
    m_handles.clear();
    m_lockOwner = 0;
    m_state = State::Idle;
    m_started = false;
}

// ----- driver functions

const praxssane::DeviceEntry* CSaneDevice::KnownDeviceLocked(const std::string& saneName) const {
    for (const praxssane::DeviceEntry& d : m_known)
        if (d.name == saneName || d.name.rfind(saneName + ":", 0) == 0)
            return &d;
    return nullptr;
}

void CSaneDevice::RememberDevicesLocked(const std::vector<praxssane::DeviceEntry>& listed) {
    // What the backends listed, and the devices their configuration names that they did not list.
    std::vector<praxssane::DeviceEntry> devices = listed;
    for (const praxssane::DeviceEntry& c : CSaneConfiguredDevices::Find())
        if (std::none_of(listed.begin(), listed.end(),
                         [&](const praxssane::DeviceEntry& d) { return d.name == c.name; }))
            devices.push_back(c);
    for (const praxssane::DeviceEntry& d : devices) {
        const auto same = std::find_if(m_known.begin(), m_known.end(),
                                       [&](const praxssane::DeviceEntry& k) { return k.name == d.name; });
        if (same != m_known.end())
            *same = d;
        else
            m_known.push_back(d);
    }
}

void CSaneDevice::LookUpNamesLocked(const std::string& saneName, CSaneBackend* openBackend) {
    // The device's vendor and model come from a look-up of every device (never one of the local
    // devices only, which some network backends answer without filling in the list). One a device
    // name and process is enough: the names do not change while the device is there.
    if (KnownDeviceLocked(saneName) || !m_lookedUpFor.insert(saneName).second)
        return;
    std::vector<praxssane::DeviceEntry> list;
    bool ok = false;
    if (openBackend) {
        ok = openBackend->GetDevices(&list, false) == SANE_STATUS_GOOD;
    } else {
        // In a host of its own, so that a backend that crashes in it costs no open, and for a
        // short while only: a network backend may wait long for a host that does not answer, and
        // the open does not wait for it (the device then keeps its SANE name). A look-up that
        // ends in time leaves its host to the spare, which the open then takes.
        struct Lookup {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            bool givenUp = false; // the open went on without the look-up
            bool ok = false;
            std::vector<praxssane::DeviceEntry> list;
        };
        const auto lookup = std::make_shared<Lookup>();
        const auto host = std::make_shared<CSaneHostClient>();
        std::vector<std::string> environment;
        const std::string settings = CSaneSpareHost::SettingsNow(&environment);
        {
            std::lock_guard<std::mutex> lookups(m_lookupMutex);
            m_lookups.insert(host);
        }
        std::thread([lookup, host, environment = std::move(environment)] {
            SANE_Int version = 0;
            std::vector<praxssane::DeviceEntry> found;
            const bool good = host->InitWith(environment, &version) == SANE_STATUS_GOOD &&
                              host->GetDevices(&found, false) == SANE_STATUS_GOOD;
            bool givenUp = false;
            {
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->ok = good;
                lookup->list = std::move(found);
                lookup->finished = true;
                givenUp = lookup->givenUp;
                lookup->done.notify_all();
            }
            // A host the open no longer waits for is nobody else's.
            if (givenUp)
                host->Close();
        }).detach();
        // The wait ends early when the session's stop runs out its deadline meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kNameLookupMs);
        std::unique_lock<std::mutex> lock(lookup->mutex);
        while (!lookup->finished && std::chrono::steady_clock::now() < until && !CSaneStopDeadline::Passed())
            lookup->done.wait_for(lock, std::chrono::milliseconds(CSaneHostClient::kStopPollMs));
        const bool finished = lookup->finished;
        if (finished) {
            ok = lookup->ok;
            list = lookup->list;
        } else {
            lookup->givenUp = true;
        }
        lock.unlock();
        if (!finished)
            host->Abandon(); // the look-up thread then ends at once, and ends the host
        EndLookup(host, finished, ok, settings);
    }
    RememberDevicesLocked(ok ? list : std::vector<praxssane::DeviceEntry>());
}

void CSaneDevice::EndLookup(const std::shared_ptr<CSaneHostClient>& host, bool returned, bool succeeded,
                            const std::string& settings) {
    bool kept = false;
    {
        // Under the look-ups' lock: an AbandonLookups either finds the look-up still here (and
        // its host killed, which the spare does not keep) or comes after it and ends the spare.
        std::lock_guard<std::mutex> lookups(m_lookupMutex);
        m_lookups.erase(host);
        kept = returned && succeeded && m_spare.Keep(host, settings);
    }
    if (returned && !kept)
        host->Close();
}

SANE_Status CSaneDevice::OpenInLocked(CSaneBackend& backend, const std::string& saneName) {
    // A host process's look-up has come before the host was chosen (OpenMulti).
    if (CSaneBackend::InProcessChosen())
        LookUpNamesLocked(saneName, &backend);
    return backend.Open(saneName);
}

int CSaneDevice::OpenMulti(const std::string& saneName, int* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!handle)
        return ZSC_ERR_INVALIDPARAMETER;
    m_openedName = saneName;
    m_openFailure = praxssane::OpenFailure::None;
    if (m_backend && m_backend->Gone()) {
        // The device's host process has died: its handles are dead, the device opens afresh.
        m_goneHandles.insert(m_handles.begin(), m_handles.end());
        CloseSaneLocked();
    }
    if (m_backend && m_saneName != saneName) {
        if (!m_handles.empty()) {
            m_openFailure = praxssane::OpenFailure::Busy;
            return ZSC_ERR_ETC;
        }
        CloseSaneLocked();
    }
    if (!m_backend) {
        // A host started ahead of need serves the open where it can. An open it refuses is tried
        // again in a host of its own: the spare may have died, or may not know a backend that was
        // set up after it started. A host that dies during the open (a backend that crashed) is
        // replaced once more before the open is given up.
        //
        // The open is part of the session: a network scanner that takes the open's requests and
        // never answers them keeps it only until the session's stop has run out its deadline. Its
        // host is then killed and reaped before the open returns: SANE's handle of the device lived
        // in that process only, so nothing of it is left when the next open starts a new host. No
        // fresh host is tried, and the device is told as one that does not answer.
        m_failure.kind = praxssane::SheetFailure::None; // an earlier device's failure is told by now
        const bool hosted = !CSaneBackend::InProcessChosen();
        SANE_Int version = 0;
        std::shared_ptr<CSaneBackend> backend;
        SANE_Status s = SANE_STATUS_GOOD;
        int freshTries = hosted ? 2 : 1;
        if (hosted) {
            // The look-up first: its host, once it is done, is the spare that serves this open
            // when no other waits.
            LookUpNamesLocked(saneName, nullptr);
            backend = m_spare.Take(&version);
        }
        if (backend) {
            backend->FollowSessionStop();
            if ((s = OpenInLocked(*backend, saneName)) != SANE_STATUS_GOOD) {
                backend->Close();
                backend.reset();
            }
        }
        while (!backend && freshTries-- > 0 && !CSaneStopDeadline::Passed()) {
            backend = CSaneBackend::Create();
            backend->FollowSessionStop();
            if ((s = backend->Init(&version)) == SANE_STATUS_GOOD)
                s = OpenInLocked(*backend, saneName);
            if (s != SANE_STATUS_GOOD && backend->Gone() && freshTries > 0) {
                backend->Close();
                backend.reset();
            }
        }
        m_revision = RevisionOf(version);
        if (!backend || (s != SANE_STATUS_GOOD && CSaneStopDeadline::Passed())) {
            if (backend)
                backend->Close();
            m_failure = {praxssane::SheetFailure::NotAnswering, ++m_failureSerial, std::string()};
            return ZSC_ERR_ETC;
        }
        if (s != SANE_STATUS_GOOD) {
            if (s == SANE_STATUS_ACCESS_DENIED) {
                m_openFailure = praxssane::OpenFailure::AccessDenied;
            } else if (s == SANE_STATUS_DEVICE_BUSY) {
                m_openFailure = praxssane::OpenFailure::Busy;
            } else {
                // Listed now but refused: most often the device node is not the user's to open.
                m_openFailure = praxssane::OpenFailure::NotFound;
                std::vector<praxssane::DeviceEntry> list;
                if (!backend->Gone() && backend->GetDevices(&list, false) == SANE_STATUS_GOOD)
                    for (const praxssane::DeviceEntry& d : list)
                        if (d.name == saneName)
                            m_openFailure = praxssane::OpenFailure::AccessDenied;
            }
            backend->Close();
            return ZSC_ERR_ETC;
        }
        m_backend = backend;
        m_backend->FollowSessionStop();
        m_failure.kind = praxssane::SheetFailure::None;
        m_optionsCurrent = false;
        m_saneName = saneName;
        m_reader = std::make_unique<CSaneSheetReader>(m_backend);
        // The device's own names, as the look-up found them; a device it did not list (named by
        // hand, not announced) keeps the device name.
        m_vendor = L"SANE";
        m_model = Wide(saneName.c_str());
        if (const praxssane::DeviceEntry* d = KnownDeviceLocked(saneName)) {
            m_vendor = Wide(d->vendor.c_str());
            m_model = Wide(d->model.c_str());
        }
        LoadInformationLocked();
        m_modeRec = ZscModeParamRec{};
        m_modeRec.Size = sizeof(ZscModeParamRec);
        m_modeRec.OperationMode = 2;
        m_modeRec.TransferMode = 1;
        m_modeRec.XResolution = m_modeRec.YResolution = 600;
        m_action = ZscActionParamRec{};
        m_action.Size = sizeof(ZscActionParamRec);
        m_action.Flags = (1u << 2) | (1u << 4) | (1u << 7);
        std::memset(m_action.Density, 128, sizeof(m_action.Density));
        // The next open finds a host ready: it starts while this device is in use.
        if (hosted)
            m_spare.Prepare();
    }
    const int id = m_nextHandle++;
    m_handles.insert(id);
    *handle = id;
    return Done(ZSC_OK);
}

int CSaneDevice::Close(int* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!handle)
        return ZSC_ERR_INVALIDPARAMETER;
    if (m_goneHandles.erase(*handle)) {
        *handle = 0;
        return ZSC_OK;
    }
    if (!m_handles.count(*handle))
        return ZSC_ERR_INVALIDHANDLE;
    if (m_lockOwner == *handle) {
        m_lockOwner = 0;
        if (CancelReaderLocked() != ZSC_OK) {
            m_goneHandles.erase(*handle);
            *handle = 0;
            return ZSC_OK;
        }
    }
    m_handles.erase(*handle);
    *handle = 0;
    if (m_handles.empty())
        CloseSaneLocked();
    return ZSC_OK;
}

int CSaneDevice::LockEx(int handle, int timeoutMs, int mode) {
    (void)timeoutMs;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, false))
        return Fail(r);
    // A failure of the sheets of an earlier lock is told by then.
    if (m_failure.kind != praxssane::SheetFailure::HostEnded)
        m_failure.kind = praxssane::SheetFailure::None;
    if (mode < 1 || mode > 3)
        return Fail(ZSC_ERR_INVALIDPARAMETER);
    if (mode != 1)
        return Fail(ZSC_ERR_ILLEGALMODE); // a SANE device has no copier to share
    if (m_lockOwner != 0 && m_lockOwner != handle)
        return Fail(ZSC_ERR_IIT_LOCKED);
    if (m_lockOwner != handle) {
        m_lockOwner = handle;
        m_lockMode = mode;
        m_state = State::Idle;
        m_started = false;
        m_windowSet = false;
        m_feederEmpty = false;
        m_emptyFeederTold = false;
        m_sheetsDoneInLock = 0;
        m_window = ZscWindowParamRec{};
        m_window.Size = sizeof(ZscWindowParamRec);
        m_window.Composition = ZSC_COMP_BW;
        m_window.BitsPerPixel = 1;
        m_window.JpegQuality = 80;
        m_window.XResolution = m_window.YResolution = 200;
        m_window.Width = int(std::min(210.0, m_maxWidthMm) / 25.4 * 200 + 0.5);
        m_window.Length = m_window.SecondLength = int(std::min(297.0, m_maxLengthMm) / 25.4 * 200 + 0.5);
        m_window.XScale = m_window.YScale = 1000;
        m_window.Threshold = 128;
        m_window.SizeFlags = 2u | 16u;
        m_asked = m_window;
    }
    return Done(ZSC_OK);
}

int CSaneDevice::UnLock(int handle, int timeoutMs) {
    (void)timeoutMs;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    // Whatever the device still holds is given up: sane_cancel ends the batch.
    if (int r = GiveUpSheetLocked())
        return r;
    m_state = State::Idle;
    m_lockOwner = 0;
    m_lockMode = 0;
    return Done(ZSC_OK);
}

int CSaneDevice::GetInformation(int handle, ZscInformationRec** record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!record)
        return ZSC_ERR_INVALIDPARAMETER;
    if (int r = CheckHandle(handle, false))
        return Fail(r);
    const std::wstring* const strings[3] = {&m_vendor, &m_model, &m_revision};
    size_t bytes = sizeof(ZscInformationRec);
    for (const std::wstring* s : strings)
        bytes += (s->size() + 1) * sizeof(wchar_t);
    auto* rec = static_cast<ZscInformationRec*>(AllocRecord(bytes));
    if (!rec)
        return Fail(ZSC_ERR_OUT_OF_MEMORY);
    wchar_t* text = reinterpret_cast<wchar_t*>(reinterpret_cast<uint8_t*>(rec) + sizeof(ZscInformationRec));
    const wchar_t* pointers[3];
    for (int i = 0; i < 3; ++i) {
        std::memcpy(text, strings[i]->c_str(), (strings[i]->size() + 1) * sizeof(wchar_t));
        pointers[i] = text;
        text += strings[i]->size() + 1;
    }
    rec->Size = sizeof(ZscInformationRec);
    rec->VendorId = pointers[0];
    rec->ProductId = pointers[1];
    rec->Revision = pointers[2];
    rec->Capability = uint8_t(m_capability);
    rec->Configuration = 0;
    rec->PageMemoryMB = int(CSaneSheetReader::kDefaultCapacity >> 20);
    rec->HddSizeMB = 0;
    rec->BaseResolution = m_maxRes;
    rec->MinResolution = m_minRes;
    rec->MaxResolution = m_maxRes;
    rec->MaxWidth = int(m_maxWidthMm / 25.4 * m_maxRes);
    rec->MaxLength = int(m_maxLengthMm / 25.4 * m_maxRes);
    *record = rec;
    return Done(ZSC_OK);
}

namespace {
template <typename Rec> Rec* Copy(std::set<void*>& live, const Rec& from) {
    void* p = std::calloc(1, sizeof(Rec));
    if (!p)
        return nullptr;
    live.insert(p);
    std::memcpy(p, &from, sizeof(Rec));
    return static_cast<Rec*>(p);
}
} // namespace

template <typename Rec, typename Current>
int CSaneDevice::HandOutRecord(int handle, Rec** record, Current current) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!record)
        return ZSC_ERR_INVALIDPARAMETER;
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (!(*record = Copy(m_live, current())))
        return Fail(ZSC_ERR_OUT_OF_MEMORY);
    return Done(ZSC_OK);
}

template <typename Rec> int CSaneDevice::StoreRecord(int handle, const Rec* record, Rec* into) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (!record || record->Size != int(sizeof(Rec)))
        return Fail(ZSC_ERR_INVALIDPARAMETER);
    *into = *record;
    return Done(ZSC_OK);
}

int CSaneDevice::GetModeParam(int handle, ZscModeParamRec** record) {
    return HandOutRecord(handle, record, [this] { return m_modeRec; });
}

int CSaneDevice::SetModeParam(int handle, const ZscModeParamRec* record) {
    return StoreRecord(handle, record, &m_modeRec);
}

int CSaneDevice::GetActionParam(int handle, ZscActionParamRec** record) {
    return HandOutRecord(handle, record, [this] { return m_action; });
}

int CSaneDevice::SetActionParam(int handle, const ZscActionParamRec* record) {
    return StoreRecord(handle, record, &m_action);
}

int CSaneDevice::GetWindowParam(int handle, ZscWindowParamRec** record) {
    return HandOutRecord(handle, record, [this] {
        ZscWindowParamRec w = m_window;
        w.SheetSerial = m_sheetSerial;
        return w;
    });
}

int CSaneDevice::SetWindowParam(int handle, const ZscWindowParamRec* record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (!record || record->Size != int(sizeof(ZscWindowParamRec)) || record->XResolution <= 0 ||
        record->Width <= 0 || record->XOffset < 0 || record->YOffset < 0)
        return Fail(ZSC_ERR_INVALIDPARAMETER);
    if (m_started) {
        // The sheet was started with the window of the sheet before: the same window goes on as it
        // is, another one starts the sheet again with the new options.
        if (SameReading(*record, m_appliedFrom)) {
            m_windowSet = true;
            return Done(ZSC_OK);
        }
        if (int r = GiveUpSheetLocked())
            return r;
    }
    const ZscWindowParamRec before = m_asked;
    m_asked = *record;
    const int r = ApplyOptionsLocked(0);
    if (r != ZSC_OK) {
        m_asked = before;
        return Fail(r);
    }
    m_windowSet = true;
    return Done(ZSC_OK);
}

int CSaneDevice::SetScanParam(int handle, int serial, ZscWindowParamRec* window) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (!window || window->Size != int(sizeof(ZscWindowParamRec)) || window->XResolution <= 0)
        return Fail(ZSC_ERR_INVALIDPARAMETER);
    if (m_state != State::Scanning)
        return Fail(ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (serial != m_sheetSerial)
        return Fail(ZSC_ERR_INVALIDPARAMETER);
    // SANE reports no sheet width: the window's width stands, within the device's.
    const int maxWidth = int(m_maxWidthMm / 25.4 * window->XResolution);
    window->Width = std::clamp(window->Width, 1, std::max(1, maxWidth));
    return Done(ZSC_OK);
}

int CSaneDevice::GetStatus(int handle, ZscStatusRec** record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!record)
        return ZSC_ERR_INVALIDPARAMETER;
    if (!m_handles.count(handle))
        return ZSC_ERR_INVALIDHANDLE;
    uint32_t state = ZSC_STATE_OPEN;
    if (m_lockOwner != 0) {
        switch (m_state) {
        case State::Idle:
            state = m_feederEmpty ? ZSC_STATE_LOCKED : ZSC_STATE_PAPER;
            break;
        case State::Ready:
            state = ZSC_STATE_PAPER;
            break;
        case State::Scanning:
            state = m_started ? ZSC_STATE_TRANSFER : ZSC_STATE_SCANNING;
            break;
        case State::PageDone:
            state = ZSC_STATE_PAGEDONE;
            break;
        }
    }
    ZscStatusRec rec{};
    rec.Size = sizeof(ZscStatusRec);
    rec.Status = state | (uint32_t(m_lockMode) << 4) | (m_lockOwner == handle ? 0x100u : 0u);
    rec.SheetsInFeeder = m_feederEmpty ? 0 : 1;
    rec.LastSense = m_lastSense;
    if (!(*record = Copy(m_live, rec)))
        return ZSC_ERR_OUT_OF_MEMORY;
    return ZSC_OK;
}

int CSaneDevice::ScanReady(int handle) {
    bool pause = false;
    int result = ZSC_OK;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (int r = CheckHandle(handle, true))
            return Fail(r);
        if (m_state == State::Scanning)
            return Fail(ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
        if (m_state == State::Ready)
            return Done(ZSC_OK);
        m_state = State::Idle; // the page before, if any, has been read
        if (m_feederEmpty) {
            pause = m_emptyFeederTold;
            m_emptyFeederTold = true;
            result = Done(ZSC_READY);
        } else if (!m_windowSet) {
            // The first sheet of a lock starts once its window is set (the first read asks for it).
            m_state = State::Ready;
            return Done(ZSC_OK);
        } else {
            if (!m_started)
                StartSheetLocked();
            const CSaneSheetReader::Phase phase = m_reader->WaitStarted(kWaitMs);
            // A sheet that started is ready, even when its reading has failed since: the failure
            // belongs to the sheet and is told when it is read.
            if (phase == CSaneSheetReader::Phase::Failed && m_reader->SheetStarted()) {
                m_state = State::Ready;
                return Done(ZSC_OK);
            }
            const int r = SheetPhaseResultLocked(phase);
            if (r == ZSC_OK) {
                m_state = State::Ready;
                return Done(ZSC_OK);
            }
            if (r == -1) {
                // The empty feeder is told at once; the asks after it pause, so that a caller
                // waiting for paper does not spin.
                m_emptyFeederTold = true;
                result = Done(ZSC_READY);
            } else {
                return r == ZSC_READY ? ZSC_READY : r;
            }
        }
    }
    if (pause) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_emptyFeederPauses;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kIdlePauseMs));
    }
    return result;
}

int CSaneDevice::Scan(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (m_state == State::Scanning)
        return Fail(ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (m_state != State::Ready && m_feederEmpty)
        return Fail(ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT);
    m_state = State::Scanning;
    ++m_sheetSerial;
    return Done(ZSC_OK);
}

int CSaneDevice::Read(int handle, void* buffer, int* length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (!buffer || !length || *length <= 0)
        return Fail(ZSC_ERR_INVALIDPARAMETER);
    const int asked = *length;
    *length = 0;
    if (m_state != State::Scanning)
        return Fail(ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (!m_started)
        StartSheetLocked();
    int r = SheetPhaseResultLocked(m_reader->WaitStarted(kDataWaitMs));
    if (r == -1) {
        m_state = State::Idle;
        return Fail(ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT);
    }
    if (r != ZSC_OK) {
        if (r != ZSC_READY)
            m_state = State::Idle;
        return r;
    }
    bool end = false;
    const int n = m_reader->Take(static_cast<uint8_t*>(buffer), asked, kDataWaitMs, &end);
    *length = n;
    if (n == 0 && !end) {
        r = SheetPhaseResultLocked(m_reader->CurrentPhase());
        if (r == ZSC_OK || r == ZSC_READY)
            return ZSC_READY;
        m_state = State::Idle;
        return r == -1 ? Fail(ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT) : r;
    }
    if (!end)
        return Done(ZSC_OK);
    m_state = State::PageDone;
    m_started = false;
    m_doneGeometry = m_reader->PageGeometry();
    ++m_sheetsDoneInLock;
    // A frame that ended before the length it announced is the lines received: it is told.
    if (m_doneGeometry.announcedLines > 0 && m_doneGeometry.lines < m_doneGeometry.announcedLines)
        m_shortSheet = {m_shortSheet.serial + 1, m_doneGeometry.lines, m_doneGeometry.announcedLines};
    if (m_flatbed) {
        // A flatbed gives one sheet per start: the session then waits as for an empty feeder.
        if (int r = CancelReaderLocked())
            return r;
        m_feederEmpty = true;
    } else {
        // The feeder's next sheet is started at once, with the same window, as a batch scan does:
        // it is read while the program saves this page (the buffer bounds what is read ahead).
        StartSheetLocked();
    }
    return Done(ZSC_END);
}

int CSaneDevice::GetScanResult(int handle, ZscScanResultRec** record) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!record)
        return ZSC_ERR_INVALIDPARAMETER;
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (m_state != State::Scanning && m_state != State::PageDone)
        return Fail(ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (m_state == State::Scanning) {
        if (!m_started)
            StartSheetLocked();
        const CSaneSheetReader::Phase phase = m_reader->WaitStarted(kDataWaitMs);
        // A started sheet has its geometry; a failure of its reading is told by zscRead.
        const bool startedThenFailed = phase == CSaneSheetReader::Phase::Failed && m_reader->SheetStarted();
        const int r = startedThenFailed ? ZSC_OK : SheetPhaseResultLocked(phase);
        if (r == -1) {
            m_state = State::Idle;
            return Fail(ZSC_ERR_IIT_MEDIUMERROR, ZSC_SENSE_MEDIUM_NOT_PRESENT);
        }
        if (r != ZSC_OK) {
            if (r != ZSC_READY)
                m_state = State::Idle;
            return r;
        }
    }
    const CSaneSheetReader::Geometry g =
        m_state == State::PageDone ? m_doneGeometry : m_reader->PageGeometry();
    ZscScanResultRec rec{};
    rec.Size = sizeof(ZscScanResultRec);
    rec.XResolution = m_window.XResolution;
    rec.YResolution = m_window.YResolution;
    rec.ScanWidth = g.width;
    rec.ScanHeight = g.lines;
    rec.ScanWidthBoundary = g.boundary;
    rec.ScanHeightBoundary = g.lines;
    rec.lScanSize = int(std::min<int64_t>(g.totalBytes, INT32_MAX));
    rec.BytesPerLine = g.bytesPerLine;
    rec.ParamWidth = m_window.Width;
    rec.ParamHeight = m_window.Length;
    rec.DetectResult = g.lines > 0 ? 4u : 0u;
    if (!(*record = Copy(m_live, rec)))
        return Fail(ZSC_ERR_OUT_OF_MEMORY);
    return Done(ZSC_OK);
}

int CSaneDevice::ScanCancel(int handle, int reserved) {
    (void)reserved;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    if (int r = GiveUpSheetLocked())
        return r;
    m_state = State::Idle;
    return Done(ZSC_OK);
}

int CSaneDevice::ReScan(int handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (int r = CheckHandle(handle, true))
        return Fail(r);
    // A sheet from the feeder has gone through; only the flatbed's sheet can be read again.
    if (!m_flatbed || (m_state != State::PageDone && m_state != State::Scanning))
        return Fail(ZSC_ERR_IIT_DATAREMAINS, ZSC_SENSE_COMMAND_SEQUENCE_ERROR);
    if (int r = GiveUpSheetLocked())
        return r;
    m_feederEmpty = false;
    m_emptyFeederTold = false;
    m_state = State::Scanning;
    ++m_sheetSerial;
    return Done(ZSC_OK);
}

int CSaneDevice::GetIITLastError(int handle, int* lastError) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The failure that closed the device is still told through its handles.
    if (!m_handles.count(handle) && !m_goneHandles.count(handle))
        return ZSC_ERR_INVALIDHANDLE;
    if (lastError)
        *lastError = m_lastError;
    return m_lastSense;
}

bool CSaneDevice::FreeIfOwned(void* recordPointerAddress) {
    std::lock_guard<std::mutex> lock(m_mutex);
    void** slot = static_cast<void**>(recordPointerAddress);
    if (!slot || !*slot)
        return false;
    auto it = m_live.find(*slot);
    if (it == m_live.end())
        return false;
    std::free(*slot);
    m_live.erase(it);
    *slot = nullptr;
    return true;
}

// ----- control

void CSaneDevice::ChooseDevice(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stored = name;
}

std::string CSaneDevice::StoredChoice() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stored;
}

bool CSaneDevice::ListDevices(std::vector<praxssane::DeviceEntry>* devices, std::string* error, int* status) {
    devices->clear();
    if (status)
        *status = SANE_STATUS_GOOD;
    std::unique_lock<std::mutex> lock(m_mutex);
    // The open device's backend answers; else one for the look-up alone. A host process of its
    // own runs the look-up without the device's lock: a network backend may take seconds (or never
    // answer), and the device's own calls (a scan started meanwhile) must not wait for it. A
    // backend in this process shares SANE's process-wide state with the device and keeps the lock.
    std::shared_ptr<CSaneBackend> backend = m_backend;
    const bool ownBackend = !backend || backend->Gone();
    const bool apart = ownBackend && !CSaneBackend::InProcessChosen();
    // A host of the look-up's own is started with the environment as it is now, and kept as the
    // spare for the next open once the look-up has succeeded.
    std::shared_ptr<CSaneHostClient> host;
    std::vector<std::string> environment;
    std::string settings;
    if (apart) {
        settings = CSaneSpareHost::SettingsNow(&environment);
        host = std::make_shared<CSaneHostClient>();
        backend = host;
    } else if (ownBackend) {
        backend = CSaneBackend::Create();
    }
    if (apart) {
        lock.unlock();
        std::lock_guard<std::mutex> lookups(m_lookupMutex);
        m_lookups.insert(backend);
    }
    SANE_Status s = SANE_STATUS_GOOD;
    bool started = true;
    if (ownBackend) {
        SANE_Int version = 0;
        s = apart ? host->InitWith(environment, &version) : backend->Init(&version);
        started = s == SANE_STATUS_GOOD;
    }
    if (started)
        s = backend->GetDevices(devices, false);
    if (s != SANE_STATUS_GOOD && error)
        *error = ownBackend && backend->Gone() ? std::string("the device look-up was stopped")
                 : !started                    ? std::string("SANE could not be started")
                                               : backend->StatusText(s);
    if (s != SANE_STATUS_GOOD && status && !(ownBackend && backend->Gone()))
        *status = s;
    if (apart)
        EndLookup(host, true, s == SANE_STATUS_GOOD, settings);
    else if (ownBackend)
        backend->Close();
    if (s != SANE_STATUS_GOOD) {
        devices->clear();
        return false;
    }
    if (apart)
        lock.lock();
    RememberDevicesLocked(*devices);
    // Network scanners named in the backends' configuration are listed too, where discovery did
    // not find them (no DNS-SD daemon, another subnet): their names open them all the same.
    for (const praxssane::DeviceEntry& d : CSaneConfiguredDevices::Find()) {
        const auto listed = std::find_if(devices->begin(), devices->end(),
                                         [&](const praxssane::DeviceEntry& e) { return e.name == d.name; });
        if (listed == devices->end())
            devices->push_back(d);
    }
    return true;
}

bool CSaneDevice::ProbeDevice(const std::string& saneName, praxssane::DeviceEntry* entry, std::string* error,
                              int* status) {
    *entry = praxssane::DeviceEntry();
    if (status)
        *status = SANE_STATUS_GOOD;
    entry->name = saneName;
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto describe = [&] {
        if (const praxssane::DeviceEntry* d = KnownDeviceLocked(saneName)) {
            entry->vendor = d->vendor;
            entry->model = d->model;
            entry->type = d->type;
        }
    };
    if (saneName.empty()) {
        if (error)
            *error = "no device name";
        return false;
    }
    if (m_backend && !m_backend->Gone() && m_saneName == saneName) {
        describe(); // open already
        return true;
    }
    // As a look-up: on a backend of its own, in a host process that can be stopped.
    std::shared_ptr<CSaneBackend> backend = CSaneBackend::Create();
    const bool apart = !CSaneBackend::InProcessChosen();
    if (apart) {
        lock.unlock();
        std::lock_guard<std::mutex> lookups(m_lookupMutex);
        m_lookups.insert(backend);
    }
    SANE_Int version = 0;
    std::vector<praxssane::DeviceEntry> list;
    bool listed = false;
    SANE_Status s = backend->Init(&version);
    if (s == SANE_STATUS_GOOD) {
        listed = backend->GetDevices(&list, false) == SANE_STATUS_GOOD;
        s = backend->Gone() ? SANE_STATUS_IO_ERROR : backend->Open(saneName);
    }
    if (s != SANE_STATUS_GOOD && error)
        *error = backend->Gone() ? std::string("the device look-up was stopped") : backend->StatusText(s);
    if (s != SANE_STATUS_GOOD && status && !backend->Gone())
        *status = s;
    if (apart) {
        std::lock_guard<std::mutex> lookups(m_lookupMutex);
        m_lookups.erase(backend);
    }
    backend->Close();
    if (apart)
        lock.lock();
    if (listed) {
        RememberDevicesLocked(list);
        m_lookedUpFor.insert(saneName);
    }
    describe();
    return s == SANE_STATUS_GOOD;
}

void CSaneDevice::AbandonLookups() {
    {
        std::lock_guard<std::mutex> lookups(m_lookupMutex);
        for (const std::shared_ptr<CSaneBackend>& backend : m_lookups)
            backend->Abandon();
    }
    m_spare.End();
}

praxssane::OpenFailure CSaneDevice::LastOpenFailure() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openFailure;
}

std::string CSaneDevice::LastOpenedName() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_openedName;
}

void CSaneDevice::SetBackendOption(const std::string& name, const std::string& value, int first, int last) {
    std::lock_guard<std::mutex> lock(m_mutex);
    TestOption t;
    t.name = name;
    t.value = value;
    t.first = std::max(1, first);
    t.last = last;
    m_testOptions.push_back(t);
}

void CSaneDevice::ClearBackendOptions() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_backend && !m_started)
        for (TestOption& t : m_testOptions)
            if (t.applied)
                SetFromText(FindOption(t.name.c_str()), t.original);
    m_testOptions.clear();
    m_optionsCurrent = false;
    m_sheetsStarted = 0;
    m_emptyFeederPauses = 0;
    m_windowSettings = 0;
}

int CSaneDevice::SheetsStarted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sheetsStarted;
}

int CSaneDevice::WindowSettings() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_windowSettings;
}

int CSaneDevice::EmptyFeederPauses() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_emptyFeederPauses;
}

bool CSaneDevice::FeederEmpty() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_feederEmpty;
}

size_t CSaneDevice::PeakBufferedBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::max(m_peakBuffered, m_reader ? m_reader->PeakQueued() : size_t(0));
}

int CSaneDevice::SpareHostProcessId() {
    return m_spare.ProcessId();
}

int CSaneDevice::HostProcessId() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_backend ? m_backend->ProcessId() : 0;
}
