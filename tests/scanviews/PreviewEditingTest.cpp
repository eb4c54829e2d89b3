// The page edits of the preview dialog and the rotation controls of the following pages.

#include "PreviewFixture.h"
#include "ScanPrefFixture.h"

#include "controls/CMyCustomEdit.h"
#include "docparts/CInputAngleDlg.h"
#include "docparts/CRotateDlg.h"
#include "imaging/PageBitmap.h"
#include "platform/MessageBox.h"
#include "scanviews/RotationBySizeControls.h"
#include "scanviews/ScanViewsHost.h"
#include "support/TestEnvironment.h"
#include "viewer/CImageFileView.h"
#include "viewer/ViewerHost.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <cmath>

using namespace previewtest;

namespace {

// A page drawn by a function: Bilevel answers 0 white / 1 black, RedBlackPalette answers the
// palette index (0 white, 1 red, 2 black).
template <class F> fixtures::Page DrawPage(fixtures::Kind kind, int width, int height, F ink) {
    fixtures::Page page;
    page.kind = kind;
    page.width = width;
    page.height = height;
    // Zero is white in both kinds, so the loop has to set only the ink bits of a bilevel page.
    page.pixels.assign(size_t(page.BytesPerRow()) * size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The ink function is asked once for each pixel, and its answer is a flag for Bilevel
            // and a byte value otherwise.
            const int v = ink(x, y);
            uint8_t* row = page.pixels.data() + size_t(y) * size_t(page.BytesPerRow());
            if (kind == fixtures::Kind::Bilevel) {
                // The leftmost pixel is the highest bit: x = 10 falls in byte 1 under the mask
                // 0x80 >> 2 = 0x20.
                if (v)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                row[x] = uint8_t(v);
            }
        }
    return page;
}

// Runs answer on the next modal dialog of type D (rejecting anything else, so no loop stays open).
template <class D> void OnNextModal(bool* seen, std::function<void(D&)> answer) {
    // The timer fires only when an event loop runs, in practice the loop of the modal dialog, so
    // this has to be called before the action that opens it. What seen points to and what answer
    // captures by reference must live until then.
    QTimer::singleShot(0, [seen, answer] {
        auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
        // With no dialog of type D in front, seen stays false and the test fails on it instead of
        // hanging in a loop that nobody ends.
        if (!dialog) {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w); d && d->isModal())
                    d->reject();
            return;
        }
        *seen = true;
        answer(*dialog);
    });
}

} // namespace

class PreviewEditing : public PreviewTest {
protected:
    // The two hosts are shared by the whole process, so the values these tests change are set back
    // to defaults before and after each test. Boxes recorded by an earlier test are dropped as
    // well.
    void SetUp() override {
        PreviewTest::SetUp();
        DefaultScanViewsHost().m_kvdNewApi = false;
        DefaultViewerHost().m_scanStamp = CViewerHostValues().m_scanStamp;
        testenv::ClearBoxes();
    }
    // A KVD setting or a stamp offset changed by a test must not reach the suites that run later.
    void TearDown() override {
        DefaultScanViewsHost().m_kvdNewApi = false;
        DefaultViewerHost().m_scanStamp = CViewerHostValues().m_scanStamp;
        PreviewTest::TearDown();
    }

    // Writes the page and shows it in the dialog, the raster tool of the build at hand.
    void Show(const fixtures::Page& page, const QString& name) {
        // Calling this again with the same name writes the same file again, and the same dialog
        // then loads it. A failed ASSERT leaves only this helper, not the test that called it.
        const QString path = dir + QStringLiteral("/") + name + QStringLiteral(".tif");
        ASSERT_TRUE(fixtures::WriteTiff(path, {page}));
        ASSERT_TRUE(Prepare(path));
        View().m_toolFolder = testenv::InstallDir();
    }
    CImageFileView& View() { return *dlg->ImageView(); }
    CPageBitmap& Page() { return View().PageWindow().Bitmap(); }
    // The page's pixel bytes, row by row without padding.
    QByteArray Pixels() {
        // The copy is a snapshot that stays valid after the page is edited, so tests take one
        // before a command and compare it afterwards.
        QByteArray bytes;
        for (int64_t y = 0; y < Page().Height(); ++y)
            bytes.append(reinterpret_cast<const char*>(Page().Row(y)), qsizetype(Page().RowBytes()));
        return bytes;
    }
    // Holds only for pages of one bit per pixel, where a set bit is black.
    bool Black(int x, int y) { return Page().Row(y)[x / 8] & (0x80 >> (x % 8)); }
    void Click(int id) {
        auto* button = dlg->Ctl<QAbstractButton>(id);
        ASSERT_NE(button, nullptr) << id;
        // A disabled button ignores the mouse, and a test expecting an unchanged page would then
        // pass without the command having run.
        ASSERT_TRUE(button->isEnabled()) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The mean row of black pixels in column x (-1 without any).
    double InkRow(int x) {
        // Gives the centre of a line's thickness: ink in rows 300 to 305 yields 302.5. The
        // difference between two columns therefore measures the skew. Like Black, it reads one bit
        // per pixel.
        double sum = 0;
        int n = 0;
        for (int y = 0; y < Page().Height(); ++y)
            if (Black(x, y))
                sum += y, ++n;
        return n ? sum / n : -1;
    }
    // The undo copies the dialog takes, counted; the viewer still takes them.
    void CountUndoCopies(int* copies) {
        // The seam replaces the dialog's own call, so it has to make the real copy and hand its
        // result back, or the command would see a different outcome. The counter must outlive the
        // commands that run.
        dlg->m_undoCopySeam = [this, copies] {
            ++*copies;
            return View().PageWindow().SaveUndoImage();
        };
    }
};

// A black pixel marks the top-left corner of a 64 x 48 page.
fixtures::Page CornerPage() {
    // The mark covers 2 x 2 pixels, so after a turn its position alone tells which way the page
    // went.
    return DrawPage(fixtures::Kind::Bilevel, 64, 48, [](int x, int y) { return x < 2 && y < 2; });
}

// A level line crossing a 800 x 600 page; skewed, its right end is lower by slope per pixel.
fixtures::Page LinePage(double slope) {
    return DrawPage(fixtures::Kind::Bilevel, 800, 600, [slope](int x, int y) {
        // The line pivots on column 400, row 300, and rows count downwards. With a slope of 0.035,
        // column 600 starts at 300 + 7 = 307, and column 200 at 293.
        const int line = 300 + int(std::lround((x - 400) * slope));
        return x > 50 && x < 750 && y >= line && y < line + 6;
    });
}

TEST_F(PreviewEditing, RotateButtonsTurnThePageAndExchangeTheSizesOnlyForQuarterTurns) {
    struct Case {
        int id;
        int width, height;
        int cornerX, cornerY; // where the top-left mark ends up
    };
    // On the 64 x 48 page, 32300 turns left, taking the mark to the bottom left at row 64 - 2 =
    // 62. 32301 turns right, taking it to the top right at column 48 - 2 = 46. 32302 is the half
    // turn, which keeps the sizes and puts it at 62, 46.
    const Case cases[] = {{32300, 48, 64, 0, 62}, {32301, 48, 64, 46, 0}, {32302, 64, 48, 62, 46}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Show(CornerPage(), QStringLiteral("turn%1").arg(c.id));
        Click(c.id);
        EXPECT_EQ(dlg->m_imageWidth, c.width);
        EXPECT_EQ(dlg->m_imageHeight, c.height);
        ASSERT_EQ(Page().Width(), c.width);
        ASSERT_EQ(Page().Height(), c.height);
        // Two opposite pixels of the mark are tested, so a shift by one pixel is noticed.
        EXPECT_TRUE(Black(c.cornerX, c.cornerY) && Black(c.cornerX + 1, c.cornerY + 1));
        // Looks at a pixel outside the mark: column 2 when the mark is at the left edge, column 0
        // otherwise. A page turned wholly black would fail here.
        EXPECT_FALSE(Black(c.cornerX == 0 ? 2 : 0, c.cornerY));
        EXPECT_EQ(dlg->m_pageEdited, 1);
        // A plain turn marks the page as edited but does not count as a deskew.
        EXPECT_EQ(dlg->m_deskewDone, 0);
        EXPECT_TRUE(testenv::Boxes().empty());
    }
}

TEST_F(PreviewEditing, ALoadedPageShowsTheRotationModeInForce) {
    // The same dialog serves all passes, and each mode differs from the one before, so the list
    // has to change with every page loaded.
    for (int mode : {3, 0, 4}) {
        SCOPED_TRACE(mode);
        Params().m_rotationMode = mode;
        Show(CornerPage(), QStringLiteral("mode%1").arg(mode));
        EXPECT_EQ(dlg->Ctl<QComboBox>(1034)->currentIndex(), mode);
    }
}

TEST_F(PreviewEditing, UndoRestoresThePixelsAndSizesAndThePageIsStillWrittenBack) {
    Show(CornerPage(), QStringLiteral("undo"));
    const QByteArray before = Pixels();
    Click(32301);
    // Without a visible change first, the comparison after the undo would prove nothing.
    ASSERT_NE(Pixels(), before);
    Click(57643);
    EXPECT_EQ(Pixels(), before);
    EXPECT_EQ(dlg->m_imageWidth, 64);
    EXPECT_EQ(dlg->m_imageHeight, 48);
    EXPECT_EQ(dlg->m_pageEdited, 1); // the engine still writes the page back

    const QString target = dir + QStringLiteral("/written.tif");
    // Both start at 0, so the sizes expected below can come only from the request. RunWorker
    // returns after the worker has ended, which keeps the captured references valid.
    int w = 0, h = 0;
    RunWorker([&](Requests& call) { call([&](PreviewHost& p) { p.SaveToFile(target, &w, &h); }); });
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);
    fixtures::ReadPage back;
    // The file is read back as well, because the reported sizes alone do not show what was
    // written.
    ASSERT_TRUE(fixtures::ReadTiffPage(target, 0, back));
    EXPECT_EQ(back.width, 64);
    EXPECT_EQ(back.height, 48);
}

TEST_F(PreviewEditing, ARotationFailingShowsMessage2006AndThePageComesBack) {
    Show(CornerPage(), QStringLiteral("fail"));
    const QByteArray before = Pixels();
    // The turn spoils the page half-way and fails, as an allocation failure inside would.
    dlg->m_rotateSeam = [this](int) {
        // Byte 3 of row 10 holds columns 24 to 31, which are white on this page. The damage is
        // therefore visible unless the undo copy is put back.
        Page().Row(10)[3] = 0xFF;
        return false;
    };
    // The answer is queued before the click, since the box comes up while the click is being
    // handled.
    testenv::ExpectBoxes({IDOK});
    Click(32300);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2006});
    EXPECT_EQ(Pixels(), before);
    EXPECT_EQ(dlg->m_imageWidth, 64);
    EXPECT_EQ(dlg->m_imageHeight, 48);
}

TEST_F(PreviewEditing, AFailedUndoCopyCancelsEveryCommandSilently) {
    // The skewed line gives the deskew something to level, so an unchanged page means that the
    // command was cancelled and not that it had nothing to do.
    Show(LinePage(0.035), QStringLiteral("nocopy"));
    View().PageWindow().SelectAll();
    // The hatch button depends on the selection and may become enabled only after events are
    // handled.
    ASSERT_TRUE(PumpUntil([&] { return dlg->Control(32307)->isEnabled(); }));
    const QByteArray before = Pixels();
    // A result of 0 means that no undo copy exists, and a command must then stop before it touches
    // the page.
    dlg->m_undoCopySeam = [] { return 0; };
    // The commands can share one page because each of them has to leave it as it was.
    for (int id : {32300, 32301, 32302, 32303, 32305, 32307, 32308}) {
        SCOPED_TRACE(id);
        Click(id);
        EXPECT_EQ(Pixels(), before);
        EXPECT_EQ(dlg->m_imageWidth, 800);
        EXPECT_EQ(dlg->m_deskewDone, 0);
        EXPECT_EQ(dlg->m_despeckleDone, 0);
    }
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(PreviewEditing, DespeckleWithTheRasterToolCleansARedBlackPageAtTheChosenLevel) {
    // Bars of text in black and red, lone specks of one pixel and blots of 4 x 4.
    const auto ink = [](int x, int y) {
        // The bars are 20 columns wide and alternate in colour: columns 60 to 79 give 3, which is
        // odd and black, and columns 80 to 99 give 4, red.
        if (y >= 100 && y < 140 && x >= 50 && x < 350)
            return (x / 20) % 2 ? 2 : 1;
        // Specks sit at columns 7, 60, 113 and so on in rows 11 and 58, alternately red and black,
        // so both colours must be cleaned.
        if (x % 53 == 7 && y % 47 == 11 && y < 90)
            return (x / 53) % 2 ? 2 : 1;
        // Seven blots start at columns 0 to 360 in steps of 60, well below the text.
        if (y >= 200 && y < 204 && x % 60 < 4)
            return 2;
        return 0;
    };
    struct Case {
        int index;
        bool blotsGone;
    };
    // The lowest choice must remove single pixels but keep the blots, while index 5 must remove
    // both.
    for (const Case c : {Case{0, false}, Case{5, true}}) {
        SCOPED_TRACE(c.index);
        Show(DrawPage(fixtures::Kind::RedBlackPalette, 400, 300, ink),
             QStringLiteral("specks%1").arg(c.index));
        ASSERT_TRUE(dlg->Control(32305)->isEnabled());
        dlg->Ctl<QComboBox>(32306)->setCurrentIndex(c.index);
        Click(32305);
        EXPECT_EQ(dlg->m_despeckleDone, 1);
        EXPECT_EQ(dlg->m_despeckleIndex, c.index);
        EXPECT_EQ(dlg->m_pageEdited, 1);
        // The count below reads one byte per pixel, so it relies on the page keeping its palette
        // form.
        ASSERT_EQ(Page().BitsPerPixel(), 8);
        int specks = 0, blots = 0, text = 0;
        for (int y = 0; y < 300; ++y)
            for (int x = 0; x < 400; ++x) {
                if (Page().Row(y)[x] == 0)
                    continue;
                // The three kinds of ink lie in separate bands of rows, so the row alone tells
                // what a remaining pixel belongs to.
                if (y < 90)
                    ++specks;
                else if (y < 150)
                    ++text;
                else
                    ++blots;
            }
        EXPECT_EQ(specks, 0);
        EXPECT_EQ(blots == 0, c.blotsGone) << blots;
        // The text covers 40 x 300 = 12000 pixels, and more than 10800 of them must survive.
        EXPECT_GT(text, 40 * 300 * 9 / 10);
    }
    EXPECT_TRUE(testenv::Boxes().empty());
}

TEST_F(PreviewEditing, DespeckleAndAutomaticDeskewAreOfferedOnlyForRedBlackPages) {
    struct Case {
        fixtures::Kind kind;
        bool offered;
    };
    // Bilevel pages count as red-black here, while grey and colour pages lose these controls. The
    // half turn is offered for all four kinds.
    for (const Case c : {Case{fixtures::Kind::Bilevel, true}, Case{fixtures::Kind::RedBlackPalette, true},
                         Case{fixtures::Kind::Grey, false}, Case{fixtures::Kind::Rgb, false}}) {
        SCOPED_TRACE(int(c.kind));
        Show(fixtures::MakePage(c.kind, 64, 48), QStringLiteral("kind%1").arg(int(c.kind)));
        for (int id : {32305, 32306, 32303})
            EXPECT_EQ(dlg->Control(id)->isEnabled(), c.offered) << id;
        EXPECT_TRUE(dlg->Control(32302)->isEnabled());
    }
}

TEST_F(PreviewEditing, QuarterTurnsAreNotOfferedForAPageLongerThan65500Pixels) {
    struct Case {
        int width, height;
        bool quarterTurns;
    };
    // Either side can exceed the limit, and 65500 itself is still allowed. The half turn stays
    // available because it does not exchange the sides.
    for (const Case c : {Case{16, 70000, false}, Case{70000, 16, false}, Case{16, 65500, true}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Show(fixtures::MakePage(fixtures::Kind::Bilevel, c.width, c.height), QStringLiteral("long"));
        EXPECT_EQ(dlg->Control(32300)->isEnabled(), c.quarterTurns);
        EXPECT_EQ(dlg->Control(32301)->isEnabled(), c.quarterTurns);
        EXPECT_TRUE(dlg->Control(32302)->isEnabled());
    }
}

TEST_F(PreviewEditing, AutomaticDeskewLevelsAPageSkewedByTwoDegrees) {
    Show(LinePage(std::tan(2.0 * M_PI / 180.0)), QStringLiteral("skewed"));
    // Two degrees over the 600 columns between the probes make about 21 rows, so the skew is
    // clearly present before the command.
    ASSERT_GT(InkRow(700) - InkRow(100), 15);
    Click(32303);
    EXPECT_EQ(dlg->m_deskewDone, 1);
    EXPECT_EQ(dlg->m_pageEdited, 1);
    // InkRow gives -1 for a column without ink. Two empty columns would differ by 0 and pass as
    // level, so both are checked first.
    ASSERT_GE(InkRow(700), 0);
    ASSERT_GE(InkRow(100), 0);
    EXPECT_LT(std::abs(InkRow(700) - InkRow(100)), 3.0);
    EXPECT_EQ(Page().Width(), 800);
}

TEST_F(PreviewEditing, DeskewByATypedAngleTurnsOnlyForANonZeroNumber) {
    struct Case {
        const char* text;
        bool turns;
    };
    // Zero and text that is no number must both end without an undo copy, an edit or a deskew
    // mark.
    for (const Case c : {Case{"0.00", false}, Case{"abc", false}, Case{"2.50", true}}) {
        SCOPED_TRACE(c.text);
        Show(LinePage(0.0), QStringLiteral("angle"));
        int copies = 0;
        CountUndoCopies(&copies);
        const QByteArray before = Pixels();
        bool seen = false;
        QString shown;
        // Has to be set up before the menu action is triggered, because that call returns only
        // after the dialog has closed. The initial text is read before it is overwritten.
        OnNextModal<CInputAngleDlg>(&seen, [&](CInputAngleDlg& d) {
            shown = d.AngleEdit()->text();
            d.AngleEdit()->setText(QString::fromLatin1(c.text));
            d.accept();
        });
        QMenu* menu = dlg->DeskewMenu();
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("水平線を指定して補正"));
        menu->actions()[1]->trigger();
        ASSERT_TRUE(seen);
        EXPECT_EQ(shown, QStringLiteral("0.00"));
        EXPECT_EQ(copies, c.turns ? 1 : 0);
        EXPECT_EQ(Pixels() != before, c.turns);
        EXPECT_EQ(dlg->m_deskewDone, c.turns ? 1 : 0);
        if (c.turns) { // 2.5 degrees over 600 pixels
            // The line was level before, so the whole slope comes from the turn: 600 x 0.0437 is
            // about 26 rows. The absolute value leaves the direction open.
            EXPECT_NEAR(std::abs(InkRow(700) - InkRow(100)), 600 * std::tan(2.5 * M_PI / 180.0), 4.0);
        }
    }
}

TEST_F(PreviewEditing, DeskewByALineArmsTheViewersLine) {
    Show(LinePage(0.0), QStringLiteral("line"));
    // A leftover value from an earlier line must be cleared when the line is armed.
    View().PageWindow().m_line[2] = 99;
    dlg->DeskewMenu()->actions()[0]->trigger();
    EXPECT_EQ(View().PageWindow().m_lineState, 1);
    EXPECT_EQ(View().PageWindow().m_line[2], 0);
}

TEST_F(PreviewEditing, HatchAndStampRefusalsBySortingAndKvdOutput) {
    enum Command { Hatch, Stamp };
    struct Case {
        const char* name;
        Command command;
        int choice; // hatch pattern or stamp colour
        bool collate, reverse, kvd, newApi;
        int box; // 0: applied
    };
    // With sorting or reversed order, any ink other than black is refused with 117. The old KVD
    // interface refuses red with 2039 but accepts the grey stamp, and the new one accepts red.
    const Case cases[] = {
        {"red hatch, sorted", Hatch, 3, true, false, false, false, 117},
        {"red hatch, reversed", Hatch, 5, false, true, false, false, 117},
        {"black hatch, sorted", Hatch, 0, true, false, false, false, 0},
        {"red hatch, KVD old", Hatch, 4, false, false, true, false, 2039},
        {"red hatch, KVD new", Hatch, 4, false, false, true, true, 0},
        {"grey stamp, sorted", Stamp, 2, true, false, false, false, 117},
        {"black stamp, sorted", Stamp, 0, false, true, false, false, 0},
        {"red stamp, KVD old", Stamp, 1, false, false, true, false, 2039},
        {"red stamp, KVD new", Stamp, 1, false, false, true, true, 0},
        {"grey stamp, KVD old", Stamp, 2, false, false, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        Params().m_colorMode = 0;
        Params().m_collate = c.collate;
        Params().m_reverseOrder = c.reverse;
        Params().m_outputType = c.kvd ? 3 : 0;
        DefaultScanViewsHost().m_kvdNewApi = c.newApi;
        Show(fixtures::MakePage(fixtures::Kind::Bilevel, 1600, 1200), QStringLiteral("mark"));
        // Cleared after loading, so that a 1 at the end can come only from this case's command.
        dlg->m_pageEdited = 0;
        const QByteArray before = Pixels();
        if (c.box)
            testenv::ExpectBoxes({IDOK});
        if (c.command == Hatch) {
            View().PageWindow().SelectAll();
            ASSERT_TRUE(PumpUntil([&] { return dlg->Control(32307)->isEnabled(); }));
            dlg->SetHatchPattern(c.choice);
            Click(32307);
        } else {
            dlg->SetStampColor(c.choice);
            Click(32308);
        }
        EXPECT_EQ(testenv::BoxIds(), c.box ? std::vector<int>{c.box} : std::vector<int>{});
        // Applying a colour may change the depth of the one-bit page, so a new depth counts as a
        // change just as different pixels do.
        EXPECT_EQ(Pixels() != before || Page().BitsPerPixel() != 1, c.box == 0);
        EXPECT_EQ(dlg->m_pageEdited, c.box == 0 ? 1 : 0);
    }
}

TEST_F(PreviewEditing, AStampLeavingThePageGives2058AndLeavesThePage) {
    // An offset of half a metre puts the stamp beyond the page, and TearDown restores the default
    // stamp.
    DefaultViewerHost().m_scanStamp.xOffsetMm = 500;
    Show(fixtures::MakePage(fixtures::Kind::Bilevel, 1600, 1200), QStringLiteral("outside"));
    const QByteArray before = Pixels();
    testenv::ExpectBoxes({IDOK});
    Click(32308);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2058});
    EXPECT_EQ(Pixels(), before);
}

// ---------------------------------------------------------------- rotation of the following pages

// A settings document in its frame: the scan-settings view with its rotation list and the
// document's own preview dialog.
class RotationBySize : public scanpreftest::ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        // The preview dialog and the view's list belong to the document made here, so both are
        // looked up anew for each test.
        ASSERT_TRUE(NewDocument() && view);
        preview = qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data());
        ASSERT_NE(preview, nullptr);
        viewList = view->RotationList();
        ASSERT_NE(viewList, nullptr);
    }
    void TearDown() override {
        // A test may have pointed this at a local object that no longer exists, so it is cleared
        // before the base class takes the document down.
        doc->m_pScanjobParam = nullptr;
        doc->m_csvJobMode = 0;
        ScanPrefFixture::TearDown();
    }
    CScanParam& Params() { return doc->m_scanParam; }
    QComboBox* DialogList() { return preview->Ctl<QComboBox>(1034); }
    static void Choose(QComboBox* list, int index) {
        list->setCurrentIndex(index);
        // Qt emits activated only for a choice by the user, not for setCurrentIndex, so the signal
        // is sent by hand to make the handlers run.
        emit list->activated(index);
    }
    static void SetWords(CScanParam& p, const RotationBySizeControls::Words& w) {
        std::copy(w.begin(), w.end(), std::begin(p.m_rotationBySize));
    }
    static RotationBySizeControls::Words WordsOf(const CScanParam& p) {
        RotationBySizeControls::Words w;
        std::copy(std::begin(p.m_rotationBySize), std::end(p.m_rotationBySize), w.begin());
        return w;
    }
    CPreviewDlg* preview = nullptr;
    QComboBox* viewList = nullptr;
};

TEST_F(RotationBySize, ItemsStoreTheirPatternAndBothListsShowTheIndex) {
    using W = RotationBySizeControls::Words;
    const W rows[4] = {{0, 0, 0, 0, 0},
                       {0x09249249, 0x09249249, 0x49249249, 0x00001249, 0x01248249},
                       {0x12492492, 0x12492492, 0x92492492, 0x00002492, 0x02490492},
                       {0x24924924, 0x24924924, 0xE4924924, 0x00004924, 0x04920924}};
    // Chosen in the dialog, the view's list follows; chosen in the view, the dialog's follows.
    for (bool inDialog : {true, false}) {
        QComboBox* chosen = inDialog ? DialogList() : viewList;
        QComboBox* other = inDialog ? viewList : DialogList();
        for (int index : {2, 1, 3, 0}) {
            SCOPED_TRACE(testing::Message() << inDialog << " " << index);
            // The filler matches none of the rows, so even index 0 has to write its zeros to pass.
            SetWords(Params(), {7, 7, 7, 7, 7});
            Choose(chosen, index);
            EXPECT_EQ(WordsOf(Params()), rows[index]);
            EXPECT_EQ(Params().m_rotationMode, index);
            EXPECT_EQ(other->currentIndex(), index);
        }
    }
}

TEST_F(RotationBySize, BySizeCancelledShowsTheIndexTheStoredWordsGive) {
    struct Case {
        RotationBySizeControls::Words words;
        int index;
    };
    // Words equal to a fixed pattern give its index and all zeros give 0. A set matching no whole
    // pattern, such as one with only its first word filled, gives 4.
    const Case cases[] = {
        {RotationBySizeControls::kPatterns[1], 1}, {{0, 0, 0, 0, 0}, 0}, {{0x09249249, 0, 0, 0, 0}, 4}};
    for (bool inDialog : {true, false}) {
        QComboBox* chosen = inDialog ? DialogList() : viewList;
        QComboBox* other = inDialog ? viewList : DialogList();
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << inDialog << " " << c.index);
            SetWords(Params(), c.words);
            bool seen = false;
            // Choosing index 4 opens the dialog at once, so its rejection is arranged first. The
            // list then has to leave 4 again unless the stored words call for it.
            OnNextModal<CRotateDlg>(&seen, [](CRotateDlg& d) { d.reject(); });
            Choose(chosen, 4);
            ASSERT_TRUE(seen);
            EXPECT_EQ(WordsOf(Params()), c.words);
            EXPECT_EQ(chosen->currentIndex(), c.index);
            EXPECT_EQ(Params().m_rotationMode, c.index);
            EXPECT_EQ(other->currentIndex(), c.index);
        }
    }
}

TEST_F(RotationBySize, TheButtonStoresTheDialogsWordsAndLeavesTheViewAloneInCsvJobMode) {
    CScanParam job;
    for (bool csv : {false, true}) {
        SCOPED_TRACE(csv);
        SetWords(Params(), RotationBySizeControls::kPatterns[2]);
        Params().m_rotationMode = 2;
        SetWords(job, RotationBySizeControls::kPatterns[2]);
        job.m_rotationMode = 2;
        // All parties start at index 2, so a list that follows and one that stays put can be told
        // apart.
        viewList->setCurrentIndex(2);
        doc->m_csvJobMode = csv;
        doc->m_pScanjobParam = csv ? &job : nullptr;
        // In CSV job mode the edit must go to the job's parameters, otherwise to the document's
        // own.
        CScanParam& inForce = csv ? job : Params();

        // First size row to 90 degrees, every other row to none: a pattern by size.
        bool seen = false;
        OnNextModal<CRotateDlg>(&seen, [](CRotateDlg& d) {
            // Each row is first put on its first button, so the stored pattern of the start does
            // not show through. Row 0 then moves to its second.
            for (const CRotateDlg::Row& row : CRotateDlg::kRows)
                d.findChild<QRadioButton*>(QStringLiteral("ctl%1").arg(row.firstId))->setChecked(true);
            d.findChild<QRadioButton*>(QStringLiteral("ctl%1").arg(CRotateDlg::kRows[0].firstId + 1))
                ->setChecked(true);
            d.accept();
        });
        QTest::mouseClick(preview->Ctl<QAbstractButton>(1033), Qt::LeftButton);
        ASSERT_TRUE(seen);
        RotationBySizeControls::Words expected{};
        // The other words stay 0, so the result matches no fixed pattern and the mode becomes 4.
        expected[size_t(CRotateDlg::kRows[0].word)] = CRotateDlg::BitsOf(CRotateDlg::kRows[0], 1);
        EXPECT_EQ(WordsOf(inForce), expected);
        EXPECT_EQ(inForce.m_rotationMode, 4);
        EXPECT_EQ(DialogList()->currentIndex(), 4);
        EXPECT_EQ(viewList->currentIndex(), csv ? 2 : 4);
        if (csv) { // the document's own parameters stay as they were
            EXPECT_EQ(WordsOf(Params()), RotationBySizeControls::kPatterns[2]);
            EXPECT_EQ(Params().m_rotationMode, 2);
        }
    }
}
