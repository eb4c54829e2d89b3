// The scan result log (".log" beside a settings document) read back into a scan view's result
// list. Whatever the file holds, the list and the rows stay in step, each row's paths are
// terminated whole UTF-8 inside their fields, and a line split into the seven columns joins back
// into the line.
#include "scanviews/ScanResultLog.h"
#include "FuzzEnvironment.h"
#include "FuzzScratchFile.h"
#include "platform/TextCodec.h"

#include <QTreeWidget>
#include <cstdint>
#include <cstring>

namespace {

// A long log only repeats what a short one exercises.
constexpr size_t kMaxInput = 64 * 1024;

void CheckPath(const char (&field)[520]) {
    const void* nul = std::memchr(field, 0, sizeof field);
    if (!nul || !IsValidUtf8(QByteArray(field, static_cast<const char*>(nul) - field)))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(
        seeds, "log.txt",
        "0001,a.tif - page 4,JIS-A4\xe7\xb8\xa6,\xe3\x82\xb9\xe3\x82\xad\xe3\x83\xa3\xe3\x83\xb3"
        "\xe5\xae\x8c\xe4\xba\x86,s,d,e\r\n0002,b,c.tif,A3,ok,,,\n0003\n");
    WriteFuzzSeedBytes(seeds, "cp932.txt", "0001,\x83\x65\x83\x58\x83\x67.tif,A4,ok,1,2,3\r\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_scanresultlog", true, IDOK);
    static const QString saveFolder = [] {
        const QString folder = QDir::homePath() + QStringLiteral("/saved");
        QDir().mkpath(folder);
        WriteFuzzFile(folder + QStringLiteral("/a.tif"), "x");
        WriteFuzzFile(folder + QStringLiteral("/b,c.tif"), "x");
        return folder;
    }();
    const QString path = WriteFuzzScratchFile("scanlog", ".vl3.log", data, size);
    if (path.isEmpty())
        return 0;

    QTreeWidget list;
    list.setColumnCount(7);
    list.setSelectionMode(QAbstractItemView::ExtendedSelection);
    QList<scanLogList> rows;
    ScanResultLog log(&list, rows);
    if (!log.Restore(path, saveFolder, size % 2 == 0, {QStringLiteral("ok")}))
        return 0;
    if (rows.size() != list.topLevelItemCount())
        __builtin_trap();
    for (const scanLogList& r : std::as_const(rows)) {
        CheckPath(r.filePath);
        CheckPath(r.multipagePath);
        if (r.result != 0 && r.result != 4)
            __builtin_trap();
    }
    list.selectAll();
    if (log.SelectedRows().size() != rows.size())
        __builtin_trap();
    log.MenuStateFor(false, QStringLiteral("viewer"), true, true);

    const QString text = DecodeText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const QString& line : text.split(u'\n')) {
        const QStringList columns = SplitResultLine(line);
        if (columns.size() != 7 || !columns.join(u',').startsWith(line))
            __builtin_trap();
    }
    return 0;
}
