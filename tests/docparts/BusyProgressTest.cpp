/*
 * Checks the bracket that BeginBusyProgress and EndBusyProgress put around a long operation, and
 * the callbacks that report progress inside it. Progress goes to the host's status bar and to an
 * optional control of the caller, so a recording host and a recording control keep both sequences
 * for comparison. The fixture also installs a sentinel as image status callback before each test,
 * which shows whether a bracket replaces the handler in force and puts it back.
 */
#include "docparts/BusyProgress.h"

#include "docparts/DocPartsHost.h"
#include "imaging/ImageCodec.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <QProgressBar>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// A status bar that records what it is told.
class RecordingHost : public CDocPartsHostValues {
public:
    QStringList texts;
    std::vector<int> totals;
    std::vector<int> positions; // pane 2 positions, 0 resets included
    int ends = 0;
    int repaints = 0;

    void SetStatusText(const QString& text) override { texts << text; }
    void BeginStatusProgress(int total) override { totals.push_back(total); }
    void SetStatusProgress(int position) override { positions.push_back(position); }
    void EndStatusProgress() override { ++ends; }
    void RepaintStatusBar() override { ++repaints; }
};

// A caller's progress control that records its positions.
struct Control {
    Control() {
        // valueChanged fires only when the value differs from the last one, so a repeated position
        // leaves no entry. The lambda keeps this, so a Control must stay where it was built.
        QObject::connect(bar, &QProgressBar::valueChanged, [this](int v) { values.push_back(v); });
    }
    // The QPointer is null if the bar was destroyed elsewhere, which makes this delete harmless.
    ~Control() { delete bar.data(); }
    QPointer<QProgressBar> bar = new QProgressBar;
    std::vector<int> values;
};

int g_sentinelCalls = 0;
int Sentinel(int, void*) {
    ++g_sentinelCalls;
    return 1;
}
int Other(int, void*) {
    return 1;
}

class BusyProgress : public ::testing::Test {
protected:
    void SetUp() override {
        SetDocPartsHost(&host);
        // Sentinel ignores its user data; the counter's address is passed so that a restore can be
        // checked for both halves of the handler.
        previous = SetImgStatusCallback(&Sentinel, &g_sentinelCalls);
        g_sentinelCalls = 0;
    }
    void TearDown() override {
        // The host is a member of the fixture, so it is detached before the fixture is destroyed.
        SetDocPartsHost(nullptr);
        SetImgStatusCallback(previous.callback, previous.userData);
    }

    RecordingHost host;
    ImgStatusHandler previous;
};

TEST_F(BusyProgress, LoadMovesAtEachThousandRowsToTheRowBefore) {
    struct Case {
        int rows;
        std::vector<int> positions;
    };
    // With 2500 rows, row 1000 moves to 999 and row 2000 to 1999, and row 3000 is never reached.
    // With 999 rows nothing moves.
    for (const Case& c : {Case{2500, {999, 1999}}, Case{999, {}}, Case{1000, {999}}}) {
        // The host is shared by the three cases, and ending a bracket records a 0, so the list is
        // emptied for each.
        host.positions.clear();
        Control control;
        busyProgressRec rec;
        BeginBusyProgress(control.bar, rec, c.rows, 0);
        EXPECT_EQ(host.BusyProgressControl(), control.bar.data());
        EXPECT_EQ(control.bar->maximum(), c.rows);
        // Opening the bracket can move the control too; only the moves made by rows are to be
        // compared.
        control.values.clear();
        for (int row = 1; row <= c.rows; ++row)
            OnKitLoadLines(row);
        EXPECT_EQ(host.positions, c.positions) << c.rows;
        EXPECT_EQ(control.values, c.positions) << c.rows;
        EndBusyProgress(rec);
        EXPECT_EQ(host.BusyProgressControl(), nullptr);
        EXPECT_EQ(control.bar->value(), 0);
    }
}

// A real page save and load through the imaging layer, with the busy callbacks as its row
// supplier and its row progress.
TEST_F(BusyProgress, SaveSuppliesTheRowsAndMovesToTheFirstRowOfEachBlock) {
    CPageBitmap page;
    ASSERT_TRUE(page.Allocate(37, 2500, 1));
    // One pixel is set in each row, 7 columns further on and wrapped at 37, so neighbouring rows
    // differ: row 999 has it in column 0 and row 1000 in column 7. A row supplied from the wrong
    // place then shows after loading.
    for (int64_t y = 0; y < page.Height(); ++y)
        page.SetPixelIndex((y * 7) % 37, y, 1);
    const QString path = testenv::NewFolder() + QStringLiteral("/rows.tif");

    Control control;
    busyProgressRec rec;
    BeginBusyProgress(control.bar, rec, int(page.Height()), 0);
    control.values.clear();
    ASSERT_EQ(CImageCodec::SavePage(path, page, FmtTiffFax4, 0, 0, 0, nullptr, &OnKitSaveLines), ImgOk);
    EndBusyProgress(rec);
    // Saving reports the first row of a block, 1000, where loading reports the last row of the one
    // before, 999. The closing 0 comes from EndBusyProgress.
    EXPECT_EQ(host.positions, (std::vector<int>{1000, 2000, 0}));
    EXPECT_EQ(control.values, (std::vector<int>{1000, 2000, 0}));

    host.positions.clear();
    CPageBitmap loaded;
    BeginBusyProgress(nullptr, rec, int(page.Height()), 0);
    ASSERT_EQ(CImageCodec::LoadPage(path, 1, 0, LoadNormal, loaded, &OnKitLoadLines), ImgOk);
    EndBusyProgress(rec);
    EXPECT_EQ(host.positions, (std::vector<int>{999, 1999, 0}));
    ASSERT_EQ(loaded.Height(), 2500);
    for (int64_t y : {0, 999, 1000, 2499})
        EXPECT_EQ(loaded.PixelIndex((y * 7) % 37, y), 1) << y;

    // Several rows in one call land one stride apart.
    std::vector<uint8_t> buffer(size_t(page.BytesPerRow() * 3), 0xAB);
    // Rows 5 to 7 are asked for in one call. Only RowBytes() of each stride are compared, and the
    // 0xAB filling makes a row that was not written stand out.
    OnKitSaveLines(page, buffer.data(), 5, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            std::memcmp(buffer.data() + i * page.BytesPerRow(), page.Row(5 + i), size_t(page.RowBytes())), 0);
}

TEST_F(BusyProgress, StatusCallbackShowsTenPercentStepsAndIsPutBack) {
    Control control;
    busyProgressRec rec;
    // With 1 as the last argument the bracket installs its own image status callback in place of
    // the sentinel. With 0 the sentinel stays in force, as the bracket without a control shows.
    BeginBusyProgress(control.bar, rec, 100, 1);
    EXPECT_EQ(host.texts, QStringList{LoadResString(207)});
    EXPECT_EQ(host.totals, std::vector<int>{100});
    control.values.clear();
    // Of the 101 reports only the 11 multiples of ten move the position, and each of those
    // repaints the status bar once.
    for (int percent = 0; percent <= 100; ++percent)
        EXPECT_EQ(ReportImgStatus(percent), 1);
    const std::vector<int> tens{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    EXPECT_EQ(host.positions, tens);
    EXPECT_EQ(std::vector<int>(control.values.begin(), control.values.end()),
              std::vector<int>(tens.begin() + 1, tens.end())); // it starts at 0 already
    EXPECT_EQ(host.repaints, 11);
    EXPECT_EQ(g_sentinelCalls, 0);
    EndBusyProgress(rec);
    EXPECT_EQ(ImgStatusCallbackInForce(), (ImgStatusHandler{&Sentinel, &g_sentinelCalls}));
    // Once the bracket is closed a report reaches the sentinel again.
    ReportImgStatus(30);
    EXPECT_EQ(g_sentinelCalls, 1);
    EXPECT_EQ(host.texts.back(), QString());
}

TEST_F(BusyProgress, FinishThenEndClearsPaneTwoOnceAndRestoresOnce) {
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, 100, 1);
    // Finishing early already clears the pane and restores the callback. The record remembers this
    // in finished, so the later end does neither a second time.
    FinishBusyProgress(rec);
    EXPECT_EQ(rec.finished, 1);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.texts.back(), QString());
    EXPECT_EQ(ImgStatusCallbackInForce().callback, &Sentinel);
    // Whatever is installed after the early finish stays when the bracket ends.
    SetImgStatusCallback(&Other, nullptr);
    EndBusyProgress(rec);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(ImgStatusCallbackInForce().callback, &Other);

    // A plain end clears pane 2 itself.
    busyProgressRec plain;
    BeginBusyProgress(nullptr, plain, 10, 0);
    EndBusyProgress(plain);
    EXPECT_EQ(host.ends, 2);
}

TEST_F(BusyProgress, BracketWithoutControlTouchesOnlyTheStatusBarAndTheToolControl) {
    Control tool;
    // A range and a value that differ from those of the bracket, so that both must be replaced.
    tool.bar->setRange(0, 500);
    tool.bar->setValue(37);
    host.ToolProgressControl() = tool.bar.data();
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, 200, 0);
    EXPECT_EQ(tool.bar->maximum(), 200);
    EXPECT_EQ(tool.bar->value(), 0);
    EXPECT_EQ(host.BusyProgressControl(), nullptr);
    EXPECT_EQ(ImgStatusCallbackInForce().callback, &Sentinel);
    EXPECT_EQ(host.totals, std::vector<int>{200});
    EndBusyProgress(rec);
    // The host outlives this test body but the bar does not, so the host lets go of it first.
    host.ToolProgressControl() = nullptr;
}

TEST_F(BusyProgress, ControlDestroyedInsideABracketIsSkipped) {
    auto* doomed = new QProgressBar;
    busyProgressRec rec;
    BeginBusyProgress(doomed, rec, 3000, 1);
    delete doomed;
    EXPECT_EQ(ReportImgStatus(50), 1);
    OnKitLoadLines(2000);
    // 50 is the reported percentage and 1999 comes from row 2000: the status bar is still served
    // after the control is gone.
    std::vector<int> want{50, 1999};
    EXPECT_EQ(host.positions, want);
    EndBusyProgress(rec);
    EXPECT_EQ(ImgStatusCallbackInForce().callback, &Sentinel);
}

TEST_F(BusyProgress, KvdConversionProgress) {
    // Over these four calls the text is set once and cleared once and the total is given once.
    // Only the count 2 becomes a position; neither the 0 nor the closing 4 is recorded.
    OnKVDConvertProgress(0, 0, 4);
    OnKVDConvertProgress(1, 0, 4);
    OnKVDConvertProgress(1, 2, 4);
    OnKVDConvertProgress(2, 4, 4);
    EXPECT_EQ(host.texts, (QStringList{LoadResString(207), QString()}));
    EXPECT_EQ(host.totals, std::vector<int>{4});
    EXPECT_EQ(host.positions, std::vector<int>{2});
    EXPECT_EQ(host.ends, 1);
}

} // namespace
