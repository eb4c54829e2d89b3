/*
 * Gives new output records their start values and moves text in and out of their fixed-width
 * fields. The setters differ in how they treat text that is too long: SetFileToSend refuses it,
 * SetNamePath keeps the end of the path, and SetOwnerName leaves it to CopyToFixed. The static
 * asserts stop the build when a field's size and its width in base/RecordTextFields.h no longer
 * agree.
 */
#include "outputcore/OutputRecords.h"

#include "base/RecordTextFields.h"
#include "platform/TextCodec.h"

#include <cstring>

// The records' text arrays are the widths the edits and stores work with.
static_assert(sizeof(divFTPserverList::serverName) == TextFieldCapacity(TextField::LprServer));
static_assert(sizeof(divFTPserverList::aliasName) == TextFieldCapacity(TextField::LprAlias));
static_assert(sizeof(divFTPserverList::queueName) == TextFieldCapacity(TextField::LprQueue));
static_assert(sizeof(hotFolderServerList::serverPath) == TextFieldCapacity(TextField::HotFolderPath));
static_assert(sizeof(hotFolderServerList::iccfilename) == TextFieldCapacity(TextField::HotFolderProfile));
static_assert(sizeof(hotFolderServerList::aliasname) == TextFieldCapacity(TextField::HotFolderAlias));
static_assert(sizeof(pjSheetFolderList::folderPath) == TextFieldCapacity(TextField::PrintSheetFolder));
static_assert(sizeof(ftpQueryList::fileToSend) == TextFieldCapacity(TextField::JobFileToSend));
static_assert(sizeof(ftpQueryList::namePath) == TextFieldCapacity(TextField::JobNamePath));
static_assert(sizeof(ftpQueryList::ownerName) == TextFieldCapacity(TextField::JobOwner));

void hotFolderServerList::Init() {
    // Clearing the whole object also zeroes the two padding bytes between serverPath, 130 bytes
    // long, and iccUsage at offset 132.
    std::memset(this, 0, sizeof(*this));
    iccUsage = 1;
    paperType = -1;
}

void ftpQueryList::Init() {
    std::memset(&lprServer, 0, sizeof(lprServer));
    hotFolder.Init();
    copies = 1;
    std::memset(fileToSend, 0, sizeof(fileToSend));
    std::memset(namePath, 0, sizeof(namePath));
    std::memset(ownerName, 0, sizeof(ownerName));
    reserved1 = 0;
    collateLines = 0;
}

bool ftpQueryList::SetFileToSend(const QString& path) {
    // Counts UTF-8 bytes, not characters, and leaves one for the closing zero: 259 bytes fit the
    // 260-byte field, 260 do not.
    if (path.toUtf8().size() >= static_cast<qsizetype>(sizeof(fileToSend))) {
        std::memset(fileToSend, 0, sizeof(fileToSend));
        return false;
    }
    return CopyToFixed(fileToSend, path);
}

bool ftpQueryList::SetNamePath(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    if (bytes.size() < static_cast<qsizetype>(sizeof(namePath)))
        return CopyToFixed(namePath, bytes.constData());
    // The longest end of the path that starts at a "/" and fits; a file name that does not fit
    // even alone is cut.
    const qsizetype room = static_cast<qsizetype>(sizeof(namePath)) - 1;
    // The search starts at the first byte from which the rest fits: at 41 for a path of 300 bytes
    // and a room of 259. The start is at least 1 here, so indexOf does not take it as counted from
    // the end.
    qsizetype from = bytes.indexOf('/', bytes.size() - room);
    // Without any "/" lastIndexOf gives -1, which qMax turns into 0, so the copy starts at the
    // first byte.
    if (from < 0)
        from = qMax<qsizetype>(bytes.lastIndexOf('/'), 0);
    CopyToFixed(namePath, bytes.constData() + from);
    return false;
}

bool ftpQueryList::SetOwnerName(const QString& owner) {
    return CopyToFixed(ownerName, owner);
}

QString ftpQueryList::FileToSend() const {
    return FromFixed(fileToSend);
}

QString ftpQueryList::NamePath() const {
    return FromFixed(namePath);
}

QString ftpQueryList::OwnerName() const {
    return FromFixed(ownerName);
}
