#include "scanviews/LogEntryCommands.h"

#include "base/CHeldFile.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "docparts/DocPartsHost.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TIFFUty.h"
#include "outputcore/OutputQueue.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "platform/WaitCursor.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/ScanResultLog.h"
#include "scanviews/ScanViewsHost.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <cstring>
#include <memory>

namespace {

constexpr int kStrWorking = 207;
constexpr int kMsgInUse = 2001;
constexpr int kMsgNoEditSpace = 2003;
constexpr int kMsgCopyFailed = 1010;
constexpr int kMsgKvdPageLimit = 2014;
constexpr int kMsgPageLimit = 2015;
constexpr int kMsgRedBlackInKvd = 2036;
constexpr int kMsgLoggedFile = 2057;
constexpr int kMsgNoSpace = 3536;
constexpr int kMsgNotConvertible = 2139;
constexpr int kMsgRowFileEmpty = 2140;
constexpr int kKvdPageLimit = 10000;
constexpr int kTiffPageLimit = 65535;

std::function<int(const QString&)> g_pageCount;

int PageCount(const QString& path) {
    return g_pageCount ? g_pageCount(path) : CTIFFUty::GetPageCount(path);
}

enum class DocKind { Tiff, Pdf, Kvd };

// The kind of a row's file, by its extension in any letter case.
DocKind KindOfFile(const QString& path) {
    const QString ext = path.right(4).toLower();
    if (ext == QLatin1String(".pdf"))
        return DocKind::Pdf;
    if (ext == QLatin1String(".kvd"))
        return DocKind::Kvd;
    return DocKind::Tiff;
}

// Writes the pages of a PDF or KVD document as the TIFF file `tiff`. A PDF's red layer is merged
// into its pages, so two-colour pages stay red and black. False (no TIFF left) when the document
// cannot be read or converted.
bool ConvertDocumentToTiff(const QString& source, DocKind kind, const QString& tiff) {
    bool done = false;
    if (kind == DocKind::Pdf) {
        CPDFParse pdf(source, false);
        if (pdf.IsValid() && pdf.SaveAsTIFF(tiff) == 1) {
            const QString redPlane = tiff + QStringLiteral(".br.tif");
            done = !QFileInfo::exists(redPlane) || MergeRedPlaneFile(tiff, redPlane) == 1;
            QFile::remove(redPlane);
        }
    } else {
        KVDCONVERTER::CKVDDecoder decoder;
        done = decoder.DecodeToTIFF(source, tiff) == 0;
    }
    done = done && GetFileSize64(tiff) > 0;
    if (!done)
        QFile::remove(tiff);
    return done;
}

// A free name in the work folder for a row's TIFF: a work file's name followed by ".tif" (the
// empty work file itself is removed).
QString NewRowTiffName() {
    const QString work = CreateWorkTempFile();
    if (work.isEmpty())
        return QString();
    QFile::remove(work);
    return work + QStringLiteral(".tif");
}

// True when the first page of a TIFF is a palette page (how two-colour pages are stored).
bool FirstPageIsRedBlack(const QString& path) {
    CTIFFUty::tiffinfoRec rec{};
    return CTIFFUty::GetPageInfo(path, 0, rec) == 1 && rec.palette == 1;
}

// The status display of the row loop: pane 1 "処理中", pane 2 a progress bar over the rows.
class RowLoopStatus {
public:
    // reEnable: the progress bar is shown again at every row (the scan-settings view).
    RowLoopStatus(bool shown, bool reEnable, int total)
        : m_shown(shown), m_reEnable(reEnable), m_total(total) {
        if (!m_shown)
            return;
        DocPartsHost().SetStatusText(LoadResString(kStrWorking));
        DocPartsHost().BeginStatusProgress(total);
        DocPartsHost().SetStatusProgress(0);
    }
    ~RowLoopStatus() {
        if (!m_shown)
            return;
        DocPartsHost().SetStatusProgress(0);
        DocPartsHost().EndStatusProgress();
        DocPartsHost().SetStatusText(QString());
        DocPartsHost().RepaintStatusBar();
    }
    void Step(int pass) {
        if (!m_shown)
            return;
        if (m_reEnable)
            DocPartsHost().BeginStatusProgress(m_total);
        DocPartsHost().SetStatusProgress(pass);
        DocPartsHost().RepaintStatusBar();
    }

private:
    bool m_shown;
    bool m_reEnable;
    int m_total;
};

} // namespace

// The files of one conversion to multipage. The pages are joined in the working target, which
// lies beside the chosen file; the chosen file is replaced only after the last step succeeded.
struct CLogEntryCommands::MergeRun {
    QString chosen;
    QString working;
    DocKind kind = DocKind::Tiff;
    // For a TIFF target: the free name beside it that the pages are joined under, renamed over
    // the chosen file at the end.
    std::unique_ptr<CAtomicFileWriter> staged;
    int merged = 0; // pages joined so far
};

CLogEntryCommands::CLogEntryCommands(QWidget* view, ScanResultLog& log, QList<scanLogList>& rows,
                                     ViewSide side)
    : m_view(view), m_log(log), m_rows(rows), m_side(std::move(side)) {}

void CLogEntryCommands::SetPageCountForTest(std::function<int(const QString&)> count) {
    g_pageCount = std::move(count);
}

bool CLogEntryCommands::CanOpenExclusively(const QString& path) {
    return QFileInfo::exists(path) && !CFileLock::IsHeldElsewhere(path);
}

bool CLogEntryCommands::IsLoggedFile(const QString& path) const {
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (const scanLogList& row : m_rows)
            if (ScanResultLog::Eligible(row) && ScanResultLog::RowFile(row).compare(path, cs) == 0)
                return true;
    return false;
}

bool CLogEntryCommands::OnCommand(int command) {
    m_lprServer = divFTPserverList{};
    if (command != kCmdLprPrint && command != kCmdOpen && command != kCmdExternalViewer &&
        command != kCmdToMultipage)
        return false;
    if (command == kCmdLprPrint) {
        const LprPrintChoice choice = ScanViewsHost().RunLogLprPrintDialog(m_view);
        m_lprDialogResult = choice.result;
        m_lprCopies = choice.copies;
        m_lprServer = choice.lprServer;
        m_lprHotFolder = choice.hotFolder;
    }
    MergeRun merge;
    if (command == kCmdToMultipage && !PrepareMerge(merge))
        return false;

    const QList<int> selected = m_log.SelectedRows();
    int handled = 0;
    bool stopped = false;
    {
        CWaitCursor wait;
        const bool status = command == kCmdLprPrint || command == kCmdToMultipage ||
                            (command == kCmdOpen && m_side.settingsView);
        RowLoopStatus display(status, m_side.settingsView, int(selected.size()));
        for (int pass = 0; pass < selected.size() && !stopped; ++pass) {
            display.Step(pass);
            const int index = selected[pass];
            const scanLogList row = m_rows[index];
            if (!ScanResultLog::Eligible(row))
                continue;
            const QString file = ScanResultLog::RowFile(row);
            ScanViewsHost().SetOpenDocHint(1);
            int go = 1;
            switch (command) {
            case kCmdOpen:
            case kCmdExternalViewer:
                OpenRow(command, row, file);
                break;
            case kCmdLprPrint:
                go = OutputLogEntry(file, index);
                break;
            default:
                go = MergeRow(merge, index, file);
                break;
            }
            if (!go)
                stopped = true;
            else
                ++handled;
        }
    }
    if (stopped)
        return false;
    if (command == kCmdToMultipage && handled > 0)
        FinishMerge(merge);
    return handled > 0;
}

void CLogEntryCommands::OpenRow(int command, const scanLogList& row, const QString& file) {
    IScanViewsHost& host = ScanViewsHost();
    if (command == kCmdOpen) {
        host.SetOpenDocHint(row.pageInFile);
        host.OpenDocumentFile(file);
        host.SetOpenDocHint(1);
        return;
    }
    // The path goes to the viewer as one argument, blanks and all.
    QProcess::startDetached(host.ExternalViewer(), {file});
}

int CLogEntryCommands::OutputLogEntry(const QString& path, int row) {
    const scanLogList& r = m_rows[row];
    // Nothing is copied when no output was chosen.
    if (m_lprDialogResult != 1 || m_lprCopies <= 0)
        return 1;

    // A multipage file that the running scan holds is first copied as it stands now, through a
    // read-only open of its own: the session's handle and position are never touched, and the
    // session replaces the file by a rename when it adds a page, so the copy is always whole.
    QString source = path;
    QString snapshot;
    const CHeldFile* held = ScanEngineHost().NameListFile();
    if (r.multipage && !CanOpenExclusively(path) && held && held->IsOpen()) {
        const QString made = CreateUniqueFileIn(GetUserTempFolder(), "tmul");
        if (!made.isEmpty()) {
            QFile::remove(made);
            snapshot = made + QStringLiteral(".tif");
            if (CopyFileWithProgress(path, nullptr, snapshot))
                source = snapshot;
        }
    }
    const auto dropSnapshot = qScopeGuard([&snapshot] {
        if (!snapshot.isEmpty())
            QFile::remove(snapshot);
    });

    const quint64 size = GetFileSize32(source);
    if (size == 0)
        return 0;
    if (size > GetTempFolderFreeSpace()) {
        AppMessageBoxId(kMsgNoEditSpace, MB_OK | MB_ICONERROR);
        return 0;
    }

    ftpQueryList job;
    std::memset(&job, 0, sizeof job);
    job.page = r.multipage ? r.pageInFile : 0;
    job.lprServer = m_lprServer;

    // The job's private copy in the work folder.
    const QString copy = MakePrivateWorkCopy(source);
    if (copy.isEmpty()) {
        AppMessageBoxId(kMsgCopyFailed, MB_OK | MB_ICONERROR);
        return 0;
    }
    QString toSend = copy;
    const DocKind kind = KindOfFile(path);
    if (kind != DocKind::Tiff) {
        toSend = copy +
                 (kind == DocKind::Kvd && r.multipage ? QStringLiteral(".gear.tif") : QStringLiteral(".tif"));
        const bool converted = ConvertDocumentToTiff(copy, kind, toSend);
        QFile::remove(copy);
        if (!converted) {
            // Reported and passed over: a job naming a file that was never written would only
            // fail in the worker, unseen.
            AppMessageBoxId(kMsgNotConvertible, MB_OK | MB_ICONERROR, path);
            return 1;
        }
    }

    if (!job.SetFileToSend(toSend)) {
        QFile::remove(toSend);
        AppMessageBoxId(kMsgCopyFailed, MB_OK | MB_ICONERROR);
        return 0;
    }
    job.SetNamePath(r.multipage ? FromFixed(r.multipagePath) : path);
    job.copies = m_lprCopies;
    job.hotFolder = m_lprHotFolder;
    job.SetOwnerName(m_side.ownerName ? m_side.ownerName() : QString());
    if (COutputQueue* queue = OutputQueue())
        queue->QueueOutputJob(job);
    else
        QFile::remove(toSend);
    return 1;
}

// ---------------------------------------------------------------- conversion to multipage

bool CLogEntryCommands::PrepareMerge(MergeRun& run) {
    const QString chosen = ScanViewsHost().RunMultipageSaveDialog(m_view);
    if (chosen.isEmpty())
        return false;
    // A file some other holder keeps, or one that cannot be written, is not replaced.
    if (QFileInfo::exists(chosen)) {
        QFile probe(chosen);
        if (CFileLock::IsHeldElsewhere(chosen) || !probe.open(QIODevice::ReadWrite)) {
            AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, chosen);
            return false;
        }
    }
    if (IsLoggedFile(chosen)) {
        AppMessageBoxId(kMsgLoggedFile, MB_OK | MB_ICONERROR);
        return false;
    }
    run.chosen = chosen;
    run.kind = KindOfFile(chosen);
    if (run.kind == DocKind::Tiff) {
        // The pages are joined under a free name beside the chosen file, which stays as it is
        // until the joined file is renamed over it.
        run.staged = std::make_unique<CAtomicFileWriter>(chosen);
        if (!run.staged->OpenStaged()) {
            AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, chosen);
            return false;
        }
        run.working = run.staged->TempPath();
    } else {
        run.working = chosen + QStringLiteral(".tif");
    }
    QFile::remove(run.working);
    return true;
}

int CLogEntryCommands::MergeRow(MergeRun& run, int row, const QString& file) {
    const DocKind kind = KindOfFile(file);
    QString source = file;
    if (kind != DocKind::Tiff) {
        source = NewRowTiffName();
        if (source.isEmpty() || !ConvertDocumentToTiff(file, kind, source)) {
            QFile::remove(run.working);
            AppMessageBoxId(kMsgNotConvertible, MB_OK | MB_ICONERROR, file);
            return 0;
        }
    }
    const int result = MergeLogEntry(run.merged, row, source, run.working);
    if (source != file)
        QFile::remove(source);
    if (!result) {
        QFile::remove(run.working);
        return 0;
    }
    ++run.merged;
    return 1;
}

bool CLogEntryCommands::KvdPageRefused(const QString& pageFile) const {
    if (ScanViewsHost().KvdNewApi() || !FirstPageIsRedBlack(pageFile))
        return false;
    AppMessageBoxId(kMsgRedBlackInKvd, MB_OK | MB_ICONERROR);
    return true;
}

int CLogEntryCommands::MergeLogEntry(int pass, int row, const QString& source, const QString& workingTarget) {
    const scanLogList& r = m_rows[row];
    const bool kvdTarget = workingTarget.right(8).toLower() == QLatin1String(".kvd.tif");
    const quint64 sourceSize = GetFileSize32(source);
    // A row whose file is gone or empty stops the join, and the user is told which one.
    const auto missing = [&] {
        AppMessageBoxId(kMsgRowFileEmpty, MB_OK | MB_ICONERROR, QString::number(row + 1),
                        ScanResultLog::RowFile(r));
        return 0;
    };

    if (pass == 0) {
        const int page = r.multipage ? r.pageInFile : 1;
        if (sourceSize == 0)
            return missing();
        if (sourceSize > GetFreeDiskSpace(workingTarget)) {
            QFile::remove(workingTarget);
            AppMessageBoxId(kMsgNoSpace, MB_OK | MB_ICONERROR);
            return 0;
        }
        if (sourceSize > GetTempFolderFreeSpace()) {
            QFile::remove(workingTarget);
            AppMessageBoxId(kMsgNoEditSpace, MB_OK | MB_ICONERROR);
            return 0;
        }
        if (!ExtractImagePage(page, source, nullptr, workingTarget)) {
            QFile::remove(workingTarget);
            AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, workingTarget);
            return 0;
        }
        if (kvdTarget && KvdPageRefused(workingTarget))
            return 0;
        return 1;
    }

    // Later pages: a page of a multipage file is taken out into the page file first.
    QString pageFile = source;
    const bool ownPageFile = r.multipage != 0;
    if (ownPageFile) {
        pageFile = GetUserTempFolder() + QStringLiteral("temppage.tif");
        if (sourceSize == 0)
            return missing();
        if (sourceSize > GetFreeDiskSpace(workingTarget)) {
            AppMessageBoxId(kMsgNoSpace, MB_OK | MB_ICONERROR);
            return 0;
        }
        if (sourceSize > GetTempFolderFreeSpace()) {
            AppMessageBoxId(kMsgNoEditSpace, MB_OK | MB_ICONERROR);
            return 0;
        }
        QFile::remove(pageFile);
        if (!ExtractImagePage(r.pageInFile, source, nullptr, pageFile)) {
            QFile::remove(pageFile);
            AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, workingTarget);
            return 0;
        }
    }
    const auto dropPageFile = qScopeGuard([&] {
        if (ownPageFile)
            QFile::remove(pageFile);
    });
    if (kvdTarget && KvdPageRefused(pageFile))
        return 0;
    const quint64 pageSize = GetFileSize32(pageFile);
    if (pageSize == 0)
        return missing();
    if (GetFileSize64(workingTarget) + pageSize > GetTempFolderFreeSpace()) {
        AppMessageBoxId(kMsgNoEditSpace, MB_OK | MB_ICONERROR);
        return 0;
    }
    const int limit = kvdTarget ? kKvdPageLimit : kTiffPageLimit;
    if (PageCount(workingTarget) + PageCount(pageFile) > limit) {
        AppMessageBoxId(kvdTarget ? kMsgKvdPageLimit : kMsgPageLimit, MB_OK);
        return 0;
    }
    if (!AppendImagePages(nullptr, pageFile, workingTarget)) {
        AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, workingTarget);
        return 0;
    }
    return 1;
}

void CLogEntryCommands::FinishMerge(MergeRun& run) {
    CWaitCursor wait;
    if (run.kind == DocKind::Tiff) {
        // The joined file takes the chosen file's place only now.
        if (!run.staged->CommitStaged())
            AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, run.chosen);
        return;
    }
    // The PDF or KVD file is written under a free name beside the chosen one and renamed over it
    // once written (a KVD conversion would add to an existing document).
    CScanPrefDoc* doc = m_side.document ? m_side.document() : nullptr;
    CAtomicFileWriter target(run.chosen);
    if (doc && target.OpenStaged()) {
        // The conversions report their own failures.
        const int written = run.kind == DocKind::Pdf ? doc->ConvertToPdf(run.working, target.TempPath())
                                                     : doc->ConvertToKvd(run.working, target.TempPath());
        if (written && !target.CommitStaged())
            AppMessageBoxId(kMsgInUse, MB_OK | MB_ICONERROR, run.chosen);
    }
    QFile::remove(run.working);
}
