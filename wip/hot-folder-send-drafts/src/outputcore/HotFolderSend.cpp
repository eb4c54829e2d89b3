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
#include <mutex>
#include <set>

namespace {

std::atomic<HotFolderClock> g_clock{nullptr};

// Names being written into hot folders by this process, "<folder>/<base>-<stamp>".
std::mutex g_nameLock;
std::set<QString> g_namesInUse;

QString Stamp(const QDateTime& t) {
    const QDate d = t.date();
    const QTime c = t.time();
    return QString::asprintf("%04d%02d%02d%02d%02d%02d%03d", d.year(), d.month(), d.day(), c.hour(), c.minute(),
                             c.second(), c.msec());
}

// A free "<folder>/<base>-<stamp>": neither its ".tif" nor its ".xml" exists and no other send of
// this process uses it; otherwise the next millisecond is taken. Held until ReleaseName.
QString ReserveName(const QString& folder, const QString& base) {
    const HotFolderClock clock = g_clock.load();
    std::lock_guard lock(g_nameLock);
    for (QDateTime t = clock ? clock() : QDateTime::currentDateTime();; t = t.addMSecs(1)) {
        const QString stem = folder + u'/' + base + u'-' + Stamp(t);
        if (!g_namesInUse.count(stem) && !QFileInfo::exists(stem + QStringLiteral(".tif")) &&
            !QFileInfo::exists(stem + QStringLiteral(".xml"))) {
            g_namesInUse.insert(stem);
            return stem;
        }
    }
}

void ReleaseName(const QString& stem) {
    std::lock_guard lock(g_nameLock);
    g_namesInUse.erase(stem);
}

// The folder of a hot-folder record: a UNC path "\\server\share\..." stands for the mounted share
// "//server/share/...".
QString HotFolderPath(const hotFolderServerList& folder) {
    QString path = FromFixed(folder.serverPath);
    path.replace(u'\\', u'/');
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

bool IsTiff(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = f.read(4);
    return head == QByteArray("II*\0", 4) || head == QByteArray("MM\0*", 4) || head == QByteArray("II+\0", 4) ||
           head == QByteArray("MM\0+", 4);
}

} // namespace

void SetHotFolderClockForTest(HotFolderClock clock) {
    g_clock.store(clock);
}

int SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job, const COutputQueue* app) {
    if (!app)
        app = OutputQueue();
    const QString profile = app ? app->FindIccProfilePath(FromFixed(folder.iccfilename)) : QString();

    // The file in hand; every way out removes it, so the job's file is consumed.
    QString file = job.FileToSend();
    struct Consume {
        QString& file;
        ~Consume() { QFile::remove(file); }
    } consume{file};

    // The page file is a TIFF: a name without ".tif" or ".jpg" gets ".tif".
    const QString tail = file.right(4).toLower();
    if (tail != QLatin1String(".tif") && tail != QLatin1String(".jpg")) {
        const QString renamed = file + QStringLiteral(".tif");
        if (renamed.toUtf8().size() < static_cast<qsizetype>(sizeof(job.fileToSend)) &&
            QFile::rename(file, renamed)) {
            job.SetFileToSend(renamed);
            file = renamed;
        }
    }

    // Every page as PackBits (JPEG files and JPEG-compressed pages too); a failed rewrite goes on
    // with the file as it is.
    const QString packBits = file + QStringLiteral("-pb.tif");
    if (SaveAsPackBitsTIFF(file, nullptr, packBits, CurrentImageOpsSettings().jpegQFactor) == 1) {
        QFile::remove(file);
        file = packBits;
    } else {
        QFile::remove(packBits);
    }
    // The server prints what arrives as a TIFF; anything else is refused here.
    if (!IsTiff(file))
        return OutputHotFolderCopyFailed;

    // An RGB page is converted with the folder's profile, unless the server manages colour.
    if (job.hotFolder.isExternalCMS == 0 && !profile.isEmpty() && CTIFFUty::IsRGBTIFF(file)) {
        const QString converted = file + QStringLiteral("-icc.tif");
        if (!ApplyIccToTiff(file, converted, profile)) {
            QFile::remove(converted);
            return OutputHotFolderConvertFailed;
        }
        QFile::remove(file);
        file = converted;
    }

    const QString stem = ReserveName(HotFolderPath(folder), GetFileBaseName(job.NamePath()));
    struct Release {
        const QString& stem;
        ~Release() { ReleaseName(stem); }
    } release{stem};
    const QString pageFile = stem + QStringLiteral(".tif");
    const QString ticketFile = stem + QStringLiteral(".xml");

    // The page file first, complete, then its ticket.
    if (!CopyFileWithProgress(file, nullptr, pageFile))
        return OutputHotFolderCopyFailed;
    if (!CAtomicFileWriter::WriteFile(ticketFile, BuildJobTicket(job, QFileInfo(pageFile).fileName()))) {
        // A page without its ticket would be printed with the server's defaults.
        QFile::remove(pageFile);
        return OutputHotFolderCopyFailed;
    }
    return OutputSent;
}
