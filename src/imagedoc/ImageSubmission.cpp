#include "imagedoc/ImageSubmission.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "imagedoc/ImageSubmitHost.h"
#include "outputcore/OutputQueue.h"
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>
#include <cstring>

namespace {

CImageSubmission::PageExtractor& PageExtractorOverride() {
    static CImageSubmission::PageExtractor extractor;
    return extractor;
}

bool ExtractPage(int page, const QString& source, const QString& target) {
    if (const auto& extractor = PageExtractorOverride())
        return extractor(page, source, target);
    return ExtractImagePage(page, source, nullptr, target);
}

// A new empty file "ftptemp*" in the work folder; empty when none could be made.
QString CreateFtpTempFile() {
    QTemporaryFile file(GetTempWorkPath() + QStringLiteral("ftptempXXXXXX"));
    file.setAutoRemove(false);
    if (!file.open())
        return QString();
    return file.fileName();
}

int FailWriting(const QStringList& leftovers) {
    for (const QString& path : leftovers)
        QFile::remove(path);
    AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
    return -1;
}

} // namespace

void CImageSubmission::SetPageExtractorForTest(PageExtractor extractor) {
    PageExtractorOverride() = std::move(extractor);
}

bool CImageSubmission::CommandEnabled(int id) {
    if (id == kLprPrintCommand) {
        IImageSubmitHost* host = ImageSubmitHost();
        return host && host->LprPrintEnabled();
    }
    return id == kSimpleColorCopyCommand;
}

int CImageSubmission::Submit(const Request& request) {
    const quint64 size = GetFileSize64(request.workFile);
    if (size == 0)
        return 0;
    if (GetTempFolderFreeSpace() < size) {
        AppMessageBoxId(1009, MB_OK | MB_ICONERROR);
        return -1;
    }
    IImageSubmitHost* host = ImageSubmitHost();
    COutputQueue* queue = OutputQueue();
    if (!host || !queue)
        return 0;

    ImageSubmitChoice choice;
    if (!host->RunSubmitDialog(request.lprPrint, request.pageCount > 1, request.parent, choice))
        return 0;
    if (choice.copies <= 0)
        return 0;
    CWaitCursor wait; // from the dialog's OK to the end of the command

    ftpQueryList job;
    std::memset(&job, 0, sizeof job);
    job.page = request.pageCount > 1 ? request.currentPage : 0;

    // The copy is checked: a job whose file is missing or short would only fail in the worker,
    // after the user was told nothing of it.
    const QString copy = CreateFtpTempFile();
    if (copy.isEmpty())
        return FailWriting({});
    if (!CopyFileWithProgress(request.workFile, nullptr, copy) || !job.SetFileToSend(copy))
        return FailWriting({copy});

    job.SetNamePath(request.sourcePath);
    job.allPages = choice.allPages ? 1 : 0;
    if (request.lprPrint)
        job.lprServer = choice.lprServer;
    job.hotFolder = choice.hotFolder;
    job.copies = choice.copies;
    job.SetOwnerName(host->CurrentOwnerName());

    const int pages = GetImagePageCount(copy);
    const bool split = job.allPages && pages > 1 && job.hotFolder.serverPath[0] != '\0';
    if (!split) {
        queue->QueueOutputJob(job);
        return 1;
    }

    // Every page file is written and complete before the first record is appended, so a failed
    // extraction queues nothing and the worker never meets a file still being written.
    QStringList pageFiles;
    for (int i = 1; i <= pages; ++i) {
        const QString pageFile = QStringLiteral("%1-%2.tif").arg(copy).arg(i - 1);
        pageFiles.append(pageFile);
        ftpQueryList probe = job;
        if (!ExtractPage(i, copy, pageFile) || !probe.SetFileToSend(pageFile))
            return FailWriting(pageFiles + QStringList{copy});
    }
    // The whole copy is not queued; it is no longer needed once split.
    QFile::remove(copy);
    for (const QString& pageFile : pageFiles) {
        std::memset(job.fileToSend, 0, sizeof job.fileToSend);
        job.SetFileToSend(pageFile);
        queue->QueueOutputJob(job);
    }
    return pages;
}
