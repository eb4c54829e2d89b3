#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

// Fixed-layout records of the output paths: LPR servers, hot folders, print-sheet folders and
// queued output jobs. They are copied whole between the application's lists and the job queue,
// so their sizes and field offsets are fixed. Texts are UTF-8, zero-terminated, in the widths of
// base/RecordTextFields.h; the settings edits take no more than a field holds.

// One LPR print server: host, display name and print queue.
struct divFTPserverList {
    char serverName[64];
    char aliasName[64];
    char queueName[64];
};
static_assert(sizeof(divFTPserverList) == 192);

// One hot folder of the colour printing server.
struct hotFolderServerList {
    char serverPath[130];
    int32_t iccUsage;
    char iccfilename[64];
    char aliasname[64];
    int32_t paperType;
    int32_t colorMode;
    int32_t colorModeColor;
    int32_t colorModeBW;
    int32_t inkEconomy;
    int32_t stackerMode;
    int32_t collate;
    int32_t reverse;
    int32_t isExternalCMS;

    // Empty texts, ICC usage 1, no paper type, every other number 0.
    void Init();
};
static_assert(sizeof(hotFolderServerList) == 300);
static_assert(offsetof(hotFolderServerList, iccUsage) == 132);
static_assert(offsetof(hotFolderServerList, iccfilename) == 136);
static_assert(offsetof(hotFolderServerList, aliasname) == 200);
static_assert(offsetof(hotFolderServerList, paperType) == 264);
static_assert(offsetof(hotFolderServerList, isExternalCMS) == 296);

// One print-sheet folder; only the folder path is used.
struct pjSheetFolderList {
    char folderPath[262];
};
static_assert(sizeof(pjSheetFolderList) == 262);

// One queued output job: an LPR job when the hot-folder path is empty, else a hot-folder job.
struct ftpQueryList {
    divFTPserverList lprServer;
    hotFolderServerList hotFolder;
    int32_t page; // 1-based
    int32_t copies;
    int32_t allPages;
    char fileToSend[260]; // private temporary copy, deleted by the output worker
    char namePath[260];   // path that names the job
    char ownerName[40];
    int32_t reserved1;
    // Non-zero: the job ticket carries the collate and reverse lines of the hot-folder part. Set
    // only by the colour-copy producers.
    int32_t collateLines;

    // Empty LPR server, hot-folder part as hotFolderServerList::Init, 1 copy, empty paths and
    // owner, no collate lines. `page` and `allPages` stay as they are: every producer sets them
    // itself.
    void Init();
    // The file to send. A path that does not fit is not stored (a cut path names another
    // file): false, and the field is left empty.
    bool SetFileToSend(const QString& path);
    // The path that names the job. Only its file name is used, so a path that does not fit
    // keeps its end from a "/" on, with the whole file name. False when it had to be shortened.
    bool SetNamePath(const QString& path);
    // The owner written into a hot-folder job ticket; cut at a character boundary.
    bool SetOwnerName(const QString& owner);
    QString FileToSend() const;
    QString NamePath() const;
    QString OwnerName() const;
};
static_assert(sizeof(ftpQueryList) == 1072);
static_assert(offsetof(ftpQueryList, hotFolder) == 192);
static_assert(offsetof(ftpQueryList, page) == 492);
static_assert(offsetof(ftpQueryList, fileToSend) == 504);
static_assert(offsetof(ftpQueryList, ownerName) == 1024);
static_assert(offsetof(ftpQueryList, collateLines) == 1068);
