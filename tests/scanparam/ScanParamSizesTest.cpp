#include "platform/SettingsStore.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanParamHost.h"

#include <gtest/gtest.h>

namespace {

class ScanParamSizes : public ::testing::Test {
protected:
    void SetUp() override {
        DefaultScanParamHost() = CScanParamHostValues();
        SetMargin(5);
    }
    static void SetMargin(int mm) {
        ASSERT_TRUE(CSettingsStore(CSettingsStore::Machine).PutInt(QString(), "sheetsizeMargin", mm));
    }
};

struct Snap {
    int series;
    unsigned detected;
    int widthMm;
    int widthTenth;
};

} // namespace

TEST_F(ScanParamSizes, SnapToStandardWidth) {
    const Snap cases[] = {
        {0, 843, 841, 8410},                      // beyond A0 but within its margin
        {0, 850, 841, 8410},                      // wider than the widest size
        {0, 700, 841, 8410},                      // between A0 and A1, outside both margins: the larger
        {0, 596, 594, 5940},                      // within A1's margin
        {0, 150, 210, 2100},                      // narrower than all: the smallest
        {0, 0, 210, 2100},   {5, 870, 871, 8600}, // 特A860: wider than its widest size, special width
        {5, 620, 620, 6200}, {9, 600, 841, 8410}, // a series out of range searches entry 0 only
    };
    CScanParam p;
    for (const Snap& c : cases) {
        p.m_standardSeries = c.series;
        int mm = -1, tenth = -1;
        p.SnapToStandardWidth(c.detected, mm, tenth);
        EXPECT_EQ(mm, c.widthMm) << c.series << " " << c.detected;
        EXPECT_EQ(tenth, c.widthTenth) << c.series << " " << c.detected;
    }
    // Size mode 1 uses the synchro series.
    p.m_standardSeries = 0;
    p.m_synchroSeries = 1;
    p.m_sizeMode = 1;
    int mm = -1, tenth = -1;
    p.SnapToStandardWidth(516, mm, tenth);
    EXPECT_EQ(mm, 515);
    EXPECT_EQ(tenth, 5150);
}

TEST_F(ScanParamSizes, SnapWritesBothResultsWhenTheSpecialWidthLiesInsideTheSeries) {
    // With a corrected table whose widest 特A860 size is wider than the special widths, the
    // special-width branch decides; it writes the tenth-millimetre result too.
    CScanParamHostValues& host = DefaultScanParamHost();
    host.m_sizeTable.m_stdSizeTable[45].widthMm = 900;
    CScanParam p;
    p.m_standardSeries = 5;
    int mm = -1, tenth = -1;
    p.SnapToStandardWidth(870, mm, tenth);
    EXPECT_EQ(mm, 871);
    EXPECT_EQ(tenth, 8710);
}

TEST_F(ScanParamSizes, MarginFollowsTheInstallationSetting) {
    SetMargin(30);
    CScanParam p;
    int mm = -1, tenth = -1;
    p.SnapToStandardWidth(620, mm, tenth); // within 30 mm of A1 (594)
    EXPECT_EQ(mm, 594);
}

TEST_F(ScanParamSizes, StandardLengths) {
    CScanParam p;
    int l1 = -1, l2 = -1, t1 = -1, t2 = -1;
    p.GetStandardLengths(841, l1, l2, t1, t2);
    EXPECT_EQ(std::vector<int>({l1, l2, t1, t2}), std::vector<int>({1189, 594, 11890, 5940}));
    p.GetStandardLengths(211, l1, l2, t1, t2); // A4, the last upright size, within 1 mm
    EXPECT_EQ(std::vector<int>({l1, l2, t1, t2}), std::vector<int>({297, 297, 2970, 2970}));
    l1 = l2 = t1 = t2 = -1;
    p.GetStandardLengths(500, l1, l2, t1, t2); // no size of that width: untouched
    EXPECT_EQ(std::vector<int>({l1, l2, t1, t2}), std::vector<int>({-1, -1, -1, -1}));
    p.m_standardSeries = 5;
    p.GetStandardLengths(870, l1, l2, t1, t2);
    EXPECT_EQ(std::vector<int>({l1, l2, t1, t2}), std::vector<int>({620, 620, 6200, 6200}));
}

TEST_F(ScanParamSizes, PaperList) {
    CScanParam p;
    PaperRow rows[9] = {};
    p.m_sizeMode = 2;
    p.m_specificSize = 12; // JIS-B4 upright
    ASSERT_EQ(p.GetPaperList(rows), 1);
    EXPECT_EQ(rows[0].m_width, 2570);
    EXPECT_EQ(rows[0].m_length1, 3640);
    EXPECT_EQ(rows[0].m_length2, 3640);

    p.m_sizeMode = 0;
    p.m_standardSeries = 0;
    ASSERT_EQ(p.GetPaperList(rows), 9);
    EXPECT_EQ(rows[8].m_width, 2970); // A4 sideways
    EXPECT_EQ(rows[8].m_length1, 2100);
    p.m_sizeMode = 1;
    p.m_synchroSeries = 8;
    EXPECT_EQ(p.GetPaperList(rows), 7);
    p.m_synchroSeries = 5;
    EXPECT_EQ(p.GetPaperList(rows), 7);
    p.m_synchroSeries = 9;
    EXPECT_EQ(p.GetPaperList(rows), 0);
}
