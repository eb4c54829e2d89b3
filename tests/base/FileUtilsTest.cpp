/*
 * Exercises path splitting, folder listing and deletion, temporary names, copying, space
 * reservation and duplicate search on real files. Each test that needs files makes its own folder
 * through the test environment, fills it with WriteFile and then looks at the disk itself, not
 * just at the return value. The copy tests feed in Pattern data and observe the copy through
 * RecordingProgress or through a write hook. That hook and its counter are global, so the test
 * that installs the hook also has to remove it.
 */
#include "base/FileUtils.h"
#include "base/CSparseFile.h"
#include "base/DiskUtils.h"
#include "base/InstanceWorkFolder.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// A failed ASSERT returns from this helper alone. The calling test is marked as failed but goes on
// with its next statement.
void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
}

QByteArray Pattern(qint64 size) {
    QByteArray data(size, '\0');
    for (qint64 i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
    return data;
}

// Keeps the calls in the order they arrive, so a test can compare the whole sequence and not just
// the final position. Ranges and positions are in units of 1024 bytes.
struct RecordingProgress : ICopyProgress {
    std::vector<qint64> ranges;
    std::vector<qint64> positions;
    int ends = 0;
    void SetRange(qint64 maxKb) override { ranges.push_back(maxKb); }
    void SetPos(qint64 kb) override { positions.push_back(kb); }
    void End() override { ++ends; }
};

} // namespace

// The extension starts at the last dot of the name and includes that dot; a dot in a folder name,
// as in out.d, does not count. The folder keeps its final slash, so folder, base name and
// extension joined together give the path again.
TEST(PathParts, SplitNameExtensionAndFolder) {
    struct Case {
        const char* path;
        const char* name;
        const char* base;
        const char* ext;
        const char* folder;
    } cases[] = {
        {"/scan/out/page.tif", "page.tif", "page", ".tif", "/scan/out/"},
        {"/scan/out/archive.tar.gz", "archive.tar.gz", "archive.tar", ".gz", "/scan/out/"},
        {"/scan/out.d/noext", "noext", "noext", "", "/scan/out.d/"},
        {"name.kvd", "name.kvd", "name", ".kvd", ""},
        {"/scan/dir/", "", "", "", "/scan/dir/"},
        {"//server/share/文書.pdf", "文書.pdf", "文書", ".pdf", "//server/share/"},
    };
    for (const Case& c : cases) {
        const QString p = QString::fromUtf8(c.path);
        EXPECT_EQ(GetFileNamePart(p), QString::fromUtf8(c.name)) << c.path;
        // With true as second argument the extension is cut off, which must give the same as
        // GetFileBaseName.
        EXPECT_EQ(GetFileNamePart(p, true), QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(GetFileBaseName(p), QString::fromUtf8(c.base)) << c.path;
        EXPECT_EQ(GetFileExtension(p), QString::fromUtf8(c.ext)) << c.path;
        EXPECT_EQ(GetFolderOfPath(p), QString::fromUtf8(c.folder)) << c.path;
    }
}

// A file matches when its name ends in a dot plus the given text, whatever the case. So tif finds
// y.TIF but not z.tiff, and a given extension may itself contain a dot. Hidden files, the folder
// sub.tif and the file named just tif are left out.
TEST(FolderListing, MatchesTheWholeExtensionWithoutCase) {
    const QString dir = testenv::NewFolder();
    for (const char* n :
         {"x.tif", "y.TIF", "z.tiff", "a.tif-lowres.tif", "b.lowres.tif", ".hidden.tif", "tif"})
        WriteFile(dir + u'/' + QString::fromLatin1(n), "1");
    QDir().mkpath(dir + QStringLiteral("/sub.tif"));

    struct Case {
        const char* ext;
        QStringList names;
    } cases[] = {
        {"tif", {"a.tif-lowres.tif", "b.lowres.tif", "x.tif", "y.TIF"}},
        {"tiff", {"z.tiff"}},
        {"tif-lowres.tif", {"a.tif-lowres.tif"}},
        {"pdf", {}},
    };
    for (const Case& c : cases) {
        QStringList expected;
        for (const QString& n : c.names)
            expected << dir + u'/' + n;
        // The list starts with an entry to show that matches are appended and earlier content
        // survives. The return value is 1 even for pdf, which finds nothing, so it cannot be used
        // to tell whether files were found.
        QStringList list{QStringLiteral("kept")};
        EXPECT_EQ(ListFilesByExtension(list, dir, QString::fromLatin1(c.ext)), 1);
        EXPECT_EQ(list, QStringList{QStringLiteral("kept")} + expected) << c.ext;
    }
    QStringList list;
    // A final slash on the folder must not appear doubled in the resulting paths.
    ListFilesByExtension(list, dir + u'/', QStringLiteral("tiff"));
    EXPECT_EQ(list, QStringList{dir + QStringLiteral("/z.tiff")});
    list.clear();
    ListFilesByExtension(list, dir + QStringLiteral("/missing"), QStringLiteral("tif"));
    EXPECT_TRUE(list.isEmpty());
}

TEST(FolderTree, DeletesEverythingBelowButKeepsTheFolderAndLinkTargets) {
    const QString dir = testenv::NewFolder();
    const QString outside = testenv::NewFolder(QStringLiteral("outside"));
    WriteFile(outside + QStringLiteral("/keep.txt"), "k");
    QDir().mkpath(dir + QStringLiteral("/a/b/c"));
    WriteFile(dir + QStringLiteral("/a/b/c/deep.tif"), "1");
    WriteFile(dir + QStringLiteral("/a/file"), "1");
    WriteFile(dir + QStringLiteral("/.hidden"), "1");
    // The link leads to a folder outside the tree. Deletion has to remove the link itself:
    // following it would destroy keep.txt.
    QFile::link(outside, dir + QStringLiteral("/link"));

    EXPECT_TRUE(DeleteFolderTree(dir));
    EXPECT_TRUE(QFileInfo(dir).isDir());
    EXPECT_TRUE(
        QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QFileInfo::exists(outside + QStringLiteral("/keep.txt")));
    // A missing folder is a failure, not an empty tree that is already deleted.
    EXPECT_FALSE(DeleteFolderTree(dir + QStringLiteral("/missing")));
}

// Eight threads ask for 50 names each, and the 400 results must all differ.
TEST(TempFiles, WorkTempFilesAreNeverHandedOutTwice) {
    std::mutex m;
    QStringList names;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                const QString n = CreateWorkTempFile();
                // The lock is taken after the name was created, so it protects the shared list
                // without making the CreateWorkTempFile calls wait for one another.
                std::lock_guard lock(m);
                names << n;
            }
        });
    for (auto& t : threads)
        t.join();
    const QSet<QString> unique(names.begin(), names.end());
    EXPECT_EQ(unique.size(), names.size());
    const QString work = GetTempWorkPath();
    EXPECT_TRUE(work.startsWith(QString::fromLocal8Bit(qgetenv("TMPDIR")) + QStringLiteral("/velmora-")));
    // The process's own folder below the work root.
    EXPECT_TRUE(GetWorkRoot().endsWith(QStringLiteral("/VL3WORK/")));
    // The work path ends in a slash, for which QFileInfo would report an empty file name.
    // cleanPath removes it, so path() gives the parent and fileName() the instance folder.
    EXPECT_EQ(QFileInfo(QDir::cleanPath(work)).path() + u'/', GetWorkRoot());
    EXPECT_TRUE(CInstanceWorkFolder::IsInstanceFolderName(QFileInfo(QDir::cleanPath(work)).fileName()));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(work).constData(), &st), 0);
    // The folder belongs to its owner alone: group and others get no access at all.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const QString& n : names) {
        EXPECT_TRUE(n.startsWith(work + QStringLiteral("btemp"))) << n.toStdString();
        EXPECT_TRUE(n.endsWith(QStringLiteral(".tmp")));
        ASSERT_TRUE(QFileInfo(n).isFile()); // left in place so no one else gets the name
    }
}

TEST(TempFiles, MultipageTempFileLivesBesideTheTarget) {
    const QString dir = testenv::NewFolder();
    const QString name = CreateMultipageTempFile(dir + QStringLiteral("/doc.kvd"));
    // The temporary file goes into a subfolder named after the target without its extension, so
    // doc.kvd leads to MULTIPAGETMPdoc.
    EXPECT_TRUE(name.startsWith(dir + QStringLiteral("/MULTIPAGETMPdoc/btemp"))) << name.toStdString();
    EXPECT_TRUE(QFileInfo(name).isFile());
}

TEST(TempFiles, TimestampFoldersDifferInQuickSuccession) {
    const QString parent = testenv::NewFolder() + QStringLiteral("/new/parent");
    const QString a = CreateTimestampFolder(parent);
    const QString b = CreateTimestampFolder(parent + u'/');
    EXPECT_TRUE(QFileInfo(parent).isDir());
    // Neither folder has been created at this point, so a check for existing folders alone could
    // not keep the two names apart.
    EXPECT_NE(a, b);
    EXPECT_FALSE(QFileInfo::exists(a)); // the caller creates it
    EXPECT_TRUE(QRegularExpression(QStringLiteral("/new/parent/vl\\d{17}$")).match(a).hasMatch())
        << a.toStdString();
}

// Covers both sides of the size limit. A file of exactly the limit is still copied in one piece;
// one byte more switches to chunks and to progress reports.
TEST(Copy, OnePieceUpToTenMegabytesChunksWithProgressAbove) {
    const QString dir = testenv::NewFolder();
    struct Case {
        qint64 size;
        bool chunked;
    } cases[] = {
        {0, false}, {kCopyInOnePieceLimit, false}, {kCopyInOnePieceLimit + 1, true}, {25000000, true}};
    for (const Case& c : cases) {
        const QByteArray data = Pattern(c.size);
        const QString src = dir + QStringLiteral("/src.bin");
        const QString dst = dir + QStringLiteral("/dst.bin");
        WriteFile(src, data);
        RecordingProgress control, status;
        ASSERT_TRUE(CopyFileWithProgress(src, &control, dst, &status)) << c.size;
        EXPECT_EQ(testenv::ReadFileBytes(dst), data) << c.size;
        if (c.chunked) {
            // The range is set once, in whole kilobytes rounded down: 25000000 bytes give 24414.
            EXPECT_EQ(control.ranges, std::vector<qint64>{c.size / 1024});
            EXPECT_EQ(status.ranges, std::vector<qint64>{c.size / 1024});
            // Start at 0, the total after each piece, back to 0 at the end.
            ASSERT_GE(control.positions.size(), 3u);
            // The last entry is the reset to 0, so the one before it has to be the full size.
            EXPECT_EQ(control.positions[control.positions.size() - 2], c.size / 1024);
            EXPECT_EQ(status.ends, 1);
        } else {
            EXPECT_TRUE(control.ranges.empty());
            // A copy in one piece sets the control to 0 twice and gives it no range, and the
            // status object gets neither range nor position.
            EXPECT_EQ(control.positions, (std::vector<qint64>{0, 0}));
            EXPECT_TRUE(status.ranges.empty() && status.positions.empty());
        }
    }
    EXPECT_FALSE(
        CopyFileWithProgress(dir + QStringLiteral("/missing"), nullptr, dir + QStringLiteral("/x"), nullptr));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/x")));
}

namespace {
int g_failuresLeft = 0;
bool FailSomeWrites(const QString&, qint64) {
    // Returning false makes the write fail. Starting from 3, the calls see 3, 2 and 1 and fail;
    // the next sees 0 and succeeds, as do later ones while the counter runs below zero.
    return g_failuresLeft-- <= 0;
}
} // namespace

// The target already holds a good file in both rounds. It may be replaced after a complete copy,
// but must keep its old content when the attempts run out.
TEST(Copy, FailedAttemptsRetryAndNeverLeaveAHalfTarget) {
    const QString dir = testenv::NewFolder();
    const QString src = dir + QStringLiteral("/src.bin");
    const QString dst = dir + QStringLiteral("/dst.bin");
    const QByteArray data = Pattern(kCopyInOnePieceLimit + 4096);
    WriteFile(src, data);
    WriteFile(dst, "previous good file");

    g_failuresLeft = 3; // three attempts fail, the fourth succeeds
    SetCopyWriteHookForTest(&FailSomeWrites);
    EXPECT_TRUE(CopyFileWithProgress(src, nullptr, dst, nullptr));
    EXPECT_EQ(testenv::ReadFileBytes(dst), data);

    WriteFile(dst, "previous good file");
    g_failuresLeft = 100; // every attempt fails
    EXPECT_FALSE(CopyFileWithProgress(src, nullptr, dst, nullptr));
    // The hook is global and would otherwise act on copies made by later tests.
    SetCopyWriteHookForTest(nullptr);
    EXPECT_EQ(testenv::ReadFileBytes(dst), QByteArray("previous good file"));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2); // no temporary left behind
}

TEST(SpaceReservation, AllocatesRealBlocksAndVanishesOnRelease) {
    const QString dir = testenv::NewFolder();
    const QString path = dir + QStringLiteral("/page-0001.tif.dat");
    WriteFile(path, "old content");
    const qint64 size = 64LL * 1024 * 1024;
    quint64 before = 0, during = 0, after = 0;
    // The three readings are taken before, during and after the reservation. The inner block
    // matters: leaving it destroys the CSparseFile, which gives the space back and deletes the
    // file.
    ASSERT_TRUE(GetDriveFreeSpace(before, dir));
    {
        CSparseFile reserve;
        ASSERT_TRUE(reserve.Reserve(path, size));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_size, size);
        // st_blocks counts units of 512 bytes, so 64 MB need at least 131072 of them. A sparse
        // file would have the same st_size with far fewer blocks.
        EXPECT_GE(static_cast<qint64>(st.st_blocks) * 512, size); // not a hole
        ASSERT_TRUE(GetDriveFreeSpace(during, dir));
        // Other processes share the disk: allow them a few megabytes either way.
        EXPECT_LT(during + static_cast<quint64>(size) / 2, before);
    }
    EXPECT_FALSE(QFileInfo::exists(path));
    ASSERT_TRUE(GetDriveFreeSpace(after, dir));
    EXPECT_GT(after, during + static_cast<quint64>(size) / 2);
}

TEST(FreeSpace, NearestExistingFolderIsAsked) {
    // The start value is a marker that shows whether the function really stored a result.
    quint64 free = 12345;
    EXPECT_TRUE(GetDriveFreeSpace(free, testenv::NewFolder() + QStringLiteral("/not/yet/there.tif")));
    EXPECT_GT(free, 0u);
    EXPECT_NE(free, 12345u);
}

// Comparison ignores case. The index is that of the later entry of the pair, 2 for a, b, A, and it
// stays untouched when nothing is found twice.
TEST(Duplicates, LaterPartnerOfTheFirstDuplicatedEntry) {
    int index = -7;
    EXPECT_TRUE(FindDuplicateString({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("A")}, index));
    EXPECT_EQ(index, 2);
    EXPECT_TRUE(FindDuplicateString({QStringLiteral("x"), QStringLiteral("b"), QStringLiteral("B")}, index));
    EXPECT_EQ(index, 2);
    index = -7;
    EXPECT_FALSE(FindDuplicateString({QStringLiteral("a"), QStringLiteral("b")}, index));
    EXPECT_EQ(index, -7);
}
