/*
 * Sends queued print jobs one at a time, each to a hot folder or an LPR server. The thread loop
 * waits its turn, moves newly queued jobs to the end of its own work queue under the lock, and
 * sends the front one with the lock released. Clearing the run flag ends the loop, leaving unsent
 * jobs where they are.
 */
#include "output/OutputQueueWorker.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputQueue.h"

#include <QFile>

namespace {

// Step 1 of a cycle: half a second, then as long as a producer holds the queue. False when the
// program is ending.
bool WaitForTurn(COutputQueue& queue) {
    queue.m_outputWake.Wait(500);
    while (queue.m_outputThreadRun.load() && queue.m_outputHold.load() != 0)
        queue.m_outputWake.Wait(100);
    return queue.m_outputThreadRun.load() != 0;
}

} // namespace

// The job comes by value, so pointing it at an extracted page or a renamed file leaves the entry
// in the work queue unchanged.
int SendQueuedJob(COutputQueue& queue, ftpQueryList job) {
    const bool hotFolder = job.hotFolder.serverPath[0] != 0;
    const QString queued = job.FileToSend();
    const bool multiPage = GetImagePageCount(queued) > 1;

    QString name = GetFileNamePart(job.NamePath());
    // For page 3 this adds "-page3"; the same name also serves for the extracted file.
    if (multiPage)
        name += job.allPages != 0 ? QStringLiteral("-all pages") : QString::asprintf("-page%d", job.page);
    queue.SetOutputJobName(name);

    int result = OutputSent;
    if (multiPage && job.allPages == 0) {
        // Only the page asked for is sent, extracted when its turn comes.
        QString page = GetUserTempFolder() + name + QStringLiteral(".tif");
        // The path must fit the job's fixed array as UTF-8 with its terminator, so a long name
        // gives way to a short temporary one.
        if (page.toUtf8().size() >= static_cast<qsizetype>(sizeof(job.fileToSend))) {
            const QString work = CreateWorkTempFile();
            QFile::remove(work);
            page = work + QStringLiteral(".tif");
        }
        if (!ExtractImagePage(job.page, queued, nullptr, page) || !job.SetFileToSend(page)) {
            QFile::remove(page);
            QFile::remove(queued);
            return hotFolder ? OutputHotFolderCopyFailed : OutputLprFailed;
        }
    }

    if (hotFolder) {
        result = SendToHotFolder(job.hotFolder, job, &queue);
    } else {
        for (int copy = 0; copy < job.copies && queue.m_outputThreadRun.load(); ++copy)
            result = LprPrintFile(job.lprServer, job);
    }
    // The send may have renamed the file; the queued multi-page file goes too.
    QFile::remove(job.FileToSend());
    // Without extraction or a rename this is the same path again, and the second removal finds
    // nothing.
    QFile::remove(queued);
    return result;
}

void OutputQueueThreadProc(COutputQueue* queue) {
    while (queue->m_outputThreadRun.load()) {
        if (!WaitForTurn(*queue))
            break;
        ftpQueryList job;
        {
            std::lock_guard lock(queue->m_outputLock);
            if (!queue->m_outputQueue.empty()) {
                queue->m_outputWorkQueue.insert(queue->m_outputWorkQueue.end(), queue->m_outputQueue.begin(),
                                                queue->m_outputQueue.end());
                // Swapping with an empty vector also gives up the old storage, which clear() would
                // keep.
                std::vector<ftpQueryList>().swap(queue->m_outputQueue);
            }
            if (queue->m_outputWorkQueue.empty()) {
                queue->m_outputJobName = QStringLiteral(" ");
                continue;
            }
            // The job stays at the front while it is sent; the erase afterwards relies on nobody
            // else changing the front meanwhile.
            job = queue->m_outputWorkQueue.front();
        }
        queue->m_outputBusy = 1;
        const int result = SendQueuedJob(*queue, job);
        {
            std::lock_guard lock(queue->m_outputLock);
            queue->m_outputWorkQueue.erase(queue->m_outputWorkQueue.begin());
        }
        queue->m_outputResult = result;
        queue->m_outputBusy = 0;
    }
    // Both ways out of the loop arrive here, and the queue is not touched afterwards.
    queue->m_outputThreadEnded.store(1);
}
