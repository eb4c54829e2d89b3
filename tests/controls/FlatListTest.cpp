/*
 * Works the header of a CFlatListCtrl with the mouse and checks the three reports it can lead to:
 * a check box, a header click or a finished drag. Where the press lands and whether the mouse
 * moves decide between them, so the tests also check that the other lists stay empty. The header
 * answers beginDrag and endDrag handlers before it starts a drag and before it keeps the new
 * order. Drop positions are gaps between columns, numbered from 0 before the first to the column
 * count after the last.
 */
#include "controls/CFHDropWnd.h"
#include "controls/CFlatHeaderCtrl.h"
#include "controls/CFlatListCtrl.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {
// The column chooser of the linkage wizard: one header item per CSV column with a check box.
struct ColumnChooser {
    CFlatListCtrl list;
    // Taken from the list, which therefore has to be declared before it.
    CFlatHeaderCtrl* header = list.Header();
    QList<int> checks, clicks, drags;
    ColumnChooser() {
        list.setColumnCount(4);
        list.setHeaderLabels(
            {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D")});
        for (int c = 0; c < 4; ++c) {
            header->resizeSection(c, 80);
            // Images 1 and 2 are the two states of the check box, and 0 means that the item has
            // none.
            header->SetItemImage(c, 1);
        }
        list.addTopLevelItem(new QTreeWidgetItem(QStringList{"1", "2", "3", "4"}));
        list.resize(400, 200);
        QObject::connect(&list, &CFlatListCtrl::checkboxClicked, [this](int i) { checks << i; });
        QObject::connect(&list, &CFlatListCtrl::headerClicked, [this](int i) { clicks << i; });
        QObject::connect(&list, &CFlatListCtrl::dragHeader, [this](int i) { drags << i; });
        list.show();
        QApplication::setActiveWindow(&list);
    }
    // dx counts from the left edge of the section, 80 pixels wide. The tests use 12 and 20 for the
    // check box, 50 for a plain click, and values on either side of the centre at 40 for drops.
    QPoint At(int section, int dx) const {
        return QPoint(header->sectionViewportPosition(section) + dx, header->height() / 2);
    }
    // Sends two moves: a short one that stays inside the section and then one to the drop point,
    // so the header sees the drag begin before it sees the target.
    void Drag(int section, const QPoint& to) {
        QWidget* vp = header->viewport();
        const QPoint from = At(section, 40);
        QTest::mousePress(vp, Qt::LeftButton, Qt::NoModifier, from);
        QTest::mouseMove(vp, from + QPoint(10, 0));
        QTest::mouseMove(vp, to);
        QTest::mouseRelease(vp, Qt::LeftButton, Qt::NoModifier, to);
    }
    // Lists the logical columns from left to right: {1, 2, 0, 3} means that column 0 stands third.
    QVector<int> Order() const {
        QVector<int> order;
        for (int v = 0; v < header->count(); ++v)
            order << header->logicalIndex(v);
        return order;
    }
};
} // namespace

TEST(FlatList, CheckZoneTogglesTheImageAndReports) {
    ColumnChooser f;
    QTest::mouseClick(f.header->viewport(), Qt::LeftButton, Qt::NoModifier, f.At(1, 12));
    EXPECT_EQ(f.checks, QList<int>{1});
    EXPECT_EQ(f.header->ItemImage(1), 2);
    EXPECT_TRUE(f.clicks.isEmpty()) << "a release in the check-box zone is no header click";
    QTest::mouseClick(f.header->viewport(), Qt::LeftButton, Qt::NoModifier, f.At(1, 12));
    EXPECT_EQ(f.header->ItemImage(1), 1);
    // An item without a check box still reports the press but keeps its image.
    f.header->SetItemImage(2, 0);
    QTest::mouseClick(f.header->viewport(), Qt::LeftButton, Qt::NoModifier, f.At(2, 20));
    EXPECT_EQ(f.checks, (QList<int>{1, 1, 2}));
    EXPECT_EQ(f.header->ItemImage(2), 0);
}

TEST(FlatList, HeaderClickReportsAndMovesTheSortArrow) {
    ColumnChooser f;
    QTest::mouseClick(f.header->viewport(), Qt::LeftButton, Qt::NoModifier, f.At(2, 50));
    EXPECT_EQ(f.clicks, QList<int>{2});
    // A first click sorts ascending, a second on the same column turns the order round, and
    // another column starts ascending again.
    EXPECT_EQ(f.header->SortColumn(), 2);
    EXPECT_TRUE(f.header->SortAscending());
    QTest::mouseClick(f.header->viewport(), Qt::LeftButton, Qt::NoModifier, f.At(2, 50));
    EXPECT_FALSE(f.header->SortAscending());
    QTest::mouseClick(f.header->viewport(), Qt::LeftButton, Qt::NoModifier, f.At(0, 50));
    EXPECT_EQ(f.header->SortColumn(), 0);
    EXPECT_TRUE(f.header->SortAscending());
    EXPECT_TRUE(f.checks.isEmpty());
    EXPECT_TRUE(f.drags.isEmpty());
}

TEST(FlatList, HeaderDragReordersColumns) {
    ColumnChooser f;
    // Column 0 dropped right of column 2's centre: after column 2.
    f.Drag(0, f.At(2, 60));
    // 60 is past the centre at 40, so the drop goes to gap 3, between columns 2 and 3.
    EXPECT_EQ(f.Order(), (QVector<int>{1, 2, 0, 3}));
    EXPECT_EQ(f.drags, QList<int>{0});
    EXPECT_TRUE(f.clicks.isEmpty());
    EXPECT_FALSE(f.header->IsDragging());
    // The arrows and the dragged picture exist only during a drag, and null shows that both were
    // removed.
    EXPECT_EQ(f.header->DropArrows(), nullptr);
    EXPECT_EQ(f.header->DragPicture(), nullptr);
    // Back to the front: dropped left of the centre of the first column.
    f.Drag(0, f.At(1, 10));
    EXPECT_EQ(f.Order(), (QVector<int>{0, 1, 2, 3}));
    // Dropped on its own place or just right of it: nothing changes, the drag still ends.
    f.Drag(1, f.At(1, 60));
    f.Drag(1, f.At(2, 10));
    // Both drops mean gap 2, which is the right edge of column 1 itself, so the order stays.
    EXPECT_EQ(f.Order(), (QVector<int>{0, 1, 2, 3}));
    EXPECT_EQ(f.drags, (QList<int>{0, 0, 1, 1}));
}

TEST(FlatList, OwnerCanPreventOrUndoADrag) {
    ColumnChooser f;
    bool refuseBegin = true;
    bool refuseEnd = false;
    // A handler that returns true refuses. The flags are captured by reference, so one connection
    // serves both halves of the test.
    QObject::connect(f.header, &CFlatHeaderCtrl::beginDrag, [&](int) { return refuseBegin; });
    QObject::connect(f.header, &CFlatHeaderCtrl::endDrag, [&](int) { return refuseEnd; });
    f.Drag(0, f.At(3, 60));
    EXPECT_EQ(f.Order(), (QVector<int>{0, 1, 2, 3}));
    // Refused at the start, the drag never happens and is not reported.
    EXPECT_TRUE(f.drags.isEmpty());
    refuseBegin = false;
    refuseEnd = true;
    f.Drag(0, f.At(3, 60));
    EXPECT_EQ(f.Order(), (QVector<int>{0, 1, 2, 3}));
    // Refused at the end, the order is restored but the drag is still reported.
    EXPECT_EQ(f.drags, QList<int>{0});
}

TEST(FlatList, DropPositionsAndArrows) {
    ColumnChooser f;
    EXPECT_EQ(f.header->DropPositionAt(f.At(1, 10).x()), 1);
    EXPECT_EQ(f.header->DropPositionAt(f.At(1, 70).x()), 2);
    EXPECT_EQ(f.header->DropPositionAt(390), -1);
    // The position is a gap of the order before the move. Going right, the removed column frees
    // one place, so gap 3 becomes index 2. Going left, gap 1 stays index 1.
    EXPECT_EQ(CFlatHeaderCtrl::MovedOrder({0, 1, 2, 3}, 0, 3), (QVector<int>{1, 2, 0, 3}));
    EXPECT_EQ(CFlatHeaderCtrl::MovedOrder({0, 1, 2, 3}, 3, 1), (QVector<int>{0, 3, 1, 2}));
    EXPECT_EQ(CFlatHeaderCtrl::MovedOrder({0, 1, 2, 3}, 1, 4), (QVector<int>{0, 2, 3, 1}));
    // Shown at a valid position, hidden below 0 or past the count + 1.
    EXPECT_EQ(f.header->SetHotDivider(2), 2);
    ASSERT_NE(f.header->DropArrows(), nullptr);
    EXPECT_EQ(f.header->DropArrows()->height(), f.header->height() + 20);
    // With four columns 6 is past 4 + 1 = 5, so the arrows are taken away.
    f.header->SetHotDivider(6);
    EXPECT_EQ(f.header->DropArrows(), nullptr);
    const QRegion arrows = CFHDropWnd::ArrowRegion(40);
    EXPECT_TRUE(arrows.contains(QPoint(6, 2)));   // shaft of the upper arrow
    EXPECT_TRUE(arrows.contains(QPoint(6, 36)));  // shaft of the lower arrow
    EXPECT_FALSE(arrows.contains(QPoint(6, 20))); // nothing between them
}
