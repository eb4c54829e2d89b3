// The Group 4 checks made ahead of the PDF writer on helper threads: the writer gets every page's
// own verdict and the bytes its check read, whatever order it asks in and however many helpers
// walk; a damaged page among many is refused with libtiff's reason; the helpers end when the
// writer stops early. Every run is watched by the tests' deadline, so a lost wake-up fails the
// test instead of hanging it.
#include "formats/Group4AheadChecks.h"
#include "formats/Group4StripCheck.h"
#include "imaging/AllocationLimit.h"
#include "imaging/TiffSupport.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tiffio.h>
#include <vector>

namespace {

using Verdict = CGroup4AheadChecks::Verdict;

// A file of Group 4 pages, one strip each, listed as the PDF writer lists them.
struct Group4File {
    QString path;
    std::vector<CGroup4AheadChecks::Page> pages;
    std::vector<std::vector<uint8_t>> strips; // every page's stored bytes
};

// Writes `count` pages of varying size and content (so that bytes handed to the wrong page show)
// and overwrites the coded data of the pages in `damaged` (0-based) with noise.
Group4File WriteGroup4File(const QString& path, int count, int width, int height,
                           const std::set<int>& damaged = {}) {
    Group4File file;
    file.path = path;
    std::vector<fixtures::Page> pages;
    for (int p = 0; p < count; ++p)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Bilevel, width + 8 * (p % 5), height + (p % 7),
                                           COMPRESSION_CCITTFAX4, p + 1, 200));
    if (!fixtures::WriteTiff(path, pages))
        return {};
    TIFF* tif = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!tif)
        return {};
    tiffsupport::PageDirectories(tif, [&](TIFF* t, tdir_t d) {
        file.pages.push_back({d, OneGroup4Strip(t)});
    });
    TIFFClose(tif);
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return {};
    for (size_t p = 0; p < file.pages.size(); ++p) {
        const Group4StripPlace& place = file.pages[p].place;
        if (!place.oneStrip || !f.seek(qint64(place.offset)))
            return {};
        QByteArray data = f.read(qint64(place.size));
        if (damaged.count(int(p))) {
            uint32_t n = 5 + uint32_t(p);
            for (qsizetype i = 0; i < data.size(); ++i, n = n * 1103515245u + 12345u)
                data[i] = char(n >> 16);
            if (!f.seek(qint64(place.offset)) || f.write(data) != data.size())
                return {};
        }
        file.strips.emplace_back(data.begin(), data.end());
    }
    return file;
}

// Runs `job` on a thread of its own and waits for it up to the tests' deadline: false when it
// did not end (the thread is left behind; the job holds nothing of the caller's).
bool EndsInTime(std::function<void()> job) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread t([job = std::move(job), done] {
        job();
        done->store(true);
    });
    if (!testenv::WaitUntil([&] { return done->load(); })) {
        t.detach();
        return false;
    }
    t.join();
    return true;
}

// What the writer got for one page it asked for.
struct Answer {
    size_t page = 0;
    Verdict verdict = Verdict::Unknown;
    std::string why;
    bool handed = false;
    std::vector<uint8_t> bytes; // the handed bytes
};

// The checks of the file's pages, given at once or one by one as a listing gives them.
std::unique_ptr<CGroup4AheadChecks> StartChecks(const Group4File& file, size_t helpers, bool listing) {
    if (!listing)
        return std::make_unique<CGroup4AheadChecks>(file.path, file.pages, helpers);
    auto checks = std::make_unique<CGroup4AheadChecks>(file.path, helpers);
    for (const CGroup4AheadChecks::Page& page : file.pages)
        checks->Listed(page);
    checks->ListingEnds();
    return checks;
}

// Asks for the pages in `order` (indices into file.pages) as the writer does, with one buffer of
// its own that every hand-over swaps; then the checks are ended.
std::vector<Answer> AskInOrder(const Group4File& file, const std::vector<size_t>& order, size_t helpers,
                               bool listing = false) {
    std::vector<Answer> answers;
    const std::unique_ptr<CGroup4AheadChecks> checks = StartChecks(file, helpers, listing);
    ByteBuffer buffer;
    for (size_t p : order) {
        const CGroup4AheadChecks::Page& page = file.pages[p];
        Answer a;
        a.page = p;
        a.verdict =
            checks->Wait(page.directory, &a.why, page.place.offset, page.place.size, &buffer, &a.handed);
        if (a.handed)
            a.bytes.assign(buffer.begin(), buffer.end());
        answers.push_back(std::move(a));
    }
    return answers;
}

// The answers checked against the file: a damaged page is refused with the reason the check
// gives on its own, every other page is sound, and bytes handed over are the page's own.
void ExpectAnswers(const Group4File& file, const std::set<int>& damaged, const std::vector<Answer>& answers) {
    for (const Answer& a : answers) {
        SCOPED_TRACE(testing::Message() << "page " << a.page);
        const CGroup4AheadChecks::Page& page = file.pages[a.page];
        if (damaged.count(int(a.page))) {
            EXPECT_EQ(a.verdict, Verdict::Unsound);
            CGroup4StripCheck alone;
            const std::vector<uint8_t>& strip = file.strips[a.page];
            EXPECT_FALSE(
                alone.StripIsSound(file.path, page.directory, page.place, strip.data(), strip.size()));
            EXPECT_FALSE(a.why.empty());
            EXPECT_EQ(a.why, alone.Why());
            EXPECT_FALSE(a.handed);
        } else {
            EXPECT_EQ(a.verdict, Verdict::Sound);
            if (a.handed) {
                EXPECT_TRUE(a.bytes == file.strips[a.page]);
            }
        }
    }
}

class Group4AheadChecks : public ::testing::Test {
protected:
    void SetUp() override { m_folder = testenv::NewFolder(QStringLiteral("g4ahead")); }
    QString Path(const QString& name) const { return m_folder + QLatin1Char('/') + name; }
    QString m_folder;
};

std::vector<size_t> Ascending(size_t n) {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    return order;
}

TEST_F(Group4AheadChecks, EveryPageGetsItsOwnVerdictAndBytesInAnyOrder) {
    constexpr size_t kPages = 24;
    const auto reversed = [] {
        std::vector<size_t> o = Ascending(kPages);
        std::reverse(o.begin(), o.end());
        return o;
    }();
    const auto shuffled = [] {
        std::vector<size_t> o = Ascending(kPages);
        std::shuffle(o.begin(), o.end(), std::mt19937(7));
        return o;
    }();
    const auto everyOther = [] {
        std::vector<size_t> o;
        for (size_t i = 1; i < kPages; i += 2)
            o.push_back(i);
        return o;
    }();
    // Forward, then back to pages already passed, and one asked twice.
    const std::vector<size_t> backAndAgain = {0, 1, 2, 15, 16, 3, 4, 16, 17, 23, 5};
    struct Case {
        const char* name;
        size_t helpers;
        std::vector<size_t> order;
        std::set<int> damaged;
        bool inOrder; // asked in the listed order: every sound page's bytes are handed over
    };
    const Case cases[] = {
        {"in order, one helper", 1, Ascending(kPages), {}, true},
        {"in order, two helpers, a damaged page in the middle", 2, Ascending(kPages), {11}, true},
        {"in order, four helpers, first and last damaged", 4, Ascending(kPages), {0, 23}, true},
        {"in order, more helpers than pages", 40, Ascending(kPages), {5}, true},
        {"reversed", 2, reversed, {6}, false},
        {"shuffled", 3, shuffled, {2, 9, 20}, false},
        {"every other page", 2, everyOther, {7}, false},
        {"back and again", 2, backAndAgain, {16}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = std::make_shared<Group4File>(
            WriteGroup4File(Path(QStringLiteral("pages.tif")), int(kPages), 300, 200, c.damaged));
        ASSERT_EQ(file->pages.size(), kPages);
        auto answers = std::make_shared<std::vector<Answer>>();
        const std::vector<size_t> order = c.order;
        const size_t helpers = c.helpers;
        ASSERT_TRUE(
            EndsInTime([file, answers, order, helpers] { *answers = AskInOrder(*file, order, helpers); }));
        ASSERT_EQ(answers->size(), c.order.size());
        ExpectAnswers(*file, c.damaged, *answers);
        if (c.inOrder) {
            for (const Answer& a : *answers)
                EXPECT_EQ(a.handed, !c.damaged.count(int(a.page))) << a.page;
        }
    }
}

// Many small pages walk quickly, so the helpers and the writer meet at every point of their
// hand-over: every helper count must bring every verdict and end.
TEST_F(Group4AheadChecks, ManyQuickPagesEndForEveryHelperCount) {
    const std::set<int> damaged = {150};
    auto file =
        std::make_shared<Group4File>(WriteGroup4File(Path(QStringLiteral("many.tif")), 300, 64, 24, damaged));
    ASSERT_EQ(file->pages.size(), 300u);
    for (size_t helpers : {1, 2, 3, 5, 8}) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, round " << round);
            auto answers = std::make_shared<std::vector<Answer>>();
            ASSERT_TRUE(EndsInTime([file, answers, helpers] {
                *answers = AskInOrder(*file, Ascending(file->pages.size()), helpers);
            }));
            ASSERT_EQ(answers->size(), 300u);
            ExpectAnswers(*file, damaged, *answers);
            EXPECT_EQ(
                std::count_if(answers->begin(), answers->end(), [](const Answer& a) { return a.handed; }),
                299);
        }
    }
}

// A writer that stops early (a page it cannot write, a full disk) ends the checks with helpers
// waiting for room ahead, walking, or behind a page it jumped to.
TEST_F(Group4AheadChecks, HelpersEndWhenTheWriterStopsEarly) {
    auto file = std::make_shared<Group4File>(WriteGroup4File(Path(QStringLiteral("long.tif")), 200, 120, 60));
    ASSERT_EQ(file->pages.size(), 200u);
    struct Case {
        const char* name;
        std::vector<size_t> asked;
    };
    const Case cases[] = {
        {"asks nothing", {}},
        {"asks the first two", {0, 1}},
        {"jumps far ahead and leaves", {150}},
        {"asks the last page only", {199}},
    };
    for (const Case& c : cases)
        for (size_t helpers : {1, 2, 4}) {
            SCOPED_TRACE(testing::Message() << c.name << ", " << helpers << " helpers");
            auto answers = std::make_shared<std::vector<Answer>>();
            const std::vector<size_t> asked = c.asked;
            ASSERT_TRUE(EndsInTime(
                [file, answers, asked, helpers] { *answers = AskInOrder(*file, asked, helpers); }));
            ASSERT_EQ(answers->size(), c.asked.size());
            ExpectAnswers(*file, {}, *answers);
        }
}

// Checks that start while the file is listed: the helpers may walk far past the writer before it
// comes (those pages' bytes it reads again); the writer takes the pages in the file's order and
// passes over some. Whatever the helpers reached, every verdict and every handed byte is the
// page's own.
TEST_F(Group4AheadChecks, ChecksStartedWhileListingGiveEveryPageItsVerdict) {
    constexpr size_t kPages = 60;
    const std::set<int> damaged = {3, 41};
    auto file = std::make_shared<Group4File>(
        WriteGroup4File(Path(QStringLiteral("listed.tif")), int(kPages), 200, 120, damaged));
    ASSERT_EQ(file->pages.size(), kPages);
    std::vector<size_t> skipping; // the writer turns pages 10 to 14 away
    for (size_t i = 0; i < kPages; ++i)
        if (i < 10 || i > 14)
            skipping.push_back(i);
    for (size_t helpers : {1, 2, 4})
        for (const auto& order : {Ascending(kPages), skipping}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, " << order.size() << " pages asked");
            auto answers = std::make_shared<std::vector<Answer>>();
            ASSERT_TRUE(EndsInTime(
                [file, answers, order, helpers] { *answers = AskInOrder(*file, order, helpers, true); }));
            ASSERT_EQ(answers->size(), order.size());
            ExpectAnswers(*file, damaged, *answers);
        }
}

// Checks of a listing that ends early or never ends (the file cannot be read on), or a file of
// one page (no helper starts: the writer checks it), end without a writer.
TEST_F(Group4AheadChecks, ChecksOfAListingEndWithoutAWriter) {
    auto file = std::make_shared<Group4File>(WriteGroup4File(Path(QStringLiteral("cut.tif")), 80, 120, 60));
    ASSERT_EQ(file->pages.size(), 80u);
    for (size_t listed : {size_t(0), size_t(1), size_t(2), size_t(80)})
        for (bool ends : {false, true}) {
            SCOPED_TRACE(testing::Message() << listed << " pages listed, listing ends: " << ends);
            ASSERT_TRUE(EndsInTime([file, listed, ends] {
                CGroup4AheadChecks checks(file->path, 2);
                for (size_t p = 0; p < listed; ++p)
                    checks.Listed(file->pages[p]);
                if (ends)
                    checks.ListingEnds();
            }));
        }
    CGroup4AheadChecks one(file->path, 2);
    one.Listed(file->pages[0]);
    one.ListingEnds();
    std::string why;
    EXPECT_EQ(one.Wait(file->pages[0].directory, &why), Verdict::Unknown);
}

// What the checks were not given, or cannot say, is left to the writer's own check (Unknown),
// and bytes are handed over only for the strip the writer copies.
TEST_F(Group4AheadChecks, WhatItWasNotGivenIsLeftToTheWriter) {
    const Group4File file = WriteGroup4File(Path(QStringLiteral("few.tif")), 4, 200, 100);
    ASSERT_EQ(file.pages.size(), 4u);
    std::vector<CGroup4AheadChecks::Page> listed = file.pages;
    listed[2].place.oneStrip = false; // listed as a page of several strips
    CGroup4AheadChecks checks(file.path, listed, 2);
    std::string why;
    ByteBuffer buffer;
    bool handed = true;
    const Group4StripPlace& first = file.pages[0].place;
    // Another strip than the one checked (the writer copies from elsewhere): sound, not handed.
    EXPECT_EQ(checks.Wait(file.pages[0].directory, &why, first.offset + 1, first.size, &buffer, &handed),
              Verdict::Sound);
    EXPECT_FALSE(handed);
    EXPECT_EQ(checks.Wait(file.pages[1].directory, &why), Verdict::Sound);
    EXPECT_EQ(checks.Wait(file.pages[2].directory, &why, 0, 0, &buffer, &handed), Verdict::Unknown);
    EXPECT_FALSE(handed);
    EXPECT_EQ(checks.Wait(tdir_t(99), &why), Verdict::Unknown); // no page of the list
    const Group4StripPlace& last = file.pages[3].place;
    EXPECT_EQ(checks.Wait(file.pages[3].directory, &why, last.offset, last.size, &buffer, &handed),
              Verdict::Sound);
    EXPECT_TRUE(handed);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.strips[3].begin(), file.strips[3].end()));

    CGroup4AheadChecks none(file.path, file.pages, 0); // no helpers: the writer checks every page
    EXPECT_EQ(none.Wait(file.pages[0].directory, &why), Verdict::Unknown);
    // A file that cannot be opened any more leaves every page to the writer.
    CGroup4AheadChecks gone(Path(QStringLiteral("missing.tif")), file.pages, 2);
    EXPECT_EQ(gone.Wait(file.pages[0].directory, &why), Verdict::Unknown);

    // A strip the file does not hold whole is left to the writer (which refuses it for that)
    // without a buffer made for what its strip table claims: here a terabyte, under a page
    // limit that would allow it, and a strip that starts past the file's end. Pages listed as
    // the writer reads them, and pages given at once.
    struct LimitBack {
        ~LimitBack() { SetPageAllocationLimit(0); }
    } limitBack;
    SetPageAllocationLimit(int64_t(1) << 42);
    const uint64_t fileSize = uint64_t(QFile(file.path).size());
    std::vector<CGroup4AheadChecks::Page> claims = file.pages;
    claims[1].place.size = uint64_t(1) << 40;
    claims[2].place.offset = fileSize + 1;
    for (bool whileListing : {false, true}) {
        SCOPED_TRACE(whileListing ? "listed" : "given at once");
        std::unique_ptr<CGroup4AheadChecks> ahead;
        if (whileListing) {
            ahead = std::make_unique<CGroup4AheadChecks>(file.path, 2);
            for (const CGroup4AheadChecks::Page& page : claims)
                ahead->Listed(page);
            ahead->ListingEnds();
        } else {
            ahead = std::make_unique<CGroup4AheadChecks>(file.path, claims, 2);
        }
        const Verdict expected[] = {Verdict::Sound, Verdict::Unknown, Verdict::Unknown, Verdict::Sound};
        for (size_t p = 0; p < claims.size(); ++p)
            EXPECT_EQ(ahead->Wait(claims[p].directory, &why), expected[p]) << "page " << p;
    }
}

} // namespace
