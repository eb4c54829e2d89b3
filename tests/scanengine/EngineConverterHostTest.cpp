// The scans' page converter: one converter process fed page after page, whose files are those of
// a single run of the converter, started again after it dies between pages or amid one, ended
// when it has long had no page and when the host ends.

#include "scanengine/CPageConverterHost.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace {

QString ConverterProgram() {
    return testenv::InstallDir() + "/tools/vl3conv";
}

QByteArray BytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The page layouts a scan hands its converter.
enum class SourceLayout { BlackWhite, GreyWhiteIsZero, GreyBlackIsZero, Rgb, Palette };

// A page of `layout` with a pattern of ramps and noise, in strips of 16 lines.
bool WriteSourcePage(const QString& path, SourceLayout layout, uint32_t width = 413, uint32_t length = 290) {
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "w");
    if (!t)
        return false;
    const int spp = layout == SourceLayout::Rgb ? 3 : 1;
    const int bps = layout == SourceLayout::BlackWhite ? 1 : 8;
    const uint16_t photometric = layout == SourceLayout::BlackWhite || layout == SourceLayout::GreyWhiteIsZero
                                     ? PHOTOMETRIC_MINISWHITE
                                 : layout == SourceLayout::GreyBlackIsZero ? PHOTOMETRIC_MINISBLACK
                                 : layout == SourceLayout::Rgb             ? PHOTOMETRIC_RGB
                                                                           : PHOTOMETRIC_PALETTE;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, length);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    std::vector<uint16_t> map(256);
    if (layout == SourceLayout::Palette) {
        std::vector<uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            r[size_t(i)] = uint16_t(i * 257);
            g[size_t(i)] = uint16_t((255 - i) * 257);
            b[size_t(i)] = uint16_t((i * 7 % 256) * 257);
        }
        TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    uint32_t noise = 12345;
    bool ok = true;
    for (uint32_t y = 0; y < length && ok; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            noise = noise * 1103515245 + 12345;
            row[i] = uint8_t((i * 3 + y * 2) / 3 + (noise >> 28));
        }
        ok = TIFFWriteScanline(t, row.data(), y, 0) == 1;
    }
    TIFFClose(t);
    return ok;
}

class EngineConverterHost : public ::testing::Test {
protected:
    void SetUp() override { m_dir = testenv::NewFolder("converterhost"); }
    QString Path(const QString& name) const { return QDir(m_dir).filePath(name); }
    QString m_dir;
};

// True once the process has ended and been reaped: neither running nor left a zombie.
bool Gone(int pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits until the converter has the page's source open: a FIFO that a reader holds takes a writer.
int OpenHeldFifo(const QString& fifo) {
    int fd = -1;
    testenv::WaitUntil([&] {
        fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    });
    return fd;
}

TEST_F(EngineConverterHost, EveryPageIsTheFileOfASingleRunFromOneConverter) {
    const struct {
        SourceLayout layout;
        const char* name;
    } layouts[] = {{SourceLayout::BlackWhite, "black and white"},
                   {SourceLayout::GreyWhiteIsZero, "grey, 0 white"},
                   {SourceLayout::GreyBlackIsZero, "grey, 0 black"},
                   {SourceLayout::Rgb, "colour"},
                   {SourceLayout::Palette, "palette"}};
    const char* words[] = {"NONE", "PB", "LZW", "JPEG"};
    CPageConverterHost host(ConverterProgram(), testenv::kWaitDeadlineMs);
    int n = 0;
    for (const auto& l : layouts) {
        const QString source = Path(QStringLiteral("source%1.tif").arg(n));
        ASSERT_TRUE(WriteSourcePage(source, l.layout));
        for (const char* word : words) {
            for (const char* quality : {"60", "95"}) {
                SCOPED_TRACE(testing::Message() << l.name << ", " << word << ", quality " << quality);
                const QString alone = Path(QStringLiteral("alone%1.tif").arg(n));
                // The served page goes into a name with a tab and a backslash, which cross escaped.
                const QString served = Path(QStringLiteral("served\t\\%1.tif").arg(n));
                ++n;
                ASSERT_EQ(testenv::RunTool(ConverterProgram(), {source, alone, word, quality}), 0);
                EXPECT_EQ(host.Convert({source, served, word, quality})->Finish(), 0);
                const QByteArray expected = BytesOf(alone);
                ASSERT_FALSE(expected.isEmpty());
                EXPECT_TRUE(BytesOf(served) == expected) << "the served page differs from a single run's";
            }
        }
    }
    EXPECT_EQ(host.Starts(), 1);
    // Its exit codes are a single run's: an unreadable source 1, an unwritable target 2.
    EXPECT_EQ(host.Convert({Path("none.tif"), Path("x.tif"), "JPEG", "60"})->Finish(), 1);
    EXPECT_EQ(host.Convert({Path("source0.tif"), Path("no/folder/x.tif"), "JPEG", "60"})->Finish(), 2);
    EXPECT_EQ(host.Starts(), 1);
}

TEST_F(EngineConverterHost, ConverterKilledBetweenPagesIsStartedAgainForTheNext) {
    ASSERT_TRUE(WriteSourcePage(Path("grey.tif"), SourceLayout::GreyWhiteIsZero));
    ASSERT_EQ(testenv::RunTool(ConverterProgram(), {Path("grey.tif"), Path("alone.tif"), "JPEG", "60"}), 0);
    CPageConverterHost host(ConverterProgram(), testenv::kWaitDeadlineMs);
    ASSERT_EQ(host.Convert({Path("grey.tif"), Path("one.tif"), "JPEG", "60"})->Finish(), 0);
    const int first = host.ProcessId();
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(first, SIGKILL), 0);
    // Whether or not its end has been seen yet, the next page is converted whole.
    EXPECT_EQ(host.Convert({Path("grey.tif"), Path("two.tif"), "JPEG", "60"})->Finish(), 0);
    EXPECT_EQ(BytesOf(Path("two.tif")), BytesOf(Path("alone.tif")));
    EXPECT_EQ(host.Starts(), 2);
    EXPECT_NE(host.ProcessId(), first);
}

TEST_F(EngineConverterHost, ConverterEndedAmidAPageLosesThatPageOnly) {
    ASSERT_TRUE(WriteSourcePage(Path("colour.tif"), SourceLayout::Rgb));
    ASSERT_EQ(testenv::RunTool(ConverterProgram(), {Path("colour.tif"), Path("alone.tif"), "JPEG", "60"}), 0);
    // The converter waits on a page whose source is a FIFO nobody writes: it is amid that page.
    const QString fifo = Path("held.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // Only the held page has a limit it passes; the next page, which must be converted, has the
    // tests' common deadline whatever the host's is.
    struct Case {
        const char* name;
        int timeoutMs;
        int pageTimeoutMs; // the held page's own limit (0: the host's)
        bool kill;         // killed from outside; else it passes the time limit
    } cases[] = {{"killed", testenv::kWaitDeadlineMs, 0, true},
                 {"past its time limit", 300, 0, false},
                 {"past the page's own time limit", testenv::kWaitDeadlineMs, 300, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPageConverterHost host(ConverterProgram(), c.timeoutMs);
        const QStringList heldArguments = {fifo, Path("held-out.tif"), "JPEG", "60"};
        auto held = c.pageTimeoutMs ? host.Convert(heldArguments, {ConverterProgram(), c.pageTimeoutMs})
                                    : host.Convert(heldArguments);
        auto next = host.Convert({Path("colour.tif"), Path("next.tif"), "JPEG", "60"},
                                 {ConverterProgram(), testenv::kWaitDeadlineMs});
        int writer = -1;
        if (c.kill) {
            writer = OpenHeldFifo(fifo);
            ASSERT_GE(writer, 0);
            const int first = host.ProcessId();
            ASSERT_GT(first, 0);
            ASSERT_EQ(::kill(first, SIGKILL), 0);
        }
        EXPECT_EQ(held->Finish(), -1);
        EXPECT_EQ(next->Finish(), 0);
        if (writer >= 0)
            ::close(writer);
        EXPECT_EQ(BytesOf(Path("next.tif")), BytesOf(Path("alone.tif")));
        EXPECT_EQ(host.Starts(), 2);
        EXPECT_FALSE(QFileInfo::exists(Path("held-out.tif")));
        QFile::remove(Path("next.tif"));
    }
}

TEST_F(EngineConverterHost, PageGivenUpIsNeverWrittenAndTheNextGoesOn) {
    ASSERT_TRUE(WriteSourcePage(Path("bw.tif"), SourceLayout::BlackWhite));
    const QString fifo = Path("held.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    CPageConverterHost host(ConverterProgram(), testenv::kWaitDeadlineMs);
    auto held = host.Convert({fifo, Path("held-out.tif"), "JPEG", "60"});
    auto queued = host.Convert({Path("bw.tif"), Path("queued.tif"), "JPEG", "60"});
    const int writer = OpenHeldFifo(fifo);
    ASSERT_GE(writer, 0);
    // A page waiting behind it is dropped; the page at work has its converter killed.
    queued.reset();
    held.reset();
    ::close(writer);
    EXPECT_EQ(host.ProcessId(), 0);
    EXPECT_EQ(host.Convert({Path("bw.tif"), Path("after.tif"), "JPEG", "60"})->Finish(), 0);
    EXPECT_FALSE(QFileInfo::exists(Path("queued.tif")));
    EXPECT_FALSE(QFileInfo::exists(Path("held-out.tif")));
    EXPECT_TRUE(QFileInfo::exists(Path("after.tif")));
    EXPECT_EQ(host.Starts(), 2);
}

// A page waits for the busy converter until it has waited a second; then one more is started.
TEST_F(EngineConverterHost, PageThatWaitsForABusyConverterStartsOneMoreUpToTheMost) {
    ASSERT_TRUE(WriteSourcePage(Path("grey.tif"), SourceLayout::GreyWhiteIsZero));
    ASSERT_EQ(testenv::RunTool(ConverterProgram(), {Path("grey.tif"), Path("alone.tif"), "LZW", "60"}), 0);
    const QString fifos[] = {Path("held1.tif"), Path("held2.tif")};
    for (const QString& fifo : fifos)
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    CPageConverterHost host(ConverterProgram(), testenv::kWaitDeadlineMs, 2);
    auto first = host.Convert({fifos[0], Path("out1.tif"), "LZW", "60"});
    auto second = host.Convert({fifos[1], Path("out2.tif"), "LZW", "60"});
    auto third = host.Convert({Path("grey.tif"), Path("out3.tif"), "LZW", "60"});
    // Both held pages come to be in a converter of their own at once; the third waits for one of
    // them, as no more than two run.
    const int writers[] = {OpenHeldFifo(fifos[0]), OpenHeldFifo(fifos[1])};
    ASSERT_GE(writers[0], 0);
    ASSERT_GE(writers[1], 0);
    EXPECT_FALSE(third->Ended());
    for (int w : writers)
        ::close(w); // a source that ends before its header cannot be read
    EXPECT_EQ(first->Finish(), 1);
    EXPECT_EQ(second->Finish(), 1);
    EXPECT_EQ(third->Finish(), 0);
    EXPECT_EQ(BytesOf(Path("out3.tif")), BytesOf(Path("alone.tif")));
    EXPECT_EQ(host.Starts(), 2);
}

TEST_F(EngineConverterHost, ConverterThatCannotStartFailsEveryPage) {
    ASSERT_TRUE(WriteSourcePage(Path("bw.tif"), SourceLayout::BlackWhite));
    CPageConverterHost host(Path("no-such-converter"), testenv::kWaitDeadlineMs);
    EXPECT_EQ(host.Convert({Path("bw.tif"), Path("a.tif"), "JPEG", "60"})->Finish(), -1);
    EXPECT_EQ(host.Convert({Path("bw.tif"), Path("b.tif"), "JPEG", "60"})->Finish(), -1);
    EXPECT_EQ(host.Starts(), 0);
}

// A host kept between scans takes each page's program as it comes: a page of another converter
// ends the running one (reaped) and starts its own.
TEST_F(EngineConverterHost, PageOfAnotherConverterProgramEndsTheRunningOne) {
    ASSERT_TRUE(WriteSourcePage(Path("grey.tif"), SourceLayout::GreyBlackIsZero));
    ASSERT_EQ(testenv::RunTool(ConverterProgram(), {Path("grey.tif"), Path("alone.tif"), "LZW", "60"}), 0);
    const QString other = Path("other-vl3conv");
    ASSERT_TRUE(QFile::link(ConverterProgram(), other));
    CPageConverterHost host;
    ASSERT_EQ(host.Convert({Path("grey.tif"), Path("one.tif"), "LZW", "60"},
                           {ConverterProgram(), testenv::kWaitDeadlineMs})
                  ->Finish(),
              0);
    const int first = host.ProcessId();
    ASSERT_GT(first, 0);
    EXPECT_EQ(
        host.Convert({Path("grey.tif"), Path("two.tif"), "LZW", "60"}, {other, testenv::kWaitDeadlineMs})
            ->Finish(),
        0);
    EXPECT_TRUE(Gone(first));
    EXPECT_NE(host.ProcessId(), first);
    EXPECT_EQ(host.Starts(), 2);
    for (const char* name : {"one.tif", "two.tif"})
        EXPECT_EQ(BytesOf(Path(name)), BytesOf(Path("alone.tif"))) << name;
}

TEST_F(EngineConverterHost, ConverterWithoutAPageForTheIdleLimitEndsAndTheNextPageStartsOne) {
    ASSERT_TRUE(WriteSourcePage(Path("colour.tif"), SourceLayout::Rgb));
    ASSERT_EQ(testenv::RunTool(ConverterProgram(), {Path("colour.tif"), Path("alone.tif"), "JPEG", "95"}), 0);
    CPageConverterHost host(ConverterProgram(), testenv::kWaitDeadlineMs);
    host.SetIdleEndMs(100);
    ASSERT_EQ(host.Convert({Path("colour.tif"), Path("one.tif"), "JPEG", "95"})->Finish(), 0);
    const int first = host.ProcessId();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(testenv::WaitUntil([&] { return host.ProcessId() == 0; }));
    EXPECT_TRUE(Gone(first)) << "an idle converter was left running or unreaped";
    EXPECT_EQ(host.Convert({Path("colour.tif"), Path("two.tif"), "JPEG", "95"})->Finish(), 0);
    EXPECT_EQ(BytesOf(Path("two.tif")), BytesOf(Path("alone.tif")));
    EXPECT_EQ(host.Starts(), 2);
}

// The host's end leaves no converter behind, whether between pages or amid one: each is ended and
// reaped, a page amid its conversion fails without its file, and pages given afterwards fail at
// once without starting one.
TEST_F(EngineConverterHost, EndLeavesNoConverterAndLaterPagesFail) {
    ASSERT_TRUE(WriteSourcePage(Path("bw.tif"), SourceLayout::BlackWhite));
    const QString fifo = Path("held.tif");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const bool amidAPage : {false, true}) {
        SCOPED_TRACE(amidAPage ? "amid a page" : "between pages");
        CPageConverterHost host(ConverterProgram(), testenv::kWaitDeadlineMs);
        ASSERT_EQ(host.Convert({Path("bw.tif"), Path("first.tif"), "PB", "60"})->Finish(), 0);
        const int running = host.ProcessId();
        ASSERT_GT(running, 0);
        std::unique_ptr<CPageConverterHost::Page> held;
        int writer = -1;
        if (amidAPage) {
            held = host.Convert({fifo, Path("held-out.tif"), "PB", "60"});
            writer = OpenHeldFifo(fifo);
            ASSERT_GE(writer, 0);
        }
        host.End();
        if (writer >= 0)
            ::close(writer);
        EXPECT_TRUE(Gone(running)) << "a converter outlived its host, or was left unreaped";
        EXPECT_EQ(host.ProcessId(), 0);
        if (held) {
            EXPECT_TRUE(held->Ended());
            EXPECT_EQ(held->Finish(), -1);
            EXPECT_FALSE(QFileInfo::exists(Path("held-out.tif")));
        }
        auto after = host.Convert({Path("bw.tif"), Path("after.tif"), "PB", "60"});
        EXPECT_TRUE(after->Ended());
        EXPECT_EQ(after->Finish(), -1);
        EXPECT_FALSE(QFileInfo::exists(Path("after.tif")));
        EXPECT_EQ(host.Starts(), 1);
    } // (the destructor's end after End has nothing left to do)
}

} // namespace
