#include "imagedoc/CFileMergeRun.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "docparts/CProgressDlg.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/JTConv.h"
#include "formats/KvdResult.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TIFFUty.h"
#include "imagedoc/CFileRenameDlg.h"
#include "imagedoc/FileRenameRules.h"
#include "imaging/TiffSupport.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kKvdPageLimit = 10000;
constexpr int kPageLimit = 65535;
constexpr quint64 kKvdSizeLimit = 0x40000000ULL;
constexpr quint64 kSizeLimit = 0x80000000ULL;
constexpr int kKvdSideLimit = 65535;

// A named pipe or a device among the sources is not read: it would hold the run.
bool HeldOrUnreadable(const QString& path) {
    return !QFileInfo(path).isFile() || !QFileInfo(path).isReadable() || CFileLock::IsHeldElsewhere(path);
}

// The work file as it stood before a source's pages went in, so that a source that fails part-way
// contributes nothing. An append either writes a new file that replaces the work file (the old
// one is then kept whole under a second hard link) or adds to the same file (which is then cut
// back to its former length; for a TIFF the link from the former last directory to the first
// added one is cleared again).
class WorkFileMark {
public:
    // False when the mark cannot be set (the source is then not appended).
    bool Set(const QString& work) {
        m_work = work;
        m_linked.clear();
        m_existed = false;
        m_linkAt = -1;
        struct stat st {};
        const QByteArray native = QFile::encodeName(work);
        if (::stat(native.constData(), &st) != 0)
            return errno == ENOENT;
        m_existed = true;
        m_length = st.st_size;
        m_inode = st.st_ino;
        m_linked = work + QStringLiteral(".before");
        const QByteArray linked = QFile::encodeName(m_linked);
        ::unlink(linked.constData());
        if (::link(native.constData(), linked.constData()) != 0) {
            m_linked.clear();
            return false;
        }
        FindLastDirectoryLink();
        return true;
    }

    // The source's pages are in: the mark goes.
    void Release() {
        if (!m_linked.isEmpty())
            QFile::remove(m_linked);
        m_linked.clear();
    }

    // The work file back as it was. False when that could not be done.
    bool RollBack() {
        const QByteArray native = QFile::encodeName(m_work);
        if (!m_existed)
            return !QFileInfo::exists(m_work) || QFile::remove(m_work);
        struct stat st {};
        bool ok = false;
        if (::stat(native.constData(), &st) != 0 || st.st_ino != m_inode) {
            ok = std::rename(QFile::encodeName(m_linked).constData(), native.constData()) == 0;
            if (ok)
                m_linked.clear();
        } else {
            ok = ::truncate(native.constData(), m_length) == 0 && ClearLastDirectoryLink(native);
        }
        Release();
        return ok;
    }

    ~WorkFileMark() { Release(); }

private:
    // Where the last directory of a TIFF work file keeps the offset of the next one (0 there).
    void FindLastDirectoryLink() {
        if (tiffsupport::ProbeFile(m_work) != tiffsupport::FileKind::Tiff)
            return;
        tiffsupport::ErrorState errors;
        TIFF* tif = tiffsupport::Open(m_work, "r", &errors);
        if (!tif)
            return;
        const tdir_t count = TIFFNumberOfDirectories(tif);
        if (count > 0 && TIFFSetDirectory(tif, tdir_t(count - 1))) {
            const uint64_t at = TIFFCurrentDirOffset(tif);
            m_bigTiff = TIFFIsBigTIFF(tif) != 0;
            m_swapped = TIFFIsByteSwapped(tif) != 0;
            QFile f(m_work);
            if (f.open(QIODevice::ReadOnly) && f.seek(qint64(at))) {
                uint64_t entries = 0;
                if (m_bigTiff) {
                    if (f.read(reinterpret_cast<char*>(&entries), 8) == 8) {
                        if (m_swapped)
                            TIFFSwabLong8(&entries);
                        m_linkAt = qint64(at + 8 + entries * 20);
                    }
                } else {
                    uint16_t n = 0;
                    if (f.read(reinterpret_cast<char*>(&n), 2) == 2) {
                        if (m_swapped)
                            TIFFSwabShort(&n);
                        m_linkAt = qint64(at + 2 + uint64_t(n) * 12);
                    }
                }
            }
        }
        TIFFClose(tif);
    }

    bool ClearLastDirectoryLink(const QByteArray& native) {
        if (m_linkAt < 0)
            return true; // no TIFF: an added part lies wholly behind the former end
        const int fd = ::open(native.constData(), O_WRONLY);
        if (fd < 0)
            return false;
        const char zeros[8] = {};
        const size_t size = m_bigTiff ? 8 : 4;
        const bool ok = ::pwrite(fd, zeros, size, m_linkAt) == ssize_t(size) && ::fsync(fd) == 0;
        ::close(fd);
        return ok;
    }

    QString m_work;
    QString m_linked; // second hard link to the work file as it was
    bool m_existed = false;
    qint64 m_length = 0;
    ino_t m_inode = 0;
    qint64 m_linkAt = -1;
    bool m_bigTiff = false;
    bool m_swapped = false;
};

} // namespace

CFileMergeRun::CFileMergeRun(FileRenameSettings& settings) : m_settings(settings) {}

CFileMergeRun::~CFileMergeRun() {
    DeleteWorkFiles();
}

bool CFileMergeRun::AskSkip(int messageId, const QString& name) const {
    return AppMessageBoxId(messageId, MB_YESNO, name) == IDYES;
}

void CFileMergeRun::DeleteWorkFiles() {
    if (!m_work.isEmpty())
        QFile::remove(m_work);
    if (!m_reserve.isEmpty())
        QFile::remove(m_reserve);
    m_work.clear();
    m_reserve.clear();
}

CFileMergeRun::Outcome CFileMergeRun::Run(const std::vector<Source>& sources, const QString& target,
                                          QWidget* owner) {
    CWaitCursor wait;
    m_oneFile = sources.size() == 1;
    m_target = target;
    const QFileInfo info(target);
    // An existing target that another program or document holds cannot be replaced, nor can
    // anything but a regular file (a named pipe, a device).
    if (info.exists() && (CFileLock::IsHeldElsewhere(target) || !info.isWritable() || !info.isFile())) {
        AppMessageBoxId(2001, MB_OK | MB_ICONERROR, target);
        return Failed;
    }
    const QString folder = GetFolderOfPath(target);
    m_settings.convertFolderPath = folder;
    if (folder.size() > 256) {
        AppMessageBoxId(4511, MB_OK | MB_ICONERROR);
        return Failed;
    }
    m_targetExt = target.right(4).toLower();
    // The work file starts empty under a name of its own in the tool's work folder.
    m_reserve = CreateToolWorkFile();
    if (m_reserve.isEmpty()) {
        AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
        return Failed;
    }
    m_work = m_reserve + (m_targetExt == QLatin1String(".kvd") ? QStringLiteral(".kvd.tif") : m_targetExt);
    QFile::remove(m_work);

    CProgressDlg progress;
    progress.m_rangeLower = 0;
    progress.m_rangeUpper = int(sources.size());
    progress.m_stepSize = 1;
    progress.CreateForOwner(owner);

    Outcome outcome = Stopped;
    bool stopped = false;
    for (size_t i = 0; i < sources.size() && !stopped; ++i) {
        progress.SetStatusText(sources[i].name);
        progress.DrainMessages();
        progress.ShowPercent(int(i) + 1);
        if (m_afterProgress)
            m_afterProgress(progress);
        // Cancel stops between two sources.
        if (progress.m_cancelPressed) {
            stopped = true;
            break;
        }
        const SourceResult r = ConvertSource(sources[i], m_oneFile);
        if (r == StopRun)
            stopped = true;
        else if (r == Appended)
            m_appended = true;
    }
    if (!stopped) {
        if (!m_appended)
            outcome = NothingWritten;
        else
            outcome = Finish() ? Written : Failed;
    }
    DeleteWorkFiles();
    progress.DestroyWindow();
    return outcome;
}

bool CFileMergeRun::TiffPagesAccepted(const QString& path, bool kvdSource) const {
    std::vector<CTIFFUty::tiffinfoRec> pages;
    if (!CTIFFUty::GetPageInfoList(path, pages) || pages.empty())
        return false;
    for (const CTIFFUty::tiffinfoRec& p : pages) {
        if (m_targetExt == QLatin1String(".kvd")) {
            if (p.width > kKvdSideLimit || p.length > kKvdSideLimit)
                return false;
            if (!kvdSource && p.palette) {
                if (!m_settings.kvdNewApi)
                    return false;
                return true; // the newer library takes red-black pages: the file is accepted
            }
        } else if (m_targetExt == QLatin1String(".jpg")) {
            if (p.bitsPerPixel == 1 || (!kvdSource && p.palette))
                return false;
        }
    }
    return true;
}

bool CFileMergeRun::PdfPagesAccepted(const CPDFParse& pdf) const {
    for (const auto& page : pdf.Pages().m_pages) {
        const pageImageRec& image = page->m_image[0];
        if (m_targetExt == QLatin1String(".kvd")) {
            if (image.width > kKvdSideLimit || image.height > kKvdSideLimit)
                return false;
            if (image.indexed) {
                if (!m_settings.kvdNewApi)
                    return false;
                return true;
            }
        } else if (m_targetExt == QLatin1String(".jpg")) {
            if (image.bitsPerComponent == 1 || image.indexed)
                return false;
        }
    }
    return true;
}

CFileMergeRun::SourceResult CFileMergeRun::ConvertSource(const Source& source, bool oneFile) {
    const QString path = source.folder + source.name;
    const int refuseId = oneFile ? 3535 : 4512;
    auto refuse = [&] { return AskSkip(refuseId, source.name) ? Skipped : StopRun; };

    if (HeldOrUnreadable(path))
        return AskSkip(oneFile ? 3535 : 3534, source.name) ? Skipped : StopRun;

    const quint64 twice = GetFileSize64(path) * 2;
    if (GetFreeDiskSpace(GetFolderOfPath(m_target)) < twice) {
        AppMessageBoxId(3536, MB_OK | MB_ICONERROR);
        return StopRun;
    }
    if (GetFreeDiskSpace(ToolWorkFolder()) < twice) {
        AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
        return StopRun;
    }

    // The source's own work TIFF, when it has to be converted first.
    QString own;
    struct OwnFile {
        QString& path;
        QString reserve;
        ~OwnFile() {
            if (!path.isEmpty())
                QFile::remove(path);
            if (!reserve.isEmpty())
                QFile::remove(reserve);
        }
    } ownGuard{own, QString()};
    auto newOwn = [&](const QString& suffix) {
        ownGuard.reserve = CreateToolWorkFile();
        own = ownGuard.reserve.isEmpty() ? QString() : ownGuard.reserve + suffix;
        return !own.isEmpty();
    };

    const QString ext = source.name.right(4).toLower();
    QString append = path;
    if (ext == QLatin1String(".tif")) {
        if (!TiffPagesAccepted(path, false))
            return refuse();
    } else if (ext == QLatin1String(".pdf")) {
        if (!newOwn(QStringLiteral(".tif")))
            return refuse();
        CPDFParse pdf(path, false);
        if (!pdf.IsValid() || !PdfPagesAccepted(pdf) || !pdf.SaveAsTIFF(own))
            return refuse();
        const QString red = own + QStringLiteral(".br.tif");
        if (QFile::exists(red)) {
            const bool kvd = m_targetExt == QLatin1String(".kvd");
            const bool merged = !kvd && MergeRedPlaneFile(own, red) != 0;
            QFile::remove(red);
            if (!merged)
                return refuse();
        }
        append = own;
    } else if (ext == QLatin1String(".jpg")) {
        if (!CJTConv::IsCompleteJpeg(path) || !newOwn(QStringLiteral(".tif")))
            return refuse();
        CJTConv conv;
        conv.JpegToTIFF(nullptr, path, own, m_settings.tiffByteOrderIntel, nullptr);
        append = own;
    } else if (ext == QLatin1String(".kvd")) {
        if (!newOwn(QStringLiteral(".tif")))
            return refuse();
        KVDCONVERTER::CKVDDecoder decoder;
        if (decoder.DecodeToTIFF(path, own) != 0 || !TiffPagesAccepted(own, true))
            return refuse();
        append = own;
    } else {
        return refuse();
    }

    const int pages = GetImagePageCount(append);
    // A JPEG holds one page: a source of several pages cannot become one.
    if (m_targetExt == QLatin1String(".jpg") && pages > 1)
        return refuse();
    const bool kvdTarget = m_targetExt == QLatin1String(".kvd");
    const int workPages = QFile::exists(m_work) ? GetImagePageCount(m_work) : 0;
    if (qint64(pages) + workPages > (kvdTarget ? kKvdPageLimit : kPageLimit)) {
        AppMessageBoxId(kvdTarget ? 2014 : 2015, MB_OK);
        return StopRun;
    }
    if (GetFileSize64(append) + GetFileSize64(m_work) > (kvdTarget ? kKvdSizeLimit : kSizeLimit)) {
        AppMessageBoxId(kvdTarget ? 2019 : 2040, MB_OK | MB_ICONERROR);
        return StopRun;
    }
    WorkFileMark mark;
    if (!mark.Set(m_work))
        return refuse();
    if (AppendImagePages(nullptr, append, m_work) == 0) {
        // Pages of the source that went in before the failing one are taken out again.
        if (!mark.RollBack()) {
            AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
            return StopRun;
        }
        return refuse();
    }
    mark.Release();
    return Appended;
}

bool CFileMergeRun::Finish() {
    bool ok = false;
    if (m_targetExt == QLatin1String(".kvd")) {
        const QString kvdWork = m_work.left(m_work.size() - 4);
        QFile::remove(kvdWork);
        KVDCONVERTER::CKVDDecoder decoder;
        QString source = m_work;
        const int result = decoder.CreateFromImage(source, kvdWork);
        if (result >= 21 && result <= 37)
            ShowKvdResultMessage(result, decoder.RefusalReason());
        else if (result != 0)
            AppMessageBoxId(2021, MB_OK | MB_ICONERROR);
        // Only a complete document replaces the target.
        if (result == 0) {
            ok = CopyFileWithProgress(kvdWork, nullptr, m_target);
            if (!ok)
                AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
        }
        QFile::remove(kvdWork);
        return ok;
    }
    // Written beside the target and renamed over it: a failure leaves the old target whole.
    ok = CopyFileWithProgress(m_work, nullptr, m_target);
    if (!ok)
        AppMessageBoxId(1010, MB_OK | MB_ICONERROR);
    return ok;
}
