// Hot-folder sends: names, the PackBits page and its ticket, the colour conversion, the failures
// and two senders of one name at once.
#include "outputcore/HotFolderSend.h"

#include "IccTestFiles.h"
#include "base/FileUtils.h"
#include "outputcore/IccTransform.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputQueue.h"
#include "platform/AtomicFileWriter.h"
#include "platform/TextCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The application's part: one profile name known to the store.
class ProfileHost : public COutputQueue {
public:
    // The match is exact, and a name other than m_name gives an empty path. The failure test
    // relies on that: with the store set to "bad", a folder asking for "gone" ends as
    // OutputHotFolderProfileMissing.
    QString FindIccProfilePath(const QString& name) const override {
        return name == m_name ? m_path : QString();
    }
    QString m_name, m_path;
};

// Hidden files are listed too, so a leftover with a dot name would also break the checks on these
// lists. Sorting by name puts the .tif before the .xml of the same stem, which the tests count on
// when they read files[0] as the page and files[1] as the ticket.
QStringList Files(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The member initialisers make both folders, so hot already has its path when the constructor
// copies it into the folder record. Tests that want work empty after a send keep their profiles
// and reference pages beside it, under "/../".
struct Sender {
    QString work = testenv::NewFolder(QStringLiteral("work"));
    QString hot = testenv::NewFolder(QStringLiteral("hot"));
    hotFolderServerList folder{};
    ProfileHost host;

    Sender() {
        folder.Init();
        CopyToFixed(folder.serverPath, hot);
    }
    // The job takes a copy of the folder record, so later changes to job.hotFolder and to the
    // folder passed to the send do not reach each other. The name path supplies the base of the
    // sent names: "/scans/plan.pdf" arrives as "plan-" and a stamp, whatever the file itself is
    // called.
    ftpQueryList Job(const QString& file, const QString& namePath = QStringLiteral("/scans/plan.pdf")) {
        ftpQueryList job;
        job.Init();
        job.page = 1;
        job.allPages = 0;
        job.hotFolder = folder;
        job.SetFileToSend(file);
        job.SetNamePath(namePath);
        return job;
    }
};

} // namespace

TEST(HotFolderSend, JobFileArrivesAsPackBitsPageWithItsTicket) {
    const fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 50, 30, 5, 1);
    const fixtures::Page photo = fixtures::MakePage(fixtures::Kind::Rgb, 40, 20, 1, 2);
    struct Case {
        const char* what;
        const char* fileName;
        const char* namePath;
        const char* base;
        bool jpeg;
    } cases[] = {
        {"a work file of a PDF, LZW", "btemp1234.tmp", "/scans/plan.pdf", "plan", false},
        {"a JPEG file", "btemp77.jpg", "/scans/図面 photo.jpg", "図面 photo", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sender s;
        const QString file = s.work + u'/' + QString::fromUtf8(c.fileName);
        ASSERT_TRUE(c.jpeg ? fixtures::WriteJpeg(file, photo) : fixtures::WriteTiff(file, {grey}));
        ftpQueryList job = s.Job(file, QString::fromUtf8(c.namePath));
        job.copies = 3;

        ASSERT_EQ(SendToHotFolder(s.folder, job, &s.host), OutputSent);
        const QStringList files = Files(s.hot);
        ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
        // The 17 digits are four for the year, two each for month, day, hour, minute and second,
        // and three for the milliseconds. The base is escaped so that its characters match
        // literally.
        const QRegularExpression name(u'^' + QRegularExpression::escape(QString::fromUtf8(c.base)) +
                                      QStringLiteral("-(\\d{17})\\.(tif|xml)$"));
        const auto tif = name.match(files[0]), xml = name.match(files[1]);
        ASSERT_TRUE(tif.hasMatch() && xml.hasMatch()) << files.join(u' ').toStdString();
        EXPECT_EQ(tif.captured(1), xml.captured(1));
        EXPECT_EQ(tif.captured(2), QStringLiteral("tif"));
        fixtures::ReadPage page;
        ASSERT_TRUE(fixtures::ReadTiffPage(s.hot + u'/' + files[0], 0, page));
        // 32773 is the TIFF compression value for PackBits, so the page was encoded anew: the grey
        // source was written with 5, LZW.
        EXPECT_EQ(page.compression, 32773);
        // JPEG is lossy, so the decoded pixels need not equal those of photo, and just the size
        // and channel count are compared. The LZW page is lossless and must match byte for byte.
        if (c.jpeg) {
            EXPECT_EQ(page.width, photo.width);
            EXPECT_EQ(page.height, photo.height);
            EXPECT_EQ(page.samplesPerPixel, 3);
        } else {
            EXPECT_EQ(page.pixels, grey.pixels);
        }
        const QByteArray ticket = testenv::ReadFileBytes(s.hot + u'/' + files[1]);
        EXPECT_TRUE(ticket.contains("<mainfile>" + files[0].toUtf8() + "</mainfile>\n"));
        EXPECT_TRUE(ticket.contains("<copies>3</copies>\n"));
        // The job's file is consumed, nothing prepared stays behind.
        EXPECT_EQ(Files(s.work), QStringList());
    }
}

TEST(HotFolderSend, RgbPagesAreConvertedWithTheFolderProfile) {
    Sender s;
    const QString profile = s.work + QStringLiteral("/../wide.icc");
    ASSERT_TRUE(icctest::WriteRgbProfile(profile));
    s.host.m_name = QStringLiteral("wide");
    s.host.m_path = profile;
    CopyToFixed(s.folder.iccfilename, QStringLiteral("wide"));
    const fixtures::Page rgb = fixtures::MakePage(fixtures::Kind::Rgb, 24, 16, 32773, 2);
    const fixtures::Page grey = fixtures::MakePage(fixtures::Kind::Grey, 24, 16, 32773, 3);
    const QString reference = s.work + QStringLiteral("/../reference.tif");
    const QString expected = s.work + QStringLiteral("/../expected.tif");
    ASSERT_TRUE(fixtures::WriteTiff(reference, {rgb}));
    ASSERT_TRUE(ApplyIccToTiff(reference, expected, profile));
    fixtures::ReadPage converted;
    ASSERT_TRUE(fixtures::ReadTiffPage(expected, 0, converted));
    // If the profile left the pixels unchanged, the converted and the unconverted cases below
    // would expect the same bytes and prove nothing.
    ASSERT_NE(converted.pixels, rgb.pixels);

    // Conversion is expected just for an RGB page with the external flag clear. A grey page goes
    // through untouched even when its profile name is unknown, while the failure test shows an RGB
    // page stopped by that.
    struct Case {
        const char* what;
        const fixtures::Page* page;
        bool external;
        const char* profileName;
        const std::vector<uint8_t>* arrives;
    } cases[] = {
        {"RGB with a profile", &rgb, false, "wide", &converted.pixels},
        {"grey page", &grey, false, "wide", &grey.pixels},
        {"colour managed by the server", &rgb, true, "wide", &rgb.pixels},
        {"grey page, profile not in the store", &grey, false, "unknown", &grey.pixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(s.hot).removeRecursively();
        QDir().mkpath(s.hot);
        hotFolderServerList folder = s.folder;
        CopyToFixed(folder.iccfilename, QString::fromLatin1(c.profileName));
        const QString file = s.work + QStringLiteral("/page.tif");
        ASSERT_TRUE(fixtures::WriteTiff(file, {*c.page}));
        ftpQueryList job = s.Job(file);
        // The flag is set in the job's copy and not in the folder argument, so the third case
        // depends on the value in job.hotFolder.
        job.hotFolder.isExternalCMS = c.external ? 1 : 0;
        ASSERT_EQ(SendToHotFolder(folder, job, &s.host), OutputSent);
        const QStringList files = Files(s.hot);
        ASSERT_EQ(files.size(), 2);
        fixtures::ReadPage page;
        ASSERT_TRUE(fixtures::ReadTiffPage(s.hot + u'/' + files[0], 0, page));
        EXPECT_EQ(page.pixels, *c.arrives);
        EXPECT_TRUE(Files(s.work).isEmpty());
    }
}

// Whatever the failure, both folders must end empty: no page without its ticket in hot, and the
// job's file gone from work just as after a success.
TEST(HotFolderSend, FailuresLeaveNothingBehind) {
    Sender s;
    const QString plainFile = s.work + QStringLiteral("/../not-a-folder");
    QFile(plainFile).open(QIODevice::WriteOnly);
    const QString badProfile = s.work + QStringLiteral("/../bad.icc");
    QFile bad(badProfile);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a profile");
    bad.close();
    s.host.m_name = QStringLiteral("bad");
    s.host.m_path = badProfile;

    struct Case {
        const char* what;
        std::function<void(hotFolderServerList&)> folder;
        // Called while the copy writes: false makes the copy fail, true lets it go on, and nullptr
        // installs no hook.
        CopyWriteHook hook;
        bool notAnImage;
        int result;
    } cases[] = {
        {"the colour conversion fails",
         [](hotFolderServerList& f) { CopyToFixed(f.iccfilename, QStringLiteral("bad")); }, nullptr, false,
         OutputHotFolderConvertFailed},
        {"the profile is not in the store",
         [](hotFolderServerList& f) { CopyToFixed(f.iccfilename, QStringLiteral("gone")); }, nullptr, false,
         OutputHotFolderProfileMissing},
        {"the hot folder is a plain file",
         [&](hotFolderServerList& f) { CopyToFixed(f.serverPath, plainFile); }, nullptr, false,
         OutputHotFolderCopyFailed},
        {"the copy fails", [](hotFolderServerList&) {}, [](const QString&, qint64) { return false; }, false,
         OutputHotFolderCopyFailed},
        // The copy has opened its file when it writes: the next writer to open one is the ticket's.
        {"the ticket cannot be written", [](hotFolderServerList&) {},
         [](const QString&, qint64) {
             CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepOpen);
             return true;
         },
         false, OutputHotFolderCopyFailed},
        {"no TIFF even after the PackBits step", [](hotFolderServerList&) {}, nullptr, true,
         OutputHotFolderCopyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hotFolderServerList folder = s.folder;
        c.folder(folder);
        const QString file = s.work + QStringLiteral("/btemp9.tmp");
        if (c.notAnImage) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("text");
        } else {
            // The page has to be RGB: a grey one needs no profile, so the first two cases would
            // succeed instead of failing.
            ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Rgb, 20, 10, 5, 4)}));
        }
        ftpQueryList job = s.Job(file);
        SetCopyWriteHookForTest(c.hook);
        EXPECT_EQ(SendToHotFolder(folder, job, &s.host), c.result);
        // The hook and the armed failure outlive the call, so both are cleared here. An armed
        // failure that no writer met would otherwise hit the next send.
        SetCopyWriteHookForTest(nullptr);
        CAtomicFileWriter::ClearFailureForTest();
        EXPECT_EQ(Files(s.hot), QStringList());
        EXPECT_EQ(Files(s.work), QStringList());
    }
}

namespace {
// The clock stands at 999 milliseconds so that the next stamp has to carry into the seconds:
// 101112999 is followed by 101113000, not by 1011121000.
QDateTime FixedClock() {
    return QDateTime(QDate(2026, 12, 14), QTime(10, 11, 12, 999));
}
} // namespace

// Both jobs share the name path and the frozen clock, so they want the same stem. One must give
// way, and neither may overwrite the other's page or ticket.
TEST(HotFolderSend, TwoSendersOfOneNameInOneMillisecondLeaveTwoPairs) {
    Sender s;
    // Set before the threads start and reset after both are joined, so neither send sees the clock
    // change.
    SetHotFolderClockForTest(FixedClock);
    const fixtures::Page a = fixtures::MakePage(fixtures::Kind::Grey, 400, 300, 1, 5);
    const fixtures::Page b = fixtures::MakePage(fixtures::Kind::Grey, 400, 300, 1, 6);
    const QString fa = s.work + QStringLiteral("/a.tif"), fb = s.work + QStringLiteral("/b.tif");
    ASSERT_TRUE(fixtures::WriteTiff(fa, {a}));
    ASSERT_TRUE(fixtures::WriteTiff(fb, {b}));
    ftpQueryList ja = s.Job(fa), jb = s.Job(fb);
    int ra = -1, rb = -1;
    std::thread ta([&] { ra = SendToHotFolder(s.folder, ja, &s.host); });
    std::thread tb([&] { rb = SendToHotFolder(s.folder, jb, &s.host); });
    ta.join();
    tb.join();
    SetHotFolderClockForTest(nullptr);
    EXPECT_EQ(ra, OutputSent);
    EXPECT_EQ(rb, OutputSent);
    // The second takes the next millisecond, across the second's boundary.
    EXPECT_EQ(Files(s.hot), QStringList({QStringLiteral("plan-20261214101112999.tif"),
                                         QStringLiteral("plan-20261214101112999.xml"),
                                         QStringLiteral("plan-20261214101113000.tif"),
                                         QStringLiteral("plan-20261214101113000.xml")}));
    std::vector<std::vector<uint8_t>> pixels;
    for (const char* stem : {"plan-20261214101112999", "plan-20261214101113000"}) {
        fixtures::ReadPage page;
        ASSERT_TRUE(
            fixtures::ReadTiffPage(s.hot + u'/' + QLatin1String(stem) + QStringLiteral(".tif"), 0, page));
        pixels.push_back(page.pixels);
        EXPECT_TRUE(testenv::ReadFileBytes(s.hot + u'/' + QLatin1String(stem) + QStringLiteral(".xml"))
                        .contains(QByteArray("<mainfile>") + stem + ".tif</mainfile>"));
    }
    // Either thread may take the first stamp, so both orders pass. The same page twice, or pixels
    // mixed from a and b, does not.
    EXPECT_TRUE((pixels[0] == a.pixels && pixels[1] == b.pixels) ||
                (pixels[0] == b.pixels && pixels[1] == a.pixels));
}
