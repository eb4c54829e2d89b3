// LPR printing through rlpr: the port setting, what a job's file becomes before it is sent, what
// arrives at an LPD server, and the results of the failures.
#include "outputcore/LprPrint.h"
#include "base/AppPaths.h"
#include "formats/TIFFUty.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TestLpd.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// Writes to the machine store under the empty section, the place GetLprPort() reads. The value
// stays after the test, so each test that sends to a server sets its own port first.
void SetLprPort(int port) {
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), port);
}

// The braces zero all fields, so those not copied here hold no random values. Alias and queue are
// separate arguments because the tests give them different names to see which one is used.
divFTPserverList Setting(const char* server, const char* alias, const char* queue) {
    divFTPserverList s{};
    CopyToFixed(s.serverName, QString::fromUtf8(server));
    CopyToFixed(s.aliasName, QString::fromUtf8(alias));
    CopyToFixed(s.queueName, QString::fromUtf8(queue));
    return s;
}

// Gives the record the same server setting that the tests also pass to LprPrintFile(). EXPECT is
// used because ASSERT cannot stand in a function that returns a value.
ftpQueryList JobFor(const divFTPserverList& server, const QString& file) {
    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    job.lprServer = server;
    EXPECT_TRUE(job.SetFileToSend(file));
    return job;
}

// PATH replaced for the life of the object.
class ScopedPath {
public:
    // The old value is saved in the initialiser, before the body overwrites it. The new path
    // replaces the old one and does not extend it, so a real rlpr elsewhere on the system cannot
    // be found meanwhile.
    explicit ScopedPath(const QString& path) : m_old(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(path));
    }
    // Also runs when an ASSERT leaves the test early, so a failure does not spoil PATH for later
    // tests.
    ~ScopedPath() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

// An 8-bit palette page, PackBits already, whose map holds black, red and white in another order
// than the program's.
void WriteOddPaletteTiff(const QString& path) {
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 6u);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3u);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
    // Three rows per strip put the whole page into one strip.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 3u);
    // An 8-bit palette needs 256 entries for each channel. Those not set below stay black,
    // including index 0.
    std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
    // The map holds 16-bit values, and 65280 is 255 * 256, the full 8-bit value moved into the
    // high byte. Index 1 becomes red and index 2 white.
    r[1] = 65280;
    r[2] = g[2] = b[2] = 65280;
    // Has to follow BITSPERSAMPLE, from which libtiff takes the number of entries to copy.
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    for (uint32_t y = 0; y < 3; ++y) {
        // Indexes, not colours: black, red, white, white, red, black.
        uint8_t row[6] = {0, 1, 2, 2, 1, 0};
        TIFFWriteScanline(tif, row, y, 0);
    }
    // Closing writes the directory. Until then the file on disk is not a complete TIFF.
    TIFFClose(tif);
}

// Sorted by name, so that the result can be compared with a fixed list. Subfolders are left out.
std::vector<QString> FilesIn(const QString& folder) {
    std::vector<QString> names;
    for (const QString& n : QDir(folder).entryList(QDir::Files, QDir::Name))
        names.push_back(n);
    return names;
}

} // namespace

// The limits are tested from both sides: 32767 is the last port accepted and 32768 the first
// refused. A missing value is not an error and gives 515, while a refused one gives 0.
TEST(LprPrint, PortSettingIsReadAtEveryUse) {
    const struct {
        const char* text; // nullptr: the value is missing
        int port;
    } cases[] = {{"27515", 27515},
                 {"1", 1},
                 {"32767", 32767},
                 {nullptr, 515},
                 // Values that are no port, and ports rlpr cannot use, are refused by name, not
                 // replaced by another port.
                 {"0", 0},
                 {"65536", 0},
                 {"-20", 0},
                 {"abc", 0},
                 {"32768", 0},
                 {"65535", 0}};
    for (const auto& c : cases) {
        CSettingsStore machine(CSettingsStore::Machine);
        // Stored as text, because SetLprPort() could not store a value such as abc.
        if (c.text)
            machine.PutString(QString(), QStringLiteral("lprport"), QString::fromLatin1(c.text));
        else
            machine.Remove(QString(), QStringLiteral("lprport"));
        QString refusal;
        EXPECT_EQ(GetLprPort(&refusal), c.port) << (c.text ? c.text : "missing");
        // The message must name the stored text exactly when the port is refused: "abc" gives 0
        // and a message containing abc, "27515" gives a message without it. A missing value has no
        // text to look for, so "-" takes its place and must not occur.
        EXPECT_EQ(refusal.contains(QLatin1String(c.text ? c.text : "-")), c.port == 0)
            << refusal.toStdString();
    }
}

TEST(LprPrint, SendsToTheServerAndQueueOfTheSettingNotItsAlias) {
    // The server offers both queues, so a job sent to the alias would be accepted and would show
    // up there instead of failing.
    CTestLpd lpd({QStringLiteral("rawq"), QStringLiteral("aliasq")});
    START_TEST_LPD_OR_SKIP(lpd);
    SetLprPort(lpd.Port());
    const QString folder = testenv::NewFolder();
    const QString file = folder + QStringLiteral("/page.tif");
    // 32773 is the TIFF number for PackBits. The page already has that compression, so the file is
    // expected to go out byte for byte.
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Bilevel, 64, 40, 32773, 1)}));
    // Read before the send, since sending may rewrite or rename the job's file.
    const QByteArray sent = testenv::ReadFileBytes(file);

    // The alias names another queue of the same server: a job there would mean the alias was used.
    const divFTPserverList setting = Setting("127.0.0.1", "aliasq", "rawq");
    ftpQueryList job = JobFor(setting, file);
    EXPECT_EQ(LprPrintFile(setting, job), OutputSent);
    const std::vector<QByteArray> jobs = lpd.WaitForJobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], sent);
    EXPECT_TRUE(lpd.Jobs(QStringLiteral("aliasq")).empty());
}

TEST(LprPrint, PreparesTheFileAndTheServerReceivesIt) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    SetLprPort(lpd.Port());
    const QString folder = testenv::NewFolder();
    const divFTPserverList setting = Setting("127.0.0.1", "", "rawq");
    // Compression 5 is LZW and, for the next page, 1 is none. Both must be rewritten to PackBits.
    // The cases below point to these two pages, which therefore have to live as long as the loop.
    const fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 70, 50, 5, 2);
    const fixtures::Page rgb = fixtures::MakePage(fixtures::Kind::Rgb, 40, 30, 1, 3);

    // The three ways a file may arrive: the same bytes, other bytes with the same pixels, or a
    // palette put into the program's order.
    enum class Arrives { Unchanged, PackBitsSamePixels, NormalisedPalette };
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        const char* sentName; // the job's file name after the send
        Arrives arrives;
        // Set only for PackBitsSamePixels, the one branch that dereferences it. The other cases
        // leave it null.
        const fixtures::Page* pixels;
    };
    const Case cases[] = {
        {"lzw.tif", [&](const QString& p) { ASSERT_TRUE(fixtures::WriteTiff(p, {grey})); }, "lzw.tif",
         Arrives::PackBitsSamePixels, &grey},
        {"rgb.tif", [&](const QString& p) { ASSERT_TRUE(fixtures::WriteTiff(p, {rgb})); }, "rgb.tif",
         Arrives::PackBitsSamePixels, &rgb},
        {"packbits.tif",
         [&](const QString& p) {
             ASSERT_TRUE(
                 fixtures::WriteTiff(p, {fixtures::MakePage(fixtures::Kind::Grey, 30, 20, 32773, 4)}));
         },
         "packbits.tif", Arrives::Unchanged, nullptr},
        {"photo.tmp", [&](const QString& p) { ASSERT_TRUE(fixtures::WriteJpeg(p, rgb)); }, "photo.tmp.jpg",
         Arrives::Unchanged, nullptr},
        {"scan.tmp",
         [&](const QString& p) {
             ASSERT_TRUE(
                 fixtures::WriteTiff(p, {fixtures::MakePage(fixtures::Kind::Bilevel, 48, 16, 32773, 5)}));
         },
         "scan.tmp.tif", Arrives::Unchanged, nullptr},
        // Not an image: the PackBits rewrite fails and the file goes as it is.
        {"notes.tmp",
         [&](const QString& p) { ASSERT_TRUE(testenv::WriteFileBytes(p, "plain text, no image\n")); },
         "notes.tmp.tif", Arrives::Unchanged, nullptr},
        {"palette.tif", [&](const QString& p) { WriteOddPaletteTiff(p); }, "palette.tif",
         Arrives::NormalisedPalette, nullptr},
    };

    // One server takes the jobs of all cases, so the count grows with each pass and the newest job
    // is the last in the list.
    size_t received = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = folder + u'/' + QLatin1String(c.name);
        c.write(file);
        // Taken before the send, because the job's file itself may be changed by it.
        const QByteArray original = testenv::ReadFileBytes(file);
        ftpQueryList job = JobFor(setting, file);
        ASSERT_EQ(LprPrintFile(setting, job), OutputSent);

        const QString sentPath = folder + u'/' + QLatin1String(c.sentName);
        // The job's record must follow the rename. The added ending depends on the content:
        // photo.tmp holds a JPEG and gets .jpg, while the other two .tmp files get .tif, even the
        // plain text.
        EXPECT_EQ(job.FileToSend(), sentPath);
        EXPECT_TRUE(QFileInfo::exists(sentPath));
        // When the name changed, the old file must be gone: it is renamed, not copied.
        if (sentPath != file) {
            EXPECT_FALSE(QFileInfo::exists(file));
        }
        // No file with this ending may stay beside the sent one, whether the PackBits rewrite was
        // done, was not needed or failed.
        EXPECT_FALSE(QFileInfo::exists(sentPath + QStringLiteral("-pb.tif")));

        const std::vector<QByteArray> jobs = lpd.WaitForJobs(static_cast<int>(++received));
        ASSERT_EQ(jobs.size(), received);
        const QByteArray& arrived = jobs.back();
        // What arrives is what the job's file holds after the send.
        EXPECT_EQ(arrived, testenv::ReadFileBytes(sentPath));
        // The prefix keeps this copy apart from the case's own file in the same folder.
        const QString arrivedFile = folder + QStringLiteral("/arrived-") + QLatin1String(c.name);
        ASSERT_TRUE(testenv::WriteFileBytes(arrivedFile, arrived));
        switch (c.arrives) {
        case Arrives::Unchanged:
            EXPECT_EQ(arrived, original);
            break;
        case Arrives::PackBitsSamePixels: {
            fixtures::ReadPage page;
            ASSERT_TRUE(fixtures::ReadTiffPage(arrivedFile, 0, page));
            EXPECT_EQ(page.compression, COMPRESSION_PACKBITS);
            // Only the decoded pixels can be compared, since the compressed bytes differ after the
            // rewrite.
            EXPECT_EQ(page.pixels, c.pixels->pixels);
            break;
        }
        case Arrives::NormalisedPalette: {
            const QString expected = folder + QStringLiteral("/expected-palette.tif");
            // The expected result is made from the original bytes, as NormalizeRedPalette()
            // changes the file it is given.
            ASSERT_TRUE(testenv::WriteFileBytes(expected, original));
            CTIFFUty::NormalizeRedPalette(expected);
            fixtures::ReadPage want, got;
            ASSERT_TRUE(fixtures::ReadTiffPage(expected, 0, want));
            ASSERT_TRUE(fixtures::ReadTiffPage(arrivedFile, 0, got));
            // Without this check the test would also pass if normalising did nothing at all, since
            // both files would then hold the old map.
            EXPECT_NE(arrived, original);
            EXPECT_EQ(got.red, want.red);
            EXPECT_EQ(got.green, want.green);
            EXPECT_EQ(got.blue, want.blue);
            // Pixels are indexes, so they mean something only together with the three map channels
            // compared above.
            EXPECT_EQ(got.pixels, want.pixels);
            break;
        }
        }
    }
}

TEST(LprPrint, UnknownQueueIsATransferError) {
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    SetLprPort(lpd.Port());
    const QString file = testenv::NewFolder() + QStringLiteral("/page.tif");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Bilevel, 16, 16, 32773)}));
    // The alias is a queue this server does have. Using it by mistake would make the send succeed
    // and the test fail.
    const divFTPserverList setting = Setting("127.0.0.1", "rawq", "nosuchqueue");
    ftpQueryList job = JobFor(setting, file);
    EXPECT_EQ(LprPrintFile(setting, job), OutputLprFailed);
}

TEST(LprPrint, ClientFailuresGiveTheirResults) {
    const QString folder = testenv::NewFolder();
    // The .tmp ending makes preparation visible: once the file has been prepared it is called
    // page.tmp.tif.
    const QString file = folder + QStringLiteral("/page.tmp");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Bilevel, 16, 16, 32773)}));
    const divFTPserverList setting = Setting("127.0.0.1", "", "rawq");

    // Stand-in clients on a PATH of their own.
    const QString bin = testenv::NewFolder(QStringLiteral("bin"));
    // Each client gets a folder of its own holding a script named rlpr, and the folder is returned
    // for use as PATH. The execute permission has to be set explicitly, as a newly written file
    // does not have it.
    auto client = [&](const QString& name, const QByteArray& script) {
        const QString dir = bin + u'/' + name;
        QDir().mkpath(dir);
        EXPECT_TRUE(testenv::WriteFileBytes(dir + QStringLiteral("/rlpr"), script));
        QFile::setPermissions(dir + QStringLiteral("/rlpr"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return dir;
    };
    // The scripts are written while this array is built, before the loop changes PATH. They need
    // nothing from PATH themselves: the interpreter is given by its full path, and kill and exit
    // are built into the shell.
    const struct {
        const char* what;
        QString path;
        int result;
    } cases[] = {
        {"no rlpr on PATH", testenv::NewFolder(QStringLiteral("empty")), OutputLprClientMissing},
        {"rlpr cannot be started", client(QStringLiteral("bad"), "#!/nonexistent/interpreter\n"),
         OutputLprFailed},
        {"rlpr crashes", client(QStringLiteral("crash"), "#!/bin/sh\nkill -SEGV $$\n"), OutputLprFailed},
        {"rlpr refuses", client(QStringLiteral("refuse"), "#!/bin/sh\nexit 1\n"), OutputLprFailed},
        {"rlpr succeeds", client(QStringLiteral("ok"), "#!/bin/sh\nexit 0\n"), OutputSent},
    };
    for (const auto& c : cases) {
        // Restored at the end of each pass, so the real rlpr can be found again after the loop.
        ScopedPath path(c.path);
        ftpQueryList job = JobFor(setting, file);
        EXPECT_EQ(LprPrintFile(setting, job), c.result) << c.what;
        // Without a client nothing was prepared: the file keeps its name.
        if (c.result == OutputLprClientMissing) {
            EXPECT_EQ(job.FileToSend(), file) << c.what;
        } else if (job.FileToSend() != file) {
            // Gives the file its first name back, so the next case starts unprepared like the
            // first one.
            QFile::rename(job.FileToSend(), file);
        }
    }

    // The real client against a port where nothing listens.
    SetLprPort(CTestLpd::FreePort());
    ftpQueryList job = JobFor(setting, file);
    EXPECT_EQ(LprPrintFile(setting, job), OutputLprFailed);
    // After the failed send exactly one file is left, under its prepared name: the job's file is
    // neither deleted nor renamed back, and no working file stays beside it.
    EXPECT_EQ(FilesIn(folder), std::vector<QString>{QStringLiteral("page.tmp.tif")});
}
