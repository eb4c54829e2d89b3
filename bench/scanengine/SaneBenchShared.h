#pragma once
// What the SANE benchmarks share: the runs, the test backend's feeder load and device pace,
// scanimage's side of a run, the cores a run is held to and the processes below a child.

#include "scanparam/ScanParam.h"
#include "support/ChildMeasure.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace sanebench {

constexpr int kLoad = 10; // sheets the test backend's feeder holds

// The program's runs: grey and colour pages as the program stores them by default (the device's
// lines into the page file, the converter's JPEG-compressed TIFF), black and white, and grey with the
// closest like-for-like settings the program offers (uncompressed TIFF).
enum class Run { Grey, BlackWhite, GreyRaw, Colour };

inline Run RunNamed(const std::string& name) {
    return name == "grey"      ? Run::Grey
           : name == "greyraw" ? Run::GreyRaw
           : name == "colour"  ? Run::Colour
                               : Run::BlackWhite;
}

// The page every scan of these benchmarks asks for: the run's colour mode, A4 at 300 dpi, a page
// a file, no preview.
inline void AskForA4Pages(CScanParam& p, Run run) {
    p.m_colorMode = run == Run::BlackWhite ? 0 : run == Run::Colour ? 3 : 2;
    p.m_customWidth = 210;
    p.m_customLength = 297;
    p.m_resolution = 300;
    p.m_preview = 0;
    p.m_multipage = 0;
}

inline const char* RunName(Run run) {
    return run == Run::Grey ? "grey" : run == Run::GreyRaw ? "greyraw" : run == Run::Colour ? "colour" : "bw";
}

// The device pace of 120 pages a minute: a sheet's frame in ten reads of 50 ms each. The test
// backend sends grey for black and white too.
constexpr int kPacedReadsPerSheet = 10;
constexpr int kPacedReadDelayUs = 50000;
inline int64_t FrameBytes(Run run) {
    return int64_t(2480) * 3508 * (run == Run::Colour ? 3 : 1);
}
inline std::vector<std::pair<std::string, std::string>> PacedOptions(Run run) {
    return {{"read-limit", "yes"},
            {"read-limit-size", std::to_string(FrameBytes(run) / kPacedReadsPerSheet + 1)},
            {"read-delay", "yes"},
            {"read-delay-duration", std::to_string(kPacedReadDelayUs)}};
}

struct Side {
    double seconds = 0;
    double cpuSeconds = 0;
    double peakMiB = 0;
    bool ok = true;
    // The program's side, sampled while it runs: the program and its SANE host together, and
    // with its converter too (resident sizes, the highest sums seen), and each one's processor
    // time as last seen.
    double withHostMiB = 0, withConverterMiB = 0, converterMiB = 0;
    // The most bytes the driver library's reader held at once, as the program says (MiB; 0 when
    // it did not say).
    double readAheadMiB = 0;
    double programCpu = 0, hostCpu = 0, converterCpu = 0;
    double PagesPerMin(int pages) const { return seconds > 0 ? pages / (seconds / 60.0) : 0; }
    double CpuPerPage(int pages) const { return pages > 0 ? cpuSeconds / pages : 0; }
};

// The cores a paced run is held to, beside the busy loops: the last two this process may use.
inline std::vector<int> TwoCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cores;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = CPU_SETSIZE - 1; c >= 0 && cores.size() < 2; --c)
            if (CPU_ISSET(c, &set))
                cores.insert(cores.begin(), c);
    return cores;
}

inline void HoldToCores(const std::vector<int>& cores) {
    if (cores.empty())
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores)
        CPU_SET(c, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The processes below `root` (and root), by the children files of every thread.
inline std::vector<pid_t> Tree(pid_t root) {
    std::vector<pid_t> all{root};
    for (size_t i = 0; i < all.size(); ++i)
        for (const QString& tid :
             QDir(QStringLiteral("/proc/%1/task").arg(all[i])).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(all[i]).arg(tid));
            if (children.open(QIODevice::ReadOnly))
                for (const QByteArray& c : children.readAll().split(' '))
                    if (c.trimmed().toInt() > 0)
                        all.push_back(pid_t(c.trimmed().toInt()));
        }
    return all;
}

inline Side ScanimageRun(int depth, int loads, const QString& format = QStringLiteral("pnm"),
                         Run run = Run::Grey, bool paced = false, const std::vector<int>& cores = {}) {
    Side side;
    const QString folder = testenv::NewFolder("scanimage");
    for (int load = 0; load < loads; ++load) {
        const std::string pattern =
            (folder + QStringLiteral("/load%1-p%d.%2").arg(load).arg(format)).toStdString();
        std::vector<std::string> command = {"scanimage",
                                            "-d",
                                            "test:0",
                                            "--source",
                                            "Automatic Document Feeder",
                                            "--mode",
                                            run == Run::Colour ? "Color" : "Gray",
                                            "--depth",
                                            std::to_string(depth),
                                            "--resolution",
                                            "300",
                                            "-l",
                                            "0",
                                            "-t",
                                            "0",
                                            "-x",
                                            "210",
                                            "-y",
                                            "297",
                                            "--test-picture",
                                            "Grid",
                                            "--format=" + format.toStdString(),
                                            "--batch=" + pattern};
        if (paced)
            for (const auto& [name, value] : PacedOptions(run))
                command.push_back("--" + name + "=" + value);
        const bench_support::Measure m = bench_support::InChild([&] {
            HoldToCores(cores);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, STDOUT_FILENO);
                dup2(null, STDERR_FILENO);
            }
            return bench_support::Exec(command);
        });
        side.seconds += m.seconds;
        side.cpuSeconds += m.cpuSeconds;
        side.peakMiB = std::max(side.peakMiB, m.peakKb / 1024.0);
        // A batch ends with "feeder out of documents": scanimage's own status for that is 0 or 7.
        side.ok = side.ok && (m.status == 0 || m.status == 7);
        QDir dir(folder);
        side.ok =
            side.ok && dir.entryList({QStringLiteral("load%1-*").arg(load)}, QDir::Files).size() == kLoad;
        for (const QString& f : dir.entryList(QDir::Files))
            QFile::remove(folder + "/" + f);
    }
    return side;
}

inline QString RunTitle(Run run) {
    switch (run) {
    case Run::Grey:
        return QStringLiteral("grey, 8 bits (JPEG-compressed TIFF pages)");
    case Run::GreyRaw:
        return QStringLiteral(
            "grey, 8 bits, raw transfer, uncompressed TIFF pages (beside scanimage `--format=tiff`)");
    case Run::Colour:
        return QStringLiteral("colour, 24 bits (JPEG-compressed TIFF pages)");
    default:
        return QStringLiteral("black and white (grey thresholded by the driver library, Group 4 TIFF pages)");
    }
}

inline QString Fixed(double v, int decimals) {
    return QString::number(v, 'f', decimals);
}

// scanimage's like of a run: the same device frames written with the same compression where
// scanimage has it (JPEG for grey and colour), raw grey (PNM) for black and white, whose Group 4
// pages scanimage cannot write, and an uncompressed TIFF for raw grey.
inline Side PeerRun(Run run, int loads, bool paced = false, const std::vector<int>& cores = {}) {
    const QString format = run == Run::Grey || run == Run::Colour ? QStringLiteral("jpeg")
                           : run == Run::GreyRaw                  ? QStringLiteral("tiff")
                                                                  : QStringLiteral("pnm");
    return ScanimageRun(8, loads, format, run, paced, cores);
}

inline QString PeerFormat(Run run) {
    return run == Run::Grey || run == Run::Colour ? QStringLiteral("`--format=jpeg`")
           : run == Run::GreyRaw                  ? QStringLiteral("`--format=tiff`")
                                                  : QStringLiteral("`--format=pnm`, grey");
}

} // namespace sanebench
