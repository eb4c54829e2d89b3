/*
 * Drives a list control that is really shown with mouse and key events, and checks what the user
 * would get: toggled boxes, header states, selection, tool tips, combo drop-downs and painted
 * pixels. Each test builds its own CheckList, which fills a three-column list and records the
 * reported check clicks, and then acts on it through events, its methods or the cell records from
 * GetCell. Clicks are aimed at places the control itself reports, so no column width is fixed
 * here. Painting is checked by grabbing the viewport as an image.
 */
#include "controls/CXHeaderCtrl.h"
#include "controls/CXListCtrl.h"
#include "controls/CXListItemDelegate.h"

#include <QListWidget>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {
// A job list as the check-in view builds it: a check column with a header check box, a name
// column and a status column.
struct CheckList {
    // Mind the argument order: the calls for cell text, cell image and redrawing take the column
    // first, while GetCell, GetCellRect and the cell check calls take the row first.
    CXListCtrl list;
    QList<std::pair<int, int>> clicks;
    // Leaves column 0 with unchecked boxes in the rows and in the header. A cell's check is -1 for
    // no box, 0 for unchecked and 1 for checked; the header counts one higher, with 0 for no box,
    // 1 for unchecked and 2 for checked.
    explicit CheckList(int rows = 3) {
        list.setColumnCount(3);
        list.setHeaderLabels({QStringLiteral("No."), QStringLiteral("Name"), QStringLiteral("Status")});
        list.resize(400, 300);
        for (int r = 0; r < rows; ++r) {
            list.InsertRow(r, QStringLiteral("%1").arg(r + 1));
            list.SetCellText(1, r, QStringLiteral("job %1").arg(r));
            list.SetCellCheck(r, 0, 0);
            list.GetCell(r, 0)->rowData = 100 + r;
        }
        list.SetHeaderCheck(0, 1);
        QObject::connect(&list, &CXListCtrl::checkboxClicked, [this](int r, int c) {
            clicks << std::pair{r, c};
        });
        // The list has to be visible and active before a test acts on it. The progress test, for
        // one, expects the colours of an active window.
        list.show();
        QApplication::setActiveWindow(&list);
    }
    // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
    // list itself. A failed ASSERT leaves just this method, and the calling test goes on without
    // the click.
    void ClickCell(int row, int column) {
        QRect r;
        ASSERT_TRUE(list.GetCellRect(row, column, &r));
        QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    }
};
} // namespace

// The header turns to 2 when the last of the three rows is checked and falls back to 1 as soon as
// one is cleared. Clearing a box is reported like checking it, which makes four reports.
TEST(CheckList, CheckClickReportsRowAndColumnAndHeaderFollows) {
    CheckList f;
    f.ClickCell(1, 0);
    ASSERT_EQ(f.clicks.size(), 1);
    EXPECT_EQ(f.clicks[0], (std::pair{1, 0}));
    EXPECT_EQ(f.list.GetCellCheck(1, 0), 1);
    EXPECT_EQ(f.list.GetHeaderCheck(0), 1);
    f.ClickCell(0, 0);
    f.ClickCell(2, 0);
    EXPECT_EQ(f.list.CountCheckedRows(0), 3);
    EXPECT_EQ(f.list.GetHeaderCheck(0), 2) << "all rows checked";
    f.ClickCell(2, 0);
    EXPECT_EQ(f.list.GetCellCheck(2, 0), 0);
    EXPECT_EQ(f.list.GetHeaderCheck(0), 1);
    EXPECT_EQ(f.clicks.size(), 4);
    // A click on a cell without a check box toggles nothing and reports nothing.
    f.ClickCell(1, 1);
    EXPECT_EQ(f.clicks.size(), 4);
    EXPECT_EQ(f.list.GetRowData(2), 102);
}

// One row is checked beforehand: from a mixed column the first header click checks all three rows,
// and the second clears them. Cells changed this way are not reported through checkboxClicked, so
// the record stays empty.
TEST(CheckList, HeaderClickSetsOrClearsTheWholeColumn) {
    CheckList f;
    f.list.SetCellCheck(1, 0, 1);
    const QRect section(f.list.Header()->sectionViewportPosition(0), 0, f.list.Header()->sectionSize(0),
                        f.list.Header()->height());
    QTest::mouseClick(f.list.Header()->viewport(), Qt::LeftButton, Qt::NoModifier, section.center());
    EXPECT_EQ(f.list.GetHeaderCheck(0), 2);
    EXPECT_EQ(f.list.CountCheckedRows(0), 3);
    QTest::mouseClick(f.list.Header()->viewport(), Qt::LeftButton, Qt::NoModifier, section.center());
    EXPECT_EQ(f.list.GetHeaderCheck(0), 1);
    EXPECT_EQ(f.list.CountCheckedRows(0), 0);
    // A column whose header shows no check box changes no cell.
    f.list.SetCellCheck(0, 2, 0);
    const QRect status(f.list.Header()->sectionViewportPosition(2), 0, f.list.Header()->sectionSize(2),
                       f.list.Header()->height());
    QTest::mouseClick(f.list.Header()->viewport(), Qt::LeftButton, Qt::NoModifier, status.center());
    EXPECT_EQ(f.list.GetCellCheck(0, 2), 0);
    EXPECT_EQ(f.list.GetHeaderCheck(2), 0);
    EXPECT_TRUE(f.clicks.isEmpty());
}

TEST(CheckList, DisabledRowIgnoresClicksAndKeepSelectionHoldsTheRow) {
    CheckList f;
    // Clearing the flag in the check cell is enough to keep the click from toggling the box or
    // selecting the row.
    f.list.GetCell(2, 0)->enabled = 0;
    f.ClickCell(2, 0);
    EXPECT_EQ(f.list.GetCellCheck(2, 0), 0);
    EXPECT_TRUE(f.clicks.isEmpty());
    EXPECT_TRUE(f.list.selectedItems().isEmpty()) << "a disabled row is not selected";

    f.list.SetKeepSelection(true);
    f.ClickCell(0, 1); // select row 0
    ASSERT_EQ(f.list.selectedItems().size(), 1);
    f.ClickCell(1, 0); // toggle row 1's box
    EXPECT_EQ(f.list.GetCellCheck(1, 0), 1);
    ASSERT_EQ(f.list.selectedItems().size(), 1);
    EXPECT_EQ(f.list.indexOfTopLevelItem(f.list.selectedItems().first()), 0);
}

// Bad rows and columns are answered with a value: false from the setters, -1 from the check
// getters and InsertRow. For the count at the end, two built rows, the red one and the plain one
// make four, and one deletion leaves three.
TEST(CheckList, RowOperationsCheckTheirRanges) {
    CheckList f(2);
    EXPECT_EQ(f.list.InsertRow(-1, QStringLiteral("x")), -1);
    EXPECT_FALSE(f.list.SetCellCheck(5, 0, 1));
    EXPECT_FALSE(f.list.SetCellCheck(0, 7, 1));
    EXPECT_EQ(f.list.GetCellCheck(9, 0), -1);
    EXPECT_EQ(f.list.GetHeaderCheck(9), -1);
    EXPECT_FALSE(f.list.SetCellText(9, 0, QStringLiteral("x")));
    // A new row's other cells start with the default colours; only the first gets the given ones.
    const int row = f.list.InsertRow(2, QStringLiteral("red"), Qt::red, Qt::yellow);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(f.list.GetCell(2, 0)->textColor, QColor(Qt::red));
    EXPECT_NE(f.list.GetCell(2, 1)->textColor, QColor(Qt::red));
    EXPECT_EQ(f.list.GetCell(2, 0)->image, -1);
    EXPECT_EQ(f.list.GetCell(2, 0)->check, -1);
    // Rows added without cells draw as text rows and ignore clicks.
    f.list.addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("plain")}));
    EXPECT_EQ(f.list.GetRowCells(3), nullptr);
    EXPECT_EQ(f.list.GetCellCheck(3, 0), -1);
    EXPECT_TRUE(f.list.DeleteRow(0));
    EXPECT_FALSE(f.list.DeleteRow(10));
    EXPECT_EQ(f.list.RowCount(), 3);
    f.list.DeleteAllRows();
    EXPECT_EQ(f.list.RowCount(), 0);
}

// A tip of 100 characters is cut to 80. The second point lies near the bottom of the viewport,
// below the three rows, where there is no cell to give a tip.
TEST(CheckList, ToolTipsAndCheckBoxPlacement) {
    CheckList f;
    f.list.GetCell(1, 1)->tipText = QString(100, u'x');
    QRect r;
    f.list.GetCellRect(1, 1, &r);
    QString tip;
    EXPECT_TRUE(f.list.OnToolTipText(r.center(), &tip));
    EXPECT_EQ(tip.size(), 80);
    EXPECT_FALSE(f.list.OnToolTipText(QPoint(5, f.list.viewport()->height() - 2), &tip));
    // A check box beside text starts 9 pixels into the cell, without text it is centred.
    const QRect cell(100, 20, 60, 18);
    // The box is 17 x 17. In a cell 18 high the spare pixel falls below it, so the top stays at
    // 20. Centred in 60 pixels it starts at 121, with 21 pixels free on the left and 22 on the
    // right.
    EXPECT_EQ(CXListItemDelegate::CheckBoxRect(cell, true), QRect(109, 20, 17, 17));
    EXPECT_EQ(CXListItemDelegate::CheckBoxRect(cell, false).left(), 100 + 30 - 8 - 1);
}

TEST(CheckList, ComboCellDropDownCommitsCancelsAndFollowsArrows) {
    CheckList f(2);
    QStringList items{QStringLiteral("未処理"), QStringLiteral("処理中"), QStringLiteral("完了")};
    for (int r = 0; r < 2; ++r) {
        xlistCellRec* c = f.list.GetCell(r, 2);
        c->combo = 1;
        // A pointer, so both rows share this one list, which must exist for as long as a drop-down
        // may be opened from them.
        c->comboItems = &items;
    }
    QList<std::pair<int, int>> chosen;
    QObject::connect(&f.list, &CXListCtrl::comboSelection, [&](int r, int c) { chosen << std::pair{r, c}; });
    f.list.SetCellText(2, 0, QStringLiteral("処理中"));
    QRect cell;
    f.list.GetCellRect(0, 2, &cell);
    // Works for row 0 alone, as cell holds the rectangle of row 0, column 2, read once before the
    // first call.
    auto pressButton = [&] {
        f.ClickCell(0, 1); // select the row first
        QTest::mouseClick(f.list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          CXListItemDelegate::ComboButtonRect(cell).center());
    };
    pressButton();
    ASSERT_NE(f.list.DropDown(), nullptr);
    QListWidget* box = f.list.DropDown()->ListBox();
    EXPECT_EQ(box->count(), 3);
    EXPECT_EQ(box->currentRow(), 1);
    // Arrow keys copy the item into the cell at once, without telling the owner.
    QTest::keyClick(box, Qt::Key_Down);
    EXPECT_EQ(f.list.GetCellText(2, 0), QStringLiteral("完了"));
    EXPECT_TRUE(chosen.isEmpty());
    // Escape puts back the item selected when the drop-down opened.
    QTest::keyClick(box, Qt::Key_Escape);
    // Lets queued events run, so that the closing is finished before DropDown() is expected to be
    // null.
    QApplication::processEvents();
    EXPECT_EQ(f.list.DropDown(), nullptr);
    EXPECT_EQ(f.list.GetCellText(2, 0), QStringLiteral("処理中"));
    EXPECT_TRUE(chosen.isEmpty());
    // Enter takes the selected item and tells the owner.
    pressButton();
    ASSERT_NE(f.list.DropDown(), nullptr);
    // Has to be fetched again, because the list box used before belonged to the drop-down that has
    // closed.
    box = f.list.DropDown()->ListBox();
    QTest::keyClick(box, Qt::Key_Up);
    QTest::keyClick(box, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(f.list.DropDown(), nullptr);
    EXPECT_EQ(f.list.GetCellText(2, 0), QStringLiteral("未処理"));
    ASSERT_EQ(chosen.size(), 1);
    EXPECT_EQ(chosen[0], (std::pair{0, 2}));
    // An empty cell not among the items: the drop-down selects item 0 and stores it.
    f.list.SetCellText(2, 0, QString());
    pressButton();
    ASSERT_NE(f.list.DropDown(), nullptr);
    // Checked before any key is sent, so the text can come only from the opening itself.
    EXPECT_EQ(f.list.GetCellText(2, 0), QStringLiteral("未処理"));
    QTest::keyClick(f.list.DropDown()->ListBox(), Qt::Key_Escape);
}

TEST(CheckList, HeaderImagesAndProgressCellsAreDrawn) {
    CheckList f;
    // The header value is the index into these images: 1 shows red and 2 green. Blue at index 0
    // must not appear, since 0 means that the header has no box.
    QPixmap none(12, 12), red(12, 12), green(12, 12);
    none.fill(Qt::blue);
    red.fill(Qt::red);
    green.fill(Qt::green);
    f.list.Header()->SetImageList({none, red, green});
    // Three pixels into the 12 pixel wide image, clear of its edge.
    const int x = f.list.Header()->sectionViewportPosition(0) + CXHeaderCtrl::kSpacing + 3;
    auto headerPixel = [&] {
        return f.list.Header()->viewport()->grab().toImage().pixelColor(x, f.list.Header()->height() / 2);
    };
    EXPECT_EQ(headerPixel(), QColor(Qt::red));
    f.list.SetHeaderCheck(0, 2);
    EXPECT_EQ(headerPixel(), QColor(Qt::green));
    f.list.SetHeaderCheck(0, 0);
    EXPECT_NE(headerPixel(), QColor(Qt::green));
    EXPECT_NE(headerPixel(), QColor(Qt::blue));

    // A progress cell at 50 percent: the bar fills about half of the cell.
    xlistCellRec* cell = f.list.GetCell(1, 2);
    cell->progress = 1;
    cell->progressPercent = 50;
    // Without the text, the points sampled at a quarter and at three quarters of the width show
    // just bar or background. At 50 percent the first lies in the bar and the second beyond it.
    cell->showProgressText = 0;
    f.list.RedrawCell(2, 1);
    QRect r;
    f.list.GetCellRect(1, 2, &r);
    const QImage img = f.list.viewport()->grab().toImage();
    const QColor bar = f.list.palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(img.pixelColor(r.left() + r.width() / 4, r.center().y()), bar);
    EXPECT_EQ(img.pixelColor(r.left() + 3 * r.width() / 4, r.center().y()), QColor(0xE0, 0xE0, 0xE0));
}

TEST(CheckList, TextOfAnImageCellStartsAfterTheImageAndAGap) {
    CheckList f;
    QPixmap icon(16, 16);
    icon.fill(Qt::red);
    f.list.SetImageList({icon});
    // Wide letters, meant to leave ink within the 16 pixel columns searched below.
    f.list.SetCellText(1, 0, QStringLiteral("WWWW"));
    f.list.SetCellImage(1, 0, 0);
    QRect r;
    ASSERT_TRUE(f.list.GetCellRect(0, 1, &r));
    const QImage img = f.list.viewport()->grab().toImage();
    const int imageLeft = r.left() + CXHeaderCtrl::kSpacing;
    EXPECT_EQ(img.pixelColor(imageLeft + 8, r.center().y()), QColor(Qt::red));
    // Between the image and the text lie 4 pixels of the row's background, then the text.
    const QColor stripe = img.pixelColor(r.right() - 1, r.center().y());
    bool textSeen = false;
    for (int x = imageLeft + 16; x < imageLeft + 16 + 4; ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            EXPECT_EQ(img.pixelColor(x, y), stripe) << x << "," << y;
    for (int x = imageLeft + 16 + 4; x < imageLeft + 16 + 20 && !textSeen; ++x)
        for (int y = r.top(); y <= r.bottom(); ++y)
            textSeen = textSeen || img.pixelColor(x, y) != stripe;
    EXPECT_TRUE(textSeen);
}

// Sending press and release to the window, not to the viewport, lets Qt route them as it does real
// input. The list itself then never sees the release, yet comboPressed must still be cleared and
// the drop-down must stay open.
TEST(CheckList, ComboButtonIsReleasedWhenTheOpeningClickEnds) {
    CheckList f(1);
    QStringList items{QStringLiteral("a"), QStringLiteral("b")};
    xlistCellRec* c = f.list.GetCell(0, 2);
    c->combo = 1;
    c->comboItems = &items;
    f.ClickCell(0, 1); // select the row first
    QRect cell;
    f.list.GetCellRect(0, 2, &cell);
    // Through the window, as a real click arrives: the release goes to the open drop-down.
    QWindow* window = f.list.window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // Goes from viewport to window coordinates by way of global ones, since a press on a window
    // takes a position relative to that window.
    const QPoint at = f.list.window()->mapFromGlobal(
        f.list.viewport()->mapToGlobal(CXListItemDelegate::ComboButtonRect(cell).center()));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_NE(f.list.DropDown(), nullptr);
    EXPECT_EQ(c->comboPressed, 1);
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, at);
    QApplication::processEvents();
    EXPECT_EQ(c->comboPressed, 0);
    ASSERT_NE(f.list.DropDown(), nullptr); // the drop-down stays open
    QTest::keyClick(f.list.DropDown()->ListBox(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_EQ(f.list.DropDown(), nullptr);
    EXPECT_EQ(c->comboPressed, 0);
}
