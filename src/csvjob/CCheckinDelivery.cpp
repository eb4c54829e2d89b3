/*
 * Delivers the scanned sheets of a CSV job into its save folder as TIFF, PDF, KVD or JPEG files,
 * with optional information files and print copies. A run starts in ProcessCheckinJobs, which
 * picks one information file per sheet or one for the job; both ways pass each sheet to Deliver.
 * Results and information files are first written to a hidden part file beside the target and then
 * renamed over it, so a failed write leaves the old file whole. Part names and the folder's lock
 * file share the run's id, by which a later run tells abandoned parts from live ones. The
 * overwrite answer, the recognised page words and the count of failed print copies are state
 * shared between these steps.
 */
#include "csvjob/CCheckinDelivery.h"

#include "csvjob/CCheckinPageTexts.h"
#include "csvjob/CRunStatus.h"

#include "base/DiskUtils.h"
#include "base/FileNames.h"
#include "base/FileUtils.h"
#include "base/JobLog.h"
#include "csvcore/CCheckinjob.h"
#include "csvcore/CConfirmOWDlg.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CsvJobText.h"
#include "docparts/DocPartsHost.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/KvdResult.h"
#include "formats/PdfPageTexts.h"
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
#include "ocr/OcrSettings.h"
#include "outputcore/OutputQueue.h"
#include "outputcore/OutputRecords.h"
#include "platform/ChildProcess.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "scanengine/CScanPageSession.h"
#include "scanengine/ScanEngineHost.h"
#include "scanparam/ScanPrefDoc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CCheckinDelivery::OverwriteAsker& Asker() {
    static CCheckinDelivery::OverwriteAsker asker;
    return asker;
}

enum class Kind { Tiff, Pdf, Kvd, Jpeg };

// The page files a sheet's result is made of, in page order.
QStringList PagesOf(const tagCheckin& e) {
    return e.m_multipageRun ? e.m_runPages : QStringList{e.GetLastPageFile()};
}

// The result's kind comes from the target's own extension, whatever its case.
Kind KindOf(const QString& target, bool jpegAllowed) {
    const QString suffix = QFileInfo(target).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return Kind::Pdf;
    if (suffix == QLatin1String("kvd"))
        return Kind::Kvd;
    // With jpegAllowed false a .jpg target counts as Tiff, which is how the multipage path treats
    // it. The spelling .jpeg is not matched and is Tiff in both cases, as is a name without an
    // extension.
    if (jpegAllowed && suffix == QLatin1String("jpg"))
        return Kind::Jpeg;
    return Kind::Tiff;
}

// Twelve lower-case hex digits, exactly what PartPattern looks for. A change of length or alphabet
// here must be made there too, or the parts would no longer be recognised and cleaned up.
QString NewRunId() {
    return QUuid::createUuid().toString(QUuid::Id128).left(12);
}

// ".~<id>-<file name>" beside the target. The name is left out when it would make the part name
// longer than the file system allows; the extension, which decides the result's kind, stays.
QString PartPathFor(const QString& target, const QString& runId) {
    // For /out/A-1.pdf and id 0123456789ab the part is /out/.~0123456789ab-A-1.pdf; when that name
    // is too long it becomes /out/.~0123456789ab-.pdf. Staying in the target's folder keeps both
    // on one file system, which the rename in Commit needs.
    const QFileInfo info(target);
    const QString prefix = QStringLiteral(".~") + runId + QLatin1Char('-');
    QString name = info.fileName();
    if (!FitsFileNameBytes(prefix + name, 0))
        name = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    return info.absolutePath() + QLatin1Char('/') + prefix + name;
}

// Puts the finished part in the target's place in one step, once its content is on the disk.
bool Commit(const QString& part, const QString& target) {
    const QByteArray partName = QFile::encodeName(part);
    // The rename must come after a successful fsync: otherwise a crash could leave the target's
    // name on a file whose content never reached the disk. When either step fails the part is
    // removed and the target stays as it was.
    const int fd = ::open(partName.constData(), O_RDONLY | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0)
        ::close(fd);
    if (synced && std::rename(partName.constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    QFile::remove(part);
    return false;
}

// Group 1 is the run id. The second group accepts a part ("-" and anything, even nothing) or the
// run's lock file, so both kinds lead to the same id.
const QRegularExpression& PartPattern() {
    static const QRegularExpression re(QStringLiteral("^\\.~([0-9a-f]{12})(-.*|\\.lock)$"));
    return re;
}

// Built from the id alone, so the lock to test can be worked out from the name of any part of that
// run.
QString LockName(const QString& runId) {
    return QStringLiteral(".~") + runId + QStringLiteral(".lock");
}

} // namespace

// Returns 1 when the text, as UTF-8, is in place under path, otherwise 0 with any earlier file
// there unchanged. Without a given part it makes up a run id of its own.
int WriteResultInfoFile(const QString& path, const QString& text, const QString& givenPart) {
    const QString part = givenPart.isEmpty() ? PartPathFor(path, NewRunId()) : givenPart;
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    const QByteArray bytes = text.toUtf8();
    // QFile buffers, so a full disk may show only at the flush; close() returns nothing and could
    // not report it.
    const bool written = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    if (!written) {
        QFile::remove(part);
        return 0;
    }
    return Commit(part, path) ? 1 : 0;
}

// Sets *runId only on a match; runId may be null when just the yes or no is wanted.
bool CCheckinDelivery::IsPartFileName(const QString& fileName, QString* runId) {
    const QRegularExpressionMatch m = PartPattern().match(fileName);
    if (m.hasMatch() && runId)
        *runId = m.captured(1);
    return m.hasMatch();
}

// Works in three passes: sort the run ids into live and stale, delete the parts of the stale ones,
// then delete their lock files. Files whose names do not fit the part pattern are left alone.
void CCheckinDelivery::RemoveStaleParts(const QString& folder) {
    const QDir dir(folder);
    // The Hidden filter is needed because names with a leading dot count as hidden on Unix and
    // would be left out of the listing.
    const QStringList names =
        dir.entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    QStringList live, stale;
    for (const QString& name : names) {
        QString id;
        // Each id is probed once, however many parts it has, so all files of one run get the same
        // verdict.
        if (!IsPartFileName(name, &id) || live.contains(id) || stale.contains(id))
            continue;
        // A run that is still writing holds its lock file; one that was killed holds nothing.
        (CFileLock::IsHeldElsewhere(dir.filePath(LockName(id))) ? live : stale).append(id);
    }
    for (const QString& name : names) {
        QString id;
        if (!IsPartFileName(name, &id) || !stale.contains(id) || name == LockName(id))
            continue;
        QFile::remove(dir.filePath(name));
    }
    // The lock files go last, each while locked here, so no run can take one up meanwhile.
    for (const QString& id : std::as_const(stale)) {
        const QString lockPath = dir.filePath(LockName(id));
        CFileLock lock;
        if (lock.Open(lockPath, CFileLock::Exclusive))
            QFile::remove(lockPath);
    }
}

void CCheckinDelivery::SetOverwriteAskerForTest(OverwriteAsker asker) {
    Asker() = std::move(asker);
}

// The run id is made once here and serves all folders and parts of this delivery.
CCheckinDelivery::CCheckinDelivery(CScanPrefDoc& doc, CScanjob& job, CCheckinjob& list)
    : m_doc(doc), m_job(job), m_list(list), m_runId(NewRunId()) {}

CCheckinDelivery::~CCheckinDelivery() {
    m_texts.reset();
    LeaveFolder();
}

// Does nothing when no lock is held, so it may be called at any time. The file is removed while
// still locked, so no other process can lock it under that name in between.
void CCheckinDelivery::LeaveFolder() {
    if (m_runLock.IsHeld()) {
        QFile::remove(m_lockedFolder + QLatin1Char('/') + LockName(m_runId));
        m_runLock.Release();
    }
}

// Makes folder the one this run writes in: gives up the previous folder's lock, clears abandoned
// parts on the first visit, then takes the lock that marks this run's parts as live. It must run
// before a part is created there.
void CCheckinDelivery::EnterFolder(const QString& folder) {
    // The path is made absolute, but symbolic links are not resolved, so one folder reached by two
    // paths has two entries in m_cleanedFolders.
    const QString canonical = QFileInfo(folder).absoluteFilePath();
    LeaveFolder();
    if (!m_cleanedFolders.contains(canonical)) {
        RemoveStaleParts(canonical);
        m_cleanedFolders.append(canonical);
    }
    m_lockedFolder = canonical;
    // The lock counts only while it is on the file under that name: a cleaner of another run may
    // have removed the file between its creation and the lock.
    const QString lockPath = canonical + QLatin1Char('/') + LockName(m_runId);
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!m_runLock.Open(lockPath, CFileLock::Exclusive, true))
            return;
        struct stat held {
        }, named{};
        // fstat describes the file that was locked, stat the one that bears the name now; equal
        // inode and device numbers mean they are the same. If not, the lock sits on a removed file
        // that no cleaner would find, so it is dropped and the next round creates the file anew.
        if (::fstat(m_runLock.Descriptor(), &held) == 0 &&
            ::stat(QFile::encodeName(lockPath).constData(), &named) == 0 && held.st_ino == named.st_ino &&
            held.st_dev == named.st_dev)
            return;
        m_runLock.Release();
    }
}

QString CCheckinDelivery::PartPath(const QString& target) const {
    return PartPathFor(target, m_runId);
}

// An existing information file is replaced without a question; AskOverwrite is consulted for sheet
// results only. The guard gives up the folder on every way out.
bool CCheckinDelivery::WriteInfoFile(const QString& path, const QString& text) {
    EnterFolder(QFileInfo(path).absolutePath());
    const auto leave = qScopeGuard([this] { LeaveFolder(); });
    return WriteResultInfoFile(path, text, PartPath(path)) != 0;
}

// Refills the list with the rows whose status cell (column 1) is still not done. List index and
// table row therefore differ: with row 1 of rows 0 to 2 already done, entries 0 and 1 stand for
// rows 0 and 2. Each entry carries its row so the status can be written back.
void CCheckinDelivery::CollectPendingJobRows(const CScanjob& job, CCheckinjob& list) {
    list.RemoveAll();
    for (int r = 0; r < job.m_rows.size(); ++r) {
        if (job.GetCell(1, r) != kCsvStatusNotDone)
            continue;
        auto* e = new tagCheckin(r);
        e->m_saveName = job.GetCell(0, r);
        list.Add(e);
    }
}

CCheckinDelivery::Existing CCheckinDelivery::AskOverwrite(const QString& target) {
    if (!QFileInfo::exists(target))
        return Existing::Absent;
    // Tested before the remembered answer, so a "yes" for all files does not reach a target that
    // another process holds.
    if (CFileLock::IsHeldElsewhere(target))
        return Existing::Held;
    // The question was answered for all files earlier in this run: that answer, 1 overwrite or 0
    // keep, now decides without a dialog.
    if (!m_doc.m_askOverwrite)
        return m_doc.m_overwriteAnswer ? Existing::Overwrite : Existing::Keep;
    m_doc.m_overwriteAnswer = 0;
    const QString message = LoadResString(3507) + QFileInfo(target).fileName();
    int applyToAll = 0;
    bool yes;
    if (Asker()) {
        yes = Asker()(message, &applyToAll);
    } else {
        CConfirmOWDlg dlg(message);
        yes = dlg.exec() == QDialog::Accepted;
        applyToAll = dlg.m_applyToAll;
    }
    if (yes)
        m_doc.m_overwriteAnswer = 1;
    // With the apply-to-all mark the next call takes the branch above. A "no" given for all thus
    // keeps every later existing file, since the answer was set to 0 before asking.
    m_doc.m_askOverwrite = applyToAll ? 0 : 1;
    return yes ? Existing::Overwrite : Existing::Keep;
}

// On true the target's folder has been entered and the caller must call LeaveFolder when done;
// *result is then untouched. On false *result says why and no lock was taken.
bool CCheckinDelivery::MayWrite(const QString& target, SaveResult* result) {
    switch (AskOverwrite(target)) {
    case Existing::Keep: // the user keeps the existing file: nothing written, the sheet stays open
        *result = SaveKept;
        return false;
    case Existing::Held: // another process holds it: never overwritten
        *result = SaveFailed;
        return false;
    // Absent and Overwrite both land here.
    default:
        EnterFolder(QFileInfo(target).absolutePath());
        return true;
    }
}

// Writes one source file into part and returns non-zero on success. The kind is read from the
// part's name, which is why PartPathFor keeps the extension even when it drops the rest.
int CCheckinDelivery::WriteSingle(const QString& source, const QString& part) {
    switch (KindOf(part, true)) {
    case Kind::Pdf:
        return m_doc.ConvertToPdf(source, part);
    case Kind::Kvd:
        return m_doc.ConvertToKvd(source, part);
    case Kind::Jpeg:
        return m_doc.ConvertToJpeg(source, part);
    case Kind::Tiff:
        break;
    }
    int bits = 0, palette = 0, width = 0, length = 0, dpi = 0;
    // A result other than 0 means the TIFF reader got no information, so the general image reader
    // is asked instead. bits is cleared first so that nothing from the failed call decides the
    // branch below.
    if (CTIFFUty::GetImageInfo(source, &bits, &palette, &width, &length, &dpi) != 0) {
        int64_t w = 0, h = 0;
        bool eightBitNotJpeg = false;
        bits = 0;
        int resolution = 0;
        GetImageFileInfo(source, w, h, bits, resolution, eightBitNotJpeg);
        palette = eightBitNotJpeg ? 1 : 0;
    }
    // Pages of 8 or more bits without a palette are recompressed by the converter program; the
    // rest are copied byte for byte. So 24 bits goes to the converter, while 1 bit, or 8 bits with
    // a palette, is copied.
    if (bits >= 8 && !palette) {
        const CFormatSettings s = GetFormatSettings();
        // The grey compression setting is used for every page that gets here, colour ones
        // included.
        const QStringList args = {source, part, CScanPageSession::CompressionWord(s.tiffCompressionTypeGray),
                                  QString::number(CScanPageSession::ConverterQuality(s.jpegCompressJpegQ))};
        return RunChildProcess(ConverterProgramPath(), args, nullptr, s.converterTimeoutMs) == 0 ? 1 : 0;
    }
    return QFile::copy(source, part) ? 1 : 0;
}

CCheckinDelivery::SaveResult CCheckinDelivery::SaveResultFile(const QString& source, const QString& target) {
    SaveResult result = SaveFailed;
    if (!MayWrite(target, &result))
        return result;
    const auto leave = qScopeGuard([this] { LeaveFolder(); });
    const QString part = PartPath(target);
    int written = 0;
    {
        // The words have to stay alive while WriteSingle runs; the braces end them before the part
        // is committed.
        std::optional<CPdfPresetPageText> words;
        if (!m_pageWords.empty())
            words.emplace(m_pageWords.front());
        written = WriteSingle(source, part);
    }
    // A reported success counts only if the part really exists.
    if (!written || !QFileInfo::exists(part)) {
        QFile::remove(part);
        return SaveFailed;
    }
    return Commit(part, target) ? SaveWritten : SaveFailed;
}

CCheckinDelivery::SaveResult CCheckinDelivery::SaveMultipageResultFile(const QStringList& pages,
                                                                       const QString& target) {
    // Refused before MayWrite, so nobody is asked about overwriting for a sheet without pages.
    if (pages.isEmpty())
        return SaveFailed;
    SaveResult result = SaveFailed;
    if (!MayWrite(target, &result))
        return result;
    const auto leave = qScopeGuard([this] { LeaveFolder(); });
    const QString part = PartPath(target);
    const Kind kind = KindOf(target, false);
    // The words are matched to pages by index, so they are used only when there is exactly one set
    // per page.
    const bool presetWords = m_pageWords.size() == static_cast<size_t>(pages.size());
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const QString& page = pages[p];
        std::optional<CPdfPresetPageText> words;
        if (presetWords)
            words.emplace(m_pageWords[static_cast<size_t>(p)]);
        const int ok =
            kind == Kind::Kvd ? m_doc.ConvertToKvd(page, part) : AppendImagePages(nullptr, page, part);
        // One failed page gives up the whole result: if page 2 of 3 fails, the part already
        // holding page 1 is removed and the target is not touched.
        if (!ok) {
            QFile::remove(part);
            return SaveFailed;
        }
    }
    return Commit(part, target) ? SaveWritten : SaveFailed;
}

// Queues one page for the print destination chosen for the run. True also means there was nothing
// to do (no destination or no queue); false means that the copy could not be made or attached, and
// the failure is logged.
bool CCheckinDelivery::QueueLprPrint(const QString& pageFile, const QString& name) {
    ftpQueryList job;
    std::memset(&job, 0, sizeof(job));
    job.Init();
    job.lprServer = ScanEngineHost().LprServer(m_doc.m_checkoutDestination);
    job.hotFolder = ScanEngineHost().HotFolderServer(m_doc.m_checkoutDestination);
    if (job.lprServer.serverName[0] == 0 && job.hotFolder.serverPath[0] == 0)
        return true; // the index names no destination
    COutputQueue* queue = OutputQueue();
    if (!queue)
        return true;
    const QString copy = CreateUniqueFileIn(GetTempWorkPath(), "ftptemp");
    bool copied = false;
    if (!copy.isEmpty()) {
        // The page file is locked just for the copying. The queue is handed the temporary copy,
        // which is removed here only if the job cannot be queued.
        CFileLock lock;
        copied = lock.Open(pageFile, CFileLock::Exclusive) && CopyFileWithProgress(pageFile, nullptr, copy);
    }
    if (!copied || !job.SetFileToSend(copy)) {
        if (!copy.isEmpty())
            QFile::remove(copy);
        WriteCsvJobLog(QStringLiteral("print copy failed: %1").arg(pageFile));
        return false;
    }
    job.page = 1;
    job.copies = m_doc.m_checkoutCopies;
    job.allPages = 0;
    job.SetNamePath(name);
    queue->QueueOutputJob(job);
    return true;
}

// An existing folder counts as success. On failure the message has already been shown, so callers
// just return.
bool CCheckinDelivery::MakeSaveFolder() {
    if (QDir().mkpath(m_job.GetSaveFolder()))
        return true;
    AppMessageBoxId(3505, MB_OK | MB_ICONERROR);
    return false;
}

// Saves one sheet of the list and reports the outcome, showing the error message itself. The row's
// status is left to the caller, which marks it done only when its information file, if wanted, is
// written too.
CCheckinDelivery::SaveResult CCheckinDelivery::Deliver(int index) {
    tagCheckin* e = m_list.GetJob(index);
    if (!e)
        return SaveFailed;
    if (!MakeSaveFolder())
        return SaveFailed;
    const QString result =
        m_job.GetSaveFolder() + QLatin1Char('/') + e->m_saveName + m_job.GetOutputExtension();
    // Cleared for each sheet, so that a failure below is not explained with the code of an earlier
    // one.
    m_doc.m_kvdResult = 0;
    m_doc.m_kvdReason.clear();
    // The sheet's pages are taken from the reading in their turn, whatever becomes of the sheet.
    std::vector<CCheckinPageTexts::Text> texts;
    m_pageWords.clear();
    if (m_texts) {
        for (const QString& page : PagesOf(*e))
            texts.push_back(m_texts->TakeNext(page));
        for (const CCheckinPageTexts::Text& text : texts)
            m_pageWords.push_back(text.Words());
    }
    const SaveResult saved = e->m_multipageRun ? SaveMultipageResultFile(e->m_runPages, result)
                                               : SaveResultFile(e->GetLastPageFile(), result);
    m_pageWords.clear();
    // Kept and failed sheets are not noted. Without a reading texts is empty, so a null m_texts is
    // not touched.
    if (saved == SaveWritten)
        for (const CCheckinPageTexts::Text& text : texts)
            m_texts->NoteWritten(text);
    if (saved == SaveFailed) {
        if (m_job.GetOutputExtension().toLower().contains(QLatin1String(".kvd"))) {
            // Codes 21 to 37 have messages of their own; any other code, such as the 0 set above,
            // gets the general KVD message 2021.
            if (m_doc.m_kvdResult >= 21 && m_doc.m_kvdResult <= 37)
                ShowKvdResultMessage(m_doc.m_kvdResult, m_doc.m_kvdReason);
            else
                AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
        } else {
            AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
        }
        return SaveFailed;
    }
    // A print copy that fails does not undo the saved result; it is only counted, and
    // ProcessCheckinJobs reports the total.
    if (saved == SaveWritten && e->m_sendOutput) {
        const QStringList pages = e->m_multipageRun ? e->m_runPages : QStringList{e->GetLastPageFile()};
        for (const QString& page : pages)
            if (!QueueLprPrint(page, result))
                ++m_failedPrintCopies;
    }
    return saved;
}

// Starts reading the page texts ahead for PDF results when OCR is enabled. states must name the
// sheets the following loop will deliver, because Deliver takes the texts one after another in
// list order.
void CCheckinDelivery::StartPageTexts(const QList<int>& states) {
    m_texts.reset();
    const COcrSettings ocr = GetOcrSettings();
    // The word in front gives KindOf a whole file name to take the suffix from: ".pdf" becomes
    // "result.pdf".
    if (!ocr.enabled || KindOf(QStringLiteral("result") + m_job.GetOutputExtension(), false) != Kind::Pdf)
        return;
    QStringList pages;
    for (int i = 0; i < m_list.GetCount(); ++i) {
        const tagCheckin* e = m_list.GetJob(i);
        if (states.contains(e->m_state))
            pages << PagesOf(*e);
    }
    // A page file of several pages is left to the PDF writer, which reads it on its own.
    if (!pages.isEmpty() && CCheckinPageTexts::AllSinglePages(pages))
        m_texts = std::make_unique<CCheckinPageTexts>(ocr, pages);
}

// Ends the reading, if one was started, and shows its message once for the whole run.
void CCheckinDelivery::FinishPageTexts() {
    if (!m_texts)
        return;
    const QString message = m_texts->Finish();
    m_texts.reset();
    if (!message.isEmpty())
        AppMessageBox(message, MB_OK | MB_ICONWARNING);
}

// Completes each sheet before the next: result, information file, status. A failure on the third
// sheet returns 0 at once and leaves the first two done.
int CCheckinDelivery::ProcessPerFile(bool infoFile, CRunStatus& status) {
    const QString folder = m_job.GetSaveFolder() + QLatin1Char('/');
    // Both states are named because the loop below turns WaitRecheckin into Scanned just before
    // delivering.
    StartPageTexts({CCheckinjob::Scanned, CCheckinjob::WaitRecheckin});
    for (int i = 0; i < m_list.GetCount(); ++i) {
        status.Step(i);
        tagCheckin* e = m_list.GetJob(i);
        if (e->m_state == CCheckinjob::WaitRecheckin)
            e->m_state = CCheckinjob::Scanned;
        if (e->m_state != CCheckinjob::Scanned)
            continue;
        const SaveResult saved = Deliver(i);
        if (saved == SaveFailed)
            return 0;
        // A kept file gets no new information file, and its row stays not done.
        if (saved == SaveKept)
            continue;
        // The information file follows the result it describes.
        if (infoFile) {
            const QString info = folder + e->m_saveName + m_job.GetResultExtension();
            if (!WriteInfoFile(info, m_job.FormatResultLine(e->m_row, true))) {
                AppMessageBoxId(3506, MB_OK | MB_ICONERROR);
                return 0;
            }
        }
        // Comes last, so a row whose information file failed stays not done although its result is
        // in the folder.
        m_job.SetCell(1, e->m_row, kCsvStatusDone);
    }
    return 1;
}

// Saves all scanned sheets first and then writes a single information file for the job. Unlike
// ProcessPerFile it passes over sheets in the WaitRecheckin state.
int CCheckinDelivery::ProcessOneFile(bool infoFile, CRunStatus& status) {
    bool any = false;
    for (int i = 0; i < m_list.GetCount(); ++i) {
        status.Step(i);
        any = any || m_list.GetJob(i)->m_state == CCheckinjob::Scanned;
    }
    if (!MakeSaveFolder())
        return 0;
    // With nothing scanned there is no information file to write.
    if (infoFile && !any) {
        AppMessageBoxId(3506, MB_OK | MB_ICONERROR);
        return 0;
    }
    StartPageTexts({CCheckinjob::Scanned});
    QList<const tagCheckin*> written;
    bool ok = true;
    // Stops at the first failure, but what was written before still counts: if sheet 3 fails,
    // sheets 1 and 2 are listed and marked done, and the return value is 0.
    for (int i = 0; ok && i < m_list.GetCount(); ++i) {
        const tagCheckin* e = m_list.GetJob(i);
        if (e->m_state != CCheckinjob::Scanned)
            continue;
        const SaveResult saved = Deliver(i);
        ok = saved != SaveFailed;
        if (saved == SaveWritten)
            written.append(e);
    }
    // The information file lists the sheets whose results were written, and only once they are.
    if (infoFile && !written.isEmpty()) {
        QString text;
        // The flag passed is true while the text is still empty, that is, for the first line of
        // the file.
        for (const tagCheckin* e : std::as_const(written))
            text += m_job.FormatResultLine(e->m_row, text.isEmpty());
        const QString info =
            m_job.GetSaveFolder() + QLatin1Char('/') + m_job.GetJobName() + m_job.GetResultExtension();
        // When this write fails no row is marked done, although the results are already in the
        // folder.
        if (!WriteInfoFile(info, text)) {
            AppMessageBoxId(3506, MB_OK | MB_ICONERROR);
            return 0;
        }
    }
    for (const tagCheckin* e : std::as_const(written))
        m_job.SetCell(1, e->m_row, kCsvStatusDone);
    return ok ? 1 : 0;
}

// Runs the whole delivery. Returns 1 when it went through, and 0 on a failure or for an empty
// list.
int CCheckinDelivery::ProcessCheckinJobs(int destination, int copies) {
    m_doc.m_checkoutDestination = destination;
    m_doc.m_checkoutCopies = copies;
    // Resets the overwrite question, so an answer given for all files lasts for one run only.
    m_doc.m_askOverwrite = 1;
    m_doc.m_overwriteAnswer = 0;
    m_failedPrintCopies = 0;
    if (m_list.GetCount() == 0)
        return 0;
    CRunStatus status(m_list.GetCount());
    const bool infoFile = m_job.m_template.m_makeResultFile != 0;
    const int ok = m_job.m_template.m_resultPerScanFile ? ProcessPerFile(infoFile, status)
                                                        : ProcessOneFile(infoFile, status);
    // Reached after a failed run as well, so the reading is ended in either case.
    FinishPageTexts();
    // Failed print copies bring one warning with their number and do not change the return value.
    if (m_failedPrintCopies > 0)
        AppMessageBoxId(3599, MB_OK | MB_ICONWARNING, QString::number(m_failedPrintCopies));
    return ok;
}
