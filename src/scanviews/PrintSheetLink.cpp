/*
 * Claims a print-sheet folder for a running scan and writes the job lists that go into such a
 * folder. Create clears what an earlier marker left, builds the folder and its file again, takes
 * the lock and fills the file; Remove undoes this and is also the clean-up of a failed fill. The
 * job list functions stand apart from the marker: WritePjSheetJobList joins the name, the text and
 * the login name.
 */
#include "scanviews/PrintSheetLink.h"

#include "base/FileUtils.h"
#include "platform/AtomicFileWriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <pwd.h>
#include <unistd.h>

namespace {
int g_tries = 51;
int g_pauseMs = 200;

bool Enterable(const QString& folder) {
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isExecutable();
}

// The pause comes only between tries: with 51 tries and 200 ms, a step that keeps failing gives up
// after 50 pauses, about 10 seconds, and blocks the calling thread meanwhile.
template <class F> bool Retry(F&& attempt) {
    for (int t = 0; t < g_tries; ++t) {
        if (t > 0)
            QThread::msleep(g_pauseMs);
        if (attempt())
            return true;
    }
    return false;
}
} // namespace

void CPrintSheetMarker::SetRetriesForTest(int tries, int pauseMs) {
    g_tries = std::max(1, tries);
    g_pauseMs = std::max(0, pauseMs);
}

bool CPrintSheetMarker::Create(const QString& folder) {
    Remove();
    if (!Enterable(folder))
        return false;
    const QString dir = folder + QStringLiteral("/dummy");
    const QString file = dir + QStringLiteral("/dummy");
    QDir().mkdir(dir);
    if (!Enterable(dir))
        return false;
    // A marker another scan holds stays: deleting it would not end that scan's hold.
    if (CFileLock::IsHeldElsewhere(file))
        return false;
    DeleteFolderTree(dir);
    // rmdir takes away only an empty folder, so anything still left in it ends the attempt here.
    if (!QDir().rmdir(dir))
        return false;
    if (!Retry([&] { return QDir().mkpath(dir); }))
        return false;
    if (!Retry([&] { return m_lock.Open(file, CFileLock::Exclusive, true); }))
        return false;
    // Set before the fill, so that Remove in the failure branch below finds the file to delete.
    m_path = file;
    // Sixteen full chunks of 65536 bytes make the 1048576 bytes.
    const QByteArray chunk(64 * 1024, '\0');
    qint64 written = 0;
    while (written < kMarkerBytes) {
        const ssize_t n = ::write(m_lock.Descriptor(), chunk.constData(), size_t(chunk.size()));
        if (n <= 0) {
            Remove();
            return false;
        }
        written += n;
    }
    return true;
}

void CPrintSheetMarker::Remove() {
    if (m_path.isEmpty() && !m_lock.IsHeld())
        return;
    m_lock.Release();
    if (!m_path.isEmpty()) {
        QFile::remove(m_path);
        QDir().rmdir(QFileInfo(m_path).path());
    }
    m_path.clear();
}

QString PjSheetJobListName(const QDateTime& time) {
    return QStringLiteral("velmora3-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")) +
           QStringLiteral(".lst");
}

QByteArray PjSheetJobListText(const QString& listName, const QString& user, const QStringList& files) {
    QString text = QStringLiteral("[JobDefine]\r\njob=%1\r\nUser=%2\r\n[Files]\r\n").arg(listName, user);
    // The file name is put in last, so a %1 within it is not taken for a placeholder; files[0]
    // becomes File1.
    for (int n = 0; n < files.size(); ++n)
        text += QStringLiteral("File%1=%2,AUTO\r\n").arg(n + 1).arg(files[n]);
    return text.toUtf8();
}

QString LoginUserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

bool WritePjSheetJobList(const QString& folder, const QStringList& files, const QDateTime& time) {
    if (!Enterable(folder))
        return false;
    const QString name = PjSheetJobListName(time);
    // A watcher of the folder sees the list only once it is whole.
    return CAtomicFileWriter::WriteFile(QDir(folder).filePath(name),
                                        PjSheetJobListText(name, LoginUserName(), files));
}
