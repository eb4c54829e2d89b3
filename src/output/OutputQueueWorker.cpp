#include "output/OutputQueueWorker.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputQueue.h"

#include <QFile>

namespace {

// The start of a cycle: half a second, then as long as a producer holds the queue. False when the
// program is ending.
bool WaitForTurn(COutputQueue& queue) {
    queue.m_outputWake.Wait(500);
    while (queue.m_outputThreadRun.load() && queue.OutputHoldCount() != 0)
        queue.m_outputWake.Wait(100);
    return queue.m_outputThreadRun.load() != 0;
}

// Where the page of a multi-page job is extracted to: "<private temp folder><job name>.tif", or a
// fresh work file when that path would not fit the job record (`reserved` then holds the work
// file that keeps its name taken; the caller removes it).
QString PageFileFor(const QString& jobName, QString& reserved) {
    const QString page = GetUserTempFolder() + jobName + QStringLiteral(".tif");
    if (page.toUtf8().size() < static_cast<qsizetype>(sizeof(ftpQueryList::fileToSend)))
        return page;
    reserved = CreateWorkTempFile();
    return reserved + QStringLiteral(".tif");
}

// One job after its takeover; returns its result. The job's files are gone afterwards.
int SendQueuedJob(COutputQueue& queue, ftpQueryList job) {
    const bool hotFolder = job.hotFolder.serverPath[0] != 0;
    const QString queued = job.FileToSend();
    const bool multiPage = GetImagePageCount(queued) > 1;

    QString name = GetFileNamePart(job.NamePath());
    if (multiPage)
        name += job.allPages != 0 ? QStringLiteral("-all pages") : QString::asprintf("-page%d", job.page);
    queue.SetOutputJobName(name);

    int result = OutputSent;
    QString reserved;
    if (multiPage && job.allPages == 0) {
        // Only the page asked for is sent, extracted when its turn comes.
        const QString page = PageFileFor(name, reserved);
        const bool extracted = ExtractImagePage(job.page, queued, nullptr, page) && job.SetFileToSend(page);
        if (!extracted) {
            QFile::remove(page);
            result = hotFolder ? OutputHotFolderCopyFailed : OutputLprFailed;
        }
    }
    if (result == OutputSent) {
        if (hotFolder) {
            result = SendToHotFolder(job.hotFolder, job, &queue);
        } else {
            // Each copy is one LPR job; the result is that of the last.
            for (int copy = 0; copy < job.copies; ++copy)
                result = LprPrintFile(job.lprServer, job);
        }
    }
    // The send may have renamed the file; the queued multi-page file goes too.
    QFile::remove(job.FileToSend());
    QFile::remove(queued);
    if (!reserved.isEmpty())
        QFile::remove(reserved);
    return result;
}

} // namespace

void OutputQueueThreadProc(COutputQueue* queue) {
    while (WaitForTurn(*queue)) {
        ftpQueryList job;
        {
            std::lock_guard lock(queue->m_outputLock);
            if (!queue->m_outputQueue.empty()) {
                queue->m_outputWorkQueue.insert(queue->m_outputWorkQueue.end(), queue->m_outputQueue.begin(),
                                                queue->m_outputQueue.end());
                std::vector<ftpQueryList>().swap(queue->m_outputQueue);
            }
            if (queue->m_outputWorkQueue.empty()) {
                queue->m_outputJobName = QStringLiteral(" ");
                continue;
            }
            queue->m_outputBusy = 1;
            job = queue->m_outputWorkQueue.front();
        }
        const int result = SendQueuedJob(*queue, job);
        {
            std::lock_guard lock(queue->m_outputLock);
            queue->m_outputWorkQueue.erase(queue->m_outputWorkQueue.begin());
        }
        queue->m_outputResult = result;
        queue->m_outputBusy = 0;
    }
    queue->m_outputThreadEnded.store(1);
}
