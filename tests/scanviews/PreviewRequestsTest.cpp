// The page requests a scan session makes of the preview dialog from its own thread, through the
// engine's bridge, against the real dialog and its viewer.
#include "PreviewFixture.h"

#include "base/CStdSizeTable.h"
#include "platform/AtomicFileWriter.h"
#include "platform/MessageBox.h"
#include "scanengine/CScanWorker.h"
#include "support/TestEnvironment.h"
#include "viewer/CImageFileView.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <atomic>

using namespace previewtest;
using fixtures::Kind;

namespace {

// Gives the value for m_fixedSaveSize, which names a paper by its index in the size table. Width
// and length must match as stored; a -1 is caught by ASSERT_GE before any page is prepared.
int FixedSizeIndex(int widthMm, int lengthMm) {
    const CStdSizeTable sizes;
    for (int i = 0; i < CStdSizeTable::kSaveSizeCount; ++i) {
        const tagStdSizeEntry& e = sizes.m_stdSizeTable2[static_cast<size_t>(i)];
        if (e.widthMm == widthMm && e.lengthMm == lengthMm)
            return i;
    }
    return -1;
}

// Whether every pixel of a rectangle of a read-back page is white.
bool AllWhite(const fixtures::ReadPage& page, int x0, int y0, int x1, int y1) {
    // The rectangle is half open: x1 and y1 lie outside it, and an empty one counts as white. Its
    // bounds are not compared with the page, so the caller has to confirm the page's size first.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // A bilevel row is packed into whole bytes, so 50 pixels take (50 + 7) / 8 = 7; other
            // pages have one byte per sample.
            const int bytesPerRow =
                page.bitsPerSample == 1 ? (page.width + 7) / 8 : page.width * page.samplesPerPixel;
            const uint8_t* row = page.pixels.data() + size_t(y) * size_t(bytesPerRow);
            // In a bilevel page a set bit is ink and the leftmost pixel is the top bit: x = 10
            // looks at byte 1 with mask 0x80 >> 2 = 0x20. In other pages 255 stands for white.
            if (page.bitsPerSample == 1 ? (row[x / 8] & (0x80 >> (x % 8))) != 0
                                        : row[x * page.samplesPerPixel] != 255)
                return false;
        }
    return true;
}

TEST_F(PreviewRequests, PreparePreviewShowsEachKindOfPageWithItsNameAndSize) {
    const struct {
        Kind kind;
        int w, h;
    } pages[] = {
        {Kind::Bilevel, 64, 48}, {Kind::RedBlackPalette, 50, 70}, {Kind::Grey, 33, 21}, {Kind::Rgb, 40, 30}};
    int n = 0;
    for (const auto& pg : pages) {
        SCOPED_TRACE(n);
        const QString name = QStringLiteral("sheet%1").arg(++n);
        ASSERT_TRUE(Prepare(WritePage(pg.kind, pg.w, pg.h), name));
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("プレビュー ： ") + name);
        EXPECT_EQ(dlg->Ctl<QLineEdit>(1032)->text(), name);
        EXPECT_EQ(dlg->m_imageWidth, pg.w);
        EXPECT_EQ(dlg->m_imageHeight, pg.h);
        int w = 0, h = 0;
        const fixtures::ReadPage saved = SaveAndRead(&w, &h);
        EXPECT_EQ(w, pg.w);
        EXPECT_EQ(h, pg.h);
        EXPECT_EQ(saved.width, pg.w);
        EXPECT_EQ(saved.height, pg.h);
    }
    EXPECT_TRUE(testenv::BoxIds().empty());
}

// Both pages go to one path, so a dialog that recognised a page by its file name would still show
// 64 x 48 after the second request.
TEST_F(PreviewRequests, SamePageFileWithNewContentIsReadAgain) {
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48, QStringLiteral("same"))));
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 80, 20, QStringLiteral("same"))));
    EXPECT_EQ(dlg->m_imageWidth, 80);
    EXPECT_EQ(dlg->m_imageHeight, 20);
}

TEST_F(PreviewRequests, CorruptPageAnswers4015AndTheWorkerWaitsForTheBox) {
    const QString path = dir + QStringLiteral("/broken.tif");
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // The first four bytes are a valid little-endian TIFF signature, so the file fails on what
    // follows it.
    ASSERT_TRUE(testenv::WriteFileBytes(path, QByteArray("II*\0garbage that is no tiff", 26)));
    std::atomic<int> workerDone{0};
    std::vector<int> ids;
    // Starts as true so that the check below also fails when no box appears at all.
    bool doneWhileBoxShown = true;
    QString text;
    // The responder answers in place of a user and samples workerDone while the box is open. The
    // worker sets that flag after its last request, so a 0 here means that PreparePreview has not
    // yet returned to it. The flag is atomic because the worker may write it while the responder
    // reads.
    SetMessageBoxResponder([&](const MessageBoxRequest& req) {
        ids.push_back(req.stringId);
        text = req.text;
        doneWhileBoxShown = workerDone.load() != 0;
        return int(IDOK);
    });
    int result = 0;
    BridgeOwner owner(dlg.get());
    CScanBridge bridge(owner);
    CScanWorker worker;
    worker.Start([&] {
        Requests call(bridge);
        // The name has to be set before the page is prepared, since the message text begins with
        // it.
        call([&](PreviewHost& p) { p.SetPageName(QStringLiteral("broken")); });
        call([&](PreviewHost& p) { result = p.PreparePreview(path); });
        workerDone = 1;
    });
    ASSERT_TRUE(worker.WaitForEnd());
    EXPECT_EQ(ids, std::vector<int>{4015});
    EXPECT_TRUE(text.startsWith(QStringLiteral("broken ")));
    EXPECT_FALSE(doneWhileBoxShown) << "the scan thread went on before the box was answered";
    EXPECT_EQ(result, 1);
    EXPECT_EQ(dlg->m_pageLoaded, 0);
    EXPECT_EQ(dlg->m_imageWidth, 0);
    EXPECT_EQ(dlg->m_imageHeight, 0);
}

// An angle that is no quarter turn, such as 45, keeps the 64 x 48 size, yet the request still
// answers 1 and the page counts as edited. The page is prepared anew for each angle, or the turns
// would add up.
TEST_F(PreviewRequests, RotateTurnsThePageAndSwapsItsSidesForQuarterTurns) {
    const struct { int angle, w, h; } cases[] = {{90, 48, 64}, {270, 48, 64}, {180, 64, 48}, {45, 64, 48}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.angle);
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
        int result = 0;
        RunWorker([&](Requests& call) { call([&](PreviewHost& p) { result = p.ExecRotate(c.angle); }); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(dlg->m_pageEdited, 1);
        int w = 0, h = 0;
        const fixtures::ReadPage saved = SaveAndRead(&w, &h);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(saved.width, c.w);
        EXPECT_EQ(saved.height, c.h);
    }
}

// An answer of 1 comes with the new size in w and h; with 0 both stay at -1 and the page keeps its
// size. The saved page is measured as well, which tells a bitmap that was really scaled from a
// size that was merely reported.
TEST_F(PreviewRequests, ResizeRequestTable) {
    const int a4 = FixedSizeIndex(210, 297);
    ASSERT_GE(a4, 0);
    const struct {
        const char* what;
        int copyMode, resolution, pageW, pageH;
        int result, w, h;
    } cases[] = {
        {"over A4 at 400 dpi is scaled", 0, 400, 3600, 4700, 1, 3307, 4677},
        {"within 200 px stays", 0, 400, 3400, 4600, 0, -1, -1},
        {"smaller in both stays", 0, 400, 3000, 4000, 0, -1, -1},
        {"copy mode 1 uses 400 dpi", 1, 200, 3600, 4700, 1, 3307, 4677},
        {"200 dpi otherwise", 0, 200, 3600, 4700, 1, 1654, 2339},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Params().m_fixedSaveSizeOn = 1;
        Params().m_fixedSaveSize = a4;
        Params().m_copyMode = c.copyMode;
        Params().m_resolution = c.resolution;
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, c.pageW, c.pageH)));
        int result = -1, w = -1, h = -1;
        RunWorker([&](Requests& call) { call([&](PreviewHost& p) { result = p.ExecResize(&w, &h); }); });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        int sw = 0, sh = 0;
        SaveAndRead(&sw, &sh);
        EXPECT_EQ(sw, c.result ? c.w : c.pageW);
        EXPECT_EQ(sh, c.result ? c.h : c.pageH);
    }
}

// For kinds 1 and 2 the margins of the unturned page change sides: top and bottom widen it, 64 + 6
// + 2 = 72, and left and right make it taller, 48 + 10 + 4 = 62. The offset is then bottom and
// left for kind 1, top and right for kind 2. Kind 3 keeps the sums of kind 0 but starts at right
// and bottom.
TEST_F(PreviewRequests, MarginCorrectionTableForEachRotationKind) {
    // A 64 x 48 page; left 10, right 4, top 6, bottom 2 of the unturned page.
    const struct {
        int kind;
        int canvasW, canvasH, x, y;
    } cases[] = {
        {0, 78, 56, 10, 6},
        {1, 72, 62, 2, 10},
        {2, 72, 62, 6, 4},
        {3, 78, 56, 4, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
        int result = 0;
        RunWorker([&](Requests& call) {
            call([&](PreviewHost& p) { result = p.ExecCorrectSize(64, 48, 10, 4, 6, 2, c.kind); });
        });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(dlg->m_pageEdited, 1);
        int w = 0, h = 0;
        const fixtures::ReadPage saved = SaveAndRead(&w, &h);
        // These two must stop the test on a mismatch: AllWhite indexes the pixels by the expected
        // canvas and would read past the end of a smaller page.
        ASSERT_EQ(saved.width, c.canvasW);
        ASSERT_EQ(saved.height, c.canvasH);
        EXPECT_EQ(w, c.canvasW);
        EXPECT_EQ(h, c.canvasH);
        // The added margins are white: left of and above the page.
        EXPECT_TRUE(AllWhite(saved, 0, 0, c.x, c.canvasH));
        EXPECT_TRUE(AllWhite(saved, 0, 0, c.canvasW, c.y));
        EXPECT_FALSE(AllWhite(saved, c.x, c.y, c.x + 64, c.y + 48));
    }
}

// The canvas would be 64 - 40 - 30 = -6 wide, 48 - 48 = 0 high, or negative on both sides. The
// request answers 1 all the same, and the page is saved at its old size.
TEST_F(PreviewRequests, MarginCorrectionWithoutAPositiveCanvasLeavesThePage) {
    const struct {
        int left, right, top, bottom;
    } cases[] = {{-40, -30, 0, 0}, {0, 0, -48, 0}, {-100, 0, -100, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
        int result = 0;
        RunWorker([&](Requests& call) {
            call([&](PreviewHost& p) {
                result = p.ExecCorrectSize(64, 48, c.left, c.right, c.top, c.bottom, 0);
            });
        });
        EXPECT_EQ(result, 1);
        int w = 0, h = 0;
        const fixtures::ReadPage saved = SaveAndRead(&w, &h);
        EXPECT_EQ(saved.width, 64);
        EXPECT_EQ(saved.height, 48);
        EXPECT_EQ(w, 64);
        EXPECT_EQ(h, 48);
    }
}

TEST_F(PreviewRequests, AutomaticStampAnswersWhetherItFits) {
    // Fits: a 20 x 15 cm page; leaves the page: a 8 x 6 mm one.
    ASSERT_TRUE(Prepare(WritePage(Kind::Grey, 1600, 1200)));
    const fixtures::ReadPage before = SaveAndRead();
    int fits = -1, drawn = -1;
    RunWorker([&](Requests& call) { call([&](PreviewHost& p) { fits = p.ExecStrpat(&drawn); }); });
    EXPECT_EQ(fits, 1);
    EXPECT_EQ(drawn, 1);
    EXPECT_EQ(dlg->m_pageEdited, 1);
    EXPECT_NE(SaveAndRead().pixels, before.pixels);

    ASSERT_TRUE(Prepare(WritePage(Kind::Grey, 64, 48)));
    const fixtures::ReadPage small = SaveAndRead();
    // Both are reset so that the 0 below must come from this request and not be left over from the
    // one before.
    fits = drawn = -1;
    RunWorker([&](Requests& call) { call([&](PreviewHost& p) { fits = p.ExecStrpat(&drawn); }); });
    EXPECT_EQ(fits, 0);
    EXPECT_EQ(SaveAndRead().pixels, small.pixels);
}

TEST_F(PreviewRequests, CleaningSkipsPagesTooWideAndStillAnswers) {
    const struct {
        int width;
        bool cleaned;
    } cases[] = {{66000, false}, {64, true}};
    testenv::AnswerAllBoxes(IDOK); // the raster tool is not part of the test tree
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, c.width, 16)));
        // The three requests run one after another on the same prepared page. Each answers 1 and
        // finds m_pageEdited at 1 afterwards, even for the page of 66000 px that is passed over,
        // so the status text is what tells the two widths apart.
        for (int request = 0; request < 3; ++request) {
            int result = 0;
            RunWorker([&](Requests& call) {
                call([&](PreviewHost& p) {
                    result = request == 0   ? p.ExecDespeckleAutoDeskew(2)
                             : request == 1 ? p.ExecDespeckle(4)
                                            : p.ExecAutoDeskew();
                });
            });
            EXPECT_EQ(result, 1);
            EXPECT_EQ(dlg->m_pageEdited, 1);
            // The status line shows " " until cleaning starts and "" once it ended.
            EXPECT_EQ(dlg->Ctl<QLabel>(1017)->text(), c.cleaned ? QString() : QStringLiteral(" "));
        }
        // After the three requests the level reads 5, one more than the 4 handed to ExecDespeckle,
        // for the skipped page as for the cleaned one.
        EXPECT_EQ(dlg->m_despeckleLevel, 5);
    }
}

// One target goes through three saves: no bitmap to write, a failing replace step, and a good
// save. The first two must leave its 30 x 20 page byte for byte as it is; the last puts the 64 x
// 48 page in its place.
TEST_F(PreviewRequests, SaveToFileThatCannotBeWrittenKeepsTheOldFile) {
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    const QString target = WritePage(Kind::Bilevel, 30, 20, QStringLiteral("target"));
    const QByteArray before = testenv::ReadFileBytes(target);
    // Without a page bitmap nothing can be written: the request fails with one message, and the
    // caller's size stays as it was.
    int result = 1;
    int width = 7, height = 9;
    testenv::ExpectBoxes({IDOK});
    RunWorker([&](Requests& call) {
        call([&](PreviewHost& p) { p.DisposePreview(); });
        call([&](PreviewHost& p) { result = p.SaveToFile(target, &width, &height); });
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2003});
    EXPECT_EQ(std::make_pair(width, height), std::make_pair(7, 9));
    EXPECT_EQ(testenv::ReadFileBytes(target), before);

    // A folder that cannot take the new file: the old one stays byte for byte.
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    // Failing at the replace step is the case where new content may already be staged beside the
    // target, hence the search for leftovers below.
    CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepReplace);
    RunWorker([&](Requests& call) {
        call([&](PreviewHost& p) { result = p.SaveToFile(target, nullptr, nullptr); });
    });
    CAtomicFileWriter::ClearFailureForTest();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2003});
    EXPECT_EQ(testenv::ReadFileBytes(target), before);
    EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("target.tif.*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "the staged file was left beside the target";

    // The page is not prepared again: a failed save has to leave the dialog's bitmap usable for
    // the next try.
    RunWorker([&](Requests& call) {
        call([&](PreviewHost& p) { result = p.SaveToFile(target, nullptr, nullptr); });
    });
    EXPECT_EQ(result, 1);
    fixtures::ReadPage saved;
    ASSERT_TRUE(fixtures::ReadTiffPage(target, 0, saved));
    EXPECT_EQ(saved.width, 64);
}

TEST_F(PreviewRequests, DisposeReleasesThePageAndRequestSaveAnswersSave) {
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48), QStringLiteral("kept")));
    // Without this the later check that the dialog is hidden would hold even if RequestSave closed
    // nothing.
    dlg->show();
    RunWorker([&](Requests& call) {
        call([&](PreviewHost& p) { p.RequestSave(); });
        call([&](PreviewHost& p) { p.DisposePreview(); });
    });
    EXPECT_EQ(dlg->Answer().Code(), 1);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->m_pageLoaded, 0);
    EXPECT_FALSE(dlg->ImageView()->PageWindow().HasBitmap());
}

} // namespace
