/*
 * Turns a collected multi-page TIFF into the files that go out for the chosen sort and reverse
 * order, and pairs each file with its number of copies. SendCopySet sends these files at once
 * through a callback and deletes them, while RecopyJobs hands them over as jobs that keep their
 * files. Both first make a private copy of the staged set, build one job record from the template
 * and reuse it for each file. A file that could not be made travels as an empty name, which the
 * two callers treat differently.
 */
#include "scanviews/ColourCopyOutput.h"

#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "outputcore/LprPrint.h"
#include "platform/TextCodec.h"

#include <QFile>

namespace {

QString RowName(const hotFolderServerList& row) {
    const QString alias = FromFixed(row.aliasname);
    return alias.isEmpty() ? FromFixed(row.serverPath) : alias;
}

QString CopyNumbered(const QString& file, int n) {
    return file + QStringLiteral("-%1.tif").arg(n);
}

// The pages of `set` from the last to the first into `target`; false (target removed) when a page
// could not be extracted or appended. The page files are removed.
bool WriteReversedSet(const QString& set, int pages, const QString& target) {
    QFile::remove(target);
    bool ok = pages > 0;
    // Counts down, so a three-page set is appended as 3, 2, 1. The first failed page ends the
    // loop, because a set with a gap must not go out.
    for (int p = pages; ok && p >= 1; --p) {
        const QString page = CopyNumbered(set, p);
        ok = ExtractImagePage(p, set, nullptr, page) && AppendImagePages(nullptr, page, target) == 1;
        // The extracted page is only an intermediate, so it goes whether or not the append worked.
        QFile::remove(page);
    }
    if (!ok)
        QFile::remove(target);
    return ok;
}

// `copies` copies of `source` beside it, one copy each; a copy that fails is an empty entry.
void AddCopies(const QString& source, int copies, std::vector<CopySetFile>& files) {
    // Numbering starts at 0 here, while page files start at 1: two copies become "-0.tif" and
    // "-1.tif".
    for (int i = 0; i < copies; ++i) {
        const QString copy = CopyNumbered(source, i);
        const bool ok = !source.isEmpty() && CopyFileWithProgress(source, nullptr, copy);
        if (!ok)
            QFile::remove(copy);
        files.push_back({ok ? copy : QString(), 1});
    }
}

} // namespace

int ClampCopies(int copies) {
    return copies <= 0 ? 1 : (copies >= 100 ? 99 : copies);
}

QStringList HotFolderComboItems(const std::vector<hotFolderServerList>& rows) {
    QStringList items;
    for (const hotFolderServerList& row : rows)
        if (!FromFixed(row.serverPath).isEmpty())
            items << RowName(row);
    return items;
}

hotFolderServerList FindHotFolderRow(const std::vector<hotFolderServerList>& rows, const QString& text) {
    hotFolderServerList found{};
    if (text.isEmpty())
        return found;
    for (const hotFolderServerList& row : rows) {
        const QString name = RowName(row);
        if (!name.isEmpty() && name == text)
            return row;
    }
    return found;
}

std::vector<CopySetFile> PrepareCopySetFiles(const QString& set, int pages, int copies, bool collate,
                                             bool reverse) {
    std::vector<CopySetFile> files;
    // Three pages with two copies give three entries of two copies each. A failed page keeps its
    // place as an empty entry, so the caller can notice it.
    if (!collate && !reverse) {
        for (int p = 1; p <= pages; ++p) {
            const QString page = CopyNumbered(set, p);
            const bool ok = ExtractImagePage(p, set, nullptr, page);
            if (!ok)
                QFile::remove(page);
            files.push_back({ok ? page : QString(), copies});
        }
        return files;
    }
    QString source = set;
    if (reverse) {
        const QString reversed = set + QStringLiteral("-RevMulti.tif");
        // A failed reversal leaves source empty. That reaches the caller as one empty entry, or as
        // one empty entry per copy when the set is also sorted.
        source = WriteReversedSet(set, pages, reversed) ? reversed : QString();
        if (!collate) {
            files.push_back({source, copies});
            return files;
        }
    }
    AddCopies(source, copies, files);
    // Sorted copies are files of their own, so the reversed set they were made from is no longer
    // needed. Without reversal, source is the caller's set and must stay.
    if (reverse && !source.isEmpty())
        QFile::remove(source);
    return files;
}

ftpQueryList CopySetJob(const ftpQueryList& model, int pages) {
    ftpQueryList job = model;
    job.page = pages;
    job.allPages = 1;
    // Sorting and reversal are carried out in the files themselves, so the hot-folder record asks
    // for neither.
    job.hotFolder.collate = 0;
    job.hotFolder.reverse = 0;
    job.collateLines = 1;
    return job;
}

int SendCopySet(const QString& staging, const ftpQueryList& model, int copies, bool collate, bool reverse,
                const HotFolderSender& send) {
    const int pages = GetImagePageCount(staging);
    const QString copy = pages > 0 ? MakePrivateWorkCopy(staging) : QString();
    if (copy.isEmpty())
        return OutputHotFolderCopyFailed;
    ftpQueryList job = CopySetJob(model, pages);
    int result = OutputSent;
    for (const CopySetFile& f : PrepareCopySetFiles(copy, pages, copies, collate, reverse)) {
        // An empty or unnameable file keeps this failure value and is never passed to send.
        int sent = OutputHotFolderCopyFailed;
        if (!f.file.isEmpty() && job.SetFileToSend(f.file)) {
            job.copies = f.copies;
            sent = send(job.hotFolder, job);
        }
        QFile::remove(f.file); // consumed by a send; a file that could not be named goes too
        // Only the first failure is kept, yet the remaining files are still sent: results 0, 5, 0
        // return 5.
        if (result == OutputSent)
            result = sent;
    }
    QFile::remove(copy);
    return result;
}

std::vector<ftpQueryList> RecopyJobs(const QString& staged, const ftpQueryList& model, int copies,
                                     bool collate, bool reverse) {
    std::vector<ftpQueryList> jobs;
    const int pages = GetImagePageCount(staged);
    const QString copy = pages > 0 ? MakePrivateWorkCopy(staged) : QString();
    if (copy.isEmpty())
        return jobs;
    ftpQueryList job = CopySetJob(model, pages);
    std::vector<CopySetFile> files;
    if (pages == 1)
        files.push_back({copy, copies});
    else
        files = PrepareCopySetFiles(copy, pages, copies, collate, reverse);
    // Tells whether the private copy itself went into a job, as it does for a one-page set. That
    // job then needs the file, so it may be deleted here only when no job names it.
    bool copyQueued = false;
    for (const CopySetFile& f : files) {
        if (f.file.isEmpty() || !job.SetFileToSend(f.file)) {
            QFile::remove(f.file);
            continue;
        }
        job.copies = f.copies;
        jobs.push_back(job);
        copyQueued = copyQueued || f.file == copy;
    }
    if (!copyQueued)
        QFile::remove(copy);
    return jobs;
}
