#include "outputcore/HotFolderSend.h"

#include "base/FileUtils.h"
#include "formats/ImageFileOps.h"
#include "formats/TIFFUty.h"
#include "outputcore/IccTransform.h"
#include "outputcore/JobTicket.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputQueue.h"
#include "platform/AtomicFileWriter.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {

std::atomic<HotFolderClock> g_clock{nullptr};

// Names being written into hot folders by this process, "<folder>/<base>-<stamp>".
std::mutex g_nameLock;
std::set<QString> g_namesInUse;

// A free "<folder>/<base>-<stamp>": neither its ".tif" nor its ".xml" exists and no other send of
// this process uses it; otherwise the next millisecond is taken. Held until released.
class CReservedName {
public:
    CReservedName(const QString& folder, const QString& base) {
        const HotFolderClock clock = g_clock.load();
        std::lock_guard lock(g_nameLock);
        for (QDateTime t = clock ? clock() : QDateTime::currentDateTime();; t = t.addMSecs(1)) {
            const QString stem = folder + u'/' + base + u'-' + HotFolderStamp(t);
            if (!g_namesInUse.count(stem) && !QFileInfo::exists(stem + QStringLiteral(".tif")) &&
                !QFileInfo::exists(stem + QStringLiteral(".xml"))) {
                g_namesInUse.insert(stem);
                m_stem = stem;
                return;
            }
        }
    }
    ~CReservedName() {
        std::lock_guard lock(g_nameLock);
        g_namesInUse.erase(m_stem);
    }
    CReservedName(const CReservedName&) = delete;
    CReservedName& operator=(const CReservedName&) = delete;
    const QString& Stem() const { return m_stem; }

private:
    QString m_stem;
};

QString HotFolderPath(const hotFolderServerList& folder) {
    return HotFolderFolderPath(FromFixed(folder.serverPath));
}

// Removes the file in hand when the send ends, whichever way: the job's file and the files made
// from it belong to the send.
class CConsumedFile {
public:
    explicit CConsumedFile(const QString& path) : m_path(path) {}
    ~CConsumedFile() {
        if (!m_path.isEmpty())
            QFile::remove(m_path);
    }
    CConsumedFile(const CConsumedFile&) = delete;
    CConsumedFile& operator=(const CConsumedFile&) = delete;
    // The file in hand is now `path`; the previous one is deleted.
    void Replace(const QString& path) {
        QFile::remove(m_path);
        m_path = path;
    }
    void Rename(const QString& path) { m_path = path; }
    const QString& Path() const { return m_path; }

private:
    QString m_path;
};

// The longest name a file system takes for one file, in bytes.
constexpr int kMaxNameBytes = 255;

// The base name of the files in the hot folder: the file name of the name path without folder
// and extension, without the characters the ticket's XML cannot name, cut at a character boundary
// so that "<base>-<stamp>.tif" fits one file name.
QString HotFolderBaseName(const QString& namePath) {
    char cut[kMaxNameBytes - 22 + 1]; // "-" + 17-digit stamp + ".tif"
    CopyToFixed(cut, XmlAllowedText(GetFileBaseName(namePath)));
    return FromFixed(cut);
}

// A short name in the hot folder for a file being written: it stays short whatever the base
// name, so the writer's own temporary name beside it fits too, and it does not end in ".tif"
// or ".xml", so the server does not take it up.
QString StagingName(const QString& folder) {
    static std::atomic<unsigned> counter{0};
    return folder + QStringLiteral("/.vl3hf-%1-%2.part").arg(::getpid()).arg(++counter);
}

// Gives a written file its final name; the name was reserved free.
bool MoveInto(const QString& staged, const QString& target) {
    return std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) == 0;
}

} // namespace

QString HotFolderStamp(const QDateTime& t) {
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), c.hour(),
                             c.minute(), c.second(), c.msec());
}

QString HotFolderFolderPath(const QString& serverPath) {
    QString path = serverPath;
    path.replace(u'\\', u'/');
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

void SetHotFolderClockForTest(HotFolderClock clock) {
    g_clock.store(clock);
}

int SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job, const COutputQueue* app) {
    if (!app)
        app = OutputQueue();
    // "None" chosen in the settings clears the usage; an empty name names no profile either.
    const QString profileName = folder.iccUsage != 0 ? FromFixed(folder.iccfilename) : QString();
    const QString profile = app && !profileName.isEmpty() ? app->FindIccProfilePath(profileName) : QString();
    CConsumedFile file(job.FileToSend());

    // The page file is a TIFF: a name without ".tif" or ".jpg" gets ".tif".
    const QString tail = file.Path().right(4).toLower();
    if (tail != QLatin1String(".tif") && tail != QLatin1String(".jpg")) {
        const QString renamed = file.Path() + QStringLiteral(".tif");
        if (renamed.toUtf8().size() < static_cast<qsizetype>(sizeof(job.fileToSend)) &&
            !QFileInfo::exists(renamed) && QFile::rename(file.Path(), renamed)) {
            job.SetFileToSend(renamed);
            file.Rename(renamed);
        }
    }

    // Every page as PackBits (JPEG files and JPEG-compressed pages too); a failed rewrite goes on
    // with the file as it is.
    const QString packBits = file.Path() + QStringLiteral("-pb.tif");
    if (SaveAsPackBitsTIFF(file.Path(), nullptr, packBits, CurrentImageOpsSettings().jpegQFactor) == 1)
        file.Replace(packBits);
    else
        QFile::remove(packBits);
    // The server prints what arrives as a TIFF; anything else is refused rather than copied
    // under a ".tif" name.
    if (CTIFFUty::GetPageCount(file.Path()) == 0)
        return OutputHotFolderCopyFailed;

    // An RGB page is converted with the folder's profile, unless the server manages colour.
    if (job.hotFolder.isExternalCMS == 0 && !profileName.isEmpty() && CTIFFUty::IsRGBTIFF(file.Path())) {
        // A profile the store does not know would send the page unconverted as if none were
        // chosen: the folder's setting names something that is gone.
        if (profile.isEmpty())
            return OutputHotFolderProfileMissing;
        const QString converted = file.Path() + QStringLiteral("-icc.tif");
        if (!ApplyIccToTiff(file.Path(), converted, profile)) {
            QFile::remove(converted);
            return OutputHotFolderConvertFailed;
        }
        file.Replace(converted);
    }

    const QString hotFolder = HotFolderPath(folder);
    if (hotFolder.isEmpty())
        return OutputHotFolderCopyFailed;
    const CReservedName name(hotFolder, HotFolderBaseName(job.NamePath()));
    const QString pageFile = name.Stem() + QStringLiteral(".tif");
    const QString ticketFile = name.Stem() + QStringLiteral(".xml");

    // The page file first, complete, then its ticket.
    const QString pageStage = StagingName(hotFolder);
    if (!CopyFileWithProgress(file.Path(), nullptr, pageStage) || !MoveInto(pageStage, pageFile)) {
        QFile::remove(pageStage);
        return OutputHotFolderCopyFailed;
    }
    const QString ticketStage = StagingName(hotFolder);
    if (!CAtomicFileWriter::WriteFile(ticketStage, BuildJobTicket(job, QFileInfo(pageFile).fileName())) ||
        !MoveInto(ticketStage, ticketFile)) {
        // A page without its ticket would be printed with the server's defaults.
        QFile::remove(ticketStage);
        QFile::remove(pageFile);
        return OutputHotFolderCopyFailed;
    }
    return OutputSent;
}
