#include "app/NoDisplayStart.h"

#include "app/CommandLineReport.h"
#include "platform/StringTable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMsgNoDisplay = 6930;

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool HasDisplay() {
    if (Set("QT_QPA_PLATFORM")) {
        const QByteArray platform = QByteArray(std::getenv("QT_QPA_PLATFORM")).trimmed().toLower();
        // The platforms that draw on a display still need one named.
        if (!platform.startsWith("xcb") && !platform.startsWith("wayland"))
            return true;
    }
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

int RunWithoutDisplay(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    if (IsUsageRequest(arguments)) {
        PrintUsageText();
        return 0;
    }
    std::fprintf(stderr, "velmora: %s\n", CStringTable::Instance().Text(kMsgNoDisplay).toUtf8().constData());
    std::fflush(stderr);
    return kNoDisplayExitCode;
}
