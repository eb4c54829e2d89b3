#include "csvjob/CCheckinDelivery.h"

#include "csvjob/CRunStatus.h"

#include "base/DiskUtils.h"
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
#include "formats/TIFFUty.h"
#include "formats/TiffToPdf.h"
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
#include <QUuid>
#include <cstdio>
#include <cstring>

namespace {

CCheckinDelivery::OverwriteAsker& Asker() {
    static CCheckinDelivery::OverwriteAsker asker;
    return asker;
}

enum class Kind { Tiff, Pdf, Kvd, Jpeg };

// The result's kind comes from the target's own extension, whatever its case.
Kind KindOf(const QString& target, bool jpegAllowed) {
    const QString suffix = QFileInfo(target).suffix().toLower();
    if (suffix == QLatin1String("pdf"))
        return Kind::Pdf;
    if (suffix == QLatin1String("kvd"))
        return Kind::Kvd;
    if (jpegAllowed && suffix == QLatin1String("jpg"))
        return Kind::Jpeg;
    return Kind::Tiff;
}

// A fresh name beside the target with the target's extension, for building the result.
QString PartPath(const QString& target) {
    const QFileInfo info(target);
    return info.absolutePath() + QStringLiteral("/.~") + QUuid::createUuid().toString(QUuid::Id128).left(12) +
           QLatin1Char('-') + info.fileName();
}

// Puts the finished part in the target's place in one step.
bool Commit(const QString& part, const QString& target) {
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(target).constData()) == 0)
        return true;
    QFile::remove(part);
    return false;
}

} // namespace

int WriteResultInfoFile(const QString& path, const QString& text) {
    const QString part = PartPath(path);
    QFile f(part);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 0;
    const QByteArray bytes = text.toUtf8();
    const bool written = f.write(bytes) == bytes.size() && f.flush();
    f.close();
    if (!written) {
        QFile::remove(part);
        return 0;
    }
    return Commit(part, path) ? 1 : 0;
}

void CCheckinDelivery::SetOverwriteAskerForTest(OverwriteAsker asker) {
    Asker() = std::move(asker);
}

CCheckinDelivery::CCheckinDelivery(CScanPrefDoc& doc, CScanjob& job, CCheckinjob& list)
    : m_doc(doc), m_job(job), m_list(list) {}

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
    if (CFileLock::IsHeldElsewhere(target))
        return Existing::Held;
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
    m_doc.m_askOverwrite = applyToAll ? 0 : 1;
    return yes ? Existing::Overwrite : Existing::Keep;
}

bool CCheckinDelivery::MayWrite(const QString& target, int* answer) {
    switch (AskOverwrite(target)) {
    case Existing::Keep: // the user keeps the existing file: done, nothing written
        *answer = 1;
        return false;
    case Existing::Held: // another process holds it: never overwritten
        *answer = 0;
        return false;
    default:
        return true;
    }
}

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
    if (CTIFFUty::GetImageInfo(source, &bits, &palette, &width, &length, &dpi) != 0) {
        int64_t w = 0, h = 0;
        bool eightBitNotJpeg = false;
        bits = 0;
        int resolution = 0;
        GetImageFileInfo(source, w, h, bits, resolution, eightBitNotJpeg);
        palette = eightBitNotJpeg ? 1 : 0;
    }
    if (bits >= 8 && !palette) {
        const CFormatSettings s = GetFormatSettings();
        const QStringList args = {source, part, CScanPageSession::CompressionWord(s.tiffCompressionTypeGray),
                                  QString::number(CScanPageSession::ConverterQuality(s.jpegCompressJpegQ))};
        return RunChildProcess(ConverterProgramPath(), args, nullptr, s.converterTimeoutMs) == 0 ? 1 : 0;
    }
    return QFile::copy(source, part) ? 1 : 0;
}

int CCheckinDelivery::SaveResultFile(const QString& source, const QString& target) {
    int answer = 0;
    if (!MayWrite(target, &answer))
        return answer;
    const QString part = PartPath(target);
    if (!WriteSingle(source, part) || !QFileInfo::exists(part)) {
        QFile::remove(part);
        return 0;
    }
    return Commit(part, target) ? 1 : 0;
}

int CCheckinDelivery::SaveMultipageResultFile(const QStringList& pages, const QString& target) {
    if (pages.isEmpty())
        return 0;
    int answer = 0;
    if (!MayWrite(target, &answer))
        return answer;
    const QString part = PartPath(target);
    const Kind kind = KindOf(target, false);
    for (const QString& page : pages) {
        const int ok =
            kind == Kind::Kvd ? m_doc.ConvertToKvd(page, part) : AppendImagePages(nullptr, page, part);
        if (!ok) {
            QFile::remove(part);
            return 0;
        }
    }
    return Commit(part, target) ? 1 : 0;
}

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

bool CCheckinDelivery::MakeSaveFolder() {
    if (QDir().mkpath(m_job.GetSaveFolder()))
        return true;
    AppMessageBoxId(3505, MB_OK | MB_ICONERROR);
    return false;
}

bool CCheckinDelivery::Deliver(int index) {
    tagCheckin* e = m_list.GetJob(index);
    if (!e)
        return false;
    if (!MakeSaveFolder())
        return false;
    const QString result =
        m_job.GetSaveFolder() + QLatin1Char('/') + e->m_saveName + m_job.GetOutputExtension();
    m_doc.m_kvdResult = 0;
    const int saved = e->m_multipageRun ? SaveMultipageResultFile(e->m_runPages, result)
                                        : SaveResultFile(e->GetLastPageFile(), result);
    if (!saved) {
        if (m_job.GetOutputExtension().toLower().contains(QLatin1String(".kvd"))) {
            if (m_doc.m_kvdResult >= 21 && m_doc.m_kvdResult <= 37)
                ShowKvdResultMessage(m_doc.m_kvdResult);
            else
                AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
        } else {
            AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
        }
        return false;
    }
    if (e->m_sendOutput) {
        const QStringList pages = e->m_multipageRun ? e->m_runPages : QStringList{e->GetLastPageFile()};
        for (const QString& page : pages)
            if (!QueueLprPrint(page, result))
                ++m_failedPrintCopies;
    }
    m_job.SetCell(1, e->m_row, kCsvStatusDone);
    return true;
}

int CCheckinDelivery::ProcessCheckinJobs(int destination, int copies) {
    m_doc.m_checkoutDestination = destination;
    m_doc.m_checkoutCopies = copies;
    m_doc.m_askOverwrite = 1;
    m_doc.m_overwriteAnswer = 0;
    m_failedPrintCopies = 0;
    if (m_list.GetCount() == 0)
        return 0;
    CRunStatus status(m_list.GetCount());
    const bool infoFile = m_job.m_template.m_makeResultFile != 0;
    const QString folder = m_job.GetSaveFolder() + QLatin1Char('/');
    bool ok = true;
    if (m_job.m_template.m_resultPerScanFile) {
        for (int i = 0; ok && i < m_list.GetCount(); ++i) {
            status.Step(i);
            tagCheckin* e = m_list.GetJob(i);
            if (e->m_state == CCheckinjob::WaitRecheckin)
                e->m_state = CCheckinjob::Scanned;
            if (e->m_state != CCheckinjob::Scanned)
                continue;
            if (!MakeSaveFolder()) {
                ok = false;
                break;
            }
            if (infoFile && !WriteResultInfoFile(folder + e->m_saveName + m_job.GetResultExtension(),
                                                 m_job.FormatResultLine(e->m_row, true))) {
                AppMessageBoxId(3506, MB_OK | MB_ICONERROR);
                ok = false;
                break;
            }
            ok = Deliver(i);
        }
    } else {
        QString infoPath, text;
        for (int i = 0; i < m_list.GetCount(); ++i) {
            status.Step(i);
            const tagCheckin* e = m_list.GetJob(i);
            if (e->m_state != CCheckinjob::Scanned)
                continue;
            if (infoPath.isEmpty())
                infoPath = folder + m_job.GetJobName() + m_job.GetResultExtension();
            if (infoFile)
                text += m_job.FormatResultLine(e->m_row, text.isEmpty());
        }
        ok = MakeSaveFolder();
        // With nothing scanned there is no information path, and writing it fails.
        if (ok && infoFile && (infoPath.isEmpty() || !WriteResultInfoFile(infoPath, text))) {
            AppMessageBoxId(3506, MB_OK | MB_ICONERROR);
            ok = false;
        }
        for (int i = 0; ok && i < m_list.GetCount(); ++i)
            if (m_list.GetJob(i)->m_state == CCheckinjob::Scanned)
                ok = Deliver(i);
    }
    if (m_failedPrintCopies > 0)
        AppMessageBoxId(3599, MB_OK | MB_ICONWARNING, QString::number(m_failedPrintCopies));
    return ok ? 1 : 0;
}
