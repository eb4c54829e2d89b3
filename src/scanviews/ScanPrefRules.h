#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

struct divFTPserverList;
struct hotFolderServerList;
struct pjSheetFolderList;
struct tagScanParamBlock;

// The rules of the scan-settings form that need no window: which output type a block may hold,
// which choices are refused with which message, the texts and paths the form shows and uses.

// Output types of the settings block.
enum ScanOutputType { kOutputTiff = 0, kOutputPdf = 1, kOutputJpeg = 2, kOutputKvd = 3 };

// The output type a stored block opens with: KVD without the KVD library, JPEG with black-and-white
// (colour modes 0 and 1) and JPEG with multipage become TIFF.
int CorrectedOutputType(const tagScanParamBlock& block, bool kvdAvailable);

// The message that refuses choosing output type `choice` in the output-type box (0 = accepted).
int OutputTypeRefusal(const tagScanParamBlock& block, int choice, bool kvdNewApi);

// True when the colour mode keeps the cleaning switches off: scanning only (copy mode 0) in
// greyscale, full colour or a red-black mode.
bool CleaningRestricted(const tagScanParamBlock& block);

// The free space shown for a volume: whole megabytes, or one decimal below 1 MB ("0.4").
QString FreeSpaceText(quint64 freeBytes);

// The document title cut before its first "." ("site.plan.vl3" gives "site").
QString TitleStem(const QString& title);
// The scan log of a document: folder + "/" + title stem + ".log".
QString ScanLogPathFor(const QString& folder, const QString& title);
// The time-stamped output sub-folder of a scan: save folder + "/" + title stem + MMDDhhmmss.
QString OutputSubfolderPath(const QString& saveFolder, const QString& title, const QDateTime& now);

// The number of configured print destinations: LPR servers with a server name (only while LPR
// printing is enabled) and hot folders with a path.
int CountPrintDestinations(const std::vector<divFTPserverList>& lprServers,
                           const std::vector<hotFolderServerList>& hotFolders, bool lprEnabled);

// The print-sheet folder of row `index`; empty for an index outside the table.
QString PjSheetFolderPath(const std::vector<pjSheetFolderList>& folders, int index);

// Longest full path a listed name may make with its folder (folder + separator + name), in bytes.
inline constexpr int kMaxSavePathBytes = 252;
// The first of the names whose full path would be too long in `folder` (-1 when all fit).
int FirstTooLongName(const QString& folder, const QStringList& names);
// True when a folder path fits the 260-byte save-folder field (with its terminating zero).
bool FitsSaveFolderField(const QString& folder);
