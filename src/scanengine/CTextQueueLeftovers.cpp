#include "scanengine/CTextQueueLeftovers.h"

#include "base/InstanceWorkFolder.h"
#include "formats/ImageFileOps.h"
#include "formats/ImageFileOpsProgress.h"
#include "formats/PdfGrowth.h"
#include "formats/PdfPageTexts.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/StringTable.h"
#include "scanengine/CScanOcrQueue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <unistd.h>

namespace {
constexpr int kMsgFinished = 7400;     // "... pages waited for text ...: now in their files"
constexpr int kMsgFinishedLine = 7401; // "%1: %2 pages"
constexpr int kMsgNotFinished = 7402;  // "%1: %2 pages could not be written; they are kept"

bool WritePage(const CTextQueueLeftovers::Page& page) {
    // Written as the scan writes a page whose reading failed: without a text layer.
    CPdfPresetPageText noText(nullptr);
    if (page.multipage && QFileInfo::exists(page.target))
        return AppendImagePagesWithSink(nullptr, page.file, page.target) != 0;
    // A new file, or a single page that replaces its target, only once it is whole.
    CAtomicFileWriter staged(page.target);
    return staged.OpenStaged() && SaveImagePagesAs(page.file, nullptr, staged.TempPath()) != 0 &&
           staged.CommitStaged();
}

// What the multipage target holds of a page whose write began (the journal noted the target's
// size before it) when the program ended.
enum class Found { In, NotIn, Undecided };

Found PageOfInterruptedWrite(const CTextQueueLeftovers::Page& page) {
    if (!page.multipage || page.sizeBeforeWrite == -2 || !QFileInfo::exists(page.target))
        return Found::NotIn;
    // A target that did not exist is made whole beside and renamed: it is there with the page.
    if (page.sizeBeforeWrite == -1)
        return Found::In;
    CFileLock lock;
    if (!lock.Open(page.target, CFileLock::Exclusive))
        return Found::Undecided; // another process of ours writes it now
    switch (CheckPdfGrowth(page.target, lock.Descriptor(), uint64_t(page.sizeBeforeWrite), 1)) {
    case PdfGrowth::WholeUpdate:
    case PdfGrowth::WrittenAnew:
        return Found::In;
    case PdfGrowth::NotGrown:
    case PdfGrowth::OtherUpdate:
    case PdfGrowth::NotSound:
        return Found::NotIn;
    case PdfGrowth::TornUpdate:
        break;
    }
    // Part of the page's update went in: the file is cut back to its whole earlier state, and the
    // page is written again after it.
    return ::ftruncate(lock.Descriptor(), off_t(page.sizeBeforeWrite)) == 0 && ::fsync(lock.Descriptor()) == 0
               ? Found::NotIn
               : Found::Undecided;
}

void Journal(const QString& folder, const QByteArray& word, const CTextQueueLeftovers::Page& page,
             const QByteArray& more = QByteArray()) {
    QFile journal(folder + u'/' + QLatin1String(CScanOcrQueue::kJournal));
    if (journal.open(QIODevice::WriteOnly | QIODevice::Append)) {
        journal.write(word + '\t' + QFile::encodeName(QFileInfo(page.file).fileName()) +
                      (more.isEmpty() ? QByteArray() : '\t' + more) + '\n');
        journal.flush();
        ::fdatasync(journal.handle());
    }
}
} // namespace

std::vector<CTextQueueLeftovers::Page> CTextQueueLeftovers::PendingPages(const QString& folder) {
    std::vector<Page> pages;
    QFile journal(folder + u'/' + QLatin1String(CScanOcrQueue::kJournal));
    if (!journal.open(QIODevice::ReadOnly))
        return pages;
    const QByteArray all = journal.readAll();
    // A line the process did not finish writing is no line.
    const QList<QByteArray> lines = all.left(all.lastIndexOf('\n') + 1).split('\n');
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() == 4 && fields[0] == "page" && !fields[1].contains('/') && !fields[1].isEmpty() &&
            (fields[2] == "m" || fields[2] == "s") && !fields[3].isEmpty()) {
            pages.push_back({folder + u'/' + QFile::decodeName(fields[1]), QString::fromUtf8(fields[3]),
                             fields[2] == "m"});
        } else if (fields.size() == 3 && fields[0] == "writing") {
            const QString file = folder + u'/' + QFile::decodeName(fields[1]);
            bool ok = false;
            const qint64 size = fields[2].toLongLong(&ok);
            for (Page& p : pages)
                if (p.file == file && ok)
                    p.sizeBeforeWrite = size;
        } else if (fields.size() == 2 && fields[0] == "kept") {
            const QString file = folder + u'/' + QFile::decodeName(fields[1]);
            for (Page& p : pages)
                if (p.file == file)
                    p.sizeBeforeWrite = -2;
        } else if (fields.size() == 2 && fields[0] == "done") {
            const QString file = folder + u'/' + QFile::decodeName(fields[1]);
            pages.erase(
                std::remove_if(pages.begin(), pages.end(), [&](const Page& p) { return p.file == file; }),
                pages.end());
        }
    }
    // A page whose file is gone cannot be written (the journal listed it before its link was made).
    pages.erase(
        std::remove_if(pages.begin(), pages.end(), [](const Page& p) { return !QFileInfo(p.file).isFile(); }),
        pages.end());
    return pages;
}

std::vector<CTextQueueLeftovers::Target> CTextQueueLeftovers::FinishUnheld(const QString& root) {
    std::vector<Target> targets;
    const QString prefix = QLatin1String(CScanOcrQueue::kFolderPrefix);
    const QStringList names =
        QDir(root).entryList({prefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString folder = QDir::cleanPath(QDir(root).filePath(name));
        // A running scan's queue is held by its process and stays its own.
        const int lock = CInstanceWorkFolder::TakeUnheld(folder);
        if (lock < 0)
            continue;
        bool allIn = true;
        for (const Page& page : PendingPages(folder)) {
            auto it = std::find_if(targets.begin(), targets.end(),
                                   [&](const Target& t) { return t.path == page.target; });
            if (it == targets.end())
                it = targets.insert(targets.end(), Target{page.target, 0, 0});
            // The pages of a multipage file go in their order: after one that failed, none of the
            // same file is written.
            if (page.multipage && it->failed > 0) {
                ++it->failed;
                allIn = false;
                continue;
            }
            // The program ended amid this page's write: the target decides whether it is in.
            const Found found = PageOfInterruptedWrite(page);
            const bool alreadyIn = found == Found::In;
            const QFileInfo target(page.target);
            if (found == Found::NotIn && page.multipage)
                Journal(folder, "writing", page,
                        QByteArray::number(target.exists() ? target.size() : qint64(-1)));
            if (alreadyIn || (found == Found::NotIn && WritePage(page))) {
                Journal(folder, "done", page);
                QFile::remove(page.file);
                ++it->written;
            } else {
                // A page whose target could not be looked at keeps its note for the next start.
                if (page.multipage && found == Found::NotIn)
                    Journal(folder, "kept", page);
                ++it->failed;
                allIn = false;
            }
        }
        if (allIn)
            QDir(folder).removeRecursively();
        ::close(lock);
    }
    return targets;
}

QString CTextQueueLeftovers::Message(const std::vector<Target>& targets) {
    QStringList lines;
    for (const Target& t : targets) {
        if (t.written > 0)
            lines << LoadResString(kMsgFinishedLine, t.path, QString::number(t.written));
        if (t.failed > 0)
            lines << LoadResString(kMsgNotFinished, t.path, QString::number(t.failed));
    }
    if (lines.isEmpty())
        return QString();
    return LoadResString(kMsgFinished) + u'\n' + lines.join(u'\n');
}
