/*
 * Judges from environment variables whether a start can open windows, and gives a start that
 * cannot a readable message and an exit code. HasDisplay and WindowsAreVisible only read the
 * environment, while RunWithoutDisplay does all the work of a start without windows.
 * GuardDisplayOpening and ReleaseDisplayGuard bracket the opening of the window system and share
 * the two globals below, which carry the earlier message handler from one to the other.
 */
#include "app/NoDisplayStart.h"

#include "app/CommandLineReport.h"
#include "platform/StringTable.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMsgNoDisplay = 6930;
constexpr int kMsgDisplayCannotBeOpened = 7603;

QtMessageHandler g_previousHandler = nullptr;
bool g_guarding = false;

// The display the window system was to open, as the user named it.
QString NamedDisplay() {
    // DISPLAY is taken before WAYLAND_DISPLAY, and an empty value counts as unset.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value)
            return QString::fromLocal8Bit(value);
    return QString::fromLocal8Bit(std::getenv("QT_QPA_PLATFORM"));
}

void DisplayGuardHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The only fatal message before the window system is up is the one of a platform that could
    // not be started: the process would abort right after it.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "velmora: %s\n",
                     CStringTable::Instance()
                         .Text(kMsgDisplayCannotBeOpened)
                         .arg(NamedDisplay())
                         .toUtf8()
                         .constData());
        // _Exit runs no destructors or atexit handlers and need not flush streams, so the text is
        // pushed out first.
        std::fflush(stderr);
        std::_Exit(kNoDisplayExitCode);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

} // namespace

bool HasDisplay() {
    if (Set("QT_QPA_PLATFORM")) {
        // "xcb" without DISPLAY falls through to the test below and gives false; "offscreen" gives
        // true at once.
        const QByteArray platform = QByteArray(std::getenv("QT_QPA_PLATFORM")).trimmed().toLower();
        // The platforms that draw on a display still need one named.
        if (!platform.startsWith("xcb") && !platform.startsWith("wayland"))
            return true;
    }
    return Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

bool WindowsAreVisible() {
    // An unset variable reads as an empty array, which counts as visible.
    const QByteArray platform = QByteArray(std::getenv("QT_QPA_PLATFORM")).trimmed().toLower();
    return !platform.startsWith("offscreen") && !platform.startsWith("minimal");
}

bool UsageWithoutVisibleWindows(int argc, char** argv) {
    if (WindowsAreVisible())
        return false;
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return IsUsageRequest(arguments);
}

void GuardDisplayOpening() {
    // A second installation would get DisplayGuardHandler back as the previous handler, and it
    // would then call itself without end.
    if (g_guarding)
        return;
    g_guarding = true;
    g_previousHandler = qInstallMessageHandler(DisplayGuardHandler);
}

void ReleaseDisplayGuard() {
    if (!g_guarding)
        return;
    g_guarding = false;
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
}

int RunWithoutDisplay(int argc, char** argv) {
    QStringList arguments;
    // argv[0] is the program itself, not an argument.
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
