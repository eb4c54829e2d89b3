/*
 * Records one entry per path in the order given, so stamps are comparable only when taken from the
 * same list in the same order.
 */
#include "platform/FileStamp.h"

#include <QFile>
#include <sys/stat.h>

CFileStamp CFileStamp::Of(const QStringList& paths) {
    CFileStamp stamp;
    stamp.m_files.reserve(size_t(paths.size()));
    for (const QString& path : paths) {
        OneFile one;
        struct stat st {};
        // Any stat failure, not just a missing file, leaves the entry at its defaults.
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            one.exists = true;
            one.device = uint64_t(st.st_dev);
            one.inode = uint64_t(st.st_ino);
            one.size = int64_t(st.st_size);
            one.modifiedNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            one.changedNs = int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        }
        stamp.m_files.push_back(one);
    }
    return stamp;
}
