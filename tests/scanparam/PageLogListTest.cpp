/*
 * Tests the log page on its own: its column captions and widths, the way its list follows the page
 * size, and the routing of clicks to a host view. The layout tests put the page in a shown parent
 * widget, since widths and geometry settle only through Qt's events. The routing test builds a
 * document with five views in one frame and switches the page's host between them, reading
 * counters on each view to see where a click arrived.
 */
#include "scanparam/PageLogList.h"
#include "platform/ChildFrameBase.h"
#include "platform/StringTable.h"
#include "platform/View.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"

#include "controls/CMyListCtrl.h"
#include <QHeaderView>
#include <QMdiArea>
#include <QTest>

#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

// Stands in for a real form view and only counts the calls it receives. Because Q_OBJECT is used
// in a source file, the moc output has to be included at the end of this file.
class CLogHostView : public CView, public IScanFormView {
    Q_OBJECT
public:
    using CView::CView;
    void OpenLogEntry() override { ++m_opened; }
    void ShowLogContextMenu() override { ++m_menus; }
    int m_opened = 0;
    int m_menus = 0;
};

} // namespace

TEST(PageLogList, ColumnsAndCaptions) {
    CPageLogList page;
    QTreeWidget* list = page.List();
    ASSERT_EQ(list->columnCount(), 7);
    EXPECT_EQ(CPageLogList::PageCaption(), QStringLiteral("ログ"));
    const int ids[] = {509, 516, 517, 518, 519, 520, 521};
    for (int i = 0; i < 7; ++i) {
        const QString caption = LoadResString(ids[i]);
        // Without this check, a missing string could match an equally empty header and pass.
        EXPECT_FALSE(caption.isEmpty());
        EXPECT_EQ(list->headerItem()->text(i), caption);
    }
    // The captions keep their trailing blanks, which widen the columns.
    EXPECT_EQ(list->headerItem()->text(0), QStringLiteral("番号  "));
    EXPECT_TRUE(list->header()->sectionsMovable());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

TEST(PageLogList, TypicalRowShowsWholeAndTheLastColumnStretches) {
    QWidget parent;
    auto* page = new CPageLogList(&parent);
    parent.resize(900, 300);
    page->resize(900, 300);
    parent.show();
    QTreeWidget* list = page->List();
    const QStringList cells = {QStringLiteral("0001"),
                               QStringLiteral("image1215-0001.tif"),
                               QStringLiteral("A4 (210x297)"),
                               QStringLiteral("400 dpi"),
                               QStringLiteral("カラー"),
                               QStringLiteral("OK"),
                               QStringLiteral("/home/user/scans/2026-12-15")};
    list->addTopLevelItem(new QTreeWidgetItem(cells));
    // Runs the event loop briefly so that pending layout and column sizing finish before widths
    // are read.
    QTest::qWait(20);
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < 6; ++i) {
        EXPECT_GT(list->columnWidth(i), metrics.horizontalAdvance(cells[i])) << i;
        EXPECT_GT(list->columnWidth(i), metrics.horizontalAdvance(list->headerItem()->text(i))) << i;
    }
    // The last column reaches the list's right edge.
    int total = 0;
    for (int i = 0; i < 7; ++i)
        total += list->columnWidth(i);
    EXPECT_GE(total, list->viewport()->width());
}

TEST(PageLogList, ListFollowsThePageSize) {
    QWidget parent;
    auto* page = new CPageLogList(&parent);
    parent.resize(500, 400);
    parent.show();
    // Resized after the parent is shown, because Qt holds back resize events for hidden widgets.
    page->resize(400, 300);
    // Margins are 5 at each side and 10 above and below: 400 - 2*5 = 390, 300 - 2*10 = 280.
    EXPECT_EQ(page->List()->geometry(), QRect(5, 10, 390, 280));
}

TEST(PageLogList, ClicksGoToScanViewHostsOnly) {
    DefaultScanParamHost() = CScanParamHostValues();
    QMdiArea area;
    CScanPrefDoc doc;
    auto* frame = new CChildFrameBase;
    QList<CLogHostView*> views;
    // The views share one class and document, so the order of adding them is what distinguishes
    // the indexes used below.
    for (int i = 0; i < 5; ++i) {
        views << new CLogHostView(&doc);
        frame->AddView(views.back());
    }
    area.addSubWindow(frame);

    CPageLogList page;
    page.List()->addTopLevelItem(new QTreeWidgetItem(QStringList{"1", "a.tif"}));
    page.resize(400, 300);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));

    // Without a host, and for the CSV job views, nothing happens.
    page.OnListDoubleClick();
    page.SetHostView(views[2]);
    page.OnListDoubleClick();
    page.OnListRightClick();
    // Both counters start at 0 and only grow, so a zero sum means neither call arrived.
    EXPECT_EQ(views[2]->m_opened + views[2]->m_menus, 0);

    page.SetHostView(views[0]);
    ASSERT_EQ(GetFormViewKind(views[0]), FormViewKind::ScanSettings);
    // The list's own double-click and context-menu signals reach the host.
    emit page.List()->doubleClicked(page.List()->model()->index(0, 1));
    EXPECT_EQ(views[0]->m_opened, 1);
    page.SetHostView(views[4]);
    emit page.List()->customContextMenuRequested(QPoint(10, 10));
    EXPECT_EQ(views[4]->m_menus, 1);
}

#include "PageLogListTest.moc"
