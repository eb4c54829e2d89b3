// Page drag and drop between thumbnail panes and files dropped on panes and views: drags are
// started by mouse notifications on the current thumbnail, and the drag's own data is dropped on
// a pane through Qt's drop events.

#include "ImageDocTestSupport.h"
#include "ImagePagesSupport.h"

#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ThumbnailDragData.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "platform/MessageBox.h"
#include "support/TestEnvironment.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <tiffio.h>

using doctest::ImageDocTestBase;
using fixtures::Kind;
using fixtures::MakePage;
using pagetest::NumberedPages;
using pagetest::PageOrder;
using pagetest::WidthOf;

namespace {

// What a drag carried when it ran.
struct CapturedDrag {
    // Stays 0 when the mouse move started no drag, so a test tells a short move or a pan from a
    // real drag by this count.
    int runs = 0;
    QByteArray payload;
    QImage image;
};

// Drags do not run through the window system here: DragCurrent replaces the pane's drag runner to
// capture the payload, and Drop later delivers that payload as Qt events. A test can therefore
// check the data and the drop separately, or drop a payload it made up itself.
class ImagePagesDragBase : public ImageDocTestBase {
protected:
    void SetUp() override {
        ImageDocTestBase::SetUp();
        host.canEdit = true;
        SetMessageBoxResponder([this](const MessageBoxRequest& r) {
            messages.push_back(r.stringId);
            return 1;
        });
        // The tests work with real widget geometry (slot rectangles, view frames, scroll
        // positions), so the area has a fixed size and is shown before a document opens.
        area->resize(1000, 1000);
        area->show();
    }
    void TearDown() override {
        // The responder captures this fixture, so it must be gone before the fixture is.
        SetMessageBoxResponder({});
        ImageDocTestBase::TearDown();
    }
    static CViewThumbnail* Pane(CRQ9TIFFDoc* doc) {
        return qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
    }
    // Opens `count` numbered pages with 64-pixel thumbnails, all built, on page `page`.
    CRQ9TIFFDoc* OpenNumbered(int count, int page = 1, int first = 1, int thumb = 32804) {
        // The counter gives each opened document a file of its own (drag1.tif, drag2.tif), which
        // tests with two open documents rely on.
        CRQ9TIFFDoc* doc = Open(doctest::WriteTiffFile(Path(QStringLiteral("drag%1.tif").arg(++opened)),
                                                       NumberedPages(count, first)));
        if (!doc)
            return nullptr;
        for (QWidget* w = doc->m_pView; w; w = w->parentWidget())
            if (auto* frame = qobject_cast<CChildViewTIFF*>(w))
                frame->showMaximized();
        CViewThumbnail* pane = Pane(doc);
        // The size command comes before the wait, so that WaitBuilt sees the thumbnails made for
        // the new size.
        pane->OnCommand(thumb);
        if (page != 1)
            doc->m_pView->GoToPage(page);
        WaitBuilt(doc);
        return doc;
    }
    // Polls in steps of 20 ms, which lets Qt's event loop run, until the current page's entry has
    // a scaled image and a view frame to press in. At the deadline it returns without a failure;
    // DragCurrent then asserts if the entry or its thumbnail is missing.
    static void WaitBuilt(CRQ9TIFFDoc* doc) {
        CViewThumbnail* pane = Pane(doc);
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < testenv::kWaitDeadlineMs) {
            QTest::qWait(20);
            thumbInfoRec* e = pane->Entry(doc->m_currentPage - 1);
            if (e && e->pThumb && !e->pThumb->m_pScaled.isNull() && !e->viewFrame.isEmpty())
                return;
        }
    }
    // Presses in the current thumbnail's view frame, marks `selected` and moves by `distance`.
    static void DragCurrent(CRQ9TIFFDoc* doc, std::initializer_list<int> selected, int distance,
                            CapturedDrag& captured) {
        CViewThumbnail* pane = Pane(doc);
        const int index = doc->m_currentPage - 1;
        thumbInfoRec* e = pane->Entry(index);
        // A failed assertion leaves only this helper. captured.runs is then still 0, so a caller
        // that expects one run stops at its own check.
        ASSERT_TRUE(e && e->pThumb);
        // The payload and pixmap are copied out while the QDrag exists. The runner stays in the
        // pane after this helper returns and refers to the caller's object, so that object must
        // outlive further drags on the pane; the next DragCurrent call replaces it.
        pane->m_dragRunner = [&captured](QDrag& drag) {
            ++captured.runs;
            captured.payload = drag.mimeData()->data(pagedrag::MimeType());
            captured.image = drag.pixmap().toImage();
        };
        const QPoint press = e->viewFrame.center();
        pane->OnThumbLButtonDown(CViewThumbnail::kFirstId + index, press, Qt::NoModifier);
        // The marks are set after the press, so they hold when the move starts the drag, whatever
        // the press did to the selection. An empty list keeps the selection as the press left it.
        if (selected.size()) {
            for (const auto& entry : pane->Entries())
                entry->isSelected = 0;
            for (int p : selected)
                pane->Entry(p - 1)->isSelected = 1;
        }
        pane->OnThumbMouseMove(CViewThumbnail::kFirstId + index, press + QPoint(distance, 0), Qt::LeftButton);
        pane->OnThumbLButtonUp(CViewThumbnail::kFirstId + index, press + QPoint(distance, 0));
    }
    // A point of the pane that drops before page p (page count + 1: after the last page).
    static QPoint DropPoint(CViewThumbnail* pane, int p) {
        const int count = int(pane->Entries().size());
        // Slot rectangles are in the pane's scrolled content, events in widget coordinates, hence
        // the subtraction of ScrollY here and below.
        if (p > count)
            return QPoint(30, pane->SlotRect(count - 1).bottom() - pane->ScrollY() + 30);
        // Above the middle line of the slot's area grown by 40 pixels.
        const QRect slot = pane->SlotRect(p - 1);
        // For a slot 128 pixels high this is 20 pixels below its top (-40 + 64 - 4).
        // ThePointDecidesThePage expects that offset to give the page itself, while 30 pixels
        // already gives the next one.
        return QPoint(30, slot.top() - 40 + slot.height() / 2 - 4 - pane->ScrollY());
    }
    // Delivers data to the pane as a drag entering and dropping; the drop event's acceptance.
    static bool Drop(QWidget* target, QMimeData* data, const QPoint& point) {
        // The target sees an enter event before the drop, as in a real drag, and both carry the
        // same data. sendEvent returns after the handlers have run, so the acceptance can be read
        // directly.
        QDragEnterEvent enter(point, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(point), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                        Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        // Runs the event loop briefly, so that work the handler may have queued is done before the
        // caller looks at the document.
        QTest::qWait(10);
        return drop.isAccepted();
    }
    static QMimeData* PageData(const QByteArray& payload) {
        auto* data = new QMimeData;
        data->setData(pagedrag::MimeType(), payload);
        return data;
    }
    static QMimeData* FileData(const QStringList& files) {
        auto* data = new QMimeData;
        QList<QUrl> urls;
        for (const QString& f : files)
            urls << QUrl::fromLocalFile(f);
        data->setUrls(urls);
        return data;
    }
    std::vector<int> messages;
    int opened = 0;
};

class ImagePagesDrag : public ImagePagesDragBase {};
class ImagePagesDrop : public ImagePagesDragBase {};

} // namespace

TEST_F(ImagePagesDrag, DraggedPagesAreReorderedOnTheirOwnPane) {
    struct Case {
        std::initializer_list<int> selected;
        int current;
        int drop;
        std::vector<int> order;
    };
    // Dropping goes before the given page, and 6 means after the last of five. The dragged pages
    // keep their order among themselves: with 1 and 4 dropped before 3, the others are 2, 3, 5 and
    // the result is 2, 1, 4, 3, 5.
    const Case cases[] = {
        {{2, 3}, 1, 1, {2, 3, 1, 4, 5}},
        {{1, 2}, 1, 6, {3, 4, 5, 1, 2}},
        {{1, 4}, 1, 3, {2, 1, 4, 3, 5}},
        {{4}, 4, 2, {1, 4, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        CRQ9TIFFDoc* doc = OpenNumbered(5, c.current);
        ASSERT_TRUE(doc);
        CapturedDrag drag;
        DragCurrent(doc, c.selected, 40, drag);
        ASSERT_EQ(drag.runs, 1);
        EXPECT_TRUE(Drop(Pane(doc), PageData(drag.payload), DropPoint(Pane(doc), c.drop)));
        EXPECT_EQ(PageOrder(doc->m_workFile), c.order) << "drop " << c.drop;
        // In the single-page case the dragged page 4 is also the current one and lands at position
        // 2, so the current page number must follow it there.
        if (c.selected.size() == 1) {
            EXPECT_EQ(doc->m_currentPage, 2);
        }
        EXPECT_EQ(int(Pane(doc)->Entries().size()), 5);
        Close(doc);
    }
    EXPECT_TRUE(messages.empty());
}

TEST_F(ImagePagesDrag, PagesDroppedOnAnotherDocumentAreCopied) {
    CRQ9TIFFDoc* target = OpenNumbered(3);
    // The source is numbered 6 to 9, so its widths differ from those of the target's pages 1 to 3.
    // Its first and third pages, dragged below, are read back as 6 and 8.
    CRQ9TIFFDoc* source = OpenNumbered(4, 1, 6);
    ASSERT_TRUE(target && source);
    // Taken before the drag, so the later comparison shows that the copy did not write to the
    // source file.
    const QByteArray sourceSum = doctest::Checksum(source->m_workFile);
    CapturedDrag drag;
    DragCurrent(source, {1, 3}, 40, drag);
    ASSERT_EQ(drag.runs, 1);
    EXPECT_TRUE(Drop(Pane(target), PageData(drag.payload), DropPoint(Pane(target), 1)));
    EXPECT_EQ(PageOrder(target->m_workFile), (std::vector<int>{6, 8, 1, 2, 3}));
    EXPECT_EQ(target->m_currentPage, 1);
    EXPECT_EQ(doctest::Checksum(source->m_workFile), sourceSum);
    EXPECT_EQ(source->m_pageCount, 4);
    Close(source);
    Close(target);
}

TEST_F(ImagePagesDrag, ThresholdBadgeAndPanning) {
    CRQ9TIFFDoc* doc = OpenNumbered(5, 1, 1, 32805); // 128-pixel thumbnails: threshold 32
    ASSERT_TRUE(doc);
    CapturedDrag small;
    // One pixel short of the threshold. The next drag moves exactly 32 pixels and must start.
    DragCurrent(doc, {}, 31, small);
    EXPECT_EQ(small.runs, 0);

    CapturedDrag one;
    DragCurrent(doc, {1}, 32, one);
    ASSERT_EQ(one.runs, 1);
    // The drag image is compared with the thumbnail at (4, 14), a point the badge covers: equal
    // pixels mean no badge, different ones mean it was drawn.
    const QImage scaled = Pane(doc)->Entry(0)->pThumb->m_pScaled;
    ASSERT_FALSE(one.image.isNull());
    EXPECT_EQ(one.image.pixel(4, 14), scaled.pixel(4, 14)); // no badge

    CapturedDrag three;
    DragCurrent(doc, {1, 2, 3}, 40, three);
    ASSERT_EQ(three.runs, 1);
    const QColor badge = QColor(three.image.pixel(4, 14));
    EXPECT_NE(three.image.pixel(4, 14), scaled.pixel(4, 14));
    // Pure red at half strength gives about (255, 127, 127) over white and (127, 0, 0) over black,
    // so a margin of 60 holds on either.
    EXPECT_GT(badge.red(), badge.green() + 60); // half-transparent red over the page
    EXPECT_GT(badge.red(), badge.blue() + 60);
    pagedrag::pageDragRecord record;
    ASSERT_TRUE(pagedrag::Decode(three.payload, record));
    // The payload has one flag per page of the document, not a list of page numbers.
    EXPECT_EQ(record.flags, (std::vector<int32_t>{1, 1, 1, 0, 0}));
    EXPECT_EQ(record.workFile, doc->m_workFile);

    Close(doc);

    // Zoomed in, the same press and move pans the view instead.
    CRQ9TIFFDoc* big =
        Open(doctest::WriteTiffFile(Path(QStringLiteral("big.tif")), {MakePage(Kind::Bilevel, 2400, 2400),
                                                                      MakePage(Kind::Bilevel, 2400, 2400)}));
    ASSERT_TRUE(big);
    for (QWidget* w = big->m_pView; w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildViewTIFF*>(w))
            frame->showMaximized();
    big->m_pView->SetZoomPercent(100);
    WaitBuilt(big);
    // At 100 percent the 2400-pixel pages are larger than the 1000-pixel area. Without something
    // to scroll, the pan check below would prove nothing.
    ASSERT_TRUE(big->m_pView->ShowsScrollBar());
    const QPoint before = big->m_pView->ScrollPosition();
    CapturedDrag pan;
    DragCurrent(big, {}, -20, pan);
    EXPECT_EQ(pan.runs, 0);
    EXPECT_NE(big->m_pView->ScrollPosition(), before);
    Close(big);
}

TEST(ImagePagesDropPosition, ThePointDecidesThePage) {
    const QSize thumb(128, 128);
    // The first slot starts 24 pixels down and the next ones follow 168 pixels apart, so page 4
    // starts at 24 + 504 = 528.
    const int top4 = 24 + 3 * (128 + 40);
    struct Case {
        int y;
        int page;
    };
    // The points are y = 548, 558, 956 and 10. Slot 5 spans 696 to 824, so 956 lies below the last
    // thumbnail and gives 6, the page count plus one.
    for (const Case& c : {Case{top4 + 20, 4}, Case{top4 + 30, 5}, Case{top4 + 128 + 300, 6}, Case{10, 1}}) {
        bool before = false;
        EXPECT_EQ(pagedrag::DropPosition(QPoint(40, c.y), thumb, 5, 0, 2000, &before), c.page) << c.y;
    }
    // Scrolled by 100 pixels the same page lies 100 pixels higher.
    EXPECT_EQ(pagedrag::DropPosition(QPoint(40, top4 + 20 - 100), thumb, 5, 100, 2000), 4);
    // Beside the thumbnails nothing.
    EXPECT_EQ(pagedrag::DropPosition(QPoint(400, top4 + 20), thumb, 5, 0, 2000), -1);
}

TEST_F(ImagePagesDrop, RefusedDropsChangeNothing) {
    const QString tif = doctest::WriteTiffFile(Path(QStringLiteral("in.tif")), NumberedPages(1, 30));
    // A payload from another process.
    CRQ9TIFFDoc* doc = OpenNumbered(3);
    ASSERT_TRUE(doc);
    // Pane, file and flags are valid, so the process id alone must cause the refusal. If the drop
    // were taken, pages 1 and 2 would move to the end and the checksum would change.
    pagedrag::pageDragRecord foreign;
    foreign.processId = QCoreApplication::applicationPid() + 1;
    foreign.paneId = Pane(doc)->DragPaneId();
    foreign.workFile = doc->m_workFile;
    foreign.flags = {1, 1, 0};
    const QByteArray sum = doctest::Checksum(doc->m_workFile);
    EXPECT_FALSE(Drop(Pane(doc), PageData(pagedrag::Encode(foreign)), DropPoint(Pane(doc), 4)));
    // A pane that no longer exists.
    foreign.processId = QCoreApplication::applicationPid();
    // The process id is now the right one, which leaves the unknown pane id as the reason to
    // refuse.
    foreign.paneId = 999999;
    EXPECT_FALSE(Drop(Pane(doc), PageData(pagedrag::Encode(foreign)), DropPoint(Pane(doc), 4)));
    EXPECT_EQ(doctest::Checksum(doc->m_workFile), sum);
    EXPECT_EQ(doc->m_pageCount, 3);
    Close(doc);

    // A document that is not editable.
    host.canEdit = false;
    CRQ9TIFFDoc* readOnly = OpenNumbered(2);
    ASSERT_TRUE(readOnly);
    EXPECT_FALSE(Pane(readOnly)->AcceptsDrops());
    EXPECT_FALSE(Drop(Pane(readOnly), FileData({tif}), DropPoint(Pane(readOnly), 1)));
    EXPECT_EQ(readOnly->m_pageCount, 2);
    Close(readOnly);

    // A document opened from JPEG.
    host.canEdit = true;
    CRQ9TIFFDoc* jpeg = Open(doctest::WriteJpegFile(Path(QStringLiteral("photo.jpg"))));
    ASSERT_TRUE(jpeg);
    QTest::qWait(30);
    // Editing is allowed again at this point, so the refusal comes from the document's JPEG
    // origin.
    EXPECT_FALSE(Pane(jpeg)->AcceptsDrops());
    EXPECT_FALSE(Drop(Pane(jpeg), FileData({tif}), QPoint(30, 40)));
    EXPECT_EQ(jpeg->m_pageCount, 1);
    Close(jpeg);
}

TEST_F(ImagePagesDrop, FilesDroppedOnThePaneGoInAtOnePlace) {
    CRQ9TIFFDoc* doc = OpenNumbered(3);
    ASSERT_TRUE(doc);
    const QString a = doctest::WriteTiffFile(Path(QStringLiteral("a.tif")), NumberedPages(1, 30));
    const QString b = doctest::WriteTiffFile(Path(QStringLiteral("b.tif")), NumberedPages(1, 40));
    const QString txt = Path(QStringLiteral("notes.txt"));
    QFile f(txt);
    // The text file really exists, so it is passed over for its type and not because it cannot be
    // found.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("text");
    f.close();
    EXPECT_TRUE(Drop(Pane(doc), FileData({a, txt, b}), DropPoint(Pane(doc), 2)));
    // Each file goes in before page 2: the second file ends up before the first.
    EXPECT_EQ(PageOrder(doc->m_workFile), (std::vector<int>{1, 40, 30, 2, 3}));
    EXPECT_EQ(doc->m_pageCount, 5);
    EXPECT_TRUE(messages.empty());
    Close(doc);
}

TEST_F(ImagePagesDrop, FilesDroppedOnTheViewOpenOnlyImageFiles) {
    CRQ9TIFFDoc* doc = OpenNumbered(2);
    ASSERT_TRUE(doc);
    const QString tif = doctest::WriteTiffFile(Path(QStringLiteral("open.tif")), NumberedPages(1, 30));
    const QString txt = Path(QStringLiteral("readme.txt"));
    QFile f(txt);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    QWidget* viewport = doc->m_pView->PageArea()->viewport();
    QMimeData* textOnly = FileData({txt});
    // A drag with no image file in it is already refused on entering, before a drop.
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, textOnly, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The event only points at its data, so the data has to live until sendEvent has returned.
    delete textOnly;
    Drop(viewport, FileData({txt, tif}), QPoint(20, 20));
    // On the view the image file is handed to the host to open, while the text file beside it is
    // skipped. The unchanged page count below shows that nothing was inserted.
    EXPECT_EQ(host.openedFiles, QStringList{tif});
    EXPECT_EQ(doc->m_pageCount, 2);
    Close(doc);
}
