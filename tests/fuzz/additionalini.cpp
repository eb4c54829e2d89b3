// "additional.ini" in the user data folder, read into the XML job ticket of every hot-folder job and
// of the calibration's test chart. Whatever the file holds, both tickets are well-formed XML with
// the five additional elements, each value at most 255 characters.
#include "FuzzEnvironment.h"
#include "base/AppPaths.h"
#include "outputcore/JobTicket.h"
#include "outputcore/OutputRecords.h"
#include "platform/TextCodec.h"

#include <QXmlStreamReader>
#include <cstdint>

namespace {

// Longer files only repeat lines the parser has seen.
constexpr size_t kMaxInput = 16 * 1024;

// The ticket parses to its end; returns the number of elements directly below the root.
int CheckTicket(const QByteArray& ticket, const QString& root) {
    QXmlStreamReader xml(ticket);
    int depth = 0, children = 0;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (depth == 0 && xml.name() != root)
                __builtin_trap();
            if (depth == 1) {
                ++children;
                xml.readElementText(); // text only: an element inside a value is an error
                continue;
            }
            ++depth;
        } else if (xml.isEndElement()) {
            --depth;
        }
    }
    if (xml.hasError())
        __builtin_trap();
    return children;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(seeds, "defaults.ini",
                       "[XML]\r\nrotation=Auto\r\nignorepapermargins=On\r\njustification=Center\r\n"
                       "ifoffline=Wait\r\nifmismatch=Block\r\n");
    WriteFuzzSeedBytes(seeds, "quoted.ini",
                       "; comment\n[other]\nrotation=90\n[ xml ]\n ROTATION = \"<90 & more>\"\n"
                       "justification='Left'\nifoffline\n=Hold\n");
    WriteFuzzSeedBytes(seeds, "cp932.ini", "[XML]\nifmismatch=\x83\x65\x83\x58\x83\x67\n");
    // Values with characters that no XML document may hold.
    WriteFuzzSeedBytes(seeds, "control.ini",
                       "[XML]\nrotation=9\x01"
                       "0\x0b\njustification=\xef\xbf\xbf\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_additionalini", false, IDOK);
    static const QString path = QDir(GetUserDataFolder()).filePath(QStringLiteral("additional.ini"));
    if (!WriteFuzzFile(path, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;

    const QString text = DecodeText(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (const char* key : {"rotation", "ignorepapermargins", "justification", "ifoffline", "ifmismatch"})
        if (ReadIniValue(text, QStringLiteral("XML"), QLatin1String(key), QString()).size() > 255)
            __builtin_trap();

    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    const int jobElements =
        CheckTicket(BuildJobTicket(job, QStringLiteral("page.tif")), QStringLiteral("qzjobinfo"));
    const int chartElements =
        CheckTicket(BuildTestChartTicketText(QStringLiteral("testchart-1.tif"), QStringLiteral("owner"), 2),
                    QStringLiteral("qzjobinfo"));
    // Main file, owner, copies, colour mode, intent, media type and source, economy mode and the
    // stacker for the job; main file, owner, copies, colour mode, intent, media type and source
    // for the chart; five additional elements each.
    if (jobElements != 9 + 5 || chartElements != 7 + 5)
        __builtin_trap();
    return 0;
}
