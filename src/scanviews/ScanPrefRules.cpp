/*
 * Answers the settings form's questions from a parameter block, tables and strings, and keeps no
 * state between calls. A refused choice comes back as a message number with 0 for acceptance, and
 * a failed search as -1, so the caller shows the message or selects the row itself.
 */
#include "scanviews/ScanPrefRules.h"

#include "base/RecordTextFields.h"
#include "outputcore/OutputRecords.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParamBlock.h"

namespace {
constexpr int kMsgJpegWithCopy = 2062;
constexpr int kMsgJpegColourMode = 2509;
constexpr int kMsgJpegMultipage = 2512;
constexpr int kMsgKvdRedBlack = 2518;

bool IsRedBlack(int colorMode) {
    return colorMode == 4 || colorMode == 5;
}
} // namespace

int CorrectedOutputType(const tagScanParamBlock& block, bool kvdAvailable) {
    const int type = block.m_outputType;
    if (type == kOutputKvd && !kvdAvailable)
        return kOutputTiff;
    if (type == kOutputJpeg && (block.m_colorMode < 2 || block.m_multipage))
        return kOutputTiff;
    return type;
}

int OutputTypeRefusal(const tagScanParamBlock& block, int choice, bool kvdNewApi) {
    if (choice == kOutputJpeg) {
        if (block.m_copyMode != 0)
            return kMsgJpegWithCopy;
        if (block.m_colorMode == 0 || block.m_colorMode == 1 || IsRedBlack(block.m_colorMode))
            return kMsgJpegColourMode;
        if (block.m_multipage)
            return kMsgJpegMultipage;
    }
    // This refusal is for scanning only (copy mode 0). With a copy mode chosen the type is
    // accepted here, and CScanPrefView::OnOutputTypeChange sets the red-black colour mode back to
    // 0 instead.
    if (choice == kOutputKvd && block.m_copyMode == 0 && IsRedBlack(block.m_colorMode) && !kvdNewApi)
        return kMsgKvdRedBlack;
    return 0;
}

bool CleaningRestricted(const tagScanParamBlock& block) {
    return block.m_copyMode == 0 && block.m_colorMode > 1;
}

QString FreeSpaceText(quint64 freeBytes) {
    // The shift drops fractions: 1,572,864 bytes show as "1", while 524,288 bytes shift to 0 and
    // show as "0.5".
    const quint64 megabytes = freeBytes >> 20;
    if (megabytes >= 1)
        return QString::number(megabytes);
    return QString::asprintf("%.1f", double(freeBytes) / 1048576.0);
}

QString TitleStem(const QString& title) {
    const qsizetype dot = title.indexOf(u'.');
    return dot >= 0 ? title.left(dot) : title;
}

QString ScanLogPathFor(const QString& folder, const QString& title) {
    return folder + u'/' + TitleStem(title) + QStringLiteral(".log");
}

QString OutputSubfolderPath(const QString& saveFolder, const QString& title, const QDateTime& now) {
    const QDate d = now.date();
    const QTime t = now.time();
    // The stamp is month, day, hour, minute and second without a year: 8 March, 09:05:07 gives
    // "0308090507".
    const QString stamp =
        QString::asprintf("%2.2d%2.2d%2.2d%2.2d%2.2d", d.month(), d.day(), t.hour(), t.minute(), t.second());
    return saveFolder + u'/' + TitleStem(title) + stamp;
}

int CountPrintDestinations(const std::vector<divFTPserverList>& lprServers,
                           const std::vector<hotFolderServerList>& hotFolders, bool lprEnabled) {
    int count = 0;
    if (lprEnabled)
        for (const divFTPserverList& row : lprServers)
            if (row.serverName[0] != 0)
                ++count;
    for (const hotFolderServerList& row : hotFolders)
        if (row.serverPath[0] != 0)
            ++count;
    return count;
}

QString PjSheetFolderPath(const std::vector<pjSheetFolderList>& folders, int index) {
    // A row index read from a file may lie outside the table; it then names no folder.
    if (index < 0 || index >= int(folders.size()) || index >= 100)
        return QString();
    return FromFixed(folders[size_t(index)].folderPath);
}

int FirstTooLongName(const QString& folder, const QStringList& names) {
    const qsizetype folderBytes = folder.toUtf8().size();
    // UTF-8 bytes are counted, not characters, plus one for the separator: in a folder path of 200
    // bytes a name of 51 bytes still fits and one of 52 does not.
    for (qsizetype i = 0; i < names.size(); ++i)
        if (names[i].toUtf8().size() + folderBytes + 1 > kMaxSavePathBytes)
            return int(i);
    return -1;
}

bool FitsSaveFolderField(const QString& folder) {
    return FitsTextField(TextField::SaveFolder, folder);
}
