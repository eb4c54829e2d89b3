// The image document window: the page view (loading, title, zoom, painting), the thumbnail pane
// and its thumbnails, the frame, and the selection with copy and cut.

#include "ImageDocTestSupport.h"

#include "docparts/CMultiSplitterWnd.h"
#include "docparts/CProgDlg.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/DisplayReduction.h"
#include "imaging/ImageCodec.h"
#include "platform/MessageBox.h"
#include "support/TestEnvironment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolBar>
#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;

namespace {

// The bilevel pages built here read a 0 bit as white and a 1 bit as black, so clearing every byte
// gives an empty page. Tests that need ink set bytes to 0xFF in the page they get back, before it
// is written to a file.
fixtures::Page WhitePage(int w, int h, double dpi = 200.0, uint16_t compression = COMPRESSION_NONE) {
    fixtures::Page p = MakePage(Kind::Bilevel, w, h, compression, 0, dpi);
    std::fill(p.pixels.begin(), p.pixels.end(), 0);
    return p;
}

// Shared setup for the window tests: a toolbar with the zoom and page boxes the view talks to, an
// MDI area of known size, and a responder that answers message boxes without a user. The protected
// helpers open a document in a maximized frame and wait for the thumbnail builder.
class ImageViewBase : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        // Reset for each test because the thumbnail size is written back here by the pane's size
        // command, and one test below leaves 192 behind. The slot positions and pane widths
        // expected in the other tests are computed from 128.
        DefaultDocPartsHost().m_thumbnailSize = QSize(128, 128);
        // Counts the boxes so that a test can tell how many messages were shown, and answers each
        // with 1 so that no modal box stops the run. It captures this, which is why TearDown
        // removes it first.
        SetMessageBoxResponder([this](const MessageBoxRequest&) {
            ++boxes;
            return 1;
        });
        toolBar = std::make_unique<QToolBar>();
        zoomBox = new QComboBox(toolBar.get());
        zoomBox->setObjectName(QStringLiteral("zoomBox"));
        zoomBox->setEditable(true);
        // The first entry is the fit-to-window one. Its position matters: the zoom tests expect
        // index 0 whenever the view is in fit mode.
        for (const char* t : {"全体表示", "10%", "25%", "50%", "75%", "100%"})
            zoomBox->addItem(QString::fromUtf8(t));
        pageBox = new QLineEdit(toolBar.get());
        pageBox->setObjectName(QStringLiteral("pageBox"));
        host.toolBar = toolBar.get();
        // The size is fixed because fit scale, scroll bars and the number of visible thumbnails
        // all follow from it.
        area->resize(1000, 760);
        area->show();
    }
    void TearDown() override {
        // The order matters: the responder and the host's raw toolbar pointer go first, then the
        // base class tears down, and only then is the toolbar destroyed, together with its
        // children zoomBox and pageBox. Destroying it earlier would leave the host with a dangling
        // pointer.
        SetMessageBoxResponder({});
        host.toolBar = nullptr;
        ImageDocTestBase::TearDown();
        toolBar.reset();
    }

    // Climbs the parent chain from the view, because a splitter and other widgets may lie between
    // it and the frame. Returns null if the document has no view or the view sits in no such
    // frame.
    CChildViewTIFF* FrameOf(CRQ9TIFFDoc* doc) {
        for (QWidget* w = doc->m_pView; w; w = w->parentWidget())
            if (auto* f = qobject_cast<CChildViewTIFF*>(w))
                return f;
        return nullptr;
    }
    CViewThumbnail* PaneOf(CRQ9TIFFDoc* doc) { return qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane); }
    // Runs builder passes until one completes.
    void CompletePass(CViewThumbnail* pane) {
        // Compares with the count at entry instead of a fixed number, so it can be called
        // repeatedly in one test. The builder runs from the event loop, so each short qWait gives
        // it time, and the deadline keeps a stuck builder from hanging the run.
        const int before = pane->m_completedPasses;
        QElapsedTimer t;
        t.start();
        while (pane->m_completedPasses == before && t.elapsed() < testenv::kWaitDeadlineMs)
            QTest::qWait(20);
        // A fatal assertion in a helper leaves only the helper: the calling test records the
        // failure but goes on with its next line.
        ASSERT_GT(pane->m_completedPasses, before);
    }
    // Opens a file and lets the event loop run for a moment, so that the maximized frame has its
    // final size before a test reads zoom, scroll bars or thumbnails. Returns null if Open does,
    // and callers have to check that.
    CRQ9TIFFDoc* OpenShown(const QString& path) {
        CRQ9TIFFDoc* doc = Open(path);
        if (doc) {
            if (CChildViewTIFF* frame = FrameOf(doc))
                frame->showMaximized();
            QTest::qWait(30);
            QCoreApplication::processEvents();
        }
        return doc;
    }

    int boxes = 0;
    std::unique_ptr<QToolBar> toolBar;
    QComboBox* zoomBox = nullptr;
    QLineEdit* pageBox = nullptr;
};

// The derived fixtures add nothing; they only sort the tests into groups that can be filtered by
// name.
class ImageViewOpen : public ImageViewBase {};
class ImageViewZoom : public ImageViewBase {};
class ImageViewSelection : public ImageViewBase {};
class ImageViewThumb : public ImageViewBase {};
class ImageViewFrame : public ImageViewBase {};

} // namespace

// ---------------------------------------------------------------- opening and navigation

TEST_F(ImageViewOpen, FiveHundredPagesOpenAtFitWithLazyThumbnails) {
    std::vector<fixtures::Page> pages;
    // The page number goes in as MakePage's pattern argument, and the resolution is 0.0. The pages
    // are small and G4 compressed, which keeps a 500-page file cheap to write.
    for (int i = 0; i < 500; ++i)
        pages.push_back(MakePage(Kind::Bilevel, 160, 240, COMPRESSION_CCITTFAX4, i, 0.0));
    const QString path = doctest::WriteTiffFile(Path("many.tif"), pages);
    CRQ9TIFFDoc* doc = OpenShown(path);
    ASSERT_NE(doc, nullptr);
    CViewTIFF* view = doc->m_pView;
    CViewThumbnail* pane = PaneOf(doc);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(doc->m_currentPage, 1);
    EXPECT_EQ(view->m_zoomPercent, 0);
    EXPECT_FALSE(view->ShowsScrollBar());
    // 0 dpi is shown as 400; a document that cannot be edited says so.
    doc->m_dpi = 0; // a page stored without a resolution
    view->UpdateTitle();
    // The millimetres come from the substituted 400 dpi: 160 / 400 * 25.4 = 10.16, shown as 10.2,
    // and 240 / 400 * 25.4 = 15.24, shown as 15.2.
    EXPECT_EQ(doc->GetTitle(), QString::fromUtf8("many.tif (10.2 x 15.2mm)@400dpi 白黒 500page　編集不可"));
    ASSERT_EQ(pane->Entries().size(), 500u);

    CompletePass(pane);
    // Lists the page indexes whose thumbnails are built, in page order. On the way it checks the
    // lazy rule itself: an entry may own a thumbnail widget only while its slot is visible.
    auto built = [&] {
        std::vector<int> out;
        for (const auto& e : pane->Entries())
            if (e->pThumb) {
                EXPECT_TRUE(pane->IsThumbVisible(e->pageIndex)) << e->pageIndex;
                if (e->isBuilt)
                    out.push_back(e->pageIndex);
            }
        return out;
    };
    std::vector<int> first = built();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), 0);
    // A slot is 168 pixels high at this thumbnail size and the whole area is 760, so about five
    // slots can be seen at once. Ten leaves room for partly visible ones and still proves that the
    // 500 pages were not all built.
    EXPECT_LT(first.size(), 10u);
    EXPECT_FALSE(pane->Entries()[0]->pThumb->m_cacheFile.isEmpty());

    // Jumping to the end must build the last pages and also release the first ones: entry 0 loses
    // its widget. Scrolling back has to build it again, so dropping a thumbnail may not leave its
    // entry marked as built.
    pane->SetScrollY(pane->VerticalBar()->maximum());
    CompletePass(pane);
    std::vector<int> end = built();
    ASSERT_FALSE(end.empty());
    EXPECT_EQ(end.back(), 499);
    EXPECT_EQ(pane->Entries()[0]->pThumb, nullptr);
    pane->SetScrollY(0);
    CompletePass(pane);
    EXPECT_TRUE(pane->Entries()[0]->isBuilt);

    // Toolbar, page edit, thumbnail click and the Down key all reach a page the same way.
    ASSERT_TRUE(view->OnCommand(32209));
    EXPECT_EQ(doc->m_currentPage, 2);
    EXPECT_EQ(pageBox->text(), QStringLiteral("2"));
    // Command 32208 reads the page box. A number past the end is clamped to the last page, so 9999
    // gives 500.
    pageBox->setText(QStringLiteral("9999"));
    view->OnCommand(32208);
    EXPECT_EQ(doc->m_currentPage, 500);
    // Entry 2 has a widget to click only while its slot is in view, so the pane goes back to the
    // top first. No completed pass is awaited here, because the click needs the widget and not its
    // picture.
    pane->SetScrollY(0);
    QCoreApplication::processEvents();
    ASSERT_NE(pane->Entries()[2]->pThumb, nullptr);
    QTest::mouseClick(pane->Entries()[2]->pThumb, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(doc->m_currentPage, 3);
    EXPECT_TRUE(pane->Entries()[2]->isCurrent);
    // The key goes to the page area, yet the page box has to follow as well: its text is compared
    // after the step.
    QTest::keyClick(view->PageArea(), Qt::Key_Down);
    EXPECT_EQ(doc->m_currentPage, 4);
    EXPECT_EQ(pageBox->text(), QStringLiteral("4"));
    QTest::keyClick(view->PageArea(), Qt::Key_Up);
    EXPECT_EQ(doc->m_currentPage, 3);
    Close(doc);
}

TEST_F(ImageViewOpen, HeldButtonPausesTheBuilderAndTheFirstPassClosesTheOpeningDialog) {
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < 10; ++i)
        pages.push_back(MakePage(Kind::Grey, 120, 160, COMPRESSION_NONE, i));
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("ten.tif"), pages));
    ASSERT_NE(doc, nullptr);
    CViewThumbnail* pane = PaneOf(doc);
    // Slots start 24 pixels down and are the thumbnail height plus 40 apart: 24 + 2 * (128 + 40) =
    // 360. Ten of them end at 24 + 10 * 168 = 1704, which is the content height.
    EXPECT_EQ(pane->SlotRect(2).top(), 360);
    EXPECT_EQ(pane->ContentHeight(), 1704);
    CompletePass(pane);
    for (size_t i = 0; i < pane->Entries().size(); ++i) {
        // DropThumb works on the entry named by m_workIndex, so the index is set before each call.
        // With all thumbnails gone, the builder has work waiting when the button goes down.
        pane->m_workIndex = int(i);
        pane->DropThumb();
    }

    // While the left button is held every pass yields at once: nothing is built and the opening
    // dialog stays; the first complete pass after the release closes it.
    doc->m_pOpenProgressDlg = new CProgDlg;
    // The point (2, 2) lies in the margin above the first slot, which starts at y 24, so the press
    // holds the button without choosing a page.
    QTest::mousePress(pane, Qt::LeftButton, {}, QPoint(2, 2));
    const int passes = pane->m_completedPasses;
    // Half a second of running event loop gives the builder many chances to start. An unchanged
    // pass count shows that the yielded passes are not counted as completed.
    QTest::qWait(500);
    EXPECT_EQ(pane->m_completedPasses, passes);
    EXPECT_FALSE(pane->Entries()[0]->isBuilt);
    EXPECT_FALSE(doc->m_pOpenProgressDlg.isNull());
    QTest::mouseRelease(pane, Qt::LeftButton, {}, QPoint(2, 2));
    CompletePass(pane);
    EXPECT_TRUE(pane->Entries()[0]->isBuilt);
    EXPECT_TRUE(doc->m_pOpenProgressDlg.isNull());
    // The entries follow the page count at every change; an index outside them is refused.
    doc->m_pageCount = 7;
    doc->UpdateAllViews(nullptr);
    EXPECT_EQ(pane->Entries().size(), 7u);
    EXPECT_TRUE(pane->Entries()[0]->isCurrent);
    doc->m_pageCount = 10;
    doc->UpdateAllViews(nullptr);
    EXPECT_EQ(pane->Entries().size(), 10u);
    // Index 10 is one past the last of the ten entries. BuildThumb has to return without touching
    // the list, and Entry answers null for an index on either side of the range.
    pane->m_workIndex = 10;
    pane->BuildThumb();
    EXPECT_EQ(pane->Entry(10), nullptr);
    EXPECT_EQ(pane->Entry(-1), nullptr);
    Close(doc);
}

TEST_F(ImageViewOpen, AnOpeningDialogItsOwnerDestroyedIsNotUsedAgain) {
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("o.tif"), {WhitePage(64, 64)}));
    ASSERT_NE(doc, nullptr);
    auto owner = std::make_unique<QWidget>();
    doc->m_pOpenProgressDlg = new CProgDlg(owner.get());
    owner.reset(); // the main window goes first at the program's end
    EXPECT_TRUE(doc->m_pOpenProgressDlg.isNull());
    // A builder update after the dialog is gone has to cope with the empty pointer.
    PaneOf(doc)->UpdateThumbnails();
    Close(doc); // deleting the document must not delete the dialog a second time
}

TEST_F(ImageViewOpen, TitleNamesDepthAndEditableDocumentsHaveNoSuffix) {
    // With editing allowed, the title must end after the page count, without the suffix that a
    // document closed to editing carries. The first page gives its size: 400 pixels at 100 dpi are
    // 4 inches or 101.6 mm, and 200 pixels are 50.8 mm.
    host.canEdit = true;
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(
        Path("c.tif"), {MakePage(Kind::Rgb, 400, 200, COMPRESSION_NONE, 0, 100.0),
                        MakePage(Kind::Grey, 100, 100), MakePage(Kind::RedBlackPalette, 100, 100)}));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetTitle(), QString::fromUtf8("c.tif (101.6 x 50.8mm)@100dpi フルカラー 3page"));
    // The three pages have different depths, and each step has to refresh the title, so the depth
    // named is that of the page shown and not that of the first page.
    doc->m_pView->OnCommand(32209);
    EXPECT_TRUE(doc->GetTitle().contains(QString::fromUtf8("グレー")));
    doc->m_pView->OnCommand(32209);
    EXPECT_TRUE(doc->GetTitle().contains(QString::fromUtf8("赤黒")));
    // Changing the page ends the page's undo.
    doc->m_pView->m_undoAvailable = 1;
    doc->m_pView->OnCommand(32206);
    EXPECT_EQ(doc->m_pView->m_undoAvailable, 0);
    Close(doc);
}

// ---------------------------------------------------------------- zoom

TEST_F(ImageViewZoom, StepsWheelAndComboFollowTheFitRules) {
    // A probe page tells the window's size first.
    CRQ9TIFFDoc* probe = OpenShown(doctest::WriteTiffFile(Path("probe.tif"), {WhitePage(64, 64)}));
    ASSERT_NE(probe, nullptr);
    // maximumViewportSize is the viewport as it would be with no scroll bars, which is the room a
    // fitted page gets. The other test pages are sized from it, so the steps hold whatever margins
    // the platform's style leaves.
    const QSize vp = probe->m_pView->PageArea()->maximumViewportSize();
    Close(probe);
    ASSERT_GT(vp.width(), 200);

    // At 24 times the viewport the fit scale is 1/24, about 4.2 %. So 5 % is already too large and
    // shows bars (24 * 0.05 = 1.2 viewports), while anything at or below 4 % counts as fitting.
    const QString large = doctest::WriteTiffFile(
        Path("large.tif"), {WhitePage(vp.width() * 24, vp.height() * 24, 200.0, COMPRESSION_CCITTFAX4)});
    // Fits at 95 % but not at 100 %.
    const QString small = doctest::WriteTiffFile(
        Path("small.tif"), {WhitePage(vp.width() + 20, std::max(50, vp.height() - 200))});
    // This page fits even at 100 %, so no zoom step can make it exceed the window.
    const QString tiny = doctest::WriteTiffFile(Path("tiny.tif"), {WhitePage(40, 30)});

    // One table row: act is run on a freshly opened document in fit mode, then the zoom and the
    // bars are compared. A percent of 0 means fit mode, not a size.
    struct Step {
        const char* name;
        const QString* file;
        std::function<void(CViewTIFF*)> act;
        int percent;
        bool bars;
    };
    const std::vector<Step> steps = {
        {"fit, zoom in on a large page: 5 % shows bars", &large, [](CViewTIFF* v) { v->ZoomIn(); }, 5, true},
        {"fit, zoom in on a small page: 100 %", &small, [](CViewTIFF* v) { v->ZoomIn(); }, 100, true},
        {"fit, zoom in on a tiny page: back to fit", &tiny, [](CViewTIFF* v) { v->ZoomIn(); }, 0, false},
        {"zoom out from 5 %: fit", &large,
         [](CViewTIFF* v) {
             // 5 % is the lowest step, so going down from it has to end in fit mode and not at an
             // explicit 0 % size.
             v->SetZoomPercent(5);
             v->ZoomOut();
         },
         0, false},
        {"combo 250%: 100", &large, [](CViewTIFF* v) { v->OnZoomBoxText(QStringLiteral("250%")); }, 100,
         true},
        {"combo abc: fit", &large,
         [](CViewTIFF* v) {
             // The zoom starts at 50 % on purpose. A new document is already at fit, so without
             // this line ignored text would look the same as text that leads to fit.
             v->SetZoomPercent(50);
             v->OnZoomBoxText(QStringLiteral("abc"));
         },
         0, false},
        {"combo -20: fit", &large,
         [](CViewTIFF* v) {
             v->SetZoomPercent(50);
             v->OnZoomBoxText(QStringLiteral("-20"));
         },
         0, false},
        {"10 % on a page that fits there: fit", &small, [](CViewTIFF* v) { v->OnCommand(32101); }, 0, false},
        {"a band under 10 px: one step", &large,
         [](CViewTIFF* v) {
             // A rectangle below 10 pixels counts as a click, so the zoom goes up by one step of 5
             // %: 50 becomes 55.
             v->SetZoomPercent(50);
             v->ZoomToRect(QRect(100, 100, 5, 5));
         },
         55, true},
        {"a band at 95 %: never past 100", &large,
         [](CViewTIFF* v) {
             v->SetZoomPercent(95);
             v->ZoomToRect(QRect(100, 100, 9, 9));
         },
         100, true},
        {"a small rectangle: capped at 100", &large,
         [](CViewTIFF* v) {
             // Filling a viewport 600 pixels wide with a band of 60 would take ten times 50 %,
             // that is 500 %, so the result has to stop at 100.
             v->SetZoomPercent(50);
             v->ZoomToRect(QRect(100, 100, 60, 40));
         },
         100, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        CRQ9TIFFDoc* doc = OpenShown(*s.file);
        ASSERT_NE(doc, nullptr);
        CViewTIFF* v = doc->m_pView;
        ASSERT_EQ(v->m_zoomPercent, 0);
        s.act(v);
        EXPECT_EQ(v->m_zoomPercent, s.percent);
        EXPECT_EQ(v->ShowsScrollBar(), s.bars);
        // In fit mode the box must show its first entry too, even after a typed text that was
        // refused.
        if (s.percent == 0) {
            EXPECT_EQ(zoomBox->currentIndex(), 0);
        }
        Close(doc);
    }

    // Ctrl+wheel: 5 % away from the user... towards the user gives 1 %, which fits: fit mode.
    CRQ9TIFFDoc* doc = OpenShown(large);
    CViewTIFF* v = doc->m_pView;
    v->SetZoomPercent(5);
    ASSERT_TRUE(v->ShowsScrollBar());
    // The angle delta of 120 units is one notch of an ordinary wheel, and a negative one turns
    // towards the user. The event goes to the viewport, because a scroll area gets its mouse and
    // wheel input there.
    QWheelEvent towards(QPointF(50, 50), v->PageArea()->mapToGlobal(QPointF(50, 50)), QPoint(),
                        QPoint(0, -120), Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(v->PageArea()->viewport(), &towards);
    EXPECT_EQ(v->m_zoomPercent, 0);
    QWheelEvent away(QPointF(50, 50), v->PageArea()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120),
                     Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    // Away from the user adds a step, 10 to 15, and the keypad minus below takes it off again.
    v->SetZoomPercent(10);
    QApplication::sendEvent(v->PageArea()->viewport(), &away);
    EXPECT_EQ(v->m_zoomPercent, 15);
    // Keypad keys step too.
    QTest::keyClick(v->PageArea(), Qt::Key_Minus, Qt::KeypadModifier);
    EXPECT_EQ(v->m_zoomPercent, 10);
    Close(doc);
}

TEST_F(ImageViewZoom, ThinLinesStayUnderEmphasisAndTurnGreyUnderGreyScale) {
    // A 1-pixel black line every 40 rows on a white page, shown at 10 %.
    fixtures::Page page = WhitePage(12000, 12000, 200.0, COMPRESSION_CCITTFAX4);
    // The lines lie at rows 20, 60, 100 and so on. At 10 % each is only a tenth of a screen pixel
    // high and they are 4 screen rows apart, so a renderer that merely picks every tenth row could
    // miss them or keep them by luck.
    for (int y = 20; y < 12000; y += 40)
        std::fill_n(page.pixels.begin() + y * page.BytesPerRow(), page.BytesPerRow(), uint8_t(0xFF));
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("lines.tif"), {page}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // The page is still 1200 pixels high at 10 %, too much for the window, so the command stays at
    // 10 % and does not fall back to fit.
    v->OnCommand(32101);
    ASSERT_EQ(v->m_zoomPercent, 10);
    v->OnCommand(32802);
    // grab paints the viewport into a picture at once, so the render counters read afterwards
    // already include this drawing.
    QImage shot = v->PageArea()->viewport()->grab().toImage();
    // Takes the darkest value in one column of the first 40 screen rows. About ten lines cross
    // that stretch, so the result does not depend on the exact row a line lands on.
    auto darkest = [&](const QImage& img) {
        int d = 255;
        for (int y = 0; y < 40; ++y)
            d = std::min(d, qGray(img.pixel(30, y)));
        return d;
    };
    EXPECT_EQ(darkest(shot), 0);
    // The page is large: the view at 10 % draws from its reduced copy, and the lines stay.
    EXPECT_GT(v->m_reducedRenderCount, 0);
    // A repaint of an unchanged window comes from the picture already made.
    const int renders = v->m_renderCount;
    v->PageArea()->viewport()->grab();
    EXPECT_EQ(v->m_renderCount, renders);
    v->OnCommand(32803);
    shot = v->PageArea()->viewport()->grab().toImage();
    const int grey = darkest(shot);
    // Averaging one black row with nine white ones gives about 230 of 255. The limits only ask for
    // a true grey: neither the black of the emphasis mode nor lines lost in white.
    EXPECT_GT(grey, 40);
    EXPECT_LT(grey, 250);
    Close(doc);
}

// ---------------------------------------------------------------- selection

namespace {

// Puts the selection's bands together into one page-sized mask, 255 for selected and 0 for the
// rest, so it can be compared with a painted picture. Without a selection the mask stays all zero,
// which is what the discarded drags expect.
QImage SelectionMask(const CViewTIFF* v, const QSize& page) {
    QImage mask(page, QImage::Format_Grayscale8);
    mask.fill(0);
    if (!v->Selection())
        return mask;
    // A band's column 0 is the left edge of the selection inside the page.
    const int left = v->Selection()->Bounds().intersected(QRect(QPoint(0, 0), page)).left();
    v->Selection()->ForEachMaskBand(QRect(QPoint(0, 0), page), [&](int top, const QImage& band) {
        for (int r = 0; r < band.height(); ++r)
            for (int x = 0; x < band.width(); ++x)
                if (band.constScanLine(r)[x])
                    mask.scanLine(top + r)[left + x] = 255;
    });
    return mask;
}

// Counts pixels that are selected in one mask and not in the other; any non-zero value counts as
// selected. Both images must have the same size, because the second is read with the first one's
// dimensions.
int Differences(const QImage& a, const QImage& b) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            n += (a.constScanLine(y)[x] != 0) != (b.constScanLine(y)[x] != 0);
    return n;
}

// One press, move and release. The tool number is added to 32200 to form the command that chooses
// it: 1 draws rectangles and 2 freehand outlines. The list may not be empty, since its first point
// is the press and its last the release.
struct Drag {
    int tool;
    Qt::KeyboardModifiers mods;
    std::vector<QPoint> points; // page pixels
};

} // namespace

TEST_F(ImageViewSelection, RegionsCombineIntoTheMaskThePainterDraws) {
    const QSize page(400, 300);
    CRQ9TIFFDoc* doc =
        OpenShown(doctest::WriteTiffFile(Path("sel.tif"), {WhitePage(page.width(), page.height())}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    QWidget* vp = v->PageArea()->viewport();
    // Aims at the middle of a page pixel, so that rounding on the way back finds the same one. At
    // a scale of 2, page x 10 becomes 21, and 21 / 2 is again 10. No scroll offset is needed,
    // because the page is shown at fit.
    auto win = [&](const QPoint& p) {
        return QPoint(int((p.x() + 0.5) * v->m_viewScale), int((p.y() + 0.5) * v->m_viewScale));
    };
    auto drag = [&](const Drag& d) {
        v->OnCommand(32200 + d.tool);
        QTest::mousePress(vp, Qt::LeftButton, d.mods, win(d.points.front()));
        for (size_t i = 1; i < d.points.size(); ++i) {
            // The move event is built by hand so that it reports the left button as held. Sent
            // straight to the viewport, it is handled before the release follows.
            QMouseEvent move(QEvent::MouseMove, QPointF(win(d.points[i])),
                             vp->mapToGlobal(QPointF(win(d.points[i]))), Qt::NoButton, Qt::LeftButton,
                             d.mods);
            QApplication::sendEvent(vp, &move);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, d.mods, win(d.points.back()));
    };
    // The expected picture is painted white on black by a function, and the mask may differ from
    // it in at most tolerance pixels.
    struct Case {
        const char* name;
        std::vector<Drag> drags;
        std::function<void(QPainter&)> expected; // white = selected
        int tolerance;
    };
    const QPolygon triangle({QPoint(50, 50), QPoint(250, 60), QPoint(120, 250)});
    // The far corner of a dragged rectangle is not part of it: from (10, 10) to (200, 200) the
    // width is 190, covering columns 10 to 199. Clipping works on the page edge, so (300, 200) to
    // (450, 350) on a page of 400 x 300 leaves 100 x 100.
    const std::vector<Case> cases = {
        {"a click without a move", {{1, {}, {QPoint(30, 30), QPoint(30, 30)}}}, [](QPainter&) {}, 0},
        {"a rectangle partly off the page is clipped",
         {{1, {}, {QPoint(300, 200), QPoint(399, 299), QPoint(450, 350)}}},
         [](QPainter& p) { p.fillRect(QRect(300, 200, 100, 100), Qt::white); },
         0},
        {"a rectangle wholly off the page is discarded",
         {{1, {}, {QPoint(410, 10), QPoint(500, 100)}}},
         [](QPainter&) {},
         0},
        {"a freehand click is discarded", {{2, {}, {QPoint(60, 60), QPoint(61, 60)}}}, [](QPainter&) {}, 0},
        {"Ctrl cuts out of the first region",
         {{1, {}, {QPoint(10, 10), QPoint(200, 200)}},
          {1, Qt::ControlModifier, {QPoint(50, 50), QPoint(100, 100)}}},
         [](QPainter& p) {
             p.fillRect(QRect(10, 10, 190, 190), Qt::white);
             // Painting black over the white square makes the hole: columns and rows 50 to 99 are
             // no longer selected.
             p.fillRect(QRect(50, 50, 50, 50), Qt::black);
         },
         0},
        {"Ctrl on the first region still adds",
         {{1, Qt::ControlModifier, {QPoint(20, 20), QPoint(60, 40)}}},
         [](QPainter& p) { p.fillRect(QRect(20, 20, 40, 20), Qt::white); },
         0},
        {"Shift adds",
         {{1, {}, {QPoint(10, 10), QPoint(50, 50)}},
          {1, Qt::ShiftModifier, {QPoint(100, 100), QPoint(150, 120)}}},
         [](QPainter& p) {
             p.fillRect(QRect(10, 10, 40, 40), Qt::white);
             p.fillRect(QRect(100, 100, 50, 20), Qt::white);
         },
         0},
        {"a new press replaces",
         {{1, {}, {QPoint(10, 10), QPoint(50, 50)}}, {1, {}, {QPoint(100, 100), QPoint(150, 120)}}},
         [](QPainter& p) { p.fillRect(QRect(100, 100, 50, 20), Qt::white); },
         0},
        {"a freehand triangle",
         {{2, {}, {triangle[0], triangle[1], triangle[2], triangle[2]}}},
         [&](QPainter& p) {
             // Without a pen only the polygon's inside is filled. An outline would add border
             // pixels that the selection does not have.
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             p.drawPolygon(triangle, Qt::WindingFill);
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case must start with no region, above all the one where Ctrl is held for the first
        // region and has nothing to cut from.
        v->ClearSelection();
        for (const Drag& d : c.drags)
            drag(d);
        QImage expected(page, QImage::Format_Grayscale8);
        expected.fill(0);
        {
            // The inner block ends the painter before the picture is read.
            QPainter p(&expected);
            c.expected(p);
        }
        EXPECT_LE(Differences(SelectionMask(v, page), expected), c.tolerance)
            << Differences(SelectionMask(v, page), expected);
    }
    // "A" selects the whole page.
    QTest::keyClick(v->PageArea(), Qt::Key_A);
    QImage all(page, QImage::Format_Grayscale8);
    all.fill(255);
    EXPECT_EQ(Differences(SelectionMask(v, page), all), 0);
    Close(doc);
}

TEST_F(ImageViewSelection, CopyTakesTheBoundingBoxAndCutWhitensAfterTheUndoCopy) {
    host.canEdit = true;
    fixtures::Page black = WhitePage(300, 200);
    // All bits set makes the page black, so a cut shows as white and pixels outside the outline
    // keep their ink.
    std::fill(black.pixels.begin(), black.pixels.end(), uint8_t(0xFF));
    // A white column at x 100..107 inside the black page.
    for (int y = 0; y < 200; ++y)
        black.pixels[size_t(y * black.BytesPerRow() + 100 / 8)] = 0;
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("cut.tif"), {black}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // A triangle over the white column; its bounding box is 80..180 x 20..120.
    auto rec = std::make_unique<rgnRec>();
    // The region is put in directly, without the mouse, so the outline has exact page coordinates.
    // A free outline ends with the OutlineEnd marker, and ApplySelectionToBitmap then turns the
    // region list into the selection that copy and cut work on.
    rec->isRectangle = 0;
    rec->points = {QPoint(80, 20), QPoint(180, 20), QPoint(80, 120), OutlineEnd()};
    v->m_regions.push_back(std::move(rec));
    v->ApplySelectionToBitmap();
    ASSERT_NE(v->Selection(), nullptr);

    // Emptied first, so that a picture left from earlier cannot pass for the copied one.
    QApplication::clipboard()->clear();
    v->OnCommand(57634);
    const QImage copied = QApplication::clipboard()->image();
    ASSERT_FALSE(copied.isNull());
    // The box starts at (80, 20), so copied pixel (22, 5) is page pixel (102, 25). The slanted
    // side runs where x + y is 200: copied (24, 95) is page (104, 115), a sum of 219, and lies
    // outside the triangle.
    EXPECT_EQ(copied.size(), QSize(100, 100));
    EXPECT_EQ(qGray(copied.pixel(22, 5)), 255); // the white column, inside the triangle
    EXPECT_EQ(qGray(copied.pixel(24, 95)), 0);  // the white column, outside: black
    EXPECT_EQ(qGray(copied.pixel(5, 5)), 0);    // black page inside

    // The undo file's name was taken by creating it in the work folder.
    ASSERT_TRUE(QFileInfo(v->m_undoFile).fileName().startsWith(QStringLiteral("vl2undo")));
    EXPECT_TRUE(v->m_undoFile.endsWith(QStringLiteral(".tif")));
    EXPECT_TRUE(QFile::exists(v->m_undoFile));
    // Adding a dummy name to the work folder and taking its path brings both sides to the same
    // absolute form before they are compared.
    EXPECT_EQ(QFileInfo(v->m_undoFile).absolutePath(),
              QFileInfo(doc->m_workDir + QStringLiteral("/x")).absolutePath());
    // The cut saves the page as it was to the undo file, then whitens the selection and stores the
    // result in the working copy. The two files are loaded below to tell the states apart.
    v->OnCommand(57635);
    EXPECT_EQ(v->m_undoAvailable, 1);
    EXPECT_GT(QFileInfo(v->m_undoFile).size(), 0);
    CPageBitmap undo;
    ASSERT_EQ(CImageCodec::LoadPage(v->m_undoFile, 1, 0, LoadNormal, undo), ImgOk);
    // Index 1 is black. The point (90, 30) lies inside the triangle, 90 + 30 being less than 200,
    // and away from the white column, so it is black before the cut and white after it.
    EXPECT_EQ(undo.PixelIndex(90, 30), 1); // the undo copy keeps the page before the cut
    // The working copy holds the cut page: white inside the triangle, black outside.
    CPageBitmap work;
    ASSERT_EQ(CImageCodec::LoadPage(doc->m_workFile, 1, 0, LoadNormal, work), ImgOk);
    EXPECT_EQ(work.PixelIndex(90, 30), 0);
    // Here x + y is 280, outside the triangle but near its box. It stays black, so the cut follows
    // the outline and not the bounding box.
    EXPECT_EQ(work.PixelIndex(170, 110), 1);
    EXPECT_TRUE(doc->IsModified());

    // "A" selects the page and Delete whitens it all.
    QTest::keyClick(v->PageArea(), Qt::Key_A);
    QTest::keyClick(v->PageArea(), Qt::Key_Delete);
    ASSERT_EQ(CImageCodec::LoadPage(doc->m_workFile, 1, 0, LoadNormal, work), ImgOk);
    // On a bilevel page the pixel index is 0 or 1, so the sum is the number of black pixels left.
    int blackPixels = 0;
    for (int64_t y = 0; y < work.Height(); ++y)
        for (int64_t x = 0; x < work.Width(); ++x)
            blackPixels += work.PixelIndex(x, y);
    EXPECT_EQ(blackPixels, 0);
    Close(doc);
}

TEST_F(ImageViewSelection, HandToolScrollsByTheDragAndNotAtFit) {
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("hand.tif"), {WhitePage(3000, 4000)}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    QWidget* vp = v->PageArea()->viewport();
    auto drag = [&](QPoint from, QPoint to) {
        QTest::mousePress(vp, Qt::LeftButton, {}, from);
        QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                         Qt::LeftButton, {});
        QApplication::sendEvent(vp, &move);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    };
    // The hand is the tool a new document starts with; no command has to choose it.
    ASSERT_EQ(v->m_mouseTool, CViewTIFF::ToolHand);
    drag(QPoint(100, 100), QPoint(60, 70));
    EXPECT_EQ(v->ScrollPosition(), QPoint(0, 0));
    EXPECT_EQ(v->m_zoomPercent, 0);
    // At 50 % the page is 1500 x 2000, larger than the window, so there is room to scroll from
    // (200, 300) in both directions.
    v->SetZoomPercent(50);
    v->SetScrollPosition(200, 300);
    drag(QPoint(100, 100), QPoint(60, 70));
    // The page follows the hand, so the scroll position moves against the drag: 40 to the left and
    // 30 up give 200 + 40 and 300 + 30.
    EXPECT_EQ(v->ScrollPosition(), QPoint(240, 330));
    EXPECT_TRUE(v->m_regions.empty());
    Close(doc);
}

TEST_F(ImageViewSelection, FrameDragPansTheViewAndTheGrabShowsFrameAndAnts) {
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("pan.tif"), {WhitePage(3000, 4000)}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    CViewThumbnail* pane = PaneOf(doc);
    CompletePass(pane);
    v->SetZoomPercent(50);
    ASSERT_TRUE(v->HasVerticalBar());
    v->SetScrollPosition(200, 300);
    thumbInfoRec* e = pane->Entry(0);
    ASSERT_NE(e->pThumb, nullptr);
    // repaint draws at once, so the red frame is laid out for the scroll position just set before
    // viewFrame is read.
    e->pThumb->repaint();
    ASSERT_FALSE(e->viewFrame.isEmpty());
    const QImage thumb = e->pThumb->grab().toImage();
    const QPoint c = e->viewFrame.center();
    EXPECT_EQ(thumb.pixelColor(e->viewFrame.left(), c.y()), QColor(Qt::red));

    const QPoint before = v->ScrollPosition();
    QTest::mousePress(e->pThumb, Qt::LeftButton, {}, c);
    QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(0, 10)),
                     e->pThumb->mapToGlobal(QPointF(c + QPoint(0, 10))), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(e->pThumb, &move);
    // Repeats the conversion from thumbnail to page pixels, rounding included. With a thumbnail
    // 128 high, the page at 50 % is 2000 high, so 10 pixels down give int(-156.25 + 0.5) = -155,
    // and the view goes from 300 to 455. The cast cuts towards zero, so a different rounding would
    // be off by one.
    const int th = e->pThumb->m_drawRect.height();
    const int64_t ph = 50 * 4000 / 100;
    const int sy = int(double(ph) / th * -10 + 0.5);
    EXPECT_EQ(v->ScrollPosition().y(), before.y() - sy);
    QTest::mouseRelease(e->pThumb, Qt::LeftButton, {}, c + QPoint(0, 10));

    // The selection frame shows in the window.
    v->ZoomToFit();
    v->SelectAll();
    const QImage shot = v->PageArea()->viewport()->grab().toImage();
    // The page starts at the window's top left corner at fit, so its left edge is window column 0.
    // The selection frame is dashed there, which is why only some dark pixels are asked for and
    // not a full line.
    const QRect pageWindow(0, 0, int(3000 * v->m_viewScale), int(4000 * v->m_viewScale));
    int dark = 0;
    for (int y = 1; y < pageWindow.height() - 1; ++y)
        dark += qGray(shot.pixel(0, y)) < 128;
    EXPECT_GT(dark, 10);
    // The selected area itself is not tinted: a white page stays white in its middle.
    EXPECT_EQ(qGray(shot.pixel(pageWindow.center())), 255);
    Close(doc);
}

// ---------------------------------------------------------------- thumbnails

TEST_F(ImageViewThumb, ReductionFitAndCacheFileLayout) {
    struct Size {
        int w, h, tw, th;
        double reduction;
    };
    // In these sizes the width decides the reduction: 7016 / 16 gives 438 and 1024 / 2 gives 512,
    // while a page 400 wide stays as it is although it is 5000 high. The heights are cut down, not
    // rounded: 9933 / 16 is 620.8 and gives 620.
    const Size sizes[] = {{7016, 9933, 438, 620, 16}, {400, 5000, 400, 5000, 1}, {1024, 600, 512, 300, 2}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.w);
        const QString path =
            doctest::WriteTiffFile(Path(QStringLiteral("t%1.tif").arg(s.w)),
                                   {MakePage(Kind::Bilevel, s.w, s.h, COMPRESSION_CCITTFAX4)});
        CRQ9Thumb thumb;
        const QByteArray dib = thumb.BuildThumbnailDib(path, 1);
        // The 40 bytes are the bitmap info header at the start of the data. It is copied out with
        // memcpy, since a byte array promises no alignment for a struct.
        ASSERT_GE(dib.size(), 40);
        BitmapInfoHeader h;
        memcpy(&h, dib.constData(), 40);
        EXPECT_EQ(h.width, s.tw);
        EXPECT_EQ(h.height, s.th);
        EXPECT_EQ(thumb.m_reduction, s.reduction);
    }
    // Pixel offsets: 8-bit with its 1024-byte colour table, 24-bit without.
    struct Depth {
        Kind kind;
        uint32_t offset;
    };
    // The pixels follow a file header of 14 bytes, an info header of 40 and, for 8-bit pictures,
    // 256 colours of 4 bytes: 1078 in all, against 54 for 24-bit.
    for (const Depth& d : {Depth{Kind::Grey, 14 + 40 + 1024}, Depth{Kind::Rgb, 14 + 40}}) {
        const QString path = doctest::WriteTiffFile(Path(QStringLiteral("d%1.tif").arg(int(d.kind))),
                                                    {MakePage(d.kind, 64, 48)});
        // Two thumbnails of the same page must get separate cache files, because each object
        // removes its own file when it is built anew.
        CRQ9Thumb a, b;
        ASSERT_EQ(a.Build(path, 1), 0);
        ASSERT_EQ(b.Build(path, 1), 0);
        EXPECT_NE(a.m_cacheFile, b.m_cacheFile);
        const QByteArray file = doctest::ReadAll(a.m_cacheFile);
        ASSERT_GT(file.size(), 14);
        EXPECT_EQ(file.left(2), QByteArray("BM"));
        uint32_t size = 0, offset = 0;
        // In a BMP file header the total size stands at byte 2 and the offset of the pixels at
        // byte 10, neither aligned to 4 bytes.
        memcpy(&size, file.constData() + 2, 4);
        memcpy(&offset, file.constData() + 10, 4);
        EXPECT_EQ(size, uint32_t(file.size()));
        EXPECT_EQ(offset, d.offset);
        EXPECT_FALSE(QImage(a.m_cacheFile).isNull());
        const QString gone = a.m_cacheFile;
        // A failed build must not leave the old picture behind: the previous cache file is deleted
        // and the name is cleared, so nobody can show a stale thumbnail.
        a.Build(Path("missing.tif"), 1);
        EXPECT_FALSE(QFile::exists(gone));
        EXPECT_TRUE(a.m_cacheFile.isEmpty());
    }
    // The fit keeps proportions and centres.
    const ThumbFit upright = FitThumbnail(438, 620, 128, 128);
    EXPECT_EQ(upright.height, 128);
    EXPECT_EQ(upright.width, 438 * 128 / 620);
    EXPECT_EQ(upright.left, 64 - upright.width / 2 + 1);
    const ThumbFit wide = FitThumbnail(512, 300, 128, 128);
    EXPECT_EQ(wide.width, 128);
    EXPECT_EQ(wide.height, 75);
    EXPECT_EQ(wide.top, 64 - 37 + 1);
}

TEST_F(ImageViewThumb, SizeAndHighResSettingsReachTheNextDocument) {
    const QString path = doctest::WriteTiffFile(Path("s.tif"), {WhitePage(100, 100), WhitePage(100, 100)});
    CRQ9TIFFDoc* doc = OpenShown(path);
    ASSERT_NE(doc, nullptr);
    CViewThumbnail* pane = PaneOf(doc);
    // The size command changes the open view and also the shared default, which is where the next
    // document takes its size from.
    ASSERT_TRUE(pane->OnCommand(32806));
    EXPECT_EQ(doc->m_pView->m_thumbSize, QSize(192, 192));
    EXPECT_EQ(DefaultDocPartsHost().m_thumbnailSize, QSize(192, 192));
    // The slot grows with the thumbnail: 192 + 40 = 232 below the 24 pixels at the top.
    EXPECT_EQ(pane->SlotRect(1).top(), 24 + 232);
    bool enabled = false, checked = false;
    ASSERT_TRUE(pane->UpdateCommand(32806, enabled, checked));
    EXPECT_TRUE(checked);
    // The pane's menu item toggles the thumbnails' high resolution as the view's command does.
    pane->OnCommand(32874);
    EXPECT_TRUE(host.highResThumb);
    doc->m_pView->OnCommand(32872);
    EXPECT_FALSE(host.highRes);
    Close(doc);

    // The second document proves that the settings outlast the first one: the size comes from the
    // shared default, and the two resolution marks show what was toggled before.
    CRQ9TIFFDoc* next = OpenShown(path);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->m_pView->m_thumbSize, QSize(192, 192));
    ASSERT_TRUE(next->m_pView->UpdateCommand(32874, enabled, checked));
    EXPECT_TRUE(checked);
    ASSERT_TRUE(next->m_pView->UpdateCommand(32872, enabled, checked));
    EXPECT_FALSE(checked);
    Close(next);
}

// ---------------------------------------------------------------- frame

TEST_F(ImageViewFrame, PaneToggleCommandsFromThePaneAndAltF4) {
    // A plain widget serves as the main window. It lives on the stack, so the host's pointer to it
    // is cleared before the test ends.
    QWidget main;
    main.show();
    host.mainWindow = &main;
    // With the pane switched off in the host, the document has to open with its thumbnails hidden.
    // The toggle command then changes the document and the host setting together.
    host.enableThumbView = false;
    CRQ9TIFFDoc* doc =
        OpenShown(doctest::WriteTiffFile(Path("f.tif"), {WhitePage(200, 100), WhitePage(200, 100)}));
    ASSERT_NE(doc, nullptr);
    CChildViewTIFF* frame = FrameOf(doc);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(doc->m_showThumbnails, 0);
    EXPECT_FALSE(frame->ThumbnailPane()->isVisible());

    ASSERT_TRUE(frame->OnCommand(32310));
    EXPECT_EQ(doc->m_showThumbnails, 1);
    EXPECT_TRUE(host.enableThumbView);
    EXPECT_TRUE(frame->ThumbnailPane()->isVisible());
    // The pane is given the thumbnail width plus 50, that is 178 pixels.
    EXPECT_EQ(frame->Splitter()->sizes().at(0), 128 + 50);

    // A command given while the pane has the focus is the view's.
    frame->ThumbnailPane()->setFocus();
    // The frame passes the command on to the view and makes the view the active pane, although the
    // focus was in the thumbnails.
    ASSERT_TRUE(frame->OnCommand(32209));
    EXPECT_EQ(doc->m_currentPage, 2);
    EXPECT_EQ(frame->Splitter()->ActivePane(), doc->m_pView);

    // Alt+F4 pressed in the page area has to close the program's main window, not just the
    // document's own.
    QTest::keyClick(doc->m_pView->PageArea(), Qt::Key_F4, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_FALSE(main.isVisible());
    host.mainWindow = nullptr;
    Close(doc);
}

// The toolbar's page box takes the number typed when it loses the focus (a Tab, a click on the
// page) as with Enter, for the document of the active window only; a number out of range goes to
// the nearest page, as with Enter. Nothing happens while the number is being typed.
TEST_F(ImageViewFrame, PageBoxTakesItsNumberWhenItLosesTheFocus) {
    // The document opened first ends up behind the second. It is there to show that the page box
    // acts on the active window alone.
    CRQ9TIFFDoc* behind =
        OpenShown(doctest::WriteTiffFile(Path("two.tif"), {WhitePage(200, 100), WhitePage(200, 100)}));
    CRQ9TIFFDoc* doc =
        OpenShown(doctest::WriteTiffFile(Path("four.tif"), {WhitePage(200, 100), WhitePage(200, 100),
                                                            WhitePage(200, 100), WhitePage(200, 100)}));
    ASSERT_NE(behind, nullptr);
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(behind->m_pView->OnCommand(32209)); // the window behind shows its second page
    ASSERT_EQ(behind->m_currentPage, 2);
    // The toolbar sits in the window of the documents, as the main window has it.
    toolBar->setParent(area.get());
    // While the toolbar is a child of the area, Qt would delete it with the area, and toolBar
    // would then delete it again. The guard takes it back on every way out, a failed assertion
    // included.
    const auto giveBack = qScopeGuard([this] { toolBar->setParent(nullptr); });
    // Changing the parent hides a widget, so it has to be shown again, and raised above the
    // document windows to receive clicks.
    toolBar->show();
    toolBar->raise();
    QWidget::setTabOrder(pageBox, zoomBox); // Tab stays in the toolbar
    area->activateWindow();
    // Keyboard focus is only given inside an active window, and the cases below depend on focus
    // changes.
    ASSERT_TRUE(QTest::qWaitForWindowActive(area.get()));
    ASSERT_EQ(area->activeSubWindow(), FrameOf(doc));

    enum class Leave { Tab, ClickOnPage, Enter };
    struct Case {
        const char* typed;
        Leave leave;
        int page;
    };
    // The cases build on each other: the page goes from 1 to 3, 2, 4, 1 and 4. Each one ends on
    // another page than it began with, so a number that was not taken always shows.
    const Case cases[] = {{"3", Leave::Tab, 3},
                          {"2", Leave::ClickOnPage, 2},
                          {"99", Leave::Tab, 4},
                          {"0", Leave::ClickOnPage, 1},
                          {"4", Leave::Enter, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const int before = doc->m_currentPage;
        QTest::mouseClick(pageBox, Qt::LeftButton);
        ASSERT_TRUE(pageBox->hasFocus());
        // The box still holds the last page number; with all of it selected, the typed digits
        // replace it instead of being added.
        pageBox->selectAll();
        QTest::keyClicks(pageBox, QString::fromLatin1(c.typed));
        EXPECT_EQ(doc->m_currentPage, before);
        switch (c.leave) {
        case Leave::Tab:
            QTest::keyClick(pageBox, Qt::Key_Tab);
            break;
        case Leave::ClickOnPage:
            QTest::mouseClick(doc->m_pView->PageArea()->viewport(), Qt::LeftButton);
            break;
        case Leave::Enter:
            QTest::keyClick(pageBox, Qt::Key_Return);
            break;
        }
        // Enter takes the number but leaves the focus in the box. The other two ways work only
        // through losing it.
        EXPECT_EQ(pageBox->hasFocus(), c.leave == Leave::Enter);
        EXPECT_EQ(doc->m_currentPage, c.page);
        // The box shows the page really reached, so 99 is replaced by 4 and 0 by 1.
        EXPECT_EQ(pageBox->text(), QString::number(c.page));
        EXPECT_EQ(behind->m_currentPage, 2);
    }
    Close(doc);
    Close(behind);
}

TEST_F(ImageViewFrame, AFirstPageThatCannotBeLoadedClosesTheWindow) {
    // The file opens (its directory is sound) but its LZW data is garbage, so the view's first
    // load fails: the document's message, then the start timer closes the window.
    const QString path =
        doctest::WriteTiffFile(Path("bad.tif"), {MakePage(Kind::Grey, 256, 256, COMPRESSION_LZW)});
    {
        // The block closes the file before it is opened as a document, so that all bytes have been
        // written. Offset 8 lies just behind the TIFF header, which stays intact.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(8);
        f.write(QByteArray(400, char(0xFF)));
    }
    boxes = 0;
    // Open is used and not OpenShown, whose waiting would run the event loop and could let the
    // timer delete the document before the flags are read. The guarded pointer turns null when
    // that deletion happens.
    QPointer<CRQ9TIFFDoc> doc = Open(path);
    ASSERT_FALSE(doc.isNull());
    ASSERT_NE(doc->m_pView, nullptr);
    EXPECT_EQ(doc->m_pView->m_pageLoadFailed, 1);
    EXPECT_EQ(doc->m_pView->m_closePending, 1);
    EXPECT_EQ(boxes, 1);
    // The timer and the deferred delete run late on a loaded machine: wait for them, bounded.
    ASSERT_TRUE(QTest::qWaitFor([&] { return doc.isNull(); }, testenv::kWaitDeadlineMs));
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

TEST_F(ImageViewFrame, AWindowOutlivingItsClosedDocumentAnswersCommandsWithoutIt) {
    // Closing the window deletes the document first and the window a moment later; the main
    // window's command refresh (a timer) can run in between and asks the window's view.
    CRQ9TIFFDoc* opened =
        OpenShown(doctest::WriteTiffFile(Path("c.tif"), {WhitePage(200, 100), WhitePage(200, 100)}));
    ASSERT_NE(opened, nullptr);
    QPointer<CRQ9TIFFDoc> doc = opened;
    QPointer<CChildViewTIFF> frame = FrameOf(opened);
    ASSERT_FALSE(frame.isNull());
    QPointer<CViewTIFF> view = frame->ImageView();
    ASSERT_FALSE(view.isNull());

    frame->close();
    // Delivers the pending deletion of the document alone, leaving the window's own still queued.
    // That produces the state in between on purpose, without depending on timing. From here on
    // opened dangles, so only the guarded pointers are used.
    QCoreApplication::sendPostedEvents(opened, QEvent::DeferredDelete);
    ASSERT_TRUE(doc.isNull());
    ASSERT_FALSE(frame.isNull()) << "the window went with its document: nothing left to ask";
    ASSERT_FALSE(view.isNull());

    EXPECT_EQ(view->m_pDoc, nullptr) << "the view still points at its deleted document";
    for (int id : {32205, 32100, 32209}) {
        SCOPED_TRACE(id);
        // Both start as true, so the answer false must have been written by the call and not just
        // left over.
        bool enabled = true, checked = true;
        frame->UpdateCommand(id, enabled, checked);
        EXPECT_FALSE(enabled);
        EXPECT_FALSE(checked);
    }

    // Without a receiver every queued deletion is delivered, and now the window goes too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(frame.isNull());
    EXPECT_TRUE(area->subWindowList().isEmpty());
}

TEST_F(ImageViewZoom, ReducedCopyDrawsAsThePageDoes) {
    // A grey page with a gradient and one-pixel lines, reduced by 8 and drawn at 10 %.
    CPageBitmap page;
    // The page has one bit per pixel: horizontal lines at rows 0, 37, 74 and so on, 82 in all, and
    // a diagonal that starts at x 500 and ends at 3499, inside the width of 4000.
    ASSERT_TRUE(page.Allocate(4000, 3000, 1));
    for (int64_t y = 0; y < 3000; y += 37)
        for (int64_t x = 0; x < 4000; ++x)
            page.SetPixelIndex(x, y, 1);
    for (int64_t y = 0; y < 3000; ++y)
        page.SetPixelIndex(y + 500, y, 1);
    for (bool thin : {true, false}) {
        SCOPED_TRACE(thin ? "thin lines" : "grey");
        CPageBitmap reduced;
        // Reducing by 8 turns 4000 x 3000 into 500 x 375. The thin-line copy stays at one bit,
        // while the grey one needs 8 bits to hold the averages.
        ASSERT_TRUE(MakeDisplayReducedCopy(page, 8, thin, true, reduced));
        EXPECT_EQ(reduced.Width(), 500);
        EXPECT_EQ(reduced.Height(), 375);
        EXPECT_EQ(reduced.BitsPerPixel(), thin ? 1 : 8);
        DisplayView view;
        view.scale = 0.1;
        view.thinLine = thin;
        view.resample = true;
        QImage direct(400, 300, QImage::Format_RGB32), fromCopy(400, 300, QImage::Format_RGB32);
        direct.fill(Qt::white);
        fromCopy.fill(Qt::white);
        RenderDisplayReduction(page, view, direct, direct.rect());
        // The copy is already 8 times smaller, so it is drawn at 0.1 * 8 = 0.8 to fill the same
        // 400 x 300 picture as the direct drawing.
        view.scale = 0.8;
        RenderDisplayReduction(reduced, view, fromCopy, fromCopy.rect());
        int64_t sumDirect = 0, sumCopy = 0;
        int blackRowsDirect = 0, blackRowsCopy = 0;
        for (int y = 0; y < 300; ++y) {
            for (int x = 0; x < 400; ++x) {
                sumDirect += qGray(direct.pixel(x, y));
                sumCopy += qGray(fromCopy.pixel(x, y));
            }
            // Column 20 corresponds to page x 200, left of where the diagonal begins, so only the
            // horizontal lines are counted.
            blackRowsDirect += qGray(direct.pixel(20, y)) < 64;
            blackRowsCopy += qGray(fromCopy.pixel(20, y)) < 64;
        }
        // The same overall tone (within 3 %), and under thin-line emphasis every line still black.
        EXPECT_NEAR(double(sumCopy) / sumDirect, 1.0, 0.03);
        if (thin) {
            // The 82 lines are 3.7 screen rows apart and cannot run together. The copy may show
            // more black rows than the direct drawing, since a line can be spread over two rows,
            // but never fewer.
            EXPECT_GE(blackRowsDirect, 80);
            EXPECT_GE(blackRowsCopy, blackRowsDirect);
        }
    }
}

TEST_F(ImageViewZoom, ZoomRectangleDragShowsTheBandAtTheWindowCentre) {
    CRQ9TIFFDoc* doc = OpenShown(
        doctest::WriteTiffFile(Path("zr.tif"), {WhitePage(6000, 8000, 200.0, COMPRESSION_CCITTFAX4)}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    QWidget* vp = v->PageArea()->viewport();
    v->OnCommand(32106);
    const QPoint from(100, 100), to(160, 140);
    // Worked out before the drag, while the old zoom still applies. Afterwards the same window
    // points stand for other places on the page.
    const QPoint pageCentre = (v->WindowToPage(from) + v->WindowToPage(to)) / 2;
    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), vp->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);
    // The mode serves one drag and switches itself off again.
    EXPECT_EQ(v->m_zoomRectMode, 0);
    EXPECT_GT(v->m_zoomPercent, 0);
    EXPECT_LE(v->m_zoomPercent, 100);
    EXPECT_TRUE(v->ShowsScrollBar());
    // The band's centre is now in the middle of the window.
    const QPoint centre = v->PageToWindow(pageCentre);
    // A few pixels are allowed for rounding between page, window and scroll positions.
    EXPECT_NEAR(centre.x(), vp->width() / 2, 3);
    EXPECT_NEAR(centre.y(), vp->height() / 2, 3);
    Close(doc);
}

TEST_F(ImageViewSelection, DeskewLineIsDrawnOnlyWhenSlanted) {
    CRQ9TIFFDoc* doc = OpenShown(doctest::WriteTiffFile(Path("sk.tif"), {WhitePage(400, 300)}));
    ASSERT_NE(doc, nullptr);
    CViewTIFF* v = doc->m_pView;
    // Counts pixels of exactly pure blue, the colour of the line; blended edge pixels would not be
    // counted.
    auto bluePixels = [&] {
        const QImage shot = v->PageArea()->viewport()->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                n += shot.pixelColor(x, y) == QColor(0, 0, 255);
        return n;
    };
    // The line's state and end points are set directly, so only the painting is checked and no
    // mouse input is needed.
    v->m_skewLineState = 2;
    v->m_skewLine.setCoords(20, 100, 380, 100); // level
    EXPECT_EQ(bluePixels(), 0);
    v->m_skewLine.setCoords(20, 100, 380, 120);
    EXPECT_GT(bluePixels(), 300);
    Close(doc);
}
