/*
 * Ties the platform's crash handler to this program by giving it the dump folder, the dump's file
 * name and the way a crash is told. Installing sets either the box command or the report line and
 * empties the other, so a crash is told in one way only.
 */
#include "app/CrashDump.h"

#include "base/AppPaths.h"
#include "platform/CrashHandler.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

namespace {
constexpr int kMsgCrashDumpWritten = 7640;
} // namespace

// Seconds are left out: 5 March 2024, 09:07:41 gives "2024-03-05--09-07-CRASH.DMP", and a second
// crash in that minute gets the same name.
QString CrashDumpFileName(const QDateTime& t) {
    const QDate d = t.date();
    const QTime h = t.time();
    return QString::asprintf("%04d-%02d-%02d--%02d-%02d", d.year(), d.month(), d.day(), h.hour(),
                             h.minute()) +
           QStringLiteral("-CRASH.DMP");
}

bool InstallAppCrashHandler(const QString& programPath, CrashReport report) {
    if (!InstallCrashHandler(GetCommonDataFolder(), CrashDumpFileName))
        return false;
    if (report == CrashReport::StandardError) {
        SetCrashBoxCommand(QString());
        // Looked up in the program's files alone: a conversion says no other text on success.
        SetCrashReportLine(QStringLiteral("velmora: ") + CStringTable::CompiledText(kMsgCrashDumpWritten));
    } else {
        SetCrashReportLine(QString());
        SetCrashBoxCommand(programPath, {QString::fromLatin1(kCrashBoxArgument)});
    }
    return true;
}

void ShowCrashBox(const QString& dumpPath) {
    const QString text = QStringLiteral("アプリケーションエラーが発生しました。\n"
                                        "下記の場所にアプリケーションエラーに関する情報を保存しました。") +
                         u'\n' + dumpPath;
    AppMessageBox(text, MB_OK | MB_ICONERROR, QStringLiteral("Velmora 2.2"));
}
