// The check-in job list: its state transitions, page lists and page files.
#include "csvcore/CCheckinjob.h"
#include "formats/TIFFUty.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// Gives a test three waiting sheets, S0 to S2, and a folder of its own. As the cases below use
// them, state 0 is not done, 1 scanning, 2 scanned, 3 skipped and 4 waiting for re-check-in. The
// members are public because the functions in the transition table reach them through a
// CheckinList reference.
class CheckinList : public ::testing::Test {
public:
    void SetUp() override {
        m_dir = testenv::NewFolder(QStringLiteral("checkin"));
        for (int i = 0; i < 3; ++i) {
            // The constructor gets 0, 2 and 4, so its value differs from the list position for
            // entries 1 and 2.
            auto* e = new tagCheckin(i * 2);
            e->m_saveName = QStringLiteral("S%1").arg(i);
            m_list.Add(e);
        }
    }
    // A page file on disk, as the scan engine hands it over.
    QString Page(const QString& name) {
        // The content is four plain bytes and no real TIFF; for most tests only the path and the
        // existence of the file matter.
        const QString path = m_dir + QLatin1Char('/') + name + QStringLiteral(".tif");
        EXPECT_TRUE(testenv::WriteFileBytes(path, "page"));
        return path;
    }
    // GetJob gives null for an index outside the list, so callers must stay within 0 to GetCount()
    // - 1.
    tagCheckin& E(int i) { return *m_list.GetJob(i); }
    std::vector<int> States() {
        std::vector<int> s;
        for (int i = 0; i < m_list.GetCount(); ++i)
            s.push_back(E(i).m_state);
        return s;
    }
    // Scans one accepted single page for the next waiting sheet, as the check-in view does.
    QString ScanSingle(const QString& name) {
        const QString page = Page(name);
        // Taking the job appends the page to the first waiting sheet and sets that sheet to
        // scanning, which is how the next line finds it. A waiting sheet must exist: otherwise
        // FindScanningJob gives -1 and E would dereference null.
        m_list.TakeNextJob(page);
        E(m_list.FindScanningJob()).m_state = CCheckinjob::Scanned;
        return page;
    }

    QString m_dir;
    CCheckinjob m_list;
};

// One row of the table: act is run on three fresh sheets, and states lists the expected m_state of
// entries 0, 1 and 2 afterwards.
struct TransitionCase {
    const char* name;
    std::function<void(CheckinList&, CCheckinjob&)> act;
    std::vector<int> states;
};

TEST_F(CheckinList, TransitionTable) {
    const std::vector<TransitionCase> cases = {
        {"take goes to scanning, the first waiting sheet",
         [](CheckinList& t, CCheckinjob& l) { l.TakeNextJob(t.Page("a")); },
         {1, 0, 0}},
        {"take skips scanned and skipped sheets",
         [](CheckinList& t, CCheckinjob& l) {
             // With states 2, 3 and 0 the first sheet still waiting is entry 2, and its save name
             // is what the call returns.
             l.GetJob(0)->m_state = 2;
             l.GetJob(1)->m_state = 3;
             EXPECT_EQ(l.TakeNextJob(t.Page("a")), "S2");
         },
         {2, 3, 1}},
        {"take of a sheet waiting for re-check-in",
         [](CheckinList& t, CCheckinjob& l) {
             // State 4 counts as waiting too. From 2, 4, 0 the call picks entry 1 and not the
             // untouched entry 2, because list order decides.
             l.GetJob(0)->m_state = 2;
             l.GetJob(1)->m_state = 4;
             l.GetJob(1)->m_recheckin = 1;
             EXPECT_EQ(l.TakeNextJob(t.Page("a")), "S1");
         },
         {2, 1, 0}},
        {"scan again returns to not done",
         [](CheckinList& t, CCheckinjob& l) {
             l.TakeNextJob(t.Page("a"));
             l.AbortScanningJob();
         },
         {0, 0, 0}},
        {"scan again during re-check-in returns to waiting",
         [](CheckinList& t, CCheckinjob& l) {
             // The m_recheckin mark is the difference from the case before: aborting leads back to
             // 4 here and to 0 there.
             l.GetJob(0)->m_state = 4;
             l.GetJob(0)->m_recheckin = 1;
             l.TakeNextJob(t.Page("a"));
             l.AbortScanningJob();
         },
         {4, 0, 0}},
        {"scan again with nothing scanning changes nothing",
         [](CheckinList&, CCheckinjob& l) {
             // No entry is in state 1, so the abort must leave the scanned sheet at 2.
             l.GetJob(1)->m_state = 2;
             l.AbortScanningJob();
         },
         {0, 2, 0}},
        {"a page after the last sheet joins no sheet",
         [](CheckinList& t, CCheckinjob& l) {
             // Uses up the three sheets. The fourth page then finds none waiting: the result is an
             // empty string, nothing is scanning and the sheets still hold one page each.
             for (int i = 0; i < 3; ++i)
                 t.ScanSingle(QStringLiteral("p%1").arg(i));
             EXPECT_EQ(l.TakeNextJob(t.Page("extra")), "");
             EXPECT_EQ(l.FindScanningJob(), -1);
             for (int i = 0; i < 3; ++i)
                 EXPECT_EQ(l.GetJob(i)->m_pages.size(), 1);
         },
         {2, 2, 2}},
        {"closing a multipage run",
         [](CheckinList& t, CCheckinjob& l) {
             for (const char* n : {"r1", "r2"}) {
                 const QString p = t.Page(n);
                 l.TakeNextJob(p);
                 l.GetJob(0)->m_runPages << p;
                 l.GetJob(0)->m_multipageRun = 1;
                 // Going back to 0 makes sheet 0 the first waiting one again, so the second page
                 // of the run joins it instead of moving on to sheet 1.
                 l.GetJob(0)->m_state = 0;
             }
             // Two pages make a real run: the flag and both run pages stay, and only the state
             // moves to 2. A run of one page is treated differently, as
             // OnePageRunBecomesSinglePageSheet shows.
             l.CloseMultipageRun(0, false);
             EXPECT_EQ(l.GetJob(0)->m_multipageRun, 1);
             EXPECT_EQ(l.GetJob(0)->m_runPages.size(), 2);
         },
         {2, 0, 0}},
    };
    for (const TransitionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from three new entries. Removing the old ones also deletes their page
        // files, so a name such as "a" can be used again.
        m_list.RemoveAll();
        for (int i = 0; i < 3; ++i) {
            auto* e = new tagCheckin(i);
            e->m_saveName = QStringLiteral("S%1").arg(i);
            m_list.Add(e);
        }
        c.act(*this, m_list);
        EXPECT_EQ(States(), c.states);
    }
}

TEST_F(CheckinList, RescannedSheetKeepsItsFirstPage) {
    const QString first = Page("first");
    m_list.TakeNextJob(first);
    m_list.AbortScanningJob(); // its only page: kept
    EXPECT_TRUE(QFile::exists(first));
    const QString second = Page("second");
    // The abort set S0 back to 0, so it is taken again and the new page is appended after the kept
    // one.
    EXPECT_EQ(m_list.TakeNextJob(second), "S0");
    EXPECT_EQ(E(0).m_pages, (QStringList{first, second}));
    // The newest page is the last in m_pages and counts as the sheet's result.
    EXPECT_EQ(E(0).GetLastPageFile(), second);
    // A second "scan again" drops the newer page and its file.
    m_list.AbortScanningJob();
    EXPECT_EQ(E(0).m_pages, QStringList{first});
    EXPECT_FALSE(QFile::exists(second));
    EXPECT_TRUE(QFile::exists(first));
}

TEST_F(CheckinList, RemoveLastPageNeverTakesTheOnlyPage) {
    const QString p = Page("only");
    E(0).m_pages << p;
    // With one page in the list, neither the entry nor its file is touched, so a sheet that has
    // been scanned cannot lose its last image this way.
    m_list.RemoveLastPage(0);
    EXPECT_EQ(E(0).m_pages, QStringList{p});
    EXPECT_TRUE(QFile::exists(p));
}

TEST_F(CheckinList, RemovalDeletesOnlyOwnedFiles) {
    // An entry that never got a page owns nothing, even with run lists filled.
    const QString foreign = Page("foreign");
    E(0).m_runPages << foreign;
    E(0).m_runPreviewFile = Page("preview0");
    const QString a = Page("a"), run = Page("run"), preview = Page("preview1");
    E(1).m_pages << a;
    E(1).m_runPages << run;
    E(1).m_runPreviewFile = preview;
    // A listed page whose file is missing must not keep the removal from deleting the other files
    // of the entry.
    E(1).m_pages << m_dir + QStringLiteral("/already-gone.tif");
    const QString b = Page("b");
    E(2).m_pages << b;

    // Removing the last index leaves entries 0 and 1 in their places, so the checks after
    // RemoveAll still concern the files set up above.
    m_list.RemoveJob(2);
    EXPECT_EQ(m_list.GetCount(), 2);
    EXPECT_FALSE(QFile::exists(b));
    m_list.RemoveAll();
    EXPECT_EQ(m_list.GetCount(), 0);
    // Entry 0 has an empty m_pages, and that decides: its run page and preview file survive
    // although both lists name them.
    EXPECT_TRUE(QFile::exists(foreign));
    EXPECT_TRUE(QFile::exists(m_dir + QStringLiteral("/preview0.tif")));
    for (const QString& f : {a, run, preview})
        EXPECT_FALSE(QFile::exists(f)) << f.toStdString();
}

TEST_F(CheckinList, OnePageRunBecomesSinglePageSheet) {
    // Outside a re-check-in the page already stands in m_pages and is not added again.
    const QString p = Page("p");
    // This puts the page into m_pages; the run list, the flag and the waiting state are then set
    // by hand.
    m_list.TakeNextJob(p);
    E(0).m_runPages << p;
    E(0).m_multipageRun = 1;
    E(0).m_state = 0;
    // One page is not a run, so the flag is cleared and the run list emptied, while m_pages still
    // holds the page exactly once.
    m_list.CloseMultipageRun(0, false);
    EXPECT_EQ(E(0).m_pages, QStringList{p});
    EXPECT_EQ(E(0).m_multipageRun, 0);
    EXPECT_TRUE(E(0).m_runPages.isEmpty());

    // During a re-check-in the page moves over from the re-check-in run.
    const QString old = Page("old"), again = Page("again");
    E(1).m_pages << old;
    E(1).m_recheckinRunPages << again;
    E(1).m_multipageRun = 1;
    E(1).m_recheckin = 1;
    E(1).m_state = 4;
    // With true the page comes from m_recheckinRunPages and is appended after the earlier result.
    // The older page stays until the re-check-in is completed or discarded.
    m_list.CloseMultipageRun(1, true);
    EXPECT_EQ(E(1).m_pages, (QStringList{old, again}));
    EXPECT_EQ(E(1).m_state, 2);
    EXPECT_EQ(E(1).m_multipageRun, 0);
}

TEST_F(CheckinList, FindersAndCountersTellNoneFromEntryZero) {
    // Starts as true so that the first search has to write false itself.
    bool found = true;
    EXPECT_EQ(m_list.FindScanningJob(), -1);
    // These searches return 0 both for "none" and for entry 0, so a caller must look at found
    // before using the index. FindScanningJob uses -1 instead.
    EXPECT_EQ(m_list.FindFirstRecheckinJob(&found), 0);
    EXPECT_FALSE(found);
    m_list.TakeNextJob(Page("a"));
    EXPECT_EQ(m_list.FindScanningJob(), 0);
    E(0).m_state = 2;
    E(1).m_state = 2;
    E(1).m_recheckin = 1;
    E(2).m_state = 4;
    // The states are now 2, 2 and 4. State 4 does not count as pending here, although TakeNextJob
    // would accept a sheet marked for re-check-in.
    EXPECT_EQ(m_list.FindFirstPendingJob(&found), 0);
    EXPECT_FALSE(found);
    EXPECT_EQ(m_list.FindFirstRecheckinJob(&found), 2);
    EXPECT_TRUE(found);
    EXPECT_EQ(m_list.CountScannedJobs(), 2);
    // Only entry 1 is both scanned and marked with m_recheckin; entry 0 is scanned without the
    // mark.
    EXPECT_EQ(m_list.CountRescannedJobs(), 1);
    EXPECT_EQ(m_list.CountRecheckinJobs(), 1);
    EXPECT_EQ(m_list.GetJob(3), nullptr);
    EXPECT_EQ(m_list.GetJob(-1), nullptr);
}

TEST_F(CheckinList, RedBlackOnlyForScannedPaletteSheets) {
    const QString pal = m_dir + QStringLiteral("/pal.tif");
    TIFF* t = TIFFOpen(pal.toLocal8Bit().constData(), "w");
    ASSERT_NE(t, nullptr);
    // A palette image with 8 bits per sample needs 2^8 = 256 entries per colour in its map. The
    // map stays all zero, so the test does not depend on particular colours.
    uint16_t r[256] = {}, g[256] = {}, b[256] = {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
    TIFFSetField(t, TIFFTAG_COLORMAP, r, g, b);
    unsigned char row[4] = {0, 1, 2, 0};
    TIFFWriteScanline(t, row, 0, 0);
    // Closing writes the TIFF directory, so the file can be read only after this.
    TIFFClose(t);

    E(0).m_pages << Page("plain") << pal;
    // The same two pages give false while the sheet is scanning and true once it is scanned, so
    // the state is checked as well as the files.
    E(0).m_state = 1;
    EXPECT_FALSE(E(0).HasRedBlackPage());
    E(0).m_state = 2;
    EXPECT_TRUE(E(0).HasRedBlackPage());
    E(1).m_pages << Page("plain2");
    E(1).m_state = 2;
    EXPECT_FALSE(E(1).HasRedBlackPage());
    // A re-check-in run's pages are examined for a multipage sheet.
    E(2).m_multipageRun = 1;
    // m_pages is empty for this entry, so the palette page can be found only through the
    // re-check-in run.
    E(2).m_recheckinRunPages << pal;
    E(2).m_state = 2;
    EXPECT_TRUE(E(2).HasRedBlackPage());
}

// A sheet with a page rejected before its result, marked for re-check-in: skipped or not
// scanned again, it keeps that result both when completing and when discarding.
TEST_F(CheckinList, RecheckinWithSkippedSheetsKeepsResults) {
    for (bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "discard");
        m_list.RemoveAll();
        for (int i = 0; i < 2; ++i)
            m_list.Add(new tagCheckin(i));
        QStringList results;
        for (int i = 0; i < 2; ++i) {
            // The file names contain the loop value, which keeps the files of the two passes
            // apart.
            E(i).m_pages << Page(QStringLiteral("rej%1-%2").arg(i).arg(complete))
                         << Page(QStringLiteral("res%1-%2").arg(i).arg(complete));
            // The later of the two pages is the sheet's result; the one before it is the rejected
            // page.
            results << E(i).m_pages.last();
            E(i).m_state = 4;
            E(i).m_recheckin = 1;
        }
        E(0).m_state = 3; // skipped in the re-check-in; entry 1 left waiting
        if (complete)
            m_list.CompleteRecheckin({0, 1});
        else
            m_list.DiscardRecheckin({0, 1});
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(E(i).GetLastPageFile(), results[i]);
            EXPECT_TRUE(QFile::exists(results[i]));
            // States 3 and 4 both return to 2 and the mark is cleared, whichever of the two calls
            // ended the re-check-in.
            EXPECT_EQ(E(i).m_state, 2);
            EXPECT_EQ(E(i).m_recheckin, 0);
        }
    }
}

TEST_F(CheckinList, CompletingReplacesEarlierResults) {
    // Multipage sheet scanned again as a run; single sheet scanned again.
    const QString r1 = Page("r1"), r2 = Page("r2"), n1 = Page("n1");
    E(0).m_pages << r1 << r2;
    // The old run is named in both lists. Completing must delete its two files and make the
    // re-check-in run the new m_runPages.
    E(0).m_runPages << r1 << r2;
    E(0).m_recheckinRunPages << n1;
    E(0).m_multipageRun = 1;
    E(0).m_recheckin = 1;
    E(0).m_state = 2;
    const QString old = Page("old"), fresh = Page("fresh");
    // For a single-page sheet the last page is the new result, so completing reduces old and fresh
    // to fresh.
    E(1).m_pages << old << fresh;
    E(1).m_recheckin = 1;
    E(1).m_state = 2;
    m_list.CompleteRecheckin({0, 1});
    EXPECT_EQ(E(0).m_runPages, QStringList{n1});
    EXPECT_TRUE(E(0).m_recheckinRunPages.isEmpty());
    EXPECT_FALSE(QFile::exists(r1));
    EXPECT_FALSE(QFile::exists(r2));
    EXPECT_EQ(E(1).m_pages, QStringList{fresh});
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_EQ(m_list.CountRescannedJobs(), 0);
}

TEST_F(CheckinList, DiscardRestoresFormerRunScannedAsSinglePage) {
    const QString r1 = Page("r1"), r2 = Page("r2");
    E(0).m_pages << r1 << r2;
    E(0).m_runPages << r1 << r2;
    E(0).m_recheckin = 1;
    E(0).m_state = 4;
    // Scanned again in single-page mode: the scan clears the run flag.
    const QString single = Page("single");
    // Entry 0 is in state 4 with the mark set, so it is taken before the two untouched sheets and
    // gets the page as its third.
    m_list.TakeNextJob(single);
    E(0).m_multipageRun = 0;
    E(0).m_state = 2;
    m_list.DiscardRecheckin({0});
    EXPECT_FALSE(QFile::exists(single));
    // The run flag was 0 before the call. The run pages still on record are what is left of the
    // former run, and discarding turns the flag on again.
    EXPECT_EQ(E(0).m_multipageRun, 1);
    EXPECT_EQ(E(0).m_runPages, (QStringList{r1, r2}));
    EXPECT_TRUE(QFile::exists(r1));
    EXPECT_EQ(E(0).m_state, 2);

    // A run scanned again as a run: only the new run's pages go.
    const QString n1 = Page("n1");
    E(1).m_pages << Page("a1");
    E(1).m_runPages << E(1).m_pages.last();
    E(1).m_recheckinRunPages << n1;
    E(1).m_multipageRun = 1;
    E(1).m_recheckin = 1;
    E(1).m_state = 2;
    // The first result, a1, stands in both m_pages and m_runPages and must survive; only n1 goes.
    m_list.DiscardRecheckin({1});
    EXPECT_FALSE(QFile::exists(n1));
    EXPECT_EQ(E(1).m_pages.size(), 1);
    EXPECT_TRUE(QFile::exists(E(1).m_pages.first()));
}

} // namespace
