// The page hand-over after saving: multipage files (held open, split at 2 GiB, or collected in the
// document for the end of the scan) and the outputs of a saved page (the output queue, the colour
// copy's hot folder, the print-sheet folder).

#include "base/AppPaths.h"
#include "base/CHeldFile.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "base/TextNumbers.h"
#include "formats/ImageFileOps.h"
#include "formats/ImageFileOpsProgress.h"
#include "formats/KvdResult.h"
#include "formats/TiffInPlaceAppender.h"
#include "outputcore/OutputHold.h"
#include "outputcore/OutputQueue.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/CScanProgressSink.h"
#include "scanengine/ScanOwner.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// "%1 cannot be opened": a target that is no regular file.
constexpr int kMsgTargetNoFile = 61697;
// "The multipage document is open in Velmora or another program".
constexpr int kMsgMultipageHeld = 2042;

constexpr qint64 kMultipageLimit = 2147483648LL; // a multipage TIFF or PDF file stays within 2 GiB

std::atomic<qint64> g_splitLimit{0};

qint64 SplitLimit() {
    const qint64 l = g_splitLimit.load();
    return l > 0 ? l : kMultipageLimit;
}

quint64 FreeSpaceOf(const QString& folder) {
    return GetFreeDiskSpace(folder);
}

// The temporary folder's free space (the space test of the queued and the hot-folder outputs).
bool RoomInTempFolder(const QString& pageFile) {
    return FreeSpaceOf(GetUserTempFolder()) >= GetFileSize64(pageFile);
}

// "CreateTIFFMultipageOnScanEnd": read again for every page.
bool TiffMultipageOnScanEnd() {
    return CSettingsStore().GetInt(QStringLiteral("Settings"), QStringLiteral("CreateTIFFMultipageOnScanEnd"),
                                   0) != 0;
}

enum class TargetKind { Tiff, Pdf, Kvd };

// A target's kind is told by its own extension, whatever the letter case.
TargetKind KindOf(const QString& target) {
    const QString ext = GetFileExtension(target).toLower();
    if (ext == QLatin1String(".pdf"))
        return TargetKind::Pdf;
    if (ext == QLatin1String(".kvd"))
        return TargetKind::Kvd;
    return TargetKind::Tiff;
}

} // namespace

void CScanPageSession::SetMultipageSplitLimitForTest(qint64 bytes) {
    g_splitLimit.store(bytes);
}

bool CScanPageSession::NoRoomIn(const QString& folder, quint64 bytes) {
    // A folder that does not exist is a wrong name, not a full or locked volume.
    return QFileInfo(folder).isDir() && (!IsFolderWritable(folder) || GetFreeDiskSpace(folder) < bytes);
}

void CScanPageSession::StopForNoRoom(const QString& folder, const QString& page) {
    // Told once: pages that waited for their text and meet the same full folder afterwards add
    // no box of their own.
    if (!m_noRoomTold) {
        m_noRoomTold = true;
        QString shown = folder;
        while (shown.size() > 1 && shown.endsWith(QLatin1Char('/')))
            shown.chop(1);
        AppMessageBoxId(2046, MB_OK | MB_ICONERROR, shown, page);
    }
    EndScanAfterThisPage();
}

// ---------------------------------------------------------------- multipage files

QString CScanPageSession::JobPath() {
    QString folder = FromFixed(m_pParam->m_saveFolder, sizeof(m_pParam->m_saveFolder));
    if (m_pParam->m_saveToSubfolder && m_pDoc)
        folder = m_pDoc->m_outputFolder;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    const int row = m_pParam->m_currentIndex;
    const int column = m_pParam->m_multipage ? 2 : 1;
    QString name;
    m_bridge.Call([&](ScanOwner& o) { name = o.NameListText(row, column); });
    return folder + QLatin1Char('/') + name + m_pParam->GetOutputExtension();
}

void CScanPageSession::HoldTarget(const QString& path) {
    if (!m_pMultipageTarget) {
        m_pMultipageTarget = std::make_unique<CHeldFile>();
        CHeldFile* held = m_pMultipageTarget.get();
        m_bridge.Call([&](ScanOwner&) { m_host.SetNameListFile(held); });
    }
    m_pMultipageTarget->Open(path);
}

void CScanPageSession::ReleaseTarget() {
    if (!m_pMultipageTarget)
        return;
    CHeldFile* held = m_pMultipageTarget.get();
    m_bridge.Call([&](ScanOwner&) {
        if (m_host.NameListFile() == held)
            m_host.SetNameListFile(nullptr);
    });
    m_pMultipageTarget.reset();
}

bool CScanPageSession::LockMultipageTarget() {
    if (m_ownerKind == ScanOwnerKind::CheckinView || !m_pParam->m_multipage)
        return true;
    const QString target = TargetFor(true, 2);
    if (!QFileInfo::exists(target))
        return true;
    // A named pipe or a device is named, not opened: the scan does not start.
    if (!QFileInfo(target).isFile()) {
        AppMessageBoxId(kMsgTargetNoFile, MB_OK | MB_ICONERROR, target);
        return false;
    }
    ReleaseTarget();
    HoldTarget(target);
    if (!m_pMultipageTarget->IsOpen()) {
        Box(kMsgMultipageHeld, MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

bool CScanPageSession::RefusedAsNoFile(const QString& target) {
    if (!QFileInfo::exists(target) || QFileInfo(target).isFile())
        return false;
    PageFateNotSaved();
    m_lastPageMark = 1118;
    // Pages that waited for their text meet the same target: it is named once.
    if (!m_refusedTargets.contains(target)) {
        m_refusedTargets << target;
        AppMessageBoxId(kMsgTargetNoFile, MB_OK | MB_ICONERROR, target);
    }
    EndScanAfterThisPage(); // later pages would go nowhere either
    return true;
}

bool CScanPageSession::SplitNameTaken(const QString& folder, const QString& name, const QString& ext) {
    if (QFileInfo::exists(folder + name + ext) || m_multipageTargets.contains(name))
        return true;
    // A later row of the name list that already carries the name would write into the split file.
    bool listed = false;
    const int rows = m_pParam->m_nameCount;
    m_bridge.Call([&](ScanOwner& o) {
        for (int r = 0; r < rows && !listed; ++r)
            listed = o.NameListText(r, 2) == name;
    });
    return listed;
}

int CScanPageSession::SplitMultipage(const QString& target, bool pdf) {
    const int row = m_pParam->m_currentIndex;
    QString oldName;
    m_bridge.Call([&](ScanOwner& o) { oldName = o.NameListText(row, 2); });
    QString base = oldName;
    int number = 1;
    if (oldName.size() >= 4 && oldName.at(oldName.size() - 3) == QLatin1Char('-')) {
        base = oldName.left(oldName.size() - 3);
        number = LeadingNumber(oldName.right(2)) + 1;
    }
    const QString folder = GetFolderOfPath(target);
    const QString ext = m_pParam->GetOutputExtension();
    auto numbered = [&] {
        return base + QLatin1Char('-') + QString::number(number).rightJustified(2, QLatin1Char('0'));
    };
    QString newName = numbered();
    while (SplitNameTaken(folder, newName, ext)) {
        ++number;
        newName = numbered();
    }

    const int last = m_pParam->m_nameCount - 1;
    m_bridge.Call([&](ScanOwner& o) {
        for (int r = std::max(row - 1, 0); r <= last; ++r)
            if (o.NameListText(r, 2) == oldName)
                o.SetNameListText(r, 2, newName);
    });
    const QString newTarget = folder + newName + ext;
    const bool room = !NoRoomIn(folder, GetFileSize64(m_fileName));
    CScanProgressSink progress(m_bridge);
    const bool started = room && (pdf ? AppendImagePagesWithSink(&progress, m_fileName, newTarget) != 0
                                      : CopyFileWithProgress(m_fileName, nullptr, newTarget));
    if (!started) {
        // The old file stays held; the page is not stored anywhere, and the scan ends here.
        m_pMultipageTarget->Open(target);
        PageFateNotSaved();
        m_lastPageMark = 1118;
        if (!room || NoRoomIn(folder, GetFileSize64(m_fileName)))
            StopForNoRoom(folder, LoadResString(2025, newName + ext, QStringLiteral("1")));
        else
            AppMessageBoxId(3536, MB_OK | MB_ICONERROR);
        return 0;
    }
    m_multipageTargets.append(newName);
    m_pMultipageTarget->Open(newTarget);
    AppMessageBoxId(2024, MB_OK, newName);
    return 1;
}

int CScanPageSession::AppendToMultipage() {
    if (m_ownerKind == ScanOwnerKind::ColourCopyView && !m_pParam->m_saveScans)
        return 1;
    if (m_ownerKind == ScanOwnerKind::CheckinView) {
        const QString page = m_fileName;
        m_bridge.Call([&](ScanOwner& o) {
            if (!o.JobScansMultipage())
                return;
            if (o.InRecheckinMode()) {
                o.AppendRecheckinPage(page);
                o.DropLastResultPage();
            } else {
                o.AppendMultipageRunPage(page);
            }
        });
        return 1;
    }
    if (!m_pParam->m_multipage)
        return 1;
    m_bridge.Post([](ScanOwner& o) { o.SetBusyCursor(true); });
    const int appended = AppendToMultipageFile();
    m_bridge.Post([](ScanOwner& o) { o.SetBusyCursor(false); });
    return appended;
}

int CScanPageSession::AppendToMultipageFile() {
    const QString target = TargetFor(true, 2);
    if (RefusedAsNoFile(target))
        return 0;
    // With OCR on, a PDF page waits for its text on disk and goes in later, in page order.
    if (KindOf(target) == TargetKind::Pdf && m_text.WaitsForText(target) &&
        m_text.QueueForText(m_fileName, target, true))
        return 1;
    return AppendToMultipageFile(target);
}

int CScanPageSession::AppendToMultipageFile(const QString& target) {
    const TargetKind kind = KindOf(target);
    if (RefusedAsNoFile(target))
        return 0;

    // The multipage name changed since the last page: the held file follows it.
    if (m_pMultipageTarget && m_pMultipageTarget->Path() != target) {
        m_pMultipageTarget->Close();
        if (!m_pMultipageTarget->Open(target))
            ReleaseTarget();
    }

    if (kind == TargetKind::Kvd || (kind == TargetKind::Tiff && TiffMultipageOnScanEnd())) {
        if (m_pDoc && m_pDoc->AddMultipagePage(target, m_fileName))
            return 1;
        PageFateNotSaved();
        m_lastPageMark = 1118;
        if (kind == TargetKind::Kvd) {
            const int k = m_pDoc ? m_pDoc->m_kvdResult : 0;
            if (k - 21 >= 0 && k - 21 <= 16)
                ShowKvdResultMessage(k, m_pDoc->m_kvdReason);
            else
                AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
        } else {
            AppMessageBoxId(3536, MB_OK, m_pDoc ? m_pDoc->GetMultipageErrorText() : QString());
        }
        if (NoRoomIn(GetFolderOfPath(target), 2 * GetFileSize64(m_fileName)))
            EndScanAfterThisPage(); // later pages would meet the same failure, each with its box
        return 0;
    }

    // TIFF and PDF files are written page by page; the hold is lifted only while a page goes in.
    const bool held = m_pMultipageTarget != nullptr;
    const bool exists = QFileInfo::exists(target);
    if (held && exists) {
        m_pMultipageTarget->Close();
        const qint64 together = static_cast<qint64>(GetFileSize64(target) + GetFileSize64(m_fileName));
        if (together > SplitLimit())
            return SplitMultipage(target, kind == TargetKind::Pdf);
    }
    // A page goes after the pages of a TIFF target in place, encoded as the target stores its
    // pages: the append itself asks for room for what it adds once that is known (the page may
    // shrink or grow in the target's compression), and the folder is only checked here for being
    // writable. A TIFF target that cannot take pages in place is written anew beside the old one
    // and needs room for both; a new file or a PDF needs room for the page.
    const bool inPlace =
        kind == TargetKind::Tiff && exists && CTiffInPlaceAppender::Suits(target, m_fileName);
    const bool rewrite = kind == TargetKind::Tiff && exists && !inPlace;
    const quint64 needed = inPlace ? 0 : GetFileSize64(m_fileName) + (rewrite ? GetFileSize64(target) : 0);
    const QString folder = GetFolderOfPath(target);
    quint64 asked = 0; // the room the in-place append asked for
    auto roomFor = [&](uint64_t bytes) {
        asked = bytes;
        return !NoRoomIn(folder, bytes);
    };
    auto notStored = [&](bool noRoom) {
        if (held && exists)
            m_pMultipageTarget->Open(target); // the file as it was stays held
        PageFateNotSaved();
        m_lastPageMark = 1118;
        if (noRoom) {
            const int pages = exists ? GetImagePageCount(target) : 0;
            StopForNoRoom(folder, LoadResString(2025, GetFileNamePart(target), QString::number(pages + 1)));
        } else {
            AppMessageBoxId(3536, MB_OK | MB_ICONERROR);
        }
        return 0;
    };
    if (NoRoomIn(folder, needed))
        return notStored(true);
    bool stored = false;
    CScanProgressSink progress(m_bridge);
    if (kind == TargetKind::Pdf && !held)
        stored = SaveImagePagesAs(m_fileName, nullptr, target) != 0;
    else
        stored = AppendImagePagesWithSink(&progress, m_fileName, target, roomFor) != 0;
    if (!stored)
        return notStored(NoRoomIn(folder, std::max(needed, asked)));
    HoldTarget(target);
    const QString name = GetFileBaseName(target);
    if (!m_multipageTargets.contains(name))
        m_multipageTargets.append(name);
    return 1;
}

// ---------------------------------------------------------------- outputs

QString CScanPageSession::PrivateCopy() {
    return MakePrivateWorkCopy(m_fileName);
}

ftpQueryList CScanPageSession::PageJob(const QString& jobPath) const {
    ftpQueryList job;
    std::memset(&job, 0, sizeof job);
    job.SetNamePath(jobPath);
    job.SetFileToSend(m_fileName);
    job.page = GetImagePageCount(m_fileName) & 0xFFFF;
    job.allPages = 0;
    job.reserved1 = 1;
    return job;
}

QString CScanPageSession::PJSheetFolder() {
    QString folder;
    m_bridge.Call([&](ScanOwner& o) { folder = o.GetPJSheetFolder(); });
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    return folder;
}

void CScanPageSession::DeletePJSheetCopies(const QString& folder) {
    for (const QString& file : m_pDoc->m_pjSheetFiles)
        QFile::remove(folder + QLatin1Char('/') + file);
    m_pDoc->m_pjSheetFiles.clear();
}

void CScanPageSession::CopyOutputs() {
    QueueLprPrint();
    SendToHotFolder();
    CopyToPJSheetFolder();
}

void CScanPageSession::QueueLprPrint() {
    if (m_ownerKind != ScanOwnerKind::SettingsView || !m_pParam->m_lprPrint)
        return;
    const QString jobPath = JobPath();
    if (!RoomInTempFolder(m_fileName)) {
        AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
        return;
    }
    // The worker takes no job over while this producer appends (counted: other holders stay).
    COutputHold hold;
    ftpQueryList job = PageJob(jobPath);
    const int* lpr = m_pParam->m_lprSettings;
    if (lpr[0] != 0) {
        const int length = m_lengthTenthMm, width = m_widthTenthMm;
        m_bridge.Call([&](ScanOwner& o) { o.QueueOutputBySize(length, width, job); });
        return;
    }
    m_bridge.Call([&](ScanOwner&) {
        job.lprServer = m_host.LprServer(lpr[2]);
        job.hotFolder = m_host.HotFolderServer(lpr[2]);
    });
    if (lpr[1] < 1)
        return;
    COutputQueue* queue = OutputQueue();
    const QString copy = queue ? PrivateCopy() : QString();
    if (copy.isEmpty()) {
        if (queue)
            AppMessageBoxId(2003, MB_OK | MB_ICONERROR); // the private copy could not be made
        return;
    }
    std::memset(job.fileToSend, 0, sizeof job.fileToSend);
    job.SetFileToSend(copy);
    job.copies = lpr[1];
    job.reserved1 = 1;
    QString owner;
    m_bridge.Call([&](ScanOwner&) { owner = m_host.CurrentOwnerName(); });
    job.SetOwnerName(owner);
    queue->QueueOutputJob(job);
}

void CScanPageSession::SendToHotFolder() {
    m_hotFolderResult = 0;
    if (m_ownerKind != ScanOwnerKind::ColourCopyView)
        return;
    const QString jobPath = JobPath();
    if (!RoomInTempFolder(m_fileName)) {
        AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
        PageFateLost(CPageFate::Loss::Unwritten);
        return;
    }
    ftpQueryList job = PageJob(jobPath);
    m_bridge.Call([&](ScanOwner& o) { job.hotFolder = o.GetHotFolderSetting(); });
    if (m_pParam->m_collate || m_pParam->m_reverseOrder) {
        // Held back for the view's end-of-scan batch; a page that did not reach the staging file
        // is not reported as held back.
        if (AppendImagePages(nullptr, m_fileName, GetHotFolderTempMultipagePath()))
            m_hotFolderResult = -1;
        return;
    }
    const QString copy = PrivateCopy();
    if (!copy.isEmpty()) {
        std::memset(job.fileToSend, 0, sizeof job.fileToSend);
        job.SetFileToSend(copy);
        job.copies = m_pParam->m_copies;
        job.reserved1 = 1;
        QString owner;
        m_bridge.Call([&](ScanOwner& o) { owner = o.OwnerComboText(); });
        job.SetOwnerName(owner);
        COutputHold hold; // the worker starts no job of its own meanwhile
        m_hotFolderResult = m_host.SendToHotFolder(job.hotFolder, job) == 0 ? 1 : 0;
    }
    const QString page = m_fileName;
    m_bridge.Call([&](ScanOwner& o) { o.SetCopyFilePath(page); });
}

void CScanPageSession::CopyToPJSheetFolder() {
    if (m_ownerKind != ScanOwnerKind::SettingsView || !m_pParam->m_pjSheetPrint ||
        !m_settings.enablePjSheetPrint || !m_pDoc)
        return;
    const QString folder = PJSheetFolder();
    // The access test: the folder can be entered (the current directory is left alone).
    const QFileInfo access(folder);
    if (!access.isDir() || !access.isExecutable()) {
        AppMessageBoxId(236, MB_OK | MB_ICONERROR, folder);
        EndScanAfterThisPage();
    }
    if (FreeSpaceOf(folder) >= GetFileSize64(m_fileName)) {
        // A fresh temporary name each round; one that cannot be made counts as a failed copy.
        QString name;
        for (;;) {
            const QString probe = CreateUniqueFileIn(folder, "tmp");
            if (probe.isEmpty())
                break;
            QFile::remove(probe);
            const QString candidate = probe.left(probe.size() - 4) + m_fileName.right(4);
            if (!QFileInfo::exists(candidate)) {
                name = candidate;
                break;
            }
        }
        bool copied = false;
        if (!name.isEmpty()) {
            if (IsJpegFile(m_fileName)) {
                QFile::remove(name);
                copied = QFile::copy(m_fileName, name);
            } else {
                copied =
                    SaveAsPackBitsTIFF(m_fileName, nullptr, name, CurrentImageOpsSettings().jpegQFactor) != 0;
            }
            if (!copied)
                QFile::remove(name);
        }
        if (copied) {
            m_pDoc->m_pjSheetFiles.append(GetFileBaseName(name) + GetFileExtension(name));
            return;
        }
    }
    if (AppMessageBoxId(237, MB_YESNO, folder) == IDNO)
        DeletePJSheetCopies(folder);
    EndScanAfterThisPage();
}

void CScanPageSession::OnSessionAbort() {
    // Pages read before the failure whose saves are still in flight are completed first: their
    // print sheet copies belong to the question.
    m_saver.CompleteOverlappedSaves(true);
    if (m_ownerKind != ScanOwnerKind::SettingsView || !m_pDoc || m_pDoc->m_pjSheetFiles.isEmpty())
        return;
    if (AppMessageBoxId(239, MB_YESNO) == IDNO)
        DeletePJSheetCopies(PJSheetFolder());
}
