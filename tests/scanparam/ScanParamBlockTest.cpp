/*
 * Checks the scan parameter block in memory: its factory and standard defaults, copying, the
 * modified state, and the accessors that choose by output type or colour mode. Constructing a
 * CScanParam reads the shared host values, so a test sets those first and the fixture resets them
 * before and after. The modified state compares the block with a saved copy, which MarkSaved
 * renews. The last test stands apart and checks the limits a new CScannerInfo starts with.
 */
#include "BlockFixture.h"

#include "scanparam/ScanParam.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScannerInfo.h"

#include <QDir>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace blockfixture;

namespace {

class ScanParamBlock : public ::testing::Test {
protected:
    void SetUp() override { DefaultScanParamHost() = CScanParamHostValues(); }
    // The reset also drops the pointers to standard blocks, which in one test are locals that no
    // longer exist once the test is over.
    void TearDown() override { DefaultScanParamHost() = CScanParamHostValues(); }
    static QString Documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }
};

// Turns the eleven values into a vector, so that a mismatch prints them all.
std::vector<int> Quality(const imageQualityRec& q) {
    return std::vector<int>(q.m_values, q.m_values + 11);
}

} // namespace

TEST_F(ScanParamBlock, FactoryDefaultsMatchTheByteImage) {
    DefaultScanParamHost().m_defaultOwnerIndex = 2;
    DefaultScanParamHost().m_saveDocType = 1;
    CScanParam p;
    // The same document type and owner index go into the expected image, so equal bytes show that
    // the constructor took both from the host.
    EXPECT_EQ(p.BlockBytes(), FactoryBlock(Documents(), 1, 2));
    EXPECT_FALSE(p.IsModified());
    EXPECT_TRUE(QDir(Documents()).exists());
    EXPECT_EQ(p.m_convertedFromOld, 0);
}

TEST_F(ScanParamBlock, SimpleColourCopyDefaults) {
    DefaultScanParamHost().m_creatingCms = true;
    CScanParam p;
    EXPECT_EQ(p.m_colorMode, 3);
    // Only the block used by colour mode 3 differs from the other three, at positions 0, 4 and 6,
    // where it has 3, 2 and 10 instead of zeros.
    EXPECT_EQ(Quality(p.m_quality[3]), (std::vector<int>{3, 20, 4, 128, 2, 3, 10, 0, 0, 2, 2}));
    for (int b = 0; b < 3; ++b)
        EXPECT_EQ(Quality(p.m_quality[b]), (std::vector<int>{0, 20, 4, 128, 0, 3, 0, 0, 0, 2, 2}));
    EXPECT_FALSE(p.IsModified());
}

TEST_F(ScanParamBlock, StandardSettingsAreTakenWholeExceptTheOutputType) {
    CScanParam standard;
    standard.m_outputType = 1; // PDF
    standard.m_resolution = 600;
    standard.m_fixedSaveSize = 7;
    // The host holds a pointer, so this object has to outlive the blocks constructed from it.
    DefaultScanParamHost().m_standard = &standard;
    DefaultScanParamHost().m_saveDocType = 0;

    CScanParam p;
    EXPECT_EQ(p.m_resolution, 600);
    EXPECT_EQ(p.m_fixedSaveSize, 7);
    // The standard block says 1, but the host's document type 0 wins. The saved copy includes that
    // change, hence the block does not count as modified.
    EXPECT_EQ(p.m_outputType, 0);
    EXPECT_FALSE(p.IsModified());

    // A factory reset keeps the fields the defaults do not write.
    p.SetDefaults(false);
    EXPECT_EQ(p.m_resolution, 400);
    EXPECT_EQ(p.m_fixedSaveSize, 7);

    // The simple-colour-copy standard block is used only while building one.
    CScanParam cmsStandard;
    cmsStandard.m_resolution = 300;
    DefaultScanParamHost().m_standardCms = &cmsStandard;
    EXPECT_EQ(CScanParam().m_resolution, 600);
    DefaultScanParamHost().m_creatingCms = true;
    EXPECT_EQ(CScanParam().m_resolution, 300);
}

TEST_F(ScanParamBlock, CopiesTakeTheBlockOnlyAndCompareAgainstTheDefaults) {
    CScanParam a;
    a.m_fileNames << QStringLiteral("x");
    CScanParam b(a);
    EXPECT_FALSE(b.IsModified());
    // The name lists lie outside the block, so copying leaves them behind.
    EXPECT_TRUE(b.m_fileNames.isEmpty());

    a.m_colorCut[7] = 1;
    CScanParam c(a);
    // The copy is measured against the defaults, not against the object it came from, so a changed
    // source gives a modified copy.
    EXPECT_TRUE(c.IsModified());
    CScanParam d(static_cast<const tagScanParamBlock&>(a));
    EXPECT_TRUE(d.IsModified());
    EXPECT_EQ(d.BlockBytes(), a.BlockBytes());

    CScanParam e;
    e.m_multipageNames << QStringLiteral("keep");
    e = a;
    EXPECT_EQ(e.BlockBytes(), a.BlockBytes());
    // Assignment replaces the block but leaves the receiver's own lists as they were.
    EXPECT_EQ(e.m_multipageNames, QStringList{QStringLiteral("keep")});

    // The last word of the block counts too.
    CScanParam f;
    f.m_saveFolder[259] = 'x';
    EXPECT_TRUE(f.IsModified());
    f.MarkSaved();
    EXPECT_FALSE(f.IsModified());
}

TEST_F(ScanParamBlock, OutputExtensionByLowByte) {
    CScanParam p;
    // Only the low byte counts: 0x101 gives 1 and thus .pdf, while -1 gives 255, which is unknown
    // and falls back to .tif like 7.
    const std::pair<int, const char*> cases[] = {{0, ".tif"}, {1, ".pdf"},     {2, ".jpg"}, {3, ".kvd"},
                                                 {7, ".tif"}, {0x101, ".pdf"}, {-1, ".tif"}};
    for (const auto& [type, ext] : cases) {
        p.m_outputType = type;
        EXPECT_EQ(p.GetOutputExtension(), QString::fromLatin1(ext)) << type;
    }
}

TEST_F(ScanParamBlock, QualityAccessorsFollowTheColourMode) {
    CScanParam p;
    // Pairs of modes share a block: 0 and 1 use block 0, 4 and 5 use block 1. Modes out of range,
    // such as 9 and -1, fall back to block 0.
    const std::pair<int, int> modeToBlock[] = {{0, 0}, {1, 0}, {2, 2}, {3, 3},
                                               {4, 1}, {5, 1}, {9, 0}, {-1, 0}};
    for (const auto& [mode, block] : modeToBlock) {
        p.m_colorMode = mode;
        // The accessors return references, so assigning writes into the block. Adding the mode
        // gives each pass its own number, and a value left by an earlier mode on the same block
        // cannot pass.
        p.Contrast() = 40 + mode;
        p.OriginalType() = 7;
        EXPECT_EQ(p.m_quality[block].m_values[10], 40 + mode) << mode;
        EXPECT_EQ(p.m_quality[block].m_values[0], 7) << mode;
    }
    p.m_colorMode = 2;
    p.ReadingDensity() = 8;
    p.BackgroundManualLevel() = 38;
    p.Sharpness() = 4;
    EXPECT_EQ(p.m_quality[2].m_values[2], 8);
    EXPECT_EQ(p.m_quality[2].m_values[6], 38);
    EXPECT_EQ(p.m_quality[2].m_values[9], 4);
}

TEST(ScannerInfo, ConstructorValues) {
    CScannerInfo info;
    EXPECT_EQ(info.m_maxResX, 2400);
    EXPECT_EQ(info.m_minResX, 100);
    EXPECT_EQ(info.m_standardRes, 400);
    EXPECT_EQ(info.m_maxWidthPx, 21600);
    EXPECT_EQ(info.m_maxLengthPx, 354330);
    EXPECT_TRUE(info.m_papers.empty());
    // The widest sheet: 21600 pixels at 400 dpi.
    EXPECT_DOUBLE_EQ(info.m_maxWidthPx * 25.4 / info.m_standardRes, 1371.6);
}
