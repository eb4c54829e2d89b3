#include "output/OutputQueueWorker.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputDestinations.h"
#include "outputcore/OutputQueue.h"
#include "platform/UiRefresh.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace {

// The start of a cycle: with nothing to send and the idle status shown, a rest until a job comes;
// then half a second, then as long as a producer holds the queue. False when the program is ending.
bool WaitForTurn(COutputQueue& queue) {
    queue.WaitWhileIdle();
    if (!queue.m_outputThreadRun.load())
        return false;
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

// A second name for a file whose send consumes it (the hot-folder send): a hard link, else a
// copy. Empty when neither can be made.
QString SecondName(const QString& file) {
    const QString keep = CreateWorkTempFile();
    if (keep.isEmpty())
        return QString();
    const QByteArray from = QFile::encodeName(file), to = QFile::encodeName(keep);
    // The placeholder keeps the name taken until the link replaces it.
    if (::unlink(to.constData()) == 0 && ::link(from.constData(), to.constData()) == 0)
        return keep;
    if (CopyFileWithProgress(file, nullptr, keep))
        return keep;
    QFile::remove(keep);
    return QString();
}

// Moves a failed job's file to a work-folder name of its own, where no later job of the same
// name can reach it; the new path, or empty when it could not be kept.
QString KeepFailedFile(const QString& file) {
    if (file.isEmpty() || !QFileInfo(file).isFile())
        return QString();
    const QString kept = CreateWorkTempFile();
    if (kept.isEmpty())
        return QString();
    if (std::rename(QFile::encodeName(file).constData(), QFile::encodeName(kept).constData()) == 0)
        return kept;
    QFile::remove(kept);
    return QString();
}

// One job after its takeover; returns its result. The job's files are gone afterwards, except
// the copy a failed job keeps for the user.
int SendQueuedJob(COutputQueue& queue, const ftpQueryList& queuedJob) {
    ftpQueryList job = queuedJob;
    const bool hotFolder = job.hotFolder.serverPath[0] != 0;
    const QString queued = job.FileToSend();
    const bool multiPage = GetImagePageCount(queued) > 1;
    const bool extractPage = multiPage && job.allPages == 0;
    const auto stopping = [&queue] { return queue.m_outputThreadRun.load() == 0; };

    QString name = GetFileNamePart(job.NamePath());
    if (multiPage)
        name += job.allPages != 0 ? QStringLiteral("-all pages") : QString::asprintf("-page%d", job.page);
    queue.SetOutputJobName(name);

    int result = OutputSent;
    int copiesSent = 0;
    QString detail;
    QString reserved;
    QString secondName; // the queued file, for a hot-folder send that consumes it
    if (extractPage) {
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
            if (!extractPage)
                secondName = SecondName(queued);
            result = SendToHotFolder(job.hotFolder, job, &queue);
        } else {
            // Each copy is one LPR job. The job is sent only when every copy went out; the first
            // copy that fails ends it with its result.
            for (; copiesSent < job.copies && !stopping(); ++copiesSent) {
                result = LprPrintFile(job.lprServer, job, &detail, stopping);
                if (result != OutputSent)
                    break;
            }
            if (result == OutputSent && copiesSent < job.copies)
                result = OutputLprFailed; // the program is ending
        }
    }

    // A failure stays for the user with a copy of what was to be sent (the whole queued file
    // for a page job, so that a new send extracts the page again), unless the program is ending.
    if (result != OutputSent && !stopping()) {
        OutputFailure failure;
        failure.job = queuedJob;
        if (!hotFolder)
            failure.job.copies = queuedJob.copies - copiesSent;
        const QString source = extractPage ? queued : hotFolder ? secondName : job.FileToSend();
        failure.job.SetFileToSend(KeepFailedFile(source));
        failure.result = result;
        failure.jobName = name;
        failure.destination = JobDestinationText(queuedJob);
        failure.detail = detail;
        queue.AddOutputFailure(std::move(failure));
    }

    // The send may have renamed the file; the queued multi-page file goes too.
    QFile::remove(job.FileToSend());
    QFile::remove(queued);
    if (!reserved.isEmpty())
        QFile::remove(reserved);
    if (!secondName.isEmpty())
        QFile::remove(secondName);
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
        // The status bar shows the result.
        CUiRefresh::Request();
    }
    queue->m_outputThreadEnded.store(1);
}
