/*
 * Picks a size class from the page's short side, then queues one job for each of three
 * destinations whose copy count for that class is positive. The destinations are independent: a
 * failure is logged, its temporary file removed, and the loop goes on to the next.
 */
#include "scanviews/DistributionBySize.h"

#include "base/AppPaths.h"
#include "base/CStdSizeTable.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/JobLog.h"
#include "outputcore/OutputQueue.h"

#include <QFile>
#include <algorithm>
#include <cstring>

int SizeClassOf(quint32 lengthTenthMm, quint32 widthTenthMm, const tagStdSizeEntry* sizeTable) {
    const quint32 shortSide = std::min(lengthTenthMm, widthTenthMm);
    // The first width that fits wins, so the table must run from wide to narrow. With an entry 3
    // width of 2970, a short side of 2970 gives 3 and one of 2100 falls through to 4.
    for (int k = 0; k < 4; ++k) {
        if (shortSide >= static_cast<quint32>(sizeTable[k].widthTenthMm))
            return k;
    }
    return 4;
}

int QueueOutputBySize(quint32 lengthTenthMm, quint32 widthTenthMm, const int32_t (&lprSettings)[25],
                      const ftpQueryList& job, const tagStdSizeEntry* sizeTable,
                      const DestinationLookup& destinations, COutputQueue& queue) {
    const QString work = GetTempWorkPath();
    MakeSureDirectoryPathExists(work);
    const int k = SizeClassOf(lengthTenthMm, widthTenthMm, sizeTable);
    // Every destination copies the page file itself, so one failed copy cannot spoil the next.
    const QString pageFile = QString::fromUtf8(job.fileToSend);
    // Each destination takes a stride of seven numbers: five copy counts by class, then its number
    // six places after the first count. Class 2 at the second destination reads copies from 11 + 2
    // = 13 and the number from 17.
    static constexpr int kCopiesAt[3] = {4, 11, 18};
    static constexpr int kNumberAt[3] = {10, 17, 24};
    int queued = 0;
    for (int d = 0; d < 3; ++d) {
        const int copies = lprSettings[kCopiesAt[d] + k];
        const int number = lprSettings[kNumberAt[d]];
        if (copies <= 0)
            continue;
        ftpQueryList out = job;
        out.lprServer = destinations.lprServer ? destinations.lprServer(number) : divFTPserverList{};
        out.hotFolder = destinations.hotFolder ? destinations.hotFolder(number) : hotFolderServerList{};
        const QString copy = CreateUniqueFileIn(work, "ftptemp");
        if (copy.isEmpty()) {
            WriteJobLog(QStringLiteral("size distribution: no temporary file in %1 for destination %2")
                            .arg(work)
                            .arg(d + 1));
            continue;
        }
        if (!CopyFileWithProgress(pageFile, nullptr, copy)) {
            // The unique name already exists as a file on disk, so a failed copy must remove it.
            QFile::remove(copy);
            WriteJobLog(QStringLiteral("size distribution: copy of %1 for destination %2 failed")
                            .arg(pageFile)
                            .arg(d + 1));
            continue;
        }
        // The record still holds the template's path; clearing the whole field leaves no remainder
        // of it behind a shorter one.
        std::memset(out.fileToSend, 0, sizeof out.fileToSend);
        if (!out.SetFileToSend(copy)) {
            QFile::remove(copy);
            WriteJobLog(QStringLiteral("size distribution: path %1 too long").arg(copy));
            continue;
        }
        out.copies = copies;
        // From here the copy belongs to the queued job, so it is not deleted in this function.
        queue.QueueOutputJob(out);
        ++queued;
    }
    return queued;
}
