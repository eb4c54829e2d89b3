// Whole scan sessions as the program runs them: CScanThread, the driver library with the simulated
// device at zero transfer delay, the band reader, page saving and the end hand-over, with a
// recording owner. Each run is a child process of its own (this binary started again with
// --session), so that its peak resident memory is its own. The device's own work is the time the
// driver functions spent working during the session (the driver library counts it); two physical
// references for the page's raster (memcpy, and a plain write with fsync) are timed in the same
// child right after its session, under the same load. The saving time comes from the engine's own
// timing log. Writes bench/scanengine/RESULTS.md.
//
//   build/bench/scanengine/bench_scanengine [--quick]

#include "BenchSaveSide.h"
#include "EngineBenchChild.h"
#include "PageFixture.h"

#include "base/AppPaths.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanengine/ScanEngineHost.h"
#include "support/BenchPages.h"
#include "support/ChildMeasure.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Values = std::map<std::string, double>;

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

double ProcessCpuMs() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000.0 +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1000.0;
}

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The kind of sheet and page of a run.
struct PageKind {
    double widthMm = 210, lengthMm = 297;
    int dpi = 300;
    bool colour = false; // a sheet with colour on it (grey ramp, colour bars, red marks)
    int colourMode = 0;  // the scan's colour mode: 0 black-and-white, 2 grey, 3 colour
};

PageKind KindOf(const std::string& name) {
    if (name == "colour")
        return {210, 297, 300, true, 3};
    if (name == "grey")
        return {210, 297, 300, true, 2};
    if (name == "a0")
        return {841, 1189, 600, true, 3};
    return {};
}

praxssim::SheetDescription SheetOf(const PageKind& k) {
    praxssim::SheetDescription s;
    s.name = "bench";
    s.widthMm = k.widthMm;
    s.lengthMm = k.lengthMm;
    s.generate.textLines = 40;
    s.generate.rule = true;
    if (k.colour) {
        s.generate.greyRamp = true;
        s.generate.colourBars = true;
        s.generate.redMarks = 3;
    }
    return s;
}

// ---------------------------------------------------------------- the session child

// Session time is real time; each sleep of the session runs the owner's checks afterwards, as the
// engine tests do with their test clock.
class BenchClock : public SessionClock {
public:
    std::function<void()> onSleep;
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    int sleeps = 0;
    int64_t sleptMs = 0; // asked for
    std::map<int, int> bySize;
    void SleepMs(int ms) override {
        ++sleeps;
        sleptMs += ms;
        ++bySize[ms];
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (onSleep)
            onSleep();
    }
};

// The scripted preview; in the waiting mode the first page is left unanswered for five seconds
// while the CPU time of the UI thread and of the process is measured.
class WaitingPreview : public pagetest::ScriptedPreview {
public:
    bool holdFirst = false;
    double uiCpuMs = -1, processCpuMs = -1, waitedMs = -1;
    void ShowPreview() override {
        ScriptedPreview::ShowPreview();
        if (!holdFirst || shows != 1)
            return;
        const double ui0 = ThreadCpuMs(), proc0 = ProcessCpuMs(), t0 = NowMs();
        QTimer::singleShot(5000, Qt::PreciseTimer, [this, ui0, proc0, t0] {
            uiCpuMs = ThreadCpuMs() - ui0;
            processCpuMs = ProcessCpuMs() - proc0;
            waitedMs = NowMs() - t0;
            answer.Set(1);
        });
    }
};

class BenchOwner : public pagetest::RecordingOwner {
public:
    WaitingPreview waiting;
    explicit BenchOwner(int pages) {
        waiting.offUiThread = &offUiThread;
        waiting.doc = &doc;
        names.clear();
        multipageNames.clear();
        // One name more than sheets: the name list does not run out, the stop ends the session.
        for (int i = 0; i <= pages; ++i) {
            names.append(QStringLiteral("page%1").arg(i + 1, 4, 10, QLatin1Char('0')));
            multipageNames.append(QStringLiteral("Stack"));
        }
    }
    PreviewHost* Preview() override {
        TestOwner::Preview();
        return hasPreview ? &waiting : nullptr;
    }
};

// Sum and count of the engine's per-page save times (ms) in its timing log.
void ReadSaveLog(Values& out) {
    QFile f(GetCommonDataFolder() + QStringLiteral("/saveImage-201.txt"));
    double sum = 0;
    int lines = 0;
    if (f.open(QIODevice::ReadOnly))
        while (!f.atEnd()) {
            const QList<QByteArray> parts = f.readLine().trimmed().split(',');
            if (parts.size() == 2) { // page saves; the converter lines have three fields
                sum += parts[1].toDouble();
                ++lines;
            }
        }
    out["save_ms"] = sum;
    out["save_lines"] = lines;
}

// Bytes this process has passed to write calls and got from read calls so far.
double WrittenBytes() {
    return double(testenv::ProcessIoBytes("wchar"));
}
double ReadBytes() {
    return double(testenv::ProcessIoBytes("rchar"));
}

// The physical references, timed in the session's own process right after it: memcpy of the
// page's raster as the engine receives it (1, 8 or 24 bits a pixel), and a plain write of those
// bytes with fsync.
void TimeReferences(const PageKind& kind, const QString& folder, Values& out) {
    const size_t width = size_t(kind.widthMm / 25.4 * kind.dpi);
    const size_t height = size_t(kind.lengthMm / 25.4 * kind.dpi);
    const size_t bytes = kind.colourMode == 3   ? width * 3 * height
                         : kind.colourMode == 2 ? width * height
                                                : (width + 7) / 8 * height;
    if (bytes > (size_t(1) << 30))
        return; // no reference for pages that would not fit in memory whole
    std::vector<uint8_t> src(bytes), dst(bytes);
    for (size_t i = 0; i < bytes; ++i)
        src[i] = uint8_t(i * 2654435761u >> 24);
    const int copies = 5;
    double t0 = NowMs();
    for (int i = 0; i < copies; ++i) {
        src[size_t(i)] ^= 1;
        std::memcpy(dst.data(), src.data(), bytes);
    }
    out["memcpy_ms_per_page"] = (NowMs() - t0) / copies;
    out["raster_bytes"] = double(bytes);
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/reference.raw"));
    const int writes = 3;
    t0 = NowMs();
    for (int i = 0; i < writes; ++i) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < bytes) {
            const ssize_t n = ::write(fd, dst.data() + done, bytes - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        ::fsync(fd);
        ::close(fd);
    }
    out["write_fsync_ms_per_page"] = (NowMs() - t0) / writes;
    ::unlink(path.constData());
}

// mode: tiff (single pages), pdf (one multipage PDF), mtiff (one multipage TIFF), preview (1-bit
// with preview, confirmed at once), wait (one page held five seconds); kind: bw (1-bit, Group 4
// pages), grey and colour (sent by the device as JPEG, worked on in PackBits, stored in JPEG), a0
// (one A0 colour page, uncompressed transfer, PackBits TIFF).
int RunSessionChild(const std::string& mode, int sheets, const std::string& kindName, Values& out) {
    const PageKind kind = KindOf(kindName);
    praxssim::ResetDevice();
    praxssim::Timing timing;
    timing.idlePollPauseMs = 0;
    praxssim::SetTiming(timing);
    if (kindName == "a0") {
        praxssim::Information info;
        info.maxWidth = 20000;
        info.maxLength = 30000;
        praxssim::SetInformation(info);
    }
    const std::vector<praxssim::SheetDescription> list(size_t(sheets), SheetOf(kind));
    praxssim::SetRefillSheets(list, true);
    praxssim::SetFeeder(list);

    SetScanEngineHost(nullptr);
    CScanEngineHostValues& host = DefaultScanEngineHost();
    host.m_settings = ScanEngineSettings{};
    host.m_settings.converterTimeoutMs = 600000;
    host.m_scanning = 0;
    host.m_inScannerCall = 0;
    host.m_previewWaiting = 0;
    if (kindName == "a0") {
        host.m_settings.enableRawTransfer = 1;
        host.m_settings.tiffCompressionGray = 1; // PackBits, as the banding benchmark writes
    }
    CSettingsStore().PutInt("Settings", "performanceTest", 1);
    CSettingsStore().PutInt("Settings", "CreateTIFFMultipageOnScanEnd", 0);
    CSettingsStore().PutInt("Settings", "TIFF_COMPRESSIONTYPE_GRAY", 3); // grey and colour TIFF pages in JPEG
    RegisterPdfPageFormats();

    BenchOwner owner(sheets);
    CScanParam& p = owner.param;
    enginetest::PlainParams(p);
    p.m_colorMode = kind.colourMode;
    p.m_customWidth = static_cast<int>(kind.widthMm);
    p.m_customLength = static_cast<int>(kind.lengthMm);
    p.m_resolution = kind.dpi;
    p.m_preview = (mode == "preview" || mode == "wait") ? 1 : 0;
    p.m_autoDeskew = 0;
    p.m_despeckle = 0;
    p.m_multipage = mode == "pdf" || mode == "mtiff" ? 1 : 0;
    p.m_outputType = mode == "pdf" ? 1 : 0;
    const QString saveFolder = enginebench::SaveIntoNewFolder(p, sheets + 1);
    CFormatSettings f = enginebench::InstalledToolsFormat();
    f.tiffCompressionTypeGray = 1; // PackBits
    SetFormatSettings(f);
    testenv::AnswerAllBoxes(IDOK);

    if (mode == "wait")
        owner.waiting.holdFirst = true;
    else
        for (int i = 0; i < sheets; ++i)
            owner.waiting.steps.push_back({1, 0});

    BenchClock clock;
    clock.onSleep = [&] {
        owner.waiting.Poll();
        // The user's stop once the feeder is empty and no page waits.
        if (praxssim::SheetsInFeeder() == 0 && !host.m_previewWaiting.load() && !host.m_inScannerCall.load())
            host.m_scanning = 0;
    };

    const double written0 = WrittenBytes();
    const double read0 = ReadBytes();
    const double t0 = NowMs();
    host.m_scanning = 1;
    std::unique_ptr<CScanThread> current;
    CScanThread::Begin(current, owner, [&](CScanThread& t) { t.SetClock(&clock); });
    const bool ended = current->WaitForEnd();
    CScanThread::Delete(current);
    const double t1 = NowMs();
    // The device's share: what the driver functions spent working during the session, on every
    // thread that called them.
    const praxssim::DriverTime device = praxssim::DriverCallTime();

    out["session_ms"] = t1 - t0;
    out["driver_calls"] = double(device.calls);
    out["device_ms_per_page"] = device.ms / sheets;
    out["written_bytes"] = WrittenBytes() - written0;
    out["read_bytes"] = ReadBytes() - read0;
    out["session_sleeps"] = clock.sleeps;
    out["session_sleep_ms"] = double(clock.sleptMs);
    for (const auto& [ms, n] : clock.bySize)
        out["sleeps_of_" + std::to_string(ms) + "ms"] = n;
    out["log_rows"] = double(owner.rows.size());
    out["boxes"] = double(testenv::Boxes().size());
    out["off_ui_calls"] = owner.offUiThread.load();
    out["files"] = QDir(saveFolder).entryList(QDir::Files).size();
    qint64 bytes = 0;
    for (const QFileInfo& fi : QDir(saveFolder).entryInfoList(QDir::Files))
        bytes += fi.size();
    out["saved_bytes"] = double(bytes);
    out["wait_ui_cpu_ms"] = owner.waiting.uiCpuMs;
    out["wait_process_cpu_ms"] = owner.waiting.processCpuMs;
    out["wait_ms"] = owner.waiting.waitedMs;
    ReadSaveLog(out);
    // The session's peak, before the references below add buffers of their own.
    out["session_peak_kb"] = enginebench::PeakResidentKb();
    if (p.m_multipage) {
        // The multipage file against the same pages written in one go.
        QFileInfo stack;
        for (const QFileInfo& fi : QDir(saveFolder).entryInfoList(QDir::Files))
            if (fi.size() > stack.size())
                stack = fi;
        const QString oneGo = testenv::NewFolder("onego") + QStringLiteral("/onego.") + stack.suffix();
        out["multipage_bytes"] = double(stack.size());
        if (SaveImagePagesAs(stack.filePath(), nullptr, oneGo) == 1)
            out["one_go_bytes"] = double(QFileInfo(oneGo).size());
    }
    TimeReferences(kind, saveFolder, out);
    return ended ? 0 : 3;
}

int ChildMain(int argc, char** argv) {
    // argv: self --session mode sheets kind outfile
    const auto app = enginebench::StartChildApplication(argv);
    const std::string what = argv[1];
    Values out;
    int rc = 2;
    QString outFile;
    if (what == "--session" && argc == 6) {
        rc = RunSessionChild(argv[2], std::atoi(argv[3]), argv[4], out);
        outFile = QString::fromLocal8Bit(argv[5]);
    }
    QFile f(outFile);
    if (!f.open(QIODevice::WriteOnly))
        return 2;
    for (const auto& [k, v] : out)
        f.write(QByteArray(k.c_str()) + ' ' + QByteArray::number(v, 'f', 3) + '\n');
    return rc;
}

// ---------------------------------------------------------------- the parent

struct Result {
    bench_support::Measure m;
    Values v;
    bool ok = false;
};

Result RunChild(const std::vector<std::string>& args) {
    static int n = 0;
    const std::string outFile = QDir::tempPath().toStdString() + "/bench_scanengine." +
                                std::to_string(getpid()) + "." + std::to_string(++n) + ".txt";
    std::vector<std::string> full = args;
    full.push_back(outFile);
    Result r;
    r.m = enginebench::RunSelf(full);
    QFile f(QString::fromStdString(outFile));
    if (f.open(QIODevice::ReadOnly))
        while (!f.atEnd()) {
            const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
            if (parts.size() == 2)
                r.v[parts[0].toStdString()] = parts[1].toDouble();
        }
    f.remove();
    r.ok = r.m.status == 0;
    return r;
}

struct Run {
    std::string title;
    std::string mode, kind;
    int sheets;
    int expectedFiles;
    Result r;                  // the round of median time
    std::vector<double> rates; // pages per minute of every round
    double deviceMs = 0;       // per page, timed in the session's process
    double PagesPerMinute() const { return r.v.at("log_rows") / (r.v.at("session_ms") / 60000.0); }
    double MsPerPage() const { return r.v.at("session_ms") / sheets; }
    double SaveMsPerPage() const { return r.v.at("save_ms") / sheets; }
    double EngineMsPerPage() const { return MsPerPage() - deviceMs - SaveMsPerPage(); }
    double PeakMiB() const {
        return (r.v.count("session_peak_kb") && r.v.at("session_peak_kb") > 0 ? r.v.at("session_peak_kb")
                                                                              : r.m.peakKb) /
               1024.0;
    }
    bool Complete() const {
        return r.ok && r.v.count("log_rows") && int(r.v.at("log_rows")) == sheets &&
               int(r.v.at("files")) == expectedFiles && r.v.at("boxes") == 0 && r.v.at("off_ui_calls") == 0;
    }
};

// The banding writer's time (ms) and peak memory (MiB) for the A0 colour page at 600 dpi, from
// the formats benchmark; negative when it could not be run.
std::pair<double, double> BandingFigure(const QString& selfDir) {
    QProcess p;
    p.start(selfDir + "/../formats/bench_formats",
            {"--benchmark_filter=^BM_BandingA0Colour600/", "--benchmark_format=json"});
    if (!p.waitForFinished(900000) || p.exitCode() != 0)
        return {-1, -1};
    const QJsonArray list =
        QJsonDocument::fromJson(p.readAllStandardOutput()).object()["benchmarks"].toArray();
    if (list.isEmpty())
        return {-1, -1};
    const QJsonObject b = list[0].toObject();
    return {b["real_time"].toDouble(),
            std::max(b["peak_rss_bands_MiB"].toDouble(), b["peak_rss_close_MiB"].toDouble())};
}

QString Num(double v, int decimals = 1) {
    return QString::number(v, 'f', decimals);
}

QString Verdict(bool met) {
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

int ParentMain(bool quick) {
    const QString selfDir = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
    std::vector<Run> runs = {
        {"1. 100 A4 sheets, 1-bit, 300 dpi, single-page TIFF (Group 4)", "tiff", "bw", 100, 100, {}, {}},
        {"2. 100 A4 sheets, 1-bit, 300 dpi, one multipage PDF", "pdf", "bw", 100, 1, {}, {}},
        {"3. 50 A4 sheets, 24-bit colour, 300 dpi, JPEG TIFF", "tiff", "colour", 50, 50, {}, {}},
        {"4. 20 A4 sheets, 1-bit, preview on, each page confirmed when shown",
         "preview",
         "bw",
         20,
         20,
         {},
         {}},
        {"5. 10 A4 sheets of run 1", "tiff", "bw", 10, 10, {}, {}},
        {"6. one A0 sheet, colour, 600 dpi, TIFF", "tiff", "a0", 1, 1, {}, {}},
    };
    if (quick)
        for (Run& r : runs)
            if (r.sheets > 10)
                r.sheets = r.expectedFiles = r.mode == "pdf" ? 10 : 10;
    for (Run& r : runs)
        if (r.mode == "pdf")
            r.expectedFiles = 1;

    // Three rounds over the runs: the machine is shared, so every round's rate is kept and the
    // spread shown; the round of median time stands for the run in the table.
    constexpr int kRounds = 3;
    std::map<std::string, std::vector<Result>> rounds;
    for (int round = 0; round < kRounds; ++round)
        for (Run& r : runs) {
            if (round > 0 && r.kind == "a0")
                continue;
            const Result got = RunChild({"--session", r.mode, std::to_string(r.sheets), r.kind});
            std::printf("%s: status %d, %.2f s, peak %.1f MiB\n", r.title.c_str(), got.m.status,
                        got.m.seconds, got.m.peakKb / 1024.0);
            std::fflush(stdout);
            rounds[r.title].push_back(got);
        }
    for (Run& r : runs) {
        std::vector<Result>& all = rounds[r.title];
        // A failed round stands for the run, so that it shows.
        const auto failed = std::find_if(all.begin(), all.end(), [](const Result& x) { return !x.ok; });
        if (failed != all.end()) {
            r.r = *failed;
        } else {
            std::sort(all.begin(), all.end(), [](const Result& a, const Result& b) {
                return a.v.at("session_ms") < b.v.at("session_ms");
            });
            r.r = all[all.size() / 2];
        }
        for (const Result& x : all)
            if (x.ok && x.v.count("session_ms") && x.v.count("log_rows"))
                r.rates.push_back(x.v.at("log_rows") / (x.v.at("session_ms") / 60000.0));
        r.deviceMs = r.r.v.count("device_ms_per_page") ? r.r.v.at("device_ms_per_page") : 0;
    }

    // Long multipage stacks: one file growing page by page, at 10, 100 and 1000 sheets (one run
    // each): a 1-bit TIFF and PDF, and a grey and a colour TIFF.
    struct Stack {
        std::string mode, kind;
        int sheets;
        Result r;
        std::string Name() const {
            if (mode == "pdf")
                return "PDF";
            return kind == "grey" ? "TIFF grey" : kind == "colour" ? "TIFF colour" : "TIFF";
        }
    };
    const std::pair<const char*, const char*> stackKinds[] = {
        {"mtiff", "bw"}, {"pdf", "bw"}, {"mtiff", "grey"}, {"mtiff", "colour"}};
    std::vector<Stack> stacks;
    for (const auto& [mode, kind] : stackKinds)
        for (int sheets : {10, 100, 1000}) {
            if (quick && sheets > 100)
                continue;
            Stack st{mode, kind, sheets, RunChild({"--session", mode, std::to_string(sheets), kind})};
            std::printf("stack %s %s %d: status %d, %.2f s\n", mode, kind, sheets, st.r.m.status,
                        st.r.m.seconds);
            std::fflush(stdout);
            stacks.push_back(st);
        }
    const Result wait = RunChild({"--session", "wait", "1", "bw"});
    const auto banding = BandingFigure(selfDir);

    // The findings section, written by hand from profiles, is kept from the previous file.
    QByteArray findings;
    {
        QFile old(QStringLiteral(VELMORA_BENCH_RESULTS));
        if (old.open(QIODevice::ReadOnly)) {
            const QByteArray text = old.readAll();
            const qsizetype at = text.indexOf("\n## Findings");
            if (at >= 0)
                findings = text.mid(at);
        }
    }
    QFile out(QStringLiteral(VELMORA_BENCH_RESULTS));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QTextStream s(&out);
    s << "# Scan throughput\n\n"
      << "Written by `build/bench/scanengine/bench_scanengine" << (quick ? " --quick" : "")
      << "`: whole sessions on "
      << "`CScanThread` against `libpraxsdrv.so` (simulated device, zero transfer delay, real clock), the "
         "band "
         "reader, page saving and the end hand-over, with a recording owner and the scripted preview. Each "
         "run is "
         "a process of its own; peak memory is that process's peak resident size at the end of the session "
         "(before the references are timed) and includes the simulated device, which runs in the same "
         "process.\n\n"
      << "Time per page is split into *device* (the time the driver functions spent working during the "
         "session, counted by the driver library itself on every calling thread: rendering and thresholding "
         "the sheet, the JPEG compression of a colour page, handing out records and data; the pauses a "
         "paced call makes its caller wait are not in it), *saving* (the engine's own per-page save timing, "
         "written with the \"performanceTest\" "
         "setting; a multipage target is written while pages are read, so its saving falls under engine) and "
         "*engine* (the rest: band reading, the work page, the hand-over). *Session sleeps* are "
         "the "
         "sleeps the session asked of its clock (polling pauses), with their sum. *memcpy* and *write+fsync* "
         "are physical references for the page's raster as the engine receives it (1 or 24 bits a pixel), "
         "timed in the same process: a copy in memory, and a plain write of the same bytes with fsync.\n\n"
      << "The machine is shared with other builds while this runs: absolute figures are noisy; the ratios "
         "below come from one run of this binary.\n\n";
    s << "| run | pages | complete | pages/min | pages/min, " << kRounds
      << " rounds (min - max) | ms/page | session sleeps | device ms | engine ms | saving ms | memcpy ms | "
         "write+fsync ms | peak MiB |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Run& r : runs) {
        if (!r.r.v.count("session_ms")) {
            s << "| " << r.title.c_str() << " | " << r.sheets << " | failed (status " << r.r.m.status
              << ") | | | | | | | |\n";
            continue;
        }
        s << "| " << r.title.c_str() << " | " << int(r.r.v.at("log_rows")) << " | "
          << (r.Complete() ? "yes" : "NO") << " | " << Num(r.PagesPerMinute()) << " | ";
        if (!r.rates.empty())
            s << Num(*std::min_element(r.rates.begin(), r.rates.end())) << " - "
              << Num(*std::max_element(r.rates.begin(), r.rates.end())) << " (" << r.rates.size() << ")";
        auto value = [&](const char* key) {
            return r.r.v.count(key) ? Num(r.r.v.at(key), 2) : QStringLiteral("-");
        };
        s << " | " << Num(r.MsPerPage()) << " | " << int(r.r.v.at("session_sleeps")) << " ("
          << int(r.r.v.at("session_sleep_ms")) << " ms) | " << Num(r.deviceMs) << " | "
          << Num(r.EngineMsPerPage()) << " | " << Num(r.SaveMsPerPage()) << " | "
          << value("memcpy_ms_per_page") << " | " << value("write_fsync_ms_per_page") << " | "
          << Num(r.PeakMiB()) << " |\n";
    }
    auto has = [](const Run& r) { return r.r.v.count("session_ms") > 0; };
    const Run &r1 = runs[0], &r2 = runs[1], &r3 = runs[2], &r4 = runs[3], &r5 = runs[4], &r6 = runs[5];
    s << "\n| target | measured | |\n|---|---|---|\n";
    if (has(r1))
        s << "| run 1 at least 300 pages/min | " << Num(r1.PagesPerMinute()) << " | "
          << Verdict(r1.Complete() && r1.PagesPerMinute() >= 300) << " |\n";
    if (has(r3))
        s << "| run 3 at least 120 pages/min | " << Num(r3.PagesPerMinute()) << " | "
          << Verdict(r3.Complete() && r3.PagesPerMinute() >= 120) << " |\n";
    if (has(r1) && has(r2)) {
        const double q = r2.MsPerPage() / r1.MsPerPage();
        s << "| run 2 within 1.2x of run 1 (time per page) | " << Num(q, 2) << "x | "
          << Verdict(r2.Complete() && q <= 1.2) << " |\n";
    }
    if (has(r1) && has(r4)) {
        const double q = r4.MsPerPage() / r1.MsPerPage();
        s << "| run 4 time per page at most 1.5x run 1's | " << Num(q, 2) << "x | "
          << Verdict(r4.Complete() && q <= 1.5) << " |\n";
    }
    if (has(r1) && has(r5)) {
        const double q = r1.r.v.at("session_ms") / r5.r.v.at("session_ms");
        const double mem = std::abs(r1.PeakMiB() - r5.PeakMiB()) / r5.PeakMiB();
        s << "| " << r1.sheets << " sheets at most " << Num(1.1 * r1.sheets / r5.sheets, 2)
          << "x the time of " << r5.sheets << " | " << Num(q, 2) << "x | "
          << Verdict(q <= 1.1 * r1.sheets / r5.sheets) << " |\n";
        s << "| peak memory of " << r1.sheets << " and " << r5.sheets << " sheets within 10 % | "
          << Num(r1.PeakMiB()) << " vs " << Num(r5.PeakMiB()) << " MiB (" << Num(100 * mem) << " %) | "
          << Verdict(mem <= 0.10) << " |\n";
    }
    if (has(r6)) {
        s << "| run 6 at most 1.3x the banding writer's time for the page | ";
        if (banding.first > 0) {
            const double q = r6.r.v.at("session_ms") / banding.first;
            s << Num(r6.r.v.at("session_ms"), 0) << " ms vs " << Num(banding.first, 0) << " ms: " << Num(q, 2)
              << "x | " << Verdict(r6.Complete() && q <= 1.3) << " |\n";
        } else {
            s << "banding benchmark could not be run | - |\n";
        }
        s << "| run 6 peak memory below 64 MiB | " << Num(r6.PeakMiB()) << " MiB | "
          << Verdict(r6.Complete() && r6.PeakMiB() < 64) << " |\n";
    }
    if (wait.ok && wait.v.count("wait_ui_cpu_ms")) {
        s << "| no busy waiting: UI thread CPU over a " << Num(wait.v.at("wait_ms") / 1000.0, 1)
          << " s wait for confirmation | " << Num(wait.v.at("wait_ui_cpu_ms")) << " ms (whole process "
          << Num(wait.v.at("wait_process_cpu_ms")) << " ms) | " << Verdict(wait.v.at("wait_ui_cpu_ms") < 50)
          << " |\n";
    } else {
        s << "| no busy waiting | the waiting run failed (status " << wait.m.status << ") | NOT met |\n";
    }
    s << "\n## Long multipage files\n\nOne multipage file growing page by page while the sheets are read "
         "(A4 at 300 dpi), one run each: 1-bit pages in a TIFF (Group 4, as the work page) and a PDF; grey "
         "and colour pages, sent by the device as JPEG and worked on in PackBits, in a TIFF that stores "
         "them in JPEG. *One go* is the same pages written as one file afterwards "
         "(`SaveImagePagesAs` from the multipage file). *Written per page* and *read per page* are what "
         "the whole session process passed to write calls (`wchar`) and got from read calls (`rchar`), "
         "divided by the pages: they hold each page's work file as well as its append.\n\n"
      << "| file | pages | complete | ms/page | file bytes | one go bytes | file / one go | file bytes per "
         "page | "
         "written per page | read per page |\n|---|---|---|---|---|---|---|---|---|---|\n";
    std::map<std::string, std::map<int, const Stack*>> byMode;
    for (const Stack& st : stacks) {
        byMode[st.Name()][st.sheets] = &st;
        const Values& v = st.r.v;
        const bool ok = st.r.ok && v.count("session_ms") && v.count("multipage_bytes");
        s << "| " << st.Name().c_str() << " | " << st.sheets << " | ";
        if (!ok) {
            s << "failed (status " << st.r.m.status << ") | | | | | | | |\n";
            continue;
        }
        const double file = v.at("multipage_bytes");
        const double oneGo = v.count("one_go_bytes") ? v.at("one_go_bytes") : -1;
        s << (int(v.at("log_rows")) == st.sheets ? "yes" : "NO") << " | "
          << Num(v.at("session_ms") / st.sheets) << " | " << Num(file, 0) << " | "
          << (oneGo > 0 ? Num(oneGo, 0) : QStringLiteral("-")) << " | "
          << (oneGo > 0 ? Num(file / oneGo, 4) : QStringLiteral("-")) << " | " << Num(file / st.sheets, 0)
          << " | " << Num(v.at("written_bytes") / st.sheets, 0) << " | "
          << (v.count("read_bytes") ? Num(v.at("read_bytes") / st.sheets, 0) : QStringLiteral("-")) << " |\n";
    }
    // A figure of a stack, per page; -1 when the stack did not run through.
    auto perPage = [&](const std::string& name, int sheets, const char* key = "session_ms") {
        const auto m = byMode.find(name);
        if (m == byMode.end() || !m->second.count(sheets))
            return -1.0;
        const Stack* st = m->second.at(sheets);
        return st->r.ok && st->r.v.count(key) ? st->r.v.at(key) / sheets : -1.0;
    };
    const int most = quick ? 100 : 1000;
    s << "\n| target | measured | |\n|---|---|---|\n";
    for (const char* name : {"TIFF", "PDF", "TIFF grey", "TIFF colour"}) {
        const double a = perPage(name, 10), b = perPage(name, most);
        const double q = a > 0 && b > 0 ? b / a : -1;
        s << "| " << name << ": time per page at " << most << " pages at most 1.2x that at 10 | " << Num(q, 2)
          << "x | " << Verdict(q > 0 && q <= 1.2) << " |\n";
    }
    for (const char* name : {"TIFF grey", "TIFF colour"}) {
        // Flat: a page costs the same bytes at any length of the file (a rewrite would write the
        // whole file for each page).
        const double a = perPage(name, 10, "written_bytes"), b = perPage(name, most, "written_bytes");
        const double q = a > 0 && b > 0 ? b / a : -1;
        s << "| " << name << ": bytes written per page at " << most << " pages at most 1.1x those at 10 | "
          << Num(q, 2) << "x | " << Verdict(q > 0 && q <= 1.1) << " |\n";
    }
    {
        const double a = perPage("PDF", 100, "read_bytes"), b = perPage("PDF", most, "read_bytes");
        const double q = a > 0 && b > 0 ? b / a : -1;
        s << "| PDF: bytes read per page at " << most << " pages at most 1.1x those at 100 | " << Num(a, 0)
          << " vs " << Num(b, 0) << " bytes: " << Num(q, 2) << "x | " << Verdict(q > 0 && q <= 1.1) << " |\n";
    }
    for (const Stack& st : stacks) {
        if (st.sheets != most || st.kind != "bw" || !st.r.ok || !st.r.v.count("one_go_bytes"))
            continue;
        const double file = st.r.v.at("multipage_bytes"), oneGo = st.r.v.at("one_go_bytes");
        if (st.mode == "pdf") {
            s << "| PDF of " << st.sheets << " pages within 1 % of the pages written in one go | "
              << Num(100 * (file / oneGo - 1), 2) << " % | " << Verdict(file <= oneGo * 1.01) << " |\n";
        } else {
            // An appended page costs what the same page written as a file of its own costs: the
            // multipage session writes as many bytes a page as the single-page session (run 1), which
            // writes each page's work file and its page file (a rewrite would add the whole file).
            const Run& single = runs[0];
            if (!single.r.v.count("written_bytes") || !single.sheets)
                continue;
            const double q =
                (st.r.v.at("written_bytes") / st.sheets) / (single.r.v.at("written_bytes") / single.sheets);
            s << "| TIFF: bytes written per appended page about the page's own size (bytes written a page "
                 "against the single-page session's, at most 1.1x) | "
              << Num(q, 2) << "x | " << Verdict(q <= 1.1) << " |\n";
        }
    }

    if (banding.first > 0)
        s << "\nBanding writer, A0 colour 600 dpi (bench_formats, same run): " << Num(banding.first, 0)
          << " ms, peak " << Num(banding.second) << " MiB.\n";
    s << "\nRun 4 uses the engine's scripted preview (answer given the moment the page is shown), not the "
         "preview dialog.\n";
    s.flush();
    out.write(findings);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--session")
        return ChildMain(argc, argv);
    return ParentMain(argc >= 2 && std::string(argv[1]) == "--quick");
}
