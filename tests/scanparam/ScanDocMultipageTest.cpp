// Pages collected for multipage targets that are built when the scan ends: groups and their page
// folders, the space test over every group, the KVD length limit, building (KVD and TIFF, onto an
// existing target), and what a failure keeps.

#include "base/FileUtils.h"
#include "docparts/DocPartsHost.h"
#include "formats/CKVDDecoder.h"
#include "formats/TIFFUty.h"
#include "platform/AtomicFileWriter.h"
#include "platform/SettingsStore.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/FixtureImages.h"
#include "support/KvdTestLibrary.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

using fixtures::Kind;

// The status bar as the end-of-scan processing leaves it.
class RecordingStatus : public CDocPartsHostValues {
public:
    QString text;
    // True only between a begin and its matching end, so a progress bar left open after a scan is
    // noticed.
    bool progressShown = false;
    int position = -1;
    // Counts the calls, because an empty text alone could also mean that none was ever set.
    int texts = 0;
    void SetStatusText(const QString& t) override {
        text = t;
        ++texts;
    }
    void BeginStatusProgress(int) override { progressShown = true; }
    void SetStatusProgress(int p) override { position = p; }
    void EndStatusProgress() override { progressShown = false; }
};

// Collects pages in a fresh folder with the KVD test library in use and a recording status bar as
// host. The host is registered by address and is a member here, so TearDown has to unregister it
// before the fixture is destroyed. The probe, the copy hook and the planned writer failure are
// shared by the whole process and are cleared there too.
class ScanDocMultipage : public ::testing::Test {
protected:
    void SetUp() override {
        dir = testenv::NewFolder("multipage");
        UseKvdTestLibrary();
        SetDocPartsHost(&status);
        testenv::ClearBoxes();
    }
    void TearDown() override {
        doc.ClearMultipageGroups();
        SetDocPartsHost(nullptr);
        CScanPrefDoc::SetMultipageFreeSpaceProbe({});
        SetCopyWriteHookForTest(nullptr);
        CAtomicFileWriter::ClearFailureForTest();
    }
    // A scanned page (a size the KVD paper takes); the height tells pages apart.
    QString Page(int height, int seed = 0) {
        // Height and seed both go into the name, so Page(1100) and Page(1100, 1) are separate
        // files, while the same pair twice writes the same path again.
        const QString path = dir + QStringLiteral("/scan-%1-%2.tif").arg(height).arg(seed);
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns one.
        EXPECT_TRUE(fixtures::WriteTiff(path, {fixtures::MakePage(Kind::Grey, 826, height, 1, seed)}));
        return path;
    }
    // Gives one height per page in the order of the list, so a single comparison with {900, 1100,
    // 1050} checks the number of pages, their order and that none was lost.
    static std::vector<int> Heights(const QString& tiff) {
        std::vector<CTIFFUty::tiffinfoRec> list;
        CTIFFUty::GetPageInfoList(tiff, list);
        std::vector<int> h;
        for (const auto& p : list)
            h.push_back(p.length);
        return h;
    }
    // Decodes the KVD file into a TIFF in a new folder and reads the heights from that. A failed
    // decode gives an empty list, which then fails the caller's comparison.
    std::vector<int> KvdHeights(const QString& kvd) {
        KVDCONVERTER::CKVDDecoder decoder;
        const QString tiff = testenv::NewFolder("decoded") + "/d.tif";
        if (decoder.DecodeToTIFF(kvd, tiff) != 0)
            return {};
        return Heights(tiff);
    }
    // The folder a box names on its last line.
    static QString NamedFolder(const testenv::RecordedBox& box) {
        return box.request.text.split(QLatin1Char('\n')).last();
    }
    // The last text set must be empty and the progress closed. The count above zero rules out a
    // run that never touched the status bar.
    void ExpectStatusReset() {
        EXPECT_TRUE(status.text.isEmpty());
        EXPECT_FALSE(status.progressShown);
        EXPECT_GT(status.texts, 0);
    }

    CScanPrefDoc doc;
    RecordingStatus status;
    QString dir;
};

TEST_F(ScanDocMultipage, TwoTargetsCollectIntoTwoGroupsNumberedFromPageOne) {
    const QString a = dir + "/plan.kvd", b = dir + "/site.kvd";
    const QString p1 = Page(1165), p2 = Page(1100), p3 = Page(1050);
    ASSERT_EQ(doc.AddMultipagePage(a, p1), 1);
    ASSERT_EQ(doc.AddMultipagePage(b, p2), 1);
    ASSERT_EQ(doc.AddMultipagePage(a, p3), 1);
    EXPECT_EQ(doc.GetMultipagePageCount(a), 2);
    EXPECT_EQ(doc.GetMultipagePageCount(b), 1);
    EXPECT_EQ(doc.GetMultipagePageCount(dir + "/PLAN.kvd"), 0) << "targets are told apart exactly";
    // Groups stand in the order in which their targets were first used, so a is group 0 although
    // its second page came after b's. Page numbers run within a group, and the folder name ends in
    // the target's name without its extension.
    ASSERT_EQ(doc.m_multipageGroups.size(), 2u);
    EXPECT_EQ(doc.m_multipageGroups[0]->m_pages, QStringList({dir + "/MULTIPAGETMPplan/page-0001.tif",
                                                              dir + "/MULTIPAGETMPplan/page-0002.tif"}));
    EXPECT_EQ(doc.m_multipageGroups[1]->m_pages, QStringList({dir + "/MULTIPAGETMPsite/page-0001.tif"}));
    EXPECT_EQ(testenv::ReadFileBytes(dir + "/MULTIPAGETMPplan/page-0002.tif"), testenv::ReadFileBytes(p3));
    // Each page reserves twice its size beside it; the group's total is 64-bit and exact.
    const qint64 size3 = QFileInfo(p3).size();
    EXPECT_EQ(QFileInfo(dir + "/MULTIPAGETMPplan/page-0002.tif.dat").size(), 2 * size3);
    // The total counts the page files once, without their reservations. With pages of 1,000 and
    // 900 bytes it is 1,900, while the reservations beside them take another 3,800.
    EXPECT_EQ(doc.m_multipageGroups[0]->m_totalBytes, QFileInfo(p1).size() + size3);
    EXPECT_FALSE(QFileInfo::exists(a)) << "nothing is written into the target during the scan";
}

TEST_F(ScanDocMultipage, ExistingKvdTargetGetsTheNewPagesAfterItsOwn) {
    const QString target = dir + "/plan.kvd";
    // Gives the target one page before anything is collected. Its 1165 at the head of the expected
    // list shows that building appends and does not replace.
    ASSERT_EQ(doc.ConvertToKvd(Page(1165), target), 1);
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1100)), 1);
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1050)), 1);
    EXPECT_EQ(doc.FinishScan(), 1);
    EXPECT_TRUE(testenv::BoxIds().empty());
    EXPECT_EQ(KvdHeights(target), std::vector<int>({1165, 1100, 1050}));
    // A successful build lets go of the group and removes its page folder along with it.
    EXPECT_TRUE(doc.m_multipageGroups.empty());
    EXPECT_FALSE(QFileInfo::exists(dir + "/MULTIPAGETMPplan"));
    ExpectStatusReset();
}

TEST_F(ScanDocMultipage, TiffGroupIsBuiltLikeKvdOne) {
    const QString target = dir + "/plan.tif";
    // The target already holds a page of 900 lines, which has to stay first.
    ASSERT_TRUE(fixtures::WriteTiff(target, {fixtures::MakePage(Kind::Grey, 826, 900)}));
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1100)), 1);
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1050)), 1);
    EXPECT_EQ(doc.FinishScan(), 1);
    EXPECT_EQ(Heights(target), std::vector<int>({900, 1100, 1050}));
    ExpectStatusReset();
}

TEST_F(ScanDocMultipage, SpaceTestCountsThePagesOfEveryGroup) {
    const QString first = Page(1165), second = Page(1100, 1);
    // The test adds up the pages of both groups, not only the one being added. With files of 1,000
    // and 900 bytes, adding the second needs 3,800 bytes free; counting that page alone would ask
    // for just 1,800.
    const quint64 needed = 2 * static_cast<quint64>(QFileInfo(first).size() + QFileInfo(second).size());
    struct Case {
        const char* name;
        bool shortOnTemp; // the temporary folder's volume, else the target's
        quint64 free;
        int result;
    } cases[] = {{"target: exactly enough", false, needed, 1},
                 {"target: one byte short", false, needed - 1, 0},
                 {"temp: exactly enough", true, needed, 1},
                 {"temp: one byte short", true, needed - 1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without groups, or pages from the previous case would raise the need
        // above the computed limit.
        doc.ClearMultipageGroups();
        // The first page is added without the probe, so the short volume is met only by the second
        // add.
        CScanPrefDoc::SetMultipageFreeSpaceProbe({});
        ASSERT_EQ(doc.AddMultipagePage(dir + "/a.kvd", first), 1);
        const QString targetDir = dir;
        CScanPrefDoc::SetMultipageFreeSpaceProbe([&](const QString& path) -> quint64 {
            const bool isTarget = path.startsWith(targetDir);
            // With shortOnTemp false, paths under the target folder get the tight number and
            // others ten times the need. With it true the two change places. Only one volume is
            // short at a time, so each case shows that this volume is looked at.
            return isTarget != c.shortOnTemp ? c.free : needed * 10;
        });
        EXPECT_EQ(doc.AddMultipagePage(dir + "/b.kvd", second), c.result);
        // The expected result serves as the page count as well: a refused page must not leave a
        // page in the new group.
        EXPECT_EQ(doc.GetMultipagePageCount(dir + "/b.kvd"), c.result);
        EXPECT_EQ(doc.GetMultipageErrorText(),
                  c.result ? QString() : QStringLiteral("作業用のディスク空き容量が不足しています。"));
    }
}

// 65535, the largest number that fits in 16 bits, is still accepted, and one line more is refused
// with code 35 in m_kvdResult.
TEST_F(ScanDocMultipage, KvdPageLongerThan65535LinesIsRefused) {
    doc.m_scanParam.m_outputType = 3;
    struct Case {
        int lines;
        int result;
        int kvdResult;
    } cases[] = {{65535, 1, 0}, {65536, 0, 35}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const QString page = dir + QStringLiteral("/long-%1.tif").arg(c.lines);
        // A row of 16 bilevel pixels takes two bytes, so even the taller page is only 131,072
        // bytes of image data.
        ASSERT_TRUE(fixtures::WriteTiff(page, {fixtures::MakePage(Kind::Bilevel, 16, c.lines)}));
        // Starting from 99 shows that the accepted page writes its 0 too, and does not merely
        // leave the old code standing.
        doc.m_kvdResult = 99;
        EXPECT_EQ(doc.AddMultipagePage(dir + QStringLiteral("/long-%1.kvd").arg(c.lines), page), c.result);
        EXPECT_EQ(doc.m_kvdResult, c.kvdResult);
    }
}

TEST_F(ScanDocMultipage, PageWhoseReservationFailsIsNotPartOfTheBuiltFile) {
    const QString target = dir + "/plan.tif";
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1165)), 1);
    // The reservation's name is taken by a folder: it cannot be made.
    ASSERT_TRUE(QDir().mkpath(dir + "/MULTIPAGETMPplan/page-0002.tif.dat"));
    // The failed reservation takes the whole page back: the count stays at 1 and the copied page
    // file is gone from the folder.
    EXPECT_EQ(doc.AddMultipagePage(target, Page(1100)), 0);
    EXPECT_EQ(doc.GetMultipagePageCount(target), 1);
    EXPECT_FALSE(QFileInfo::exists(dir + "/MULTIPAGETMPplan/page-0002.tif"));
    // With the obstacle gone the group accepts pages again. The built file then holds 1165 and
    // 1050, without the refused 1100 between them.
    QDir(dir + "/MULTIPAGETMPplan/page-0002.tif.dat").removeRecursively();
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1050)), 1);
    EXPECT_EQ(doc.FinishScan(), 1);
    EXPECT_EQ(Heights(target), std::vector<int>({1165, 1050}));
}

TEST_F(ScanDocMultipage, FailingSecondOfThreeGroupsKeepsItsPagesAndBuildsTheOthers) {
    const QString a = dir + "/a.kvd", b = dir + "/b.kvd", c = dir + "/c.kvd";
    ASSERT_EQ(doc.AddMultipagePage(a, Page(1165)), 1);
    ASSERT_EQ(doc.AddMultipagePage(b, Page(1100)), 1);
    ASSERT_EQ(doc.AddMultipagePage(b, Page(1050)), 1);
    ASSERT_EQ(doc.AddMultipagePage(c, Page(1000)), 1);
    // The second group's first page is damaged on disk after it was collected.
    const QByteArray damaged("not an image at all");
    ASSERT_TRUE(testenv::WriteFileBytes(dir + "/MULTIPAGETMPb/page-0001.tif", damaged));
    // Read before the build, because the failed group's pages are found in a different folder
    // afterwards.
    const QByteArray secondPage = testenv::ReadFileBytes(dir + "/MULTIPAGETMPb/page-0002.tif");
    testenv::AnswerAllBoxes(IDOK);

    // One failing group makes the whole result 0, but the groups before and after it are still
    // built.
    EXPECT_EQ(doc.FinishScan(), 0);
    // Calling back() on an empty list is undefined, so the test stops here if no box was shown.
    ASSERT_FALSE(testenv::Boxes().empty());
    const testenv::RecordedBox& kept = testenv::Boxes().back();
    EXPECT_EQ(kept.request.stringId, 63100);
    EXPECT_TRUE(kept.request.text.contains(b));
    EXPECT_EQ(KvdHeights(a), std::vector<int>({1165}));
    EXPECT_EQ(KvdHeights(c), std::vector<int>({1000}));
    // This target did not exist before, and the failed build must not leave a partial file in its
    // place.
    EXPECT_FALSE(QFileInfo::exists(b));
    // Both pages of the failed group are where the message says, out of every later scan's way.
    const QString folder = NamedFolder(kept);
    // A later scan for b collects under a MULTIPAGETMP name again, so pages left in such a folder
    // would be mixed with the new ones.
    EXPECT_FALSE(folder.contains("MULTIPAGETMP"));
    EXPECT_EQ(testenv::ReadFileBytes(folder + "/page-0001.tif"), damaged);
    EXPECT_EQ(testenv::ReadFileBytes(folder + "/page-0002.tif"), secondPage);
    EXPECT_TRUE(doc.m_multipageGroups.empty());
    ExpectStatusReset();

    // A later scan for the same target collects afresh and leaves the kept pages alone.
    ASSERT_EQ(doc.AddMultipagePage(b, Page(900)), 1);
    EXPECT_EQ(testenv::ReadFileBytes(folder + "/page-0001.tif"), damaged);
}

TEST_F(ScanDocMultipage, FailedReplacementLeavesTheOldTargetAndKeepsTheBuiltFile) {
    const QString target = dir + "/plan.tif";
    ASSERT_TRUE(fixtures::WriteTiff(target, {fixtures::MakePage(Kind::Grey, 826, 900)}));
    const QByteArray before = testenv::ReadFileBytes(target);
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1100)), 1);
    // The failure is set for the replace step on this one target, so the new file is complete by
    // then and only the last step goes wrong.
    CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepReplace, target);
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(doc.FinishScan(), 0);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{63101});
    EXPECT_EQ(testenv::ReadFileBytes(target), before);
    const QString built = NamedFolder(testenv::Boxes().back());
    // For this message the last line names the built file itself, not a folder. It holds the old
    // page followed by the new one, so neither is lost although the target was left alone.
    EXPECT_EQ(Heights(built), std::vector<int>({900, 1100}));
    ExpectStatusReset();
}

TEST_F(ScanDocMultipage, TargetThatCannotBeCopiedFirstIsNotBuiltOver) {
    const QString target = dir + "/plan.tif";
    ASSERT_TRUE(fixtures::WriteTiff(target, {fixtures::MakePage(Kind::Grey, 826, 900)}));
    const QByteArray before = testenv::ReadFileBytes(target);
    ASSERT_EQ(doc.AddMultipagePage(target, Page(1100)), 1);
    // The bytes are taken now because the collected page is looked for in the folder named by the
    // message once the build has failed.
    const QByteArray page = testenv::ReadFileBytes(dir + "/MULTIPAGETMPplan/page-0001.tif");
    // Makes copying fail from here on. New pages go after the target's own, so the build works on
    // a copy of it; without that copy the group is given up before the target is touched.
    SetCopyWriteHookForTest([](const QString&, qint64) { return false; });
    testenv::ExpectBoxes({IDOK});
    EXPECT_EQ(doc.FinishScan(), 0);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{63102});
    EXPECT_EQ(testenv::ReadFileBytes(target), before);
    // The hook is still in force while FinishScan sets the pages aside, and they must arrive
    // unchanged all the same.
    EXPECT_EQ(testenv::ReadFileBytes(NamedFolder(testenv::Boxes().back()) + "/page-0001.tif"), page);
    ExpectStatusReset();
}

TEST_F(ScanDocMultipage, ClearRemovesPagesReservationsAndEmptyFolders) {
    ASSERT_EQ(doc.AddMultipagePage(dir + "/a.kvd", Page(1165)), 1);
    ASSERT_EQ(doc.AddMultipagePage(dir + "/b.kvd", Page(1100)), 1);
    // Something of the user's in the second folder keeps it.
    ASSERT_TRUE(testenv::WriteFileBytes(dir + "/MULTIPAGETMPb/notes.txt", "mine"));
    // Clearing deletes the collected pages and their reservations, then a folder only if nothing
    // else is left in it.
    doc.ClearMultipageGroups();
    EXPECT_TRUE(doc.m_multipageGroups.empty());
    EXPECT_FALSE(QFileInfo::exists(dir + "/MULTIPAGETMPa"));
    EXPECT_EQ(QDir(dir + "/MULTIPAGETMPb").entryList(QDir::Files), QStringList{"notes.txt"});
}

} // namespace
