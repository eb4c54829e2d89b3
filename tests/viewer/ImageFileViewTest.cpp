// The page viewer view as its hosts drive it: opening, paging and zoom, the view-only rotation,
// the placeholders, the commands with their enabling rules and the context menus.
#include "PageWindowTestSupport.h"

#include "base/RegisteredMessages.h"
#include "base/StringPatternRec.h"
#include "docparts/CStrAnnDlg.h"
#include "formats/PdfPageFormatHandler.h"
#include "imaging/AllocationLimit.h"
#include "imaging/RegionOps.h"
#include "imaging/StoredDataCheck.h"
#include "platform/RegisteredMessage.h"
#include "platform/SettingsStore.h"
#include "support/ClaimTiff.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"
#include "support/TextPdf.h"
#include "viewer/CImageFileView.h"
#include "viewer/CThumb.h"
#include "viewer/EditingHost.h"
#include "viewer/ViewerHost.h"

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

using fixtures::Kind;

// ---------------------------------------------------------------- fixtures

// Registered messages the view sends to its notify window.
class NotifyRecorder : public QObject {
public:
    // The three values are copied out of the event, because the event is not the recorder's to
    // keep once event() has returned.
    struct Message {
        int message;
        quintptr wParam;
        qintptr lParam;
    };
    // Kept in order of arrival. Tests clear it after opening a file when they want to see just
    // what a later command sends.
    std::vector<Message> messages;

    // Keeps the order of arrival, so front() is the first message of that kind and back() the
    // latest. The result is empty when none came, and front() and back() must not be called on it
    // then.
    std::vector<Message> Of(int message) const {
        std::vector<Message> out;
        for (const Message& m : messages)
            if (m.message == message)
                out.push_back(m);
        return out;
    }

protected:
    // Registered messages arrive as CMessageEvent and are told from other events by the cast.
    // Returning true marks them as handled; the rest must still reach QObject, which does its own
    // work in event().
    bool event(QEvent* e) override {
        if (auto* m = dynamic_cast<CMessageEvent*>(e)) {
            messages.push_back({m->message(), m->wParam(), m->lParam()});
            return true;
        }
        return QObject::event(e);
    }
};

// An editing host that records what the view asks of it.
class TestEditingHost : public EditingHost {
public:
    // What BeginImageEdit answers. With 0 the turns are refused and the page stays as it is, while
    // a delete goes ahead all the same.
    int beginAnswer = 1;
    int beginCalls = 0;
    int updateCalls = 0;
    int typedAngleCalls = 0;
    int hatchPattern = 0;
    int stampColor = 0;
    int despeckleIndex = 0;
    QString fileName = QStringLiteral("page0001.tif");
    bool collate = false;
    bool reverse = false;

    // The call is counted before the answer is given, so a test can tell "asked and refused" (1)
    // from "never asked" (0).
    int BeginImageEdit() override {
        ++beginCalls;
        return beginAnswer;
    }
    void UpdateEditButtons() override { ++updateCalls; }
    void DeskewByTypedAngle() override { ++typedAngleCalls; }
    int HatchPattern() const override { return hatchPattern; }
    // Patterns run from 0 to 5 and their menu items from 32835 to 32840, so command 32839 arrives
    // here as 4.
    void SetHatchPattern(int p) override { hatchPattern = p; }
    int StampColor() const override { return stampColor; }
    // Colours run from 0 to 2, with menu items two apart: 32841, 32843 and 32845. Command 32845
    // therefore arrives here as 2.
    void SetStampColor(int c) override { stampColor = c; }
    int DespeckleIndex() const override { return despeckleIndex; }
    QProgressBar* ProgressControl() const override { return nullptr; }
    QString PageFileName() const override { return fileName; }
    bool CollateInForce() const override { return collate; }
    bool ReverseOrderInForce() const override { return reverse; }
};

// A multi-page TIFF of the given page kinds and sizes (Group 4 for 1-bit pages).
QString WritePages(const QString& name, const std::vector<std::tuple<Kind, int, int>>& pages) {
    std::vector<fixtures::Page> out;
    // Counted up from page to page and started anew for each file, so pages of equal size get
    // different seeds and the same list of pages gives the same calls.
    int seed = 1;
    for (const auto& [kind, w, h] : pages)
        out.push_back(fixtures::MakePage(kind, w, h, kind == Kind::Bilevel ? 4 : 1, seed++));
    const QString path = QDir(testenv::Home()).filePath(name);
    // Tests run several cases under one name. The result is ignored because the file need not
    // exist yet.
    QFile::remove(path);
    // A failed write gives an empty path. OpenFile returns false for that, so the caller's check
    // on opening reports it.
    return fixtures::WriteTiff(path, out) ? path : QString();
}

// Sizes are given in page order: the first one becomes page 1.
QString Bilevel(const QString& name, const std::vector<QSize>& sizes) {
    std::vector<std::tuple<Kind, int, int>> pages;
    for (const QSize& s : sizes)
        pages.emplace_back(Kind::Bilevel, s.width(), s.height());
    return WritePages(name, pages);
}

// A snapshot for comparing a page before and after a command. The rows are copied under the
// viewer's lock, and the depth is added at the end as decimal digits, so that a change of depth
// counts as a change even when the pixel bytes agree.
QByteArray PageBytes(CImgViewer& v) {
    std::lock_guard lock(v.Lock());
    const CPageBitmap& b = v.Bitmap();
    QByteArray out;
    for (int64_t y = 0; y < b.Height(); ++y)
        out.append(reinterpret_cast<const char*>(b.Row(y)), qsizetype(b.RowBytes()));
    return out + QByteArray::number(b.BitsPerPixel());
}

// Converted to RGB32 like Placeholder(), because QImage comparison needs both sides in comparable
// formats. The lock is held until the converted image exists.
QImage Viewed(CImgViewer& v) {
    std::lock_guard lock(v.Lock());
    return ViewedImage(v.Bitmap()).convertToFormat(QImage::Format_RGB32);
}

// The number is both the placeholder's identifier and its file name among the resources. An
// identifier with no picture gives a null image, which equals no page that is really shown.
QImage Placeholder(int id) {
    return QImage(QStringLiteral(":/bitmaps/%1.png").arg(id)).convertToFormat(QImage::Format_RGB32);
}

// Items are found by object name, and findChild also looks below the direct children, so entries
// of nested submenus can be found. A missing item is reported with its identifier and counts as
// disabled instead of being dereferenced.
bool Enabled(QMenu* menu, int id) {
    auto* item = menu->findChild<QAction*>(QStringLiteral("menuItem%1").arg(id));
    EXPECT_NE(item, nullptr) << id;
    return item && item->isEnabled();
}

// The same lookup as Enabled(). False can mean unchecked or missing; the recorded failure tells
// the two apart.
bool Checked(QMenu* menu, int id) {
    auto* item = menu->findChild<QAction*>(QStringLiteral("menuItem%1").arg(id));
    EXPECT_NE(item, nullptr) << id;
    return item && item->isChecked();
}

// Shared fixture. A test calls Host() for a view of the kind it needs, opens a file and sends
// command numbers, then reads the result from the view, the recorder, the owner or the recorded
// message boxes. The message boxes and DefaultViewerHost() are shared by the whole process, so
// they are reset around each test.
class ImageFileViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterPdfPageFormats(); // as the application does at start-up
        testenv::ClearBoxes();
        DefaultViewerHost() = CViewerHostValues();
    }
    // An open menu is hidden before its view goes, and the view goes before the shared values it
    // worked with are reset. The clipboard is emptied because a picture left there would make
    // paste available to a later test that selects something.
    void TearDown() override {
        if (view && view->ContextMenu())
            view->ContextMenu()->hide();
        view.reset();
        SetPageAllocationLimit(0);
        DefaultViewerHost() = CViewerHostValues();
        QApplication::clipboard()->clear();
    }

    // A host of the given kind: kind 0 gets the test editing host, every kind the recorder as its
    // notify window (unless notify is false).
    CImageFileView& Host(int kind, bool notify = true) {
        // Replaces the previous view, so a reference from an earlier Host() call is dead after
        // this line. Loops rely on the replacement to start each case without the page, zoom or
        // turns of the one before.
        view = std::make_unique<CImageFileView>();
        // The zoom expectations depend on this size. For example, a page 3000 wide is 300 pixels
        // at 10 % and fits, but 450 at 15 % and needs a bar.
        view->resize(400, 300);
        view->show();
        view->OnInitialUpdate();
        view->PageWindow().m_hostKind = kind;
        // The view holds a plain pointer to the recorder. Without a notify window the page and
        // zoom are reported to the viewer toolbar instead.
        if (notify)
            view->m_pNotifyWnd = &recorder;
        // Kind 0 is the view that edits the page itself: it asks the owner before an edit, and the
        // output extension has a say in which colour edits the menu offers. With the other kinds a
        // turn is view-only.
        if (kind == 0) {
            view->m_editMenu = 1;
            view->m_pOwnerDlg = &owner;
            view->m_outputExtension = QStringLiteral(".tif");
        }
        // Lets the show and resize events be handled, so that the view is laid out before a test
        // opens a page or clicks in it.
        QApplication::processEvents();
        return *view;
    }

    // The view must have been made with Host() first. Events are processed afterwards so that the
    // menu and its message are there when the test looks.
    void RightClick() {
        QTest::mouseClick(view->PageWindow().viewport(), Qt::RightButton, Qt::NoModifier, QPoint(40, 40));
        QApplication::processEvents();
    }

    // Declared before the view on purpose: members are destroyed in reverse order, so the recorder
    // and the owner outlive the view that points to them.
    NotifyRecorder recorder;
    TestEditingHost owner;
    std::unique_ptr<CImageFileView> view;
};

using ImageFileViewOpen = ImageFileViewTest;
using ImageFileViewZoom = ImageFileViewTest;
using ImageFileViewCommands = ImageFileViewTest;
using ImageFileViewTools = ImageFileViewTest;
using InputsCheckedHugeClaimsView = ImageFileViewTest;

// ---------------------------------------------------------------- opening

TEST_F(ImageFileViewOpen, SameDisplayNameAtPageOneKeepsTheDocumentAnEmptyOneReloads) {
    const QString path = Bilevel("three.tif", {{64, 48}, {64, 48}, {64, 48}});
    struct Case {
        const char* name;
        bool emptyDisplayName;
        bool leavePageOne;
        bool reloads;
    };
    for (const Case c : {Case{"path as display name, page 1", false, false, false},
                         Case{"path as display name, page 2", false, true, true},
                         Case{"empty display name, page 1", true, false, true},
                         Case{"empty display name, page 2", true, true, true}}) {
        SCOPED_TRACE(c.name);
        CImageFileView& v = Host(1);
        // Connected before the first open, because that open must already count as one rebuild.
        QSignalSpy rebuilt(&v, &CImageFileView::stripRebuild);
        const QString display = c.emptyDisplayName ? QString() : path;
        ASSERT_TRUE(v.OpenFile(display, path));
        EXPECT_EQ(v.m_pageCount, 3);
        EXPECT_EQ(v.m_currentPage, 1);
        EXPECT_EQ(rebuilt.size(), 1);
        // A view-only turn of page 1 tells whether the document was loaded again.
        v.OnCommand(32301);
        if (c.leavePageOne) {
            ASSERT_TRUE(v.GoToPage(2));
        }
        // The same arguments a second time. With a display name and page 1 in view the call leaves
        // the document alone, so the turn survives. From page 2, or with an empty name, it loads
        // again and the turn is gone.
        ASSERT_TRUE(v.OpenFile(display, path));
        EXPECT_EQ(v.m_currentPage, 1);
        // Entries count quarter turns to the right, and index 0 is page 1. One kept turn also
        // swaps the sides seen on the next line: 64 x 48 becomes 48 x 64.
        EXPECT_EQ(v.m_pageRotation[0], c.reloads ? 0 : 1);
        EXPECT_EQ(v.PageWindow().GetOrientedSize(), c.reloads ? QSize(64, 48) : QSize(48, 64));
        // Only a new display name rebuilds the thumbnails.
        EXPECT_EQ(rebuilt.size(), c.emptyDisplayName ? 2 : 1);
    }
}

TEST_F(ImageFileViewOpen, FailuresShowTheirPlaceholdersOrLeaveItToTheHost) {
    const QString garbage = QDir(testenv::Home()).filePath(QStringLiteral("garbage.tif"));
    testenv::WriteFileBytes(garbage, QByteArray("not an image at all"));
    CImageFileView& v = Host(1);

    // An empty path changes nothing.
    EXPECT_FALSE(v.OpenFile(QString(), QString()));
    EXPECT_EQ(v.m_pageCount, 0);

    // A file whose page count is 0 counts as one page; the host chooses the placeholder.
    EXPECT_FALSE(v.OpenFile(garbage, garbage));
    // The rotation list has one entry per page, so it too gets a single entry, although there is
    // no bitmap to turn. Page 2 is then out of range.
    EXPECT_EQ(v.m_pageCount, 1);
    EXPECT_EQ(v.m_pageRotation.size(), 1u);
    EXPECT_FALSE(v.PageWindow().HasBitmap());
    EXPECT_FALSE(v.GoToPage(2));
    // Asking again tries again: a failed file never counts as the one shown.
    EXPECT_FALSE(v.OpenFile(garbage, garbage));

    // A PDF page with text our reader cannot give: placeholder 385, no context menu.
    EXPECT_FALSE(v.OpenFile(
        QString(), fixtures::WriteTextPdf(QDir(testenv::Home()).filePath(QStringLiteral("text.pdf")))));
    EXPECT_EQ(Viewed(v.PageWindow()), Placeholder(CImageFileView::kBitmapCannotShowImage));
    EXPECT_EQ(v.m_contextMenuEnabled, 0);
    // The placeholder alone tells the user about such a page; no message box comes up.
    EXPECT_TRUE(testenv::Boxes().empty());

    // A placeholder that is not among the resources changes nothing.
    EXPECT_FALSE(v.ShowBitmapResource(999));
    // The earlier placeholder is still in view, so the failed call did not blank the window first.
    EXPECT_EQ(Viewed(v.PageWindow()), Placeholder(CImageFileView::kBitmapCannotShowImage));
}

TEST_F(ImageFileViewOpen, APageOverTheAllocationLimitShowsMessage1011AndPlaceholder387) {
    // Page 1 fits the limit, page 2 (750,000 bytes) does not; the placeholder itself fits.
    const QString smallFirst = Bilevel("small-first.tif", {{64, 48}, {3000, 2000}});
    const QString largeFirst = Bilevel("large-first.tif", {{3000, 2000}, {64, 48}});
    // Set after both files are written, so it bears on loading alone. It lies between the pages:
    // 3000 / 8 x 2000 is 750,000 bytes, while 64 / 8 x 48 is 384.
    SetPageAllocationLimit(200000);
    struct Case {
        const char* name;
        QString path;
        bool opens;
    };
    for (const Case& c : {Case{"large page 1", largeFirst, false}, Case{"large page 2", smallFirst, true}}) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        // The answer must be queued before the file is opened, because the box comes up inside
        // OpenFile or GoToPage.
        testenv::ExpectBoxes({IDOK});
        CImageFileView& v = Host(1);
        ASSERT_EQ(v.OpenFile(c.path, c.path), c.opens);
        // A large page 1 already fails in OpenFile. With a small page 1 the file opens, and the
        // refusal comes on going to page 2.
        if (c.opens) {
            EXPECT_FALSE(v.GoToPage(2));
        }
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1011});
        // Masked because flags is a set of bits that may hold others, such as those for the
        // buttons.
        EXPECT_EQ(testenv::Boxes().front().request.flags & MB_ICONERROR, unsigned(MB_ICONERROR));
        EXPECT_EQ(Viewed(v.PageWindow()), Placeholder(CImageFileView::kBitmapCannotShowFile));
        // The placeholder replaces the file even when page 1 had been shown before, so no file
        // counts as shown and the context menu is off.
        EXPECT_EQ(v.m_fileShown, 0);
        EXPECT_EQ(v.m_contextMenuEnabled, 0);
    }
}

// A small file claiming a huge page: the viewer refuses it before a bitmap of the claimed size is
// allocated, with the reason, and shows the placeholder; its thumbnail gets no picture and says
// why. The claim fits the allocation limit, so only the data check can refuse it.
TEST_F(InputsCheckedHugeClaimsView, APageItsDataCannotDescribeIsRefusedWithTheReason) {
    const QString claim = QDir(testenv::Home()).filePath(QStringLiteral("claim.tif"));
    ASSERT_TRUE(fixtures::WriteClaimTiff(claim, {100000, 100000, 4, 1, 1, 0, QByteArray(142, '\0')}));
    // 8 << 30 is 8,589,934,592, which does not fit an int, so the cast must come before the shift.
    // At one bit a pixel, 100,000 x 100,000 pixels take 1,250,000,000 bytes, well below it.
    SetPageAllocationLimit(int64_t(8) << 30);
    testenv::ExpectBoxes({IDOK});
    CImageFileView& v = Host(1);
    EXPECT_FALSE(v.OpenFile(claim, claim));
    // Asserted because the lines below call front(), which needs an entry.
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    // The text is compared with what StoredDataRefusal gives for the same file and page, so the
    // viewer and the thumbnail must give one and the same reason.
    EXPECT_EQ(testenv::Boxes().front().request.text, StoredDataRefusal(claim, 1));
    EXPECT_EQ(testenv::Boxes().front().request.flags & MB_ICONERROR, unsigned(MB_ICONERROR));
    EXPECT_EQ(v.PageWindow().m_loadResult, int(ImgErrDataShort));
    EXPECT_EQ(Viewed(v.PageWindow()), Placeholder(CImageFileView::kBitmapCannotShowFile));
    EXPECT_EQ(v.m_fileShown, 0);

    CThumb thumb;
    thumb.m_hostKind = 1;
    EXPECT_TRUE(thumb.CreateThumbDib(claim, 1).isEmpty());
    EXPECT_EQ(thumb.toolTip(), StoredDataRefusal(claim, 1));
    // Without this line, two empty strings would satisfy the comparison above.
    EXPECT_FALSE(thumb.toolTip().isEmpty());
    // The same thumbnail object is used again: a page that can be drawn must also remove the
    // reason left by the refused one.
    EXPECT_FALSE(thumb.CreateThumbDib(Bilevel("fits.tif", {{64, 48}}), 1).isEmpty());
    EXPECT_TRUE(thumb.toolTip().isEmpty());
}

// ---------------------------------------------------------------- zoom and paging

TEST_F(ImageFileViewZoom, ZoomStepsFromWholePageStayWholeForPagesThatFit) {
    const QString small = Bilevel("small.tif", {{64, 48}});
    const QString large = Bilevel("large.tif", {{3000, 2000}});
    const QString huge = Bilevel("huge.tif", {{60000, 120}}); // 600 pixels wide even at 1 %
    struct Case {
        const char* name;
        QString path;
        int command;
        int zoom;
    };
    // Zoom 0 stands for whole page. A step that would leave the page without scroll bars is held
    // as 0, not as its percentage: 64 x 48 fits 400 x 300 even at 100 %, so both directions end at
    // 0.
    for (const Case& c : {Case{"zoom out, fits at 1 %", small, 32204, 0},
                          Case{"zoom out, needs a bar at 1 %", huge, 32204, 1},
                          Case{"zoom in, fits at 100 %", small, 32203, 0},
                          // 400 pixels wide: 15 % is the first step with a bar (450 pixels).
                          Case{"zoom in, larger than the window", large, 32203, 15}}) {
        SCOPED_TRACE(c.name);
        CImageFileView& v = Host(1);
        ASSERT_TRUE(v.OpenFile(c.path, c.path));
        ASSERT_EQ(v.m_zoomPercent, 0);
        // Opening the file reports a zoom too. Clearing here means that what is found below came
        // from the command.
        recorder.messages.clear();
        v.OnCommand(c.command);
        EXPECT_EQ(v.m_zoomPercent, c.zoom);
        EXPECT_EQ(v.PageWindow().m_zoomLevel, c.zoom);
        // The invariant behind the steps: a zoom other than 0 means there is something to scroll.
        EXPECT_EQ(v.HasScrollBars(), c.zoom != 0);
        const auto zooms = recorder.Of(WM_IMAGEFRAMEWND_CHANGEZOOM);
        ASSERT_FALSE(zooms.empty());
        EXPECT_EQ(int(zooms.back().wParam), c.zoom);
    }
}

TEST_F(ImageFileViewZoom, FixedZoomsAndFurtherStepsReportTheZoomInForce) {
    const QString small = Bilevel("small.tif", {{64, 48}});
    const QString large = Bilevel("large.tif", {{3000, 2000}});
    struct Case {
        const char* name;
        QString path;
        std::vector<int> commands;
        int zoom;
    };
    // Steps are 5 points wide. From 25 % the 3000 x 2000 page shrinks to 600 x 400 at 20 %, 450 x
    // 300 at 15 % and 300 x 200 at 10 %. The last fits the window and so becomes 0. At 100 % a
    // further step in changes nothing.
    for (const Case& c : {Case{"50 % of a small page is whole page", small, {32103}, 0},
                          Case{"100 % of a small page is whole page", small, {32105}, 0},
                          Case{"50 % of a large page", large, {32103}, 50},
                          Case{"zoom in from 50 %", large, {32103, 32203}, 55},
                          Case{"zoom out from 25 %", large, {32102, 32204}, 20},
                          // 25, 20, 15, then 10 %, at which the page fits the window.
                          Case{"zoom out until the page fits", large, {32102, 32204, 32204, 32204}, 0},
                          Case{"zoom in stops at 100 %", large, {32105, 32203}, 100},
                          Case{"whole page", large, {32104, 32100}, 0}}) {
        SCOPED_TRACE(c.name);
        CImageFileView& v = Host(1);
        ASSERT_TRUE(v.OpenFile(c.path, c.path));
        for (int command : c.commands)
            v.OnCommand(command);
        EXPECT_EQ(v.m_zoomPercent, c.zoom);
        EXPECT_EQ(v.PageWindow().m_zoomLevel, c.zoom);
        EXPECT_EQ(int(recorder.Of(WM_IMAGEFRAMEWND_CHANGEZOOM).back().wParam), c.zoom);
        // Whole page (0) also allows zooming in; of the zooms reached here just 100 does not.
        EXPECT_EQ(v.CanZoomIn(), c.zoom < 100);
    }
    CImageFileView& v = Host(1);
    ASSERT_TRUE(v.OpenFile(large, large));
    // A percentage above 100 is answered with -1 and leaves the zoom in force as it was.
    EXPECT_EQ(v.SetZoomPercent(101), -1);
    EXPECT_EQ(v.m_zoomPercent, 0);
}

TEST_F(ImageFileViewZoom, AZoomRectangleSetsTheZoomTheHostSees) {
    const QString path = Bilevel("rectangle.tif", {{3000, 2000}});
    CImageFileView& v = Host(1);
    ASSERT_TRUE(v.OpenFile(path, path));
    recorder.messages.clear();
    // Arms the rectangle: the next left drag in the viewport marks an area instead of doing its
    // usual work.
    v.OnCommand(32106);
    QWidget* port = v.PageWindow().viewport();
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseMove(port, QPoint(140, 130));
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, QPoint(140, 130));
    // The exact zoom is left open. What matters is that a zoom chosen inside the page window
    // reaches the view and the host as the same number.
    ASSERT_GT(v.PageWindow().m_zoomLevel, 0);
    EXPECT_EQ(v.m_zoomPercent, v.PageWindow().m_zoomLevel);
    const auto zooms = recorder.Of(WM_IMAGEFRAMEWND_CHANGEZOOM);
    ASSERT_FALSE(zooms.empty());
    EXPECT_EQ(int(zooms.back().wParam), v.m_zoomPercent);
}

TEST_F(ImageFileViewZoom, PagingKeepsTheZoomAndTheScrollCorner) {
    // Pages of different sizes, so each corner lies elsewhere on the next page.
    const QString path = Bilevel("paging.tif", {{3000, 2000}, {2400, 2600}});
    // Corners are numbered 1 top left, 2 top right, 3 bottom left and 4 bottom right; 0 means none
    // of them.
    for (int corner = 1; corner <= 4; ++corner) {
        SCOPED_TRACE(corner);
        CImageFileView& v = Host(1);
        ASSERT_TRUE(v.OpenFile(path, path));
        // At 50 % the pages measure 1500 x 1000 and 1200 x 1300, larger than the window both ways,
        // so the four corners are four different positions on either page.
        ASSERT_EQ(v.SetZoomPercent(50), 50);
        v.ScrollToCorner(corner);
        ASSERT_EQ(v.GetScrollCorner(), corner);
        v.OnCommand(32209);
        ASSERT_EQ(v.m_currentPage, 2);
        EXPECT_EQ(v.m_zoomPercent, 50);
        EXPECT_EQ(v.PageWindow().m_zoomLevel, 50);
        EXPECT_EQ(v.GetScrollCorner(), corner);
        const CImgViewer& w = v.PageWindow();
        // Read after the page change, so these are the limits of page 2. Keeping the corner means
        // new scroll offsets, not the old numbers.
        const QPoint expected((corner == 2 || corner == 4) ? w.m_maxScrollX : 0,
                              (corner == 3 || corner == 4) ? w.m_maxScrollY : 0);
        EXPECT_EQ(w.ScrollPosition(), expected);
        QRect area;
        ASSERT_TRUE(v.GetViewArea(&area));
        // The area is in page pixels, the scroll position in screen pixels. At 50 % one screen
        // pixel covers two page pixels, hence the factor 2.
        EXPECT_EQ(area.topLeft(), QPoint(expected.x() * 2, expected.y() * 2));
    }
    // A position in no corner is kept as it is.
    CImageFileView& v = Host(1);
    ASSERT_TRUE(v.OpenFile(path, path));
    v.SetZoomPercent(50);
    // Lies inside the scroll range of both pages and away from their edges, so it counts as no
    // corner and can be taken over unchanged.
    v.PageWindow().SetScrollPosition(100, 120);
    ASSERT_EQ(v.GetScrollCorner(), 0);
    ASSERT_TRUE(v.GoToPage(2));
    EXPECT_EQ(v.PageWindow().ScrollPosition(), QPoint(100, 120));
    // With nowhere to put the area the call answers false.
    EXPECT_FALSE(v.GetViewArea(nullptr));
}

TEST_F(ImageFileViewZoom, ViewRotationsSurviveLeavingAndReEnteringAPage) {
    const QString path = Bilevel("turns.tif", {{64, 48}, {64, 48}});
    const QByteArray fileBefore = testenv::ReadFileBytes(path);
    struct Case {
        std::vector<int> commands;
        int turns;
    };
    // 32301 adds one quarter turn to the right, 32302 two and 32300 three, and the sum is kept
    // modulo 4. The last case gives 2 + 1 + 2 = 5, so 1. A right and a left turn give 1 + 3 = 4,
    // so 0.
    for (const Case& c : {Case{{32301}, 1}, Case{{32300}, 3}, Case{{32302}, 2}, Case{{32301, 32300}, 0},
                          Case{{32302, 32301, 32302}, 1}}) {
        SCOPED_TRACE(c.turns);
        CImageFileView& v = Host(1);
        QSignalSpy turned(&v, &CImageFileView::stripRotateCurrent);
        ASSERT_TRUE(v.OpenFile(path, path));
        // Taken before the turns. The page seen after coming back must be this picture turned, not
        // merely have the right size.
        const QImage upright = Viewed(v.PageWindow());
        for (int command : c.commands)
            v.OnCommand(command);
        // One signal per command, even where the turns cancel out.
        EXPECT_EQ(turned.size(), int(c.commands.size()));
        v.OnCommand(32209);
        EXPECT_EQ(v.PageWindow().GetOrientedSize(), QSize(64, 48)); // page 2 is not turned
        v.OnCommand(32207);
        ASSERT_EQ(v.m_currentPage, 1);
        EXPECT_EQ(v.m_pageRotation, (std::vector<int>{c.turns, 0}));
        EXPECT_EQ(Viewed(v.PageWindow()), upright.transformed(QTransform().rotate(90 * c.turns)));
    }
    // View-only turns live in the view's memory, and the file on disk must stay the same byte for
    // byte.
    EXPECT_EQ(testenv::ReadFileBytes(path), fileBefore);
}

TEST_F(ImageFileViewZoom, PageAndZoomGoToTheNotifyWindowElseToTheViewerToolbar) {
    const QString path = Bilevel("boxes.tif", {{3000, 2000}, {3000, 2000}, {3000, 2000}});
    QToolBar toolbar;
    auto* zoomBox = new QComboBox;
    zoomBox->setEditable(true);
    auto* pageBox = new QLineEdit;
    // The command number stored in the action's data identifies the box. Here 32205 marks the zoom
    // box and 32208 the page box.
    toolbar.addWidget(zoomBox)->setData(32205);
    toolbar.addWidget(pageBox)->setData(32208);
    DefaultViewerHost().m_viewerToolbar = &toolbar;

    for (bool notify : {false, true}) {
        SCOPED_TRACE(notify);
        // Emptied for each round, so that in the round with a notify window an empty box proves
        // that nothing was written to it.
        zoomBox->setEditText(QString());
        pageBox->clear();
        recorder.messages.clear();
        CImageFileView& v = Host(1, notify);
        ASSERT_TRUE(v.OpenFile(path, path));
        EXPECT_EQ(zoomBox->currentText(), notify ? QString() : QStringLiteral("全体表示"));
        EXPECT_EQ(pageBox->text(), notify ? QString() : QStringLiteral("1"));
        v.SetZoomPercent(50);
        ASSERT_TRUE(v.GoToPage(3));
        EXPECT_EQ(zoomBox->currentText(), notify ? QString() : QStringLiteral("50%"));
        EXPECT_EQ(pageBox->text(), notify ? QString() : QStringLiteral("3"));
        const auto pages = recorder.Of(WM_IMAGEFRAMEWND_CHANGEPAGE);
        const auto zooms = recorder.Of(WM_IMAGEFRAMEWND_CHANGEZOOM);
        if (!notify) {
            EXPECT_TRUE(recorder.messages.empty());
            continue;
        }
        // One message from opening and one from going to page 3. wParam carries the page and
        // lParam the page count, which stays 3.
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_EQ(pages[0].wParam, 1u);
        EXPECT_EQ(pages[0].lParam, 3);
        EXPECT_EQ(pages[1].wParam, 3u);
        EXPECT_EQ(pages[1].lParam, 3);
        // The number of zoom messages is left open. The first must report whole page (0) from
        // opening and the last the 50 set above.
        ASSERT_FALSE(zooms.empty());
        EXPECT_EQ(zooms.front().wParam, 0u);
        EXPECT_EQ(zooms.back().wParam, 50u);
        EXPECT_EQ(zooms.back().lParam, 0);
    }
}

// ---------------------------------------------------------------- commands and menus

TEST_F(ImageFileViewCommands, ContextMenuOnlyWhileAFileIsOpen) {
    const QString path = Bilevel("menu.tif", {{64, 48}});
    CImageFileView& v = Host(1);
    RightClick();
    EXPECT_EQ(v.ContextMenu(), nullptr);
    EXPECT_TRUE(recorder.messages.empty());

    ASSERT_TRUE(v.OpenFile(path, path));
    recorder.messages.clear();
    RightClick();
    ASSERT_NE(v.ContextMenu(), nullptr);
    EXPECT_TRUE(v.ContextMenu()->isVisible());
    EXPECT_EQ(v.ContextMenu()->objectName(), QStringLiteral("menu380"));
    ASSERT_EQ(recorder.messages.size(), 1u);
    EXPECT_EQ(recorder.messages[0].message, WM_IMGVIEW_RBUTTONUP);
    // Hidden so that the visibility check further down tells about the second click, not about
    // this menu.
    v.ContextMenu()->hide();

    // A placeholder closes the file: no menu, nothing sent.
    ASSERT_TRUE(v.ShowBitmapResource(CImageFileView::kBitmapNoImageFile));
    // Showing a placeholder does not take the old menu object away. The click must neither replace
    // it nor bring it up again.
    QMenu* before = v.ContextMenu();
    recorder.messages.clear();
    RightClick();
    EXPECT_EQ(v.ContextMenu(), before);
    EXPECT_FALSE(before->isVisible());
    EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ImageFileViewCommands, PageNavigationIsGreyedForAOnePageFile) {
    for (int pages : {1, 2}) {
        SCOPED_TRACE(pages);
        const QString path =
            Bilevel(QStringLiteral("pages%1.tif").arg(pages), std::vector<QSize>(pages, {64, 48}));
        CImageFileView& v = Host(1);
        ASSERT_TRUE(v.OpenFile(path, path));
        RightClick();
        QMenu* menu = v.ContextMenu();
        ASSERT_NE(menu, nullptr);
        // Found by its position. The text is checked next, so that a changed menu order shows up
        // as a wrong name rather than as a puzzling enabled state.
        QAction* navigation = menu->actions().at(8);
        EXPECT_EQ(navigation->text(), QStringLiteral("ページ移動"));
        EXPECT_EQ(navigation->isEnabled(), pages > 1);
        // Whole page: zoom out greyed, zoom in offered; grey levels carry the check mark.
        EXPECT_FALSE(Enabled(menu, 32204));
        EXPECT_TRUE(Enabled(menu, 32203));
        EXPECT_TRUE(Checked(menu, 32803));
        EXPECT_FALSE(Checked(menu, 32802));
        menu->hide();
    }
}

TEST_F(ImageFileViewCommands, EditMenuEnablingRules) {
    const QString bilevel = Bilevel("edit-bilevel.tif", {{64, 48}});
    const QString grey = WritePages("edit-grey.tif", {{Kind::Grey, 64, 48}});
    const QString wide = Bilevel("edit-wide.tif", {{65501, 8}});
    struct Expect {
        bool undo, copy, paste, hatch, stamp, toBw, toWhiteRed, deskew, rotate;
    };
    struct Case {
        const char* name;
        QString path;
        bool selection;
        bool undo;
        const char* extension;
        bool kvdNewApi;
        int pattern;
        int colour;
        Expect expect;
    };
    // Copy and hatch need a selection. Old KVD output takes no red: patterns and colours that are
    // red, and the change to white and red, are greyed, while black ones stay. Grey pages lose the
    // deskew items but can be turned. A width over 65500 rules out a quarter turn, since 65501 is
    // one pixel past the limit.
    const Case cases[] = {
        {"nothing selected",
         bilevel,
         false,
         false,
         ".tif",
         false,
         0,
         0,
         {false, false, false, false, true, false, false, true, true}},
        {"selection and undo",
         bilevel,
         true,
         true,
         ".tif",
         false,
         0,
         0,
         {true, true, false, true, true, false, true, true, true}},
        {"old KVD output, red hatch and red text",
         bilevel,
         true,
         false,
         ".kvd",
         false,
         3,
         1,
         {false, true, false, false, false, false, false, true, true}},
        {"old KVD output, black hatch and text",
         bilevel,
         true,
         false,
         ".kvd",
         false,
         0,
         0,
         {false, true, false, true, true, false, false, true, true}},
        {"new KVD output, red hatch and red text",
         bilevel,
         true,
         false,
         ".kvd",
         true,
         3,
         1,
         {false, true, false, true, true, false, true, true, true}},
        {"grey page",
         grey,
         true,
         false,
         ".tif",
         false,
         0,
         2,
         {false, true, false, true, true, false, false, false, true}},
        {"page wider than 65500",
         wide,
         false,
         false,
         ".tif",
         false,
         5,
         0,
         {false, false, false, false, true, false, false, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultViewerHost().m_kvdNewApi = c.kvdNewApi;
        owner.hatchPattern = c.pattern;
        owner.stampColor = c.colour;
        CImageFileView& v = Host(0);
        // Replaces the ".tif" that Host() sets for kind 0, and must therefore come after it.
        v.m_outputExtension = QString::fromLatin1(c.extension);
        ASSERT_TRUE(v.OpenFile(c.path, c.path));
        if (c.selection)
            v.PageWindow().SelectAll();
        // Set after opening. The menu goes by this flag, so no saved copy of the page is needed
        // here.
        v.m_undoAvailable = c.undo ? 1 : 0;
        RightClick();
        QMenu* menu = v.ContextMenu();
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->objectName(), QStringLiteral("menu379"));
        EXPECT_EQ(Enabled(menu, 57643), c.expect.undo);
        // These three commands follow one rule: they need a selection.
        for (int id : {57634, 57635, 32810})
            EXPECT_EQ(Enabled(menu, id), c.expect.copy) << id;
        EXPECT_EQ(Enabled(menu, 57637), c.expect.paste);
        EXPECT_EQ(Enabled(menu, 32307), c.expect.hatch);
        EXPECT_EQ(Enabled(menu, 32826), c.expect.stamp);
        EXPECT_EQ(Enabled(menu, 32867), c.expect.toBw);
        EXPECT_EQ(Enabled(menu, 32868), c.expect.toWhiteRed);
        EXPECT_EQ(Enabled(menu, 32303), c.expect.deskew);
        EXPECT_EQ(Enabled(menu, 32305), c.expect.deskew);
        EXPECT_EQ(Enabled(menu, 32300), c.expect.rotate);
        EXPECT_EQ(Enabled(menu, 32301), c.expect.rotate);
        // Exactly one pattern carries the check mark. Pattern 3, for example, checks 32838 and
        // leaves the other five clear.
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(Checked(menu, 32835 + i), i == c.pattern) << i;
        // The colour items are two numbers apart, so colour 2 is 32845.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(Checked(menu, 32841 + 2 * i), i == c.colour) << i;
        menu->hide();
    }

    // A bitmap on the clipboard makes paste available over a selection only.
    QApplication::clipboard()->setImage(QImage(8, 8, QImage::Format_RGB32));
    CImageFileView& v = Host(0);
    ASSERT_TRUE(v.OpenFile(bilevel, bilevel));
    // The picture on the clipboard is not enough by itself; the same call succeeds once the page
    // is selected.
    EXPECT_FALSE(v.CanPaste());
    v.PageWindow().SelectAll();
    EXPECT_TRUE(v.CanPaste());
    RightClick();
    EXPECT_TRUE(Enabled(v.ContextMenu(), 57637));
}

TEST_F(ImageFileViewCommands, EditRulesForTheFrame) {
    const QString bilevel = Bilevel("rules-bilevel.tif", {{64, 48}});
    const QString grey = WritePages("rules-grey.tif", {{Kind::Grey, 64, 48}});
    const QString wide = Bilevel("rules-wide.tif", {{65501, 8}});
    const QString tall = Bilevel("rules-tall.tif", {{8, 65501}});
    struct Case {
        const char* name;
        bool canEdit;
        QString path;
        std::vector<std::pair<int, bool>> rules;
    };
    // Without image editing even the zoom command 32100 is refused. A page over 65500 on one side
    // cannot take a quarter turn, but a half turn keeps its sides and stays allowed. These answers
    // are separate from the menu's: on the wide page 32303 is refused here, while the edit menu
    // leaves the item enabled.
    const Case cases[] = {
        {"no image editing", false, bilevel, {{32300, false}, {32811, false}, {32100, false}}},
        {"1-bit page",
         true,
         bilevel,
         {{32201, true}, {32300, true}, {32303, true}, {32306, true}, {32811, true}}},
        {"grey page",
         true,
         grey,
         {{32201, false}, {32302, false}, {32305, false}, {32304, true}, {32812, true}}},
        {"wide page",
         true,
         wide,
         {{32300, false}, {32302, true}, {32303, false}, {32304, false}, {32811, false}}},
        {"tall page",
         true,
         tall,
         {{32300, false}, {32301, false}, {32302, true}, {32303, true}, {32304, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DefaultViewerHost().m_canEditImage = c.canEdit;
        CImageFileView& v = Host(0);
        ASSERT_TRUE(v.OpenFile(c.path, c.path));
        for (const auto& [id, allowed] : c.rules)
            EXPECT_EQ(v.CanEditCommand(id), allowed) << id;
        // Adding pages is never allowed once a view was reset.
        EXPECT_FALSE(v.CanAddPage());
    }
}

TEST_F(ImageFileViewCommands, ColourEditsAreRefusedWithMessage117WhenTheOwnerSortsOrReverses) {
    const QString path = Bilevel("sort.tif", {{1600, 1200}});
    struct Case {
        const char* name;
        int command;
        int pattern;
        int colour;
        bool collate;
        bool reverse;
        bool refused;
    };
    // A refusal takes both a colour edit and an owner that collates or reverses. Red hatches,
    // stamps other than black and the change to white and red count as colour edits; black hatch
    // and black stamp pass.
    const Case cases[] = {
        {"red hatch, collate", 32307, 3, 0, true, false, true},
        {"red hatch, reverse", 32307, 5, 0, false, true, true},
        {"colour stamp, collate", 32826, 0, 1, true, false, true},
        {"grey stamp, reverse", 32826, 0, 2, false, true, true},
        {"white and red, collate", 32868, 0, 0, true, false, true},
        {"black hatch, collate", 32307, 0, 0, true, false, false},
        {"black stamp, reverse", 32826, 0, 0, false, true, false},
        {"white and red, no sorting", 32868, 0, 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        // Assigned in place, so the counters and answers start afresh without moving the object
        // whose address Host() hands to the view.
        owner = TestEditingHost();
        owner.hatchPattern = c.pattern;
        owner.stampColor = c.colour;
        owner.collate = c.collate;
        owner.reverse = c.reverse;
        CImageFileView& v = Host(0);
        ASSERT_TRUE(v.OpenFile(path, path));
        // The hatch commands need a selected area. Without one the accepted cases would leave the
        // page unchanged.
        v.PageWindow().SelectAll();
        const QByteArray before = PageBytes(v.PageWindow());
        if (c.refused)
            testenv::ExpectBoxes({IDOK});
        v.OnCommand(c.command);
        EXPECT_EQ(testenv::BoxIds(), c.refused ? std::vector<int>{117} : std::vector<int>{});
        // Checked in both directions: a refused edit must leave the page alone, and an accepted
        // one must really change it.
        EXPECT_EQ(PageBytes(v.PageWindow()) == before, c.refused);
        // The refusal comes before the owner is asked to begin an edit, so the owner has nothing
        // to take back.
        EXPECT_EQ(owner.beginCalls, c.refused ? 0 : 1);
    }
}

TEST_F(ImageFileViewCommands, GuardedEditsStopWhenTheOwnerRefusesPlainEditsGoOn) {
    const QString path = Bilevel("guard.tif", {{64, 48}});
    struct Case {
        const char* name;
        int command;
        int answer;
        bool changes;
    };
    // The turns obey the owner's answer. Delete asks as well but goes on whatever the answer, so
    // its page changes although the answer is 0.
    const Case cases[] = {
        {"turn left, refused", 32300, 0, false},
        {"turn left", 32300, 1, true},
        {"turn right, refused", 32301, 0, false},
        {"half turn, refused", 32302, 0, false},
        {"half turn", 32302, 1, true},
        {"delete, refused but plain", 32810, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owner = TestEditingHost();
        owner.beginAnswer = c.answer;
        CImageFileView& v = Host(0);
        ASSERT_TRUE(v.OpenFile(path, path));
        // Gives the delete command something to clear.
        v.PageWindow().SelectAll();
        const QByteArray before = PageBytes(v.PageWindow());
        v.OnCommand(c.command);
        EXPECT_EQ(owner.beginCalls, 1);
        EXPECT_EQ(PageBytes(v.PageWindow()) != before, c.changes);
        // An owner's turn edits the page itself; no view-only turn is kept.
        EXPECT_EQ(v.m_pageRotation[0], 0);
    }
}

TEST_F(ImageFileViewCommands, OwnerOnlyEditsDoNothingWithoutAnOwner) {
    // Specks and a skewed line: the raster tool would change this page.
    const QString path = pagewindow::WriteBilevel("no-owner.tif", 800, 600, [](int x, int y) {
        // The line is 6 pixels thick and drops from y = 303 at x = 100 to y = 324 at x = 700. The
        // specks are single pixels, 97 apart across and 89 apart down.
        const int line = 300 + int(x * 0.035);
        return (y >= line && y < line + 6 && x > 50 && x < 750) || (x % 97 == 5 && y % 89 == 7);
    });
    for (int command : {32303, 32305, 32817, 32307, 32826}) {
        SCOPED_TRACE(command);
        CImageFileView& v = Host(1);
        // With the tool available, and with the selection and the line set below, a missing owner
        // is the reason left for the page to stay as it is.
        v.m_toolFolder = testenv::InstallDir();
        ASSERT_TRUE(v.OpenFile(path, path));
        v.PageWindow().SelectAll();
        // Writes the deskew line straight into the page window, from (10, 10) to (400, 40), as if
        // it had been drawn.
        v.PageWindow().m_line[0] = 10, v.PageWindow().m_line[1] = 10;
        v.PageWindow().m_line[2] = 400, v.PageWindow().m_line[3] = 40;
        const QByteArray before = PageBytes(v.PageWindow());
        v.OnCommand(command);
        EXPECT_EQ(PageBytes(v.PageWindow()), before);
    }
    // The deskew line is armed and disarmed without an owner.
    CImageFileView& v = Host(1);
    ASSERT_TRUE(v.OpenFile(path, path));
    v.OnCommand(32811);
    // 1 means that the view is waiting for the line to be drawn, 0 that it is not.
    EXPECT_EQ(v.PageWindow().m_lineState, 1);
    v.OnCommand(32816);
    EXPECT_EQ(v.PageWindow().m_lineState, 0);
}

TEST_F(ImageFileViewCommands, UndoRestoresThePageAndTellsTheOwner) {
    const QString path = Bilevel("undo.tif", {{64, 48}});
    CImageFileView& v = Host(0);
    ASSERT_TRUE(v.OpenFile(path, path));
    const QByteArray before = PageBytes(v.PageWindow());
    EXPECT_FALSE(v.Undo()); // nothing saved yet
    v.PageWindow().SaveUndoImage();
    v.m_undoAvailable = 1; // as the owner does when it saves the copy
    v.OnCommand(32301);
    // Asserted because the comparison after the undo would prove nothing if the turn had not
    // changed the page.
    ASSERT_NE(PageBytes(v.PageWindow()), before);
    v.OnCommand(57643);
    EXPECT_EQ(PageBytes(v.PageWindow()), before);
    // Undo uses up the saved state: the flag drops, and the owner is told once so that it can
    // refresh its buttons.
    EXPECT_EQ(v.m_undoAvailable, 0);
    EXPECT_EQ(owner.updateCalls, 1);
}

TEST_F(ImageFileViewCommands, AStampLeavingThePageShowsMessage2058) {
    const QString path = Bilevel("stamp.tif", {{1600, 1200}});
    for (bool outside : {false, true}) {
        SCOPED_TRACE(outside);
        testenv::ClearBoxes();
        // Must be set before the stamp command, which takes its position from the shared scan
        // stamp. 500 mm lies beyond the page, 5 mm on it.
        DefaultViewerHost().m_scanStamp.xOffsetMm = outside ? 500 : 5;
        owner = TestEditingHost();
        CImageFileView& v = Host(0);
        ASSERT_TRUE(v.OpenFile(path, path));
        const QByteArray before = PageBytes(v.PageWindow());
        if (outside)
            testenv::ExpectBoxes({IDOK});
        v.OnCommand(32826);
        EXPECT_EQ(testenv::BoxIds(), outside ? std::vector<int>{2058} : std::vector<int>{});
        EXPECT_EQ(PageBytes(v.PageWindow()) != before, !outside);
        // The owner is asked even when the stamp turns out not to fit. The position is therefore
        // judged after the edit has begun, unlike the refusal with message 117.
        EXPECT_EQ(owner.beginCalls, 1);
    }
}

TEST_F(ImageFileViewCommands, OwnerChoicesAndHighResolutionToggles) {
    CImageFileView& v = Host(0);
    // The choices go to the owner and need no open page: 32839 is the item for pattern 4 and 32845
    // the one for colour 2.
    v.OnCommand(32839);
    EXPECT_EQ(owner.hatchPattern, 4);
    v.OnCommand(32845);
    EXPECT_EQ(owner.stampColor, 2);
    v.OnCommand(32812);
    EXPECT_EQ(owner.typedAngleCalls, 1);

    struct Case {
        int kind;
        bool thumbsToggle;
    };
    for (const Case c : {Case{0, false}, Case{1, true}, Case{2, true}}) {
        SCOPED_TRACE(c.kind);
        // The toggles change shared values, so they go back to their defaults before each kind.
        // Otherwise the changes of the previous round would still be there.
        DefaultViewerHost() = CViewerHostValues();
        CImageFileView& host = Host(c.kind);
        QSignalSpy relayout(&host, &CImageFileView::stripRelayout);
        host.OnCommand(32874);
        // The command switches the thumbnail setting of the host's own kind on and leaves the
        // others off. For kind 0 it does nothing, so no new layout is asked for either.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(DefaultViewerHost().m_highResThumb[k], c.thumbsToggle && k == c.kind) << k;
        EXPECT_EQ(relayout.size(), c.thumbsToggle ? 1 : 0);
        host.OnCommand(32872);
        // This setting starts as true for all three kinds, so the toggle shows as false at the
        // host's own kind and applies to kind 0 as well.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(DefaultViewerHost().m_highRes[k], k != c.kind) << k;
    }
}

TEST_F(ImageFileViewCommands, StampSettingsOkStoresTheWholeRecord) {
    // Cancel is tried first. The round with OK leaves a stored record behind, and the check for an
    // empty one would then fail.
    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        CImageFileView& v = Host(0);
        bool seen = false;
        // OnCommand(32827) does not return until the dialog is closed, so the dialog is worked
        // from a timer that fires inside its event loop. The captured locals are still alive then,
        // because this scope is waiting in that call.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CStrAnnDlg*>(QApplication::activeModalWidget());
            if (!dialog) { // never leave a modal loop running
                for (auto* other : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QDialog*>(other))
                        d->reject();
                return;
            }
            seen = true;
            // The field is recognised by the default text it shows, not by its position or name.
            for (QLineEdit* edit : dialog->findChildren<QLineEdit*>())
                if (edit->text() == QStringLiteral("SAMPLE"))
                    edit->setText(QStringLiteral("CHECKED"));
            ok ? dialog->OkButton()->click() : dialog->reject();
        });
        v.OnCommand(32827);
        // Shows that the timer met the expected dialog. Without it, the round with cancel could
        // pass though no dialog had come up.
        ASSERT_TRUE(seen);
        const QByteArray stored =
            CSettingsStore().GetBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan"));
        // Cancel must leave both places untouched: nothing is written to the settings, and the
        // record in memory keeps its old text.
        if (!ok) {
            EXPECT_TRUE(stored.isEmpty());
            EXPECT_STREQ(DefaultViewerHost().m_scanPattern.fixedText, "SAMPLE");
            continue;
        }
        // The record is stored whole, not just the changed field, and must match the one in memory
        // byte for byte.
        ASSERT_EQ(stored.size(), 672);
        EXPECT_EQ(stored, StringPatternRecToBytes(DefaultViewerHost().m_scanPattern));
        StringPatternRec back;
        ASSERT_TRUE(StringPatternRecFromBytes(stored, back));
        EXPECT_STREQ(back.fixedText, "CHECKED");
        // The stamp used for drawing holds its own text, which must follow the record when OK is
        // pressed.
        EXPECT_EQ(DefaultViewerHost().m_scanStamp.text, QStringLiteral("CHECKED"));
    }
}

// ---------------------------------------------------------------- the raster tool

TEST_F(ImageFileViewTools, WithoutAToolFolderDeskewAndDespeckleLeaveThePage) {
    // Specks and a line two degrees off level: the tool would clean and turn this page.
    const QString path = pagewindow::WriteBilevel("skewed.tif", 800, 600, [](int x, int y) {
        // A slope of 0.035 is the tangent of about 2 degrees: over the 700 pixels from x = 50 to x
        // = 750 the line drops by about 24.
        const int line = 300 + int(x * 0.035);
        return (y >= line && y < line + 6 && x > 50 && x < 750) || (x % 97 == 5 && y % 89 == 7);
    });
    ASSERT_FALSE(path.isEmpty());
    struct Case {
        const char* name;
        bool toolFolder;
        bool despeckled;
        bool changed;
    };
    for (const Case c :
         {Case{"no tool folder", false, false, false}, Case{"installation folder", true, true, true}}) {
        SCOPED_TRACE(c.name);
        CImageFileView& v = Host(1);
        v.m_toolFolder = c.toolFolder ? testenv::InstallDir() : QString();
        ASSERT_TRUE(v.OpenFile(path, path));
        const QByteArray before = PageBytes(v.PageWindow());
        // True comes back even without a tool folder, where the page stays as it is, so the pixels
        // have to be compared to learn whether anything was turned.
        EXPECT_TRUE(v.AutoDeskew());
        EXPECT_EQ(PageBytes(v.PageWindow()) != before, c.changed);
        // A new starting point, so that the next comparison shows the effect of removing specks
        // apart from that of the deskew.
        const QByteArray deskewed = PageBytes(v.PageWindow());
        // Unlike AutoDeskew, this reports false when there is no tool folder.
        EXPECT_EQ(v.Despeckle(2), c.despeckled);
        EXPECT_EQ(PageBytes(v.PageWindow()) != deskewed, c.changed);
    }
}

} // namespace
