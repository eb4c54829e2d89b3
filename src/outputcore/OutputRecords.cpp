#include "outputcore/OutputRecords.h"

#include "platform/TextCodec.h"

#include <cstring>

void hotFolderServerList::Init() {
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
    qsizetype from = bytes.indexOf('/', bytes.size() - room);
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
