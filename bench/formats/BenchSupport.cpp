#include "BenchSupport.h"

#include "formats/FormatSettings.h"

#include <QDir>
#include <QFile>
#include <fstream>
#include <string>

namespace fmt_bench {

QString ScratchFolder() {
    static const QString folder = [] {
        QString base = qEnvironmentVariable("TMPDIR");
        if (base.isEmpty())
            base = "/tmp";
        const QString f = QDir(base).filePath(QString("velmora_bench_formats_%1").arg(getpid()));
        QDir(f).removeRecursively();
        QDir().mkpath(f);
        return f;
    }();
    return folder;
}

void ResetPeakRss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

uint64_t PeakRssBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

void UseBuildSettings() {
    CFormatSettings s;
    s.toolsFolder = QString(VELMORA_BENCH_INSTALL_DIR) + "/tools";
    SetFormatSettings(s);
}

} // namespace fmt_bench
