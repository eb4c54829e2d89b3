// The scanner information dialog against the simulated scanner.

#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/CScsiTest.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

// Runs the scanner information dialog against the simulated scanner and checks its field texts,
// its message boxes and when it closes the driver handle. Simulator and recorded boxes are state
// outside the fixture, so each test sets up the scanner first and then calls OnInitDialog or
// DoModal, which opens the driver. The absolute call counts rely on the reset before each test.
class ScannerInfoDialog : public ::testing::Test {
protected:
    void SetUp() override {
        praxssim::ResetDevice();
        testenv::ClearBoxes();
    }
    void TearDown() override { praxssim::ResetDevice(); }
};

} // namespace

TEST_F(ScannerInfoDialog, ShowsWhatTheScannerReports) {
    praxssim::Information info;
    info.vendor = L"Quillmere";
    info.product = L"QV Test";
    info.revision = L"0110";
    // 0x0B sets bits 0, 1 and 3, which give Color, Gray and BW; bit 2, Halftone, is clear. Each
    // word brings its own trailing space, so the expected text ends in one.
    info.capability = 0x0B;
    info.configuration = 2;
    info.pageMemoryMB = 512;
    info.hddSizeMB = 80000;
    praxssim::SetInformation(info);
    CScsiTest dialog;
    ASSERT_TRUE(dialog.OnInitDialog());
    EXPECT_EQ(dialog.FieldText(1126), QStringLiteral("Quillmere"));
    EXPECT_EQ(dialog.FieldText(1127), QStringLiteral("QV Test"));
    EXPECT_EQ(dialog.FieldText(1128), QStringLiteral("0.1.10"));
    EXPECT_EQ(dialog.FieldText(1129), QStringLiteral("Color Gray BW "));
    EXPECT_EQ(dialog.FieldText(1130), QStringLiteral("512 MB"));
    EXPECT_EQ(dialog.FieldText(1131), QStringLiteral("80000 MB"));
    // Configuration 2 has no text, so the field stays empty.
    EXPECT_EQ(dialog.FieldText(1132), QString());
    EXPECT_TRUE(dialog.SelfTestEnabled());
    EXPECT_EQ(praxssim::CallCount("zscLockEx"), 0); // information only, no lock
    // Checked while the dialog still exists: filling the fields must leave no record behind.
    EXPECT_EQ(praxssim::LiveRecords(), 0);
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(ScannerInfoDialog, WordsOfCapabilityAndConfiguration) {
    EXPECT_EQ(ScannerCapabilityWords(0x2F), QStringLiteral("Color Gray Halftone BW RedBlack "));
    EXPECT_EQ(ScannerCapabilityWords(0x10), QString()); // bit 4 has no word
    const QString configurations[4] = {QStringLiteral("Scanner Only"), QStringLiteral("MF"), QString(),
                                       QString()};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(ScannerConfigurationText(c + 4), configurations[c]) << c; // low two bits count
    // The first two digits stand alone and the last two stay together, so "0110" above reads
    // 0.1.10.
    EXPECT_EQ(FormatScannerRevision(QStringLiteral("1234")), QStringLiteral("1.2.34"));
}

TEST_F(ScannerInfoDialog, OpenRefusals) {
    // An open result either ends the dialog, with or without a box, or leaves it open without a
    // connection.
    struct Case {
        int result;
        bool staysOpen;
        std::vector<int> boxes;
    } cases[] = {{152, false, {109}}, {151, false, {110}}, {7, false, {}}, {129, true, {}}};
    for (const Case& c : cases) {
        // The fixture's own SetUp runs once per test, so the loop repeats it to keep one case's
        // script and boxes out of the next.
        SetUp();
        praxssim::AddScriptedResult({"zscOpenMulti", 1, 1, c.result, 0});
        testenv::AnswerAllBoxes(IDOK);
        CScsiTest dialog;
        EXPECT_EQ(dialog.OnInitDialog(), c.staysOpen) << c.result;
        EXPECT_EQ(testenv::BoxIds(), c.boxes) << c.result;
        if (c.staysOpen) {
            EXPECT_EQ(dialog.FieldText(1128), QStringLiteral("接続されていません"));
            EXPECT_FALSE(dialog.SelfTestEnabled());
        }
        testenv::AnswerAllBoxes(0);
    }
    // A closing version conflict ends the modal run with Cancel.
    SetUp();
    praxssim::AddScriptedResult({"zscOpenMulti", 1, 1, 151, 0});
    testenv::ExpectBoxes({IDOK});
    CScsiTest dialog;
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{110});
}

TEST_F(ScannerInfoDialog, ClosingClosesTheDriverHandle) {
    CScsiTest dialog;
    ASSERT_TRUE(dialog.OnInitDialog());
    ASSERT_NE(dialog.Handle(), 0);
    // The handle stays open as long as the dialog does; accept() closes it once and zeroes it.
    EXPECT_EQ(praxssim::CallCount("zscClose"), 0);
    dialog.accept();
    EXPECT_EQ(praxssim::CallCount("zscClose"), 1);
    EXPECT_EQ(dialog.Handle(), 0);
}
