// The pages a scan collects for multipage targets that are built only when the scan has ended
// (KVD documents always, TIFF files in one configuration): collecting them with their disk-space
// reservations, building the targets and clearing what is left.

#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "controls/CMyProgressCtrl.h"
#include "docparts/CProgDlg.h"
#include "docparts/DocPartsHost.h"
#include "formats/CKVDDecoder.h"
#include "formats/ImageFileOps.h"
#include "formats/KvdResult.h"
#include "formats/TIFFUty.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kMaxKvdPageLines = 65535; // longest page a KVD document takes
constexpr int kKvdPageTooLong = 35;     // the KVD result code of a page refused for its length

std::function<quint64(const QString&)> g_freeSpaceProbe;

quint64 FreeSpace(const QString& path) {
    return g_freeSpaceProbe ? g_freeSpaceProbe(path) : GetFreeDiskSpace(path);
}

QString PageFolderOf(const QString& target) {
    return GetFolderOfPath(target) + QStringLiteral("MULTIPAGETMP") + GetFileBaseName(target);
}

// Replaces the target by the built file without ever leaving a half-written target: the old
// target stays whole until the new content has been written and synced beside it.
bool ReplaceTarget(const QString& built, const QString& target) {
    CAtomicFileWriter stage(target);
    return stage.OpenStaged() && CopyFileWithProgress(built, nullptr, stage.TempPath()) &&
           stage.CommitStaged();
}

// A folder beside the target that no later scan collects into: the pages of a target that could
// not be built are moved there so that they are not lost.
QString MoveToKeptFolder(const QStringList& pages, const QString& target) {
    const QString stem = GetFolderOfPath(target) + QStringLiteral("MULTIPAGEKEPT") + GetFileBaseName(target);
    QString folder;
    for (int n = 1;; ++n) {
        folder = stem + QStringLiteral("-%1").arg(n);
        if (!QFileInfo::exists(folder) && QDir().mkpath(folder))
            break;
        if (n > 9999)
            return PageFolderOf(target); // nowhere to move them: they stay where they are
    }
    for (const QString& page : pages) {
        const QString to = folder + QLatin1Char('/') + GetFileNamePart(page);
        if (!QFile::rename(page, to) && QFile::copy(page, to))
            QFile::remove(page);
    }
    return folder;
}

void ResetStatusBar() {
    IDocPartsHost& host = DocPartsHost();
    host.SetStatusProgress(0);
    host.EndStatusProgress();
    host.SetStatusText(QString());
}

} // namespace

void CScanPrefDoc::SetMultipageFreeSpaceProbe(std::function<quint64(const QString&)> probe) {
    g_freeSpaceProbe = std::move(probe);
}

int CScanPrefDoc::GetMultipagePageCount(const QString& path) const {
    for (const auto& g : m_multipageGroups)
        if (g->m_path == path)
            return static_cast<int>(g->m_pages.size());
    return 0;
}

int CScanPrefDoc::AddMultipagePage(const QString& target, const QString& pageFile) {
    m_multipageError.clear();
    m_kvdResult = 0; // a refusal below must not be taken for an earlier conversion's code
    m_kvdReason.clear();
    const qint64 pageSize = static_cast<qint64>(GetFileSize64(pageFile));
    qint64 collected = 0;
    for (const auto& g : m_multipageGroups)
        collected += g->m_totalBytes;
    const quint64 needed = 2 * static_cast<quint64>(collected + pageSize);
    if (FreeSpace(target) < needed || FreeSpace(GetUserTempFolder()) < needed) {
        m_multipageError = LoadResString(1009);
        return 0;
    }
    if (m_scanParam.m_outputType == 3) {
        std::vector<CTIFFUty::tiffinfoRec> pages;
        if (CTIFFUty::GetPageInfoList(pageFile, pages) && !pages.empty() &&
            pages.front().length > kMaxKvdPageLines) {
            m_kvdResult = kKvdPageTooLong;
            return 0;
        }
    }
    const QString copy = CreateMultipageTempFile(target);
    if (copy.isEmpty())
        return 0;
    if (!CopyFileWithProgress(pageFile, nullptr, copy)) {
        QFile::remove(copy);
        return 0;
    }

    multipageList* group = nullptr;
    for (const auto& g : m_multipageGroups)
        if (g->m_path == target)
            group = g.get();
    std::unique_ptr<multipageList> made;
    if (!group) {
        made = std::make_unique<multipageList>();
        made->m_path = target;
        group = made.get();
    }
    const int n = static_cast<int>(group->m_pages.size()) + 1;
    const QString name = PageFolderOf(target) + QString::asprintf("/page-%04d.tif", n);
    if (QFileInfo::exists(name)) {
        QFile::setPermissions(name, QFile::permissions(name) | QFileDevice::WriteOwner);
        QFile::remove(name);
    }
    if (!QFile::rename(copy, name)) {
        QFile::remove(copy);
        return 0;
    }
    const qint64 copySize = static_cast<qint64>(GetFileSize64(name));
    auto reserve = std::make_unique<CSparseFile>();
    if (!reserve->Reserve(name + QStringLiteral(".dat"), 2 * copySize)) {
        // A page without its reservation is not kept: the page is reported as not saved, so it
        // must not turn up in the built file either.
        QFile::remove(name);
        m_multipageError = LoadResString(1009);
        return 0;
    }
    group->m_totalBytes += copySize;
    group->m_pages.append(name);
    group->m_pageReserves.push_back(std::move(reserve));
    if (made) {
        const qint64 held = ScanParamHost().NameListFileLength();
        const QString reservePath = CreateWorkTempFile();
        if (!reservePath.isEmpty())
            made->m_reserve.Reserve(reservePath, 2 * (held > 0 ? held : copySize)); // best effort
        m_multipageGroups.push_back(std::move(made));
    }
    return 1;
}

void CScanPrefDoc::ClearMultipageGroups() {
    QString lastFolder;
    for (auto& g : m_multipageGroups) {
        for (int i = 0; i < g->m_pages.size(); ++i) {
            QFile::remove(g->m_pages[i]);
            lastFolder = GetFolderOfPath(g->m_pages[i]);
        }
        g->m_pageReserves.clear(); // their files go with them
        g->m_reserve.Release();
        g.reset();
        if (!lastFolder.isEmpty())
            QDir().rmdir(lastFolder); // only when nothing else lies in it
    }
    m_multipageGroups.clear();
}

int CScanPrefDoc::FinishScan() {
    CProgDlg dialog(QApplication::activeWindow());
    dialog.show();
    dialog.repaint();
    IDocPartsHost& status = DocPartsHost();
    status.SetStatusText(LoadResString(207));
    status.BeginStatusProgress(static_cast<int>(m_multipageGroups.size()));

    int result = 1;
    for (auto& group : m_multipageGroups) {
        group->m_reserve.Release();
        const bool kvd = group->m_path.right(3).toLower() == QLatin1String("kvd");
        const QString target = group->m_path;

        // The work file takes the target's extension so that it is written in the target's format;
        // the claimed name stays until the work is done so that nobody else is handed it.
        const QString claim = CreateWorkTempFile();
        const QString work = claim + GetFileExtension(target);
        auto keepPages = [&](int messageId) {
            QFile::remove(work);
            group->m_pageReserves.clear();
            const QString kept = MoveToKeptFolder(group->m_pages, target);
            group->m_pages.clear();
            QDir().rmdir(PageFolderOf(target)); // only when nothing else lies in it
            ResetStatusBar();
            AppMessageBoxId(messageId, MB_OK | MB_ICONERROR, target, kept);
            result = 0;
        };
        if (claim.isEmpty()) {
            AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
            keepPages(63100);
            continue;
        }
        if (FileExists(target) && !CopyFileWithProgress(target, nullptr, work)) {
            // Building without the target's own pages would replace it by a shorter file.
            keepPages(63102);
            QFile::remove(claim);
            continue;
        }

        const int pageCount = static_cast<int>(group->m_pages.size());
        status.BeginStatusProgress(pageCount);
        status.SetStatusText(LoadResString(207));
        dialog.m_progress->setRange(0, pageCount);
        KVDCONVERTER::CKVDDecoder converter;
        // The work document stays open from page to page and is saved once at the end.
        if (kvd)
            converter.KeepTargetOpen();
        bool built = true;
        auto kvdFailed = [&](int r) {
            if (r - 21 >= 0 && r - 21 <= 16)
                ShowKvdResultMessage(r, converter.RefusalReason());
            else
                AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
            built = false;
        };
        for (int i = 0; i < pageCount && built; ++i) {
            status.SetStatusProgress(i);
            dialog.m_progress->setValue(i);
            status.RepaintStatusBar();
            if (i < static_cast<int>(group->m_pageReserves.size()))
                group->m_pageReserves[i]->Release();
            QString page = group->m_pages[i];
            if (kvd) {
                if (const int r = converter.CreateFromImage(page, work); r != 0)
                    kvdFailed(r);
            } else if (!AppendImagePages(nullptr, page, work)) {
                AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
                built = false;
            }
        }
        if (built && kvd)
            if (const int r = converter.SaveKeptTarget(); r != 0)
                kvdFailed(r);
        if (!built) {
            keepPages(63100);
            QFile::remove(claim);
            continue;
        }
        if (ReplaceTarget(work, target)) {
            QFile::remove(work);
        } else {
            // The old target is whole; the built file is kept for the user.
            ResetStatusBar();
            AppMessageBoxId(63101, MB_OK | MB_ICONERROR, target, work);
            result = 0;
        }
        QFile::remove(claim);
        ResetStatusBar();
    }
    ResetStatusBar();
    ClearMultipageGroups();
    dialog.close();
    return result;
}
