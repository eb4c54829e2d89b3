// The CSV name list: the ".csv" beside a settings document taken into its name slots when the
// document opens, and the scan view's name-list reader. Four leading bytes choose the
// "openPrefWithCSVoption" value, the column and first row the user would choose, and the
// document's slot count and multipage switch; the rest is the CSV file.
//
// Whatever the file holds, the slot count stays in range with a name for every slot, and no name
// holds a character that would split its ".vl3" line or leave the save folder.
#include "FuzzEnvironment.h"
#include "FuzzScratchFile.h"
#include "base/CsvFields.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanNamingRules.h"

#include <QDate>
#include <cstdint>

namespace {

// Every name of a longer list is read the same way; the slots hold at most 9999 names.
constexpr size_t kMaxInput = 64 * 1024;

void CheckName(const QString& name) {
    for (const char c : {',', '/', '\\', '\r', '\n'})
        if (name.contains(QLatin1Char(c)))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    WriteFuzzSeedBytes(seeds, "ask.csv",
                       QByteArray("\x00\x02\x00\x05", 4) + "id,file\r\n1,a.tif\r\n2,\r\n3,c.pdf\r\n");
    WriteFuzzSeedBytes(seeds, "column.csv",
                       QByteArray("\x02\x01\x01\x83", 4) + "\"x,y\",\"b\"\"q\"\nCON,z\n\n");
    WriteFuzzSeedBytes(seeds, "cp932.csv",
                       QByteArray("\x01\x01\x00\x02", 4) + "\x83\x65\x83\x58\x83\x67,1\r\n");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 || size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_csvnamelist", false, IDYES);
    const int option = data[0] % 11;
    const int chosenColumn = data[1] % 12;
    const int chosenRow = data[2] % 8;
    const bool cancel = data[1] >= 0xF0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 4, qsizetype(size - 4));
    const QDate date(2024, 7, 1);

    CScanParam param;
    param.m_nameCount = 1 + (data[3] & 0x3F);
    param.m_currentIndex = 0;
    param.m_multipage = (data[3] & 0x80) ? 1 : 0;
    FillNewNames(param, date);

    const QString path = WriteFuzzScratchFile("namelist", ".csv", data + 4, size - 4);
    if (path.isEmpty())
        return 0;
    NameListPrompts prompts;
    prompts.chooseColumn = [&](const QStringList&, int& column, int& firstRow) {
        column = chosenColumn;
        firstRow = chosenRow;
        return !cancel;
    };
    if (!ImportNameList(path, param, option, prompts, date))
        return 0;
    if (param.m_nameCount < 1 || param.m_nameCount > SCANPARAM_MAX_NAMES ||
        param.m_fileNames.size() < param.m_nameCount || param.m_multipageNames.size() < param.m_nameCount)
        __builtin_trap();
    for (int i = 0; i < param.m_nameCount; ++i) {
        CheckName(param.m_fileNames.at(i));
        CheckName(param.m_multipageNames.at(i));
    }
    QByteArray image;
    if (!BuildPrefFileImage(param, image))
        __builtin_trap();

    // The scan view's reader of the same list.
    const QStringList lines = SplitFileLines(DecodeText(bytes));
    QStringList firstFields;
    if (!lines.isEmpty())
        SplitCsvLine(lines.first(), firstFields);
    const int tif = FindTifColumn(firstFields);
    if (tif >= firstFields.size())
        __builtin_trap();
    CsvNameReader reader(date);
    reader.Read(lines, chosenRow, tif >= 0 ? tif + 1 : chosenColumn);
    for (int i = 0; i < 3; ++i)
        reader.AppendContinuation();
    for (const QString& name : std::as_const(reader.m_names))
        CheckName(name);
    return 0;
}
