// Private temporary folder, disk-space reservation and the atomic file writer.
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/OpenRegularFile.h"
#include "platform/PrivateTempFolder.h"
#include "platform/SpaceReservation.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
mode_t ModeOf(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void WriteRaw(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

TEST(PrivateTempFolder, IsPerUserBelowTmpdirWithMode0700) {
    const QString folder = GetPrivateTempFolder();
    ASSERT_FALSE(folder.isEmpty());
    EXPECT_EQ(folder,
              qEnvironmentVariable("TMPDIR") + QStringLiteral("/velmora-") + QString::number(::geteuid()));
    EXPECT_EQ(ModeOf(folder), 0700u);

    // A loosened mode is repaired on the next call.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    EXPECT_EQ(GetPrivateTempFolder(), folder);
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(PrivateTempFolder, RefusesLinksFilesAndOtherOwners) {
    const QString base = testenv::NewFolder();
    QString why;
    // A symbolic link planted at the name (to a folder someone else could read) is refused.
    const QString target = testenv::NewFolder();
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(base + "/link").constData()),
              0);
    EXPECT_FALSE(EnsurePrivateFolder(base + "/link", &why));
    EXPECT_FALSE(why.isEmpty());
    WriteRaw(base + "/file", "x");
    EXPECT_FALSE(EnsurePrivateFolder(base + "/file"));
    EXPECT_TRUE(EnsurePrivateFolder(base + "/fresh"));
    EXPECT_EQ(ModeOf(base + "/fresh"), 0700u);

    if (::geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_TRUE(QDir().mkdir(base + "/foreign"));
    ASSERT_EQ(::chown(QFile::encodeName(base + "/foreign").constData(), 12345, 12345), 0);
    EXPECT_FALSE(EnsurePrivateFolder(base + "/foreign", &why));
    EXPECT_TRUE(why.contains("another user"));
}

TEST(SpaceReservation, AllocatesRealSpaceAndRemovesPlaceholderOnRelease) {
    const QString folder = testenv::NewFolder();
    const qint64 size = 3 * 1024 * 1024;
    {
        CSpaceReservation r;
        ASSERT_TRUE(r.Reserve(folder + "/page1.res", size)) << r.ErrorString().toStdString();
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(folder + "/page1.res").constData(), &st), 0);
        EXPECT_EQ(st.st_size, size);
        EXPECT_GE(static_cast<qint64>(st.st_blocks) * 512, size);
        r.Release();
        EXPECT_FALSE(QFile::exists(folder + "/page1.res"));
        EXPECT_FALSE(r.IsReserved());
        ASSERT_TRUE(r.Reserve(folder + "/page2.res", 1000));
    }
    // Destruction releases too.
    EXPECT_FALSE(QFile::exists(folder + "/page2.res"));
}

TEST(SpaceReservation, FailuresAreReportedAndLeaveNothingBehind) {
    const QString folder = testenv::NewFolder();
    CSpaceReservation r;
    // More than any disk holds.
    EXPECT_FALSE(r.Reserve(folder + "/huge.res", qint64(1) << 60));
    EXPECT_TRUE(r.ErrorCode() == ENOSPC || r.ErrorCode() == EFBIG) << r.ErrorCode();
    EXPECT_FALSE(r.ErrorString().isEmpty());
    EXPECT_FALSE(QFile::exists(folder + "/huge.res"));
    EXPECT_FALSE(r.Reserve(folder + "/no/such/folder.res", 10));
    EXPECT_EQ(r.ErrorCode(), ENOENT);
    // An existing file is never taken over (and so never deleted by a release).
    WriteRaw(folder + "/kept.tif", "image");
    EXPECT_FALSE(r.Reserve(folder + "/kept.tif", 10));
    EXPECT_EQ(r.ErrorCode(), EEXIST);
    r.Release();
    EXPECT_EQ(ReadAll(folder + "/kept.tif"), QByteArray("image"));
}

TEST(AtomicFileWriter, ReplacesContentKeepsModeAndLeavesNoTempFile) {
    const QString folder = testenv::NewFolder();
    const QString target = folder + "/job 1.prm";
    WriteRaw(target, "old content");
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0640), 0);

    CAtomicFileWriter w(target);
    ASSERT_TRUE(w.Open());
    // Big enough to pass through the buffer more than once.
    QByteArray big(200 * 1024, 'x');
    big[0] = '\0';
    big[big.size() - 1] = '\xFF';
    ASSERT_TRUE(w.Write("head", 4));
    ASSERT_TRUE(w.Write(big));
    // Until the commit the old file is whole.
    EXPECT_EQ(ReadAll(target), QByteArray("old content"));
    ASSERT_TRUE(w.Commit()) << w.ErrorString().toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("head") + big);
    EXPECT_EQ(ModeOf(target), 0640u);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"job 1.prm"});

    // A new file.
    EXPECT_TRUE(CAtomicFileWriter::WriteFile(folder + "/new.csv", "a,b\r\n"));
    EXPECT_EQ(ReadAll(folder + "/new.csv"), QByteArray("a,b\r\n"));
}

// A target named through symbolic links (a chain, relative and absolute) is written behind them:
// the file they lead to is replaced with its mode, the links stay; a dangling link gets its file.
TEST(AtomicFileWriter, WritesBehindSymbolicLinks) {
    const QString folder = testenv::NewFolder();
    const QString real = folder + "/data/real.tif";
    QDir().mkpath(folder + "/data");
    WriteRaw(real, "old");
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), 0600), 0);
    ASSERT_EQ(::symlink("data/real.tif", QFile::encodeName(folder + "/rel.tif").constData()), 0);
    ASSERT_TRUE(QFile::link(folder + "/rel.tif", folder + "/chain.tif"));
    ASSERT_TRUE(CAtomicFileWriter::WriteFile(folder + "/chain.tif", "new"));
    EXPECT_EQ(ReadAll(real), QByteArray("new"));
    EXPECT_EQ(ModeOf(real), 0600u);
    EXPECT_TRUE(QFileInfo(folder + "/chain.tif").isSymLink());
    EXPECT_TRUE(QFileInfo(folder + "/rel.tif").isSymLink());
    EXPECT_EQ(QDir(folder + "/data").entryList(QDir::Files | QDir::Hidden), QStringList{"real.tif"});

    // Staged: another writer makes the file under the staged name, which ends in the extension.
    CAtomicFileWriter staged(folder + "/chain.tif");
    ASSERT_TRUE(staged.OpenStaged());
    EXPECT_TRUE(staged.TempPath().endsWith(".tif"));
    EXPECT_FALSE(QFileInfo::exists(staged.TempPath()));
    WriteRaw(staged.TempPath(), "staged");
    ASSERT_TRUE(staged.CommitStaged());
    EXPECT_EQ(ReadAll(real), QByteArray("staged"));
    EXPECT_EQ(ModeOf(real), 0600u);

    ASSERT_TRUE(QFile::link(folder + "/data/gone.tif", folder + "/dangling.tif"));
    ASSERT_TRUE(CAtomicFileWriter::WriteFile(folder + "/dangling.tif", "made"));
    EXPECT_EQ(ReadAll(folder + "/data/gone.tif"), QByteArray("made"));
    EXPECT_TRUE(QFileInfo(folder + "/dangling.tif").isSymLink());
}

TEST(AtomicFileWriter, FailureAtAnyStepLeavesTargetUntouchedAndRemovesTempFile) {
    const CAtomicFileWriter::Step steps[] = {CAtomicFileWriter::StepOpen, CAtomicFileWriter::StepWrite,
                                             CAtomicFileWriter::StepFlush, CAtomicFileWriter::StepSync,
                                             CAtomicFileWriter::StepRename};
    for (CAtomicFileWriter::Step step : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        const QString folder = testenv::NewFolder();
        const QString target = folder + "/settings.vl3";
        WriteRaw(target, "the user's file");
        CAtomicFileWriter::FailNextAtStepForTest(step);
        QString error;
        EXPECT_FALSE(CAtomicFileWriter::WriteFile(target, QByteArray(100000, 'n'), &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(ReadAll(target), QByteArray("the user's file"));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.vl3"});
        // The seam fired once; the next write goes through.
        EXPECT_TRUE(CAtomicFileWriter::WriteFile(target, "new"));
        EXPECT_EQ(ReadAll(target), QByteArray("new"));
    }
    // A folder that does not exist fails at the first step without the seam.
    QString error;
    EXPECT_FALSE(CAtomicFileWriter::WriteFile(testenv::NewFolder() + "/missing/x.txt", "x", &error));
    EXPECT_TRUE(error.startsWith("create"));
}

TEST(AtomicFileWriter, AbandonedWriterRemovesItsTempFile) {
    const QString folder = testenv::NewFolder();
    {
        CAtomicFileWriter w(folder + "/a.txt");
        ASSERT_TRUE(w.Open());
        ASSERT_TRUE(w.Write("partial"));
        EXPECT_TRUE(QFile::exists(w.TempPath()));
    }
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The temporary name is short and hidden whatever the target's name, so a target whose name is at
// the file system's limit (255 bytes of UTF-8) is written; the temporary file is locked.
TEST(AtomicFileWriter, TemporaryNamesAreShortHiddenAndLocked) {
    const QString folder = testenv::NewFolder();
    QString longName;
    while (QFile::encodeName(longName).size() + 3 + 4 <= 255)
        longName += QStringLiteral("図");
    longName += QStringLiteral(".tif");
    ASSERT_LE(QFile::encodeName(longName).size(), 255);
    const QString target = folder + "/" + longName;

    CAtomicFileWriter w(target);
    ASSERT_TRUE(w.Open()) << w.ErrorString().toStdString();
    const QString temp = QFileInfo(w.TempPath()).fileName();
    EXPECT_TRUE(temp.startsWith(".vltmp-")) << temp.toStdString();
    EXPECT_TRUE(CAtomicFileWriter::IsTemporaryName(temp));
    EXPECT_TRUE(CFileLock::IsHeldElsewhere(w.TempPath()));
    ASSERT_TRUE(w.Write("data"));
    ASSERT_TRUE(w.Commit()) << w.ErrorString().toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("data"));

    CAtomicFileWriter staged(target);
    ASSERT_TRUE(staged.OpenStaged());
    const QString stagedName = QFileInfo(staged.TempPath()).fileName();
    EXPECT_TRUE(stagedName.startsWith(".vlstg-") && stagedName.endsWith(".tif")) << stagedName.toStdString();
    EXPECT_TRUE(CAtomicFileWriter::IsTemporaryName(stagedName));
    WriteRaw(staged.TempPath(), "staged");
    ASSERT_TRUE(staged.CommitStaged()) << staged.ErrorString().toStdString();
    EXPECT_EQ(ReadAll(target), QByteArray("staged"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{longName});

    for (const char* other :
         {"x.vltmp-abcdef", ".vltmp-abc", ".vltmp-abcdefg", ".vlstg-ab#def.tif", "vlstg-abcdef"})
        EXPECT_FALSE(CAtomicFileWriter::IsTemporaryName(QString::fromLatin1(other))) << other;
}

// A new file gets 0666 & ~umask (what open(O_CREAT) gives), whichever way it is written; a
// replaced file keeps its own bits.
TEST(AtomicFileWriter, NewFilesTakeTheUmaskModes) {
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    for (const Case& c : {Case{022, 0644}, Case{077, 0600}, Case{002, 0664}}) {
        SCOPED_TRACE(c.umask);
        const mode_t old = ::umask(c.umask);
        const QString folder = testenv::NewFolder();
        EXPECT_TRUE(CAtomicFileWriter::WriteFile(folder + "/a.pdf", "pdf"));
        EXPECT_EQ(ModeOf(folder + "/a.pdf"), c.expected);
        CAtomicFileWriter staged(folder + "/b.tif");
        ASSERT_TRUE(staged.OpenStaged());
        WriteRaw(staged.TempPath(), "tif");
        ASSERT_TRUE(::chmod(QFile::encodeName(staged.TempPath()).constData(), 0600) == 0);
        ASSERT_TRUE(staged.CommitStaged());
        EXPECT_EQ(ModeOf(folder + "/b.tif"), c.expected);
        ASSERT_EQ(::chmod(QFile::encodeName(folder + "/a.pdf").constData(), 0640), 0);
        EXPECT_TRUE(CAtomicFileWriter::WriteFile(folder + "/a.pdf", "new"));
        EXPECT_EQ(ModeOf(folder + "/a.pdf"), 0640u);
        ::umask(old);
    }
}

// Temporary files left by writers that were killed go with the next write into their folder;
// those a live writer holds (its lock, or the lock on a staged file's reservation) stay, and so
// does every file of another name.
TEST(AtomicFileWriter, StaleTemporariesGoLiveOnesStay) {
    const QString folder = testenv::NewFolder();
    const QStringList stale = {".vltmp-a1B2c3", ".vlstg-Zz9y8x", ".vlstg-Zz9y8x.pdf", ".vlstg-q0q0q0.tif"};
    const QStringList others = {"scan.tif", ".vltmp-short", ".vltmp-abcdef.tif.bak", "page.vltmp-abcdef",
                                ".hidden"};
    for (const QString& name : stale + others)
        WriteRaw(folder + "/" + name, "x");
    // A live writer's files in the same folder.
    CFileLock liveTemp;
    WriteRaw(folder + "/.vltmp-LIVE01", "busy");
    ASSERT_TRUE(liveTemp.Open(folder + "/.vltmp-LIVE01", CFileLock::Exclusive));
    CFileLock liveReservation;
    WriteRaw(folder + "/.vlstg-LIVE02", "");
    WriteRaw(folder + "/.vlstg-LIVE02.kvd", "being written");
    ASSERT_TRUE(liveReservation.Open(folder + "/.vlstg-LIVE02", CFileLock::Exclusive));

    // The first write there cleans the folder.
    ASSERT_TRUE(CAtomicFileWriter::WriteFile(folder + "/out.pdf", "new"));
    QStringList expected =
        others + QStringList{".vltmp-LIVE01", ".vlstg-LIVE02", ".vlstg-LIVE02.kvd", "out.pdf"};
    expected.sort();
    QStringList found = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    found.sort();
    EXPECT_EQ(found, expected);

    // Once the live writer has gone, an explicit clean-up takes its files too.
    liveTemp.Release();
    liveReservation.Release();
    EXPECT_EQ(CAtomicFileWriter::RemoveStaleTemporaries(folder), 3);
    EXPECT_FALSE(QFile::exists(folder + "/.vlstg-LIVE02.kvd"));
    EXPECT_TRUE(QFile::exists(folder + "/out.pdf"));
}

// A folder is cleaned on the first write into it and then left alone while it is among the
// folders written to lately; once writes into many other folders (a long session makes a work
// folder per page) have pushed it out, its next write cleans it again: the process does not keep
// every folder it ever wrote to.
TEST(AtomicFileWriter, FoldersWrittenLongAgoAreCleanedAgain) {
    const QString folder = testenv::NewFolder();
    const QString stale = folder + QStringLiteral("/.vltmp-old001");
    ASSERT_TRUE(CAtomicFileWriter::WriteFile(folder + "/a.pdf", "1"));
    WriteRaw(stale, "x");
    ASSERT_TRUE(CAtomicFileWriter::WriteFile(folder + "/a.pdf", "2"));
    EXPECT_TRUE(QFile::exists(stale));
    for (int i = 0; i < 200; ++i)
        ASSERT_TRUE(CAtomicFileWriter::WriteFile(testenv::NewFolder() + "/page.tif", "x"));
    ASSERT_TRUE(CAtomicFileWriter::WriteFile(folder + "/a.pdf", "3"));
    EXPECT_FALSE(QFile::exists(stale));
}

// Whether another process of ours holds a name is asked without waiting: a named pipe or a device
// under the name answers "not held" at once (a pipe would hold open() until a writer came).
TEST(FileLock, AskingWhetherAPipeOrDeviceIsHeldDoesNotWait) {
    const QString folder = testenv::NewFolder();
    const QString fifo = folder + QStringLiteral("/target.pdf");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString device = folder + QStringLiteral("/zero.pdf");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), device));
    for (const QString& path : {fifo, device}) {
        SCOPED_TRACE(path.toStdString());
        // Should the question wait in the pipe after all, the test fails instead of hanging.
        testenv::PipeWatchdog watchdog(fifo);
        EXPECT_FALSE(CFileLock::IsHeldElsewhere(path));
        EXPECT_FALSE(watchdog.Finish()) << "the question waited in the pipe";
    }
}

// A user-named file is opened for reading only when it is a regular file (also behind a symbolic
// link); a pipe, a device, a socket or a folder is refused with its errno and without waiting, and
// what is opened reads as usual (blocking again, closed in programs this one starts).
TEST(OpenRegularFile, PipesAndDevicesAreRefusedWithoutWaiting) {
    const QString folder = testenv::NewFolder();
    const QString file = folder + QStringLiteral("/page.tif");
    WriteRaw(file, QByteArray("II*\0page", 8));
    const QString fileLink = folder + QStringLiteral("/link.tif");
    ASSERT_TRUE(QFile::link(file, fileLink));
    const QString fifo = folder + QStringLiteral("/fifo.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = folder + QStringLiteral("/zero.tif");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    const QString tty = folder + QStringLiteral("/tty.tif");
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/tty"), tty));
    struct Case {
        const char* what;
        QString path;
        int error; // 0: opens
    } const cases[] = {
        {"regular file", file, 0},
        {"link to a regular file", fileLink, 0},
        {"named pipe", fifo, ENXIO},
        {"link to /dev/zero", zero, ENXIO},
        {"link to a terminal", tty, ENXIO},
        {"folder", folder, EISDIR},
        {"missing", folder + QStringLiteral("/none.tif"), ENOENT},
        {"empty name", QString(), ENOENT},
    };
    for (const Case& c : cases)
        for (const int access : {O_RDONLY, O_RDWR}) {
            SCOPED_TRACE(std::string(c.what) + (access == O_RDWR ? " read-write" : " read-only"));
            testenv::PipeWatchdog watchdog(fifo);
            errno = 0;
            const int fd = OpenRegularFile(c.path, access);
            EXPECT_FALSE(watchdog.Finish()) << "the open waited in the pipe";
            if (c.error != 0) {
                EXPECT_EQ(fd, -1);
                EXPECT_EQ(errno, c.error);
                continue;
            }
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::fcntl(fd, F_GETFL) & (O_NONBLOCK | O_ACCMODE), access);
            EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            char head[4] = {};
            EXPECT_EQ(::read(fd, head, 4), 4);
            EXPECT_EQ(QByteArray(head, 4), QByteArray("II*\0", 4));
            ::close(fd);
        }
    // The QFile and stdio forms refuse alike and read what they open.
    for (const QString& path : {fifo, zero}) {
        SCOPED_TRACE(path.toStdString());
        testenv::PipeWatchdog watchdog(fifo);
        QFile qfile;
        EXPECT_FALSE(OpenRegularFile(qfile, path, QIODevice::ReadOnly));
        EXPECT_EQ(OpenRegularFileStream(path, "rb"), nullptr);
        EXPECT_FALSE(watchdog.Finish()) << "the open waited in the pipe";
    }
    QFile qfile;
    ASSERT_TRUE(OpenRegularFile(qfile, fileLink, QIODevice::ReadOnly));
    EXPECT_EQ(qfile.readAll(), QByteArray("II*\0page", 8));
    FILE* stream = OpenRegularFileStream(file, "r+b");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(std::fgetc(stream), 'I');
    std::fclose(stream);
}
