// The image-editing toolbar and the thumbnail pane follow the active image document: commands
// on the first document opened, the page field and paging buttons after a switch, the red
// visible-area frame on the current thumbnail, and thumbnails built after a drop into a window
// that is not the active one.
#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ViewThumbnail.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <vector>

namespace {

QString WritePages(const QString& name, int count) {
    return WriteGreyPages(name, count, 160, 220);
}

CViewThumbnail* Pane(CRQ9TIFFDoc* doc) {
    return qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
}

QMdiSubWindow* WindowOf(CRQ9TIFFDoc* doc) {
    for (QWidget* w = doc->m_pView; w; w = w->parentWidget())
        if (auto* child = qobject_cast<QMdiSubWindow*>(w))
            return child;
    return nullptr;
}

// Every thumbnail of the pane's visible slots has its picture.
bool VisibleThumbsBuilt(CViewThumbnail* pane) {
    bool any = false;
    for (const auto& e : pane->Entries()) {
        if (!pane->IsThumbVisible(e->pageIndex))
            continue;
        any = true;
        if (!e->isBuilt || !e->pThumb || e->pThumb->m_pScaled.isNull())
            return false;
    }
    return any;
}

class ImageViewActiveDocument : public ImageWindowAppTest {
protected:
    void SetUp() override {
        app.m_canEditImage = 1;
        ImageWindowAppTest::SetUp();
        frame->resize(1000, 760);
        frame->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    // Opens a document as the active one and lets the window settle, as a user's next step would.
    CRQ9TIFFDoc* OpenSettled(const QString& name, int pages) {
        CRQ9TIFFDoc* doc = OpenActive(WritePages(name, pages));
        QTest::qWait(20);
        return doc;
    }
    void Activate(CRQ9TIFFDoc* doc) {
        frame->MdiArea()->setActiveSubWindow(WindowOf(doc));
        QApplication::processEvents();
    }
    // The state of a command as the toolbar shows it now, without asking for a refresh.
    bool Shown(int id) const { return frame->Command(id)->isEnabled(); }
    // The pure red pixels the screen shows inside a thumbnail.
    int RedPixels(const thumbInfoRec& e) {
        const QImage shot = frame->screen()->grabWindow(frame->winId()).toImage();
        const QRect r(e.pThumb->mapTo(frame, QPoint(0, 0)), e.pThumb->size());
        int red = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
            }
        return red;
    }
};

} // namespace

TEST_F(ImageViewActiveDocument, FirstDocumentOpenedHasItsCommandsEnabled) {
    // Opened as a start opens it: no window is activated by hand.
    auto* doc = qobject_cast<CRQ9TIFFDoc*>(
        imageTemplate->OpenDocumentFile(WritePages(QStringLiteral("first.tif"), 3), frame->MdiArea()));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame->ActiveDocument() == doc; }, testenv::kWaitDeadlineMs));
    frame->UpdateCommandUI();
    for (int id : {32209, 32210, 32300, 32301, 32807, 32808})
        EXPECT_TRUE(Shown(id)) << id;
}

TEST_F(ImageViewActiveDocument, SwitchBackRestoresThePageFieldAndPagingButtons) {
    CRQ9TIFFDoc* five = OpenSettled(QStringLiteral("five.tif"), 5);
    CRQ9TIFFDoc* two = OpenSettled(QStringLiteral("two.tif"), 2);
    ASSERT_TRUE(five && two);
    Activate(five);
    five->m_pView->GoToPage(4);
    EXPECT_EQ(frame->PageBox()->text(), QStringLiteral("4"));

    Activate(two);
    EXPECT_EQ(frame->PageBox()->text(), QStringLiteral("1"));
    EXPECT_FALSE(Shown(32206));
    EXPECT_TRUE(Shown(32209));

    Activate(five);
    EXPECT_EQ(frame->PageBox()->text(), QStringLiteral("4"));
    for (int id : {32206, 32207, 32209, 32210})
        EXPECT_TRUE(Shown(id)) << id;
}

TEST_F(ImageViewActiveDocument, VisibleAreaFrameMovesToTheCurrentThumbnail) {
    CRQ9TIFFDoc* doc = OpenSettled(QStringLiteral("three.tif"), 3);
    ASSERT_NE(doc, nullptr);
    CViewThumbnail* pane = Pane(doc);
    ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleThumbsBuilt(pane); }, testenv::kWaitDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return RedPixels(*pane->Entry(0)) > 0; }, testenv::kWaitDeadlineMs));

    QTest::keyClick(doc->m_pView->PageArea(), Qt::Key_Down);
    ASSERT_EQ(doc->m_currentPage, 2);
    EXPECT_TRUE(QTest::qWaitFor([&] { return RedPixels(*pane->Entry(1)) > 0; }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(RedPixels(*pane->Entry(0)), 0);
}

TEST_F(ImageViewActiveDocument, ThumbnailsAreBuiltAfterADropIntoAnInactiveWindow) {
    CRQ9TIFFDoc* target = OpenSettled(QStringLiteral("target.tif"), 2);
    CRQ9TIFFDoc* source = OpenSettled(QStringLiteral("source.tif"), 2);
    ASSERT_TRUE(target && source);
    frame->CascadeChildren();
    Activate(source);
    CViewThumbnail* pane = Pane(target);
    ASSERT_TRUE(QTest::qWaitFor([&] { return VisibleThumbsBuilt(pane); }, testenv::kWaitDeadlineMs));

    // A drag starts with a press in the source window; the drag takes the button's release, which
    // no widget sees.
    CViewThumbnail* from = Pane(source);
    ASSERT_TRUE(from->Entry(0) && from->Entry(0)->pThumb);
    QWidget* pressed = from->Entry(0)->pThumb;
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(10, 10), pressed->mapToGlobal(QPointF(10, 10)),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pressed, &press);

    const QString dropped = WritePages(QStringLiteral("dropped.tif"), 1);
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(dropped)});
    const QRect slot = pane->SlotRect(0);
    const QPoint at(30, slot.top() - 40 + slot.height() / 2 - 4 - pane->ScrollY());
    QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane, &drop);
    delete data;
    ASSERT_EQ(target->m_pageCount, 3);
    EXPECT_NE(frame->MdiArea()->activeSubWindow(), WindowOf(target));
    EXPECT_TRUE(QTest::qWaitFor([&] { return VisibleThumbsBuilt(pane); }, testenv::kWaitDeadlineMs));
}
