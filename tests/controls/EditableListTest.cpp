/*
 * Clicks cells of a CComboListCtrl and types into the editor that opens over them. A click leads
 * to a line edit or, in the combo column, to a combo box whose entries come from the fillCombo
 * handler. Return, Escape or loss of focus ends the edit, after which the cell text and the
 * endEdit report must agree. The JobTable fixture records these reports in order, so a test can
 * look at the last one or at their number. The placement arithmetic is checked separately through
 * static functions.
 */
#include "controls/CComboListCtrl.h"
#include "controls/CInPlaceCombo.h"
#include "controls/CInPlaceEdit.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
struct EndEdit {
    int row;
    int column;
    QString text;
};

// The job table of the job list view: a status combo column and a read-only column.
struct JobTable {
    // Must stay the first member: the list and the line edit are created with it as parent, and
    // being destroyed last it deletes them.
    QWidget window;
    CComboListCtrl* list = new CComboListCtrl(&window);
    QLineEdit* other = new QLineEdit(&window);
    QList<EndEdit> ends;
    QStringList statusItems{QStringLiteral("未処理"), QStringLiteral("処理中"), QStringLiteral("完了")};
    // The answer of the fillCombo handler: with false the combo box must not open.
    bool fillAnswer = true;
    QList<int> fillColumns;
    JobTable() {
        auto* l = new QVBoxLayout(&window);
        l->addWidget(list);
        l->addWidget(other);
        list->setColumnCount(4);
        list->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Status"), QStringLiteral("Pages"),
                               QStringLiteral("Extra")});
        list->addTopLevelItem(new QTreeWidgetItem(QStringList{
            QStringLiteral("job A"), QStringLiteral("処理中"), QStringLiteral("3"), QStringLiteral("x")}));
        list->addTopLevelItem(
            new QTreeWidgetItem(QStringList{QString(), QStringLiteral("完了"), QString(), QString()}));
        list->SetComboColumn(1);
        list->SetReadOnlyColumn(3);
        QObject::connect(list, &CComboListCtrl::endEdit, [this](int r, int c, const QString& t) {
            ends << EndEdit{r, c, t};
            return 0;
        });
        // The entries travel back through the pointer, the permission to open through the return
        // value.
        QObject::connect(list, &CComboListCtrl::fillCombo, [this](int column, QStringList* items) {
            fillColumns << column;
            *items = statusItems;
            return fillAnswer;
        });
        window.resize(500, 300);
        window.show();
        // Keyboard focus needs an active window, and one test ends an edit by moving the focus to
        // the other field.
        QApplication::setActiveWindow(&window);
    }
    // Gives a point in viewport coordinates. The header position already takes horizontal
    // scrolling into account, so a test may scroll or resize columns between two clicks.
    QPoint CellCenter(int row, int column) {
        const QRect r = list->visualItemRect(list->topLevelItem(row));
        const int x =
            list->header()->sectionViewportPosition(column) + list->header()->sectionSize(column) / 2;
        return QPoint(x, r.center().y());
    }
    void Click(int row, int column) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, CellCenter(row, column));
    }
    QString Text(int row, int column) { return list->topLevelItem(row)->text(column); }
};
} // namespace

TEST(EditableList, EnterAndEscapeEndTheInPlaceEditWithTheRightText) {
    JobTable t;
    t.Click(0, 0);
    CInPlaceEdit* edit = t.list->InPlaceEdit();
    ASSERT_NE(edit, nullptr);
    ASSERT_TRUE(edit->IsEditing());
    EXPECT_EQ(edit->text(), QStringLiteral("job A"));
    // The whole text is selected on opening, so the typed keys replace "job A" instead of being
    // added to it.
    EXPECT_EQ(edit->selectedText(), QStringLiteral("job A"));
    QTest::keyClicks(edit, QStringLiteral("renamed"));
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(edit->IsEditing());
    EXPECT_FALSE(edit->isVisible());
    EXPECT_EQ(t.Text(0, 0), QStringLiteral("renamed"));
    ASSERT_EQ(t.ends.size(), 1);
    EXPECT_EQ(t.ends[0].row, 0);
    EXPECT_EQ(t.ends[0].column, 0);
    EXPECT_EQ(t.ends[0].text, QStringLiteral("renamed"));

    // Escape puts the cell back and still tells the owner.
    t.Click(0, 2);
    QTest::keyClicks(edit, QStringLiteral("99"));
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(t.Text(0, 2), QStringLiteral("3"));
    ASSERT_EQ(t.ends.size(), 2);
    // The report carries the restored "3", not the discarded "99".
    EXPECT_EQ(t.ends[1].text, QStringLiteral("3"));

    // A click elsewhere (the focus leaves) ends the edit with the typed text.
    t.Click(0, 2);
    QTest::keyClicks(edit, QStringLiteral("7"));
    t.other->setFocus();
    // Lets work posted by the focus change run before the cell is read.
    QApplication::processEvents();
    EXPECT_EQ(t.Text(0, 2), QStringLiteral("7"));
    EXPECT_EQ(t.ends.size(), 3);
}

TEST(EditableList, EachEditStartsFromItsOwnCellAndListsDoNotShareEditors) {
    JobTable t;
    t.Click(0, 0);
    QTest::keyClick(t.list->InPlaceEdit(), Qt::Key_Escape);
    // The empty cell of row 1: the editor starts empty, and Escape leaves it empty.
    t.Click(1, 0);
    ASSERT_TRUE(t.list->InPlaceEdit()->IsEditing());
    EXPECT_EQ(t.list->InPlaceEdit()->text(), QString());
    QTest::keyClicks(t.list->InPlaceEdit(), QStringLiteral("zz"));
    QTest::keyClick(t.list->InPlaceEdit(), Qt::Key_Escape);
    // The empty text must come from this cell. A "job A" here would mean that the editor kept the
    // text saved for the edit before.
    EXPECT_EQ(t.Text(1, 0), QString());
    EXPECT_EQ(t.ends.last().text, QString());

    JobTable second;
    second.Click(0, 0);
    ASSERT_NE(second.list->InPlaceEdit(), nullptr);
    EXPECT_NE(second.list->InPlaceEdit(), t.list->InPlaceEdit());
    // The editor is a child of the viewport, so its geometry is in the same coordinates as the
    // cells.
    EXPECT_EQ(second.list->InPlaceEdit()->parentWidget(), second.list->viewport());
}

TEST(EditableList, AllowedCharactersAndReadOnlyColumns) {
    JobTable t;
    t.list->SetAllowedCharacters(QStringLiteral("0123456789"));
    t.Click(0, 2);
    // End drops the selection, so typing adds to "3": the 4 is taken, the letter refused, the 5
    // taken, giving "345".
    QTest::keyClick(t.list->InPlaceEdit(), Qt::Key_End);
    QTest::keyClicks(t.list->InPlaceEdit(), QStringLiteral("4a5"));
    QTest::keyClick(t.list->InPlaceEdit(), Qt::Key_Return);
    EXPECT_EQ(t.Text(0, 2), QStringLiteral("345"));
    // A read-only column opens no editor.
    const int before = t.ends.size();
    // The editor exists from the earlier edit, so the test asks whether it is editing, not whether
    // it is null.
    t.Click(0, 3);
    EXPECT_FALSE(t.list->InPlaceEdit()->IsEditing());
    EXPECT_EQ(t.ends.size(), before);
    // A click below the last row does nothing, not even a selection change.
    t.list->setCurrentItem(t.list->topLevelItem(1));
    // Two rows do not reach down to 3 pixels above the bottom, so the click hits no item.
    QTest::mouseClick(t.list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(10, t.list->viewport()->height() - 3));
    EXPECT_EQ(t.list->currentItem(), t.list->topLevelItem(1));
    EXPECT_FALSE(t.list->InPlaceEdit()->IsEditing());
}

TEST(EditableList, ComboColumnIsFilledByTheOwner) {
    JobTable t;
    t.Click(0, 1);
    EXPECT_EQ(t.fillColumns, QList<int>{1});
    CInPlaceCombo* combo = t.list->InPlaceCombo();
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->IsEditing());
    EXPECT_EQ(combo->count(), 3);
    // The entry equal to the cell text is selected on opening, here index 1 of the three.
    EXPECT_EQ(combo->currentText(), QStringLiteral("処理中"));
    combo->setCurrentIndex(2);
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(t.Text(0, 1), QStringLiteral("完了"));
    EXPECT_EQ(t.ends.last().text, QStringLiteral("完了"));
    // Escape keeps the cell's own text.
    t.Click(1, 1);
    ASSERT_TRUE(combo->IsEditing());
    // Selects a different entry, so that Escape has something to discard.
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Escape);
    EXPECT_EQ(t.Text(1, 1), QStringLiteral("完了"));
    EXPECT_EQ(t.ends.last().text, QStringLiteral("完了"));
    // An owner answer of false opens nothing; so does a column narrower than 10 pixels.
    t.fillAnswer = false;
    t.Click(0, 1);
    EXPECT_FALSE(combo->IsEditing());
    t.fillAnswer = true;
    // The owner agrees again, so only the width of 8 can keep the combo box closed.
    t.list->header()->resizeSection(1, 8);
    t.Click(0, 1);
    EXPECT_FALSE(combo->IsEditing());
}

TEST(EditableList, EditorPlacementScrollsJustEnough) {
    struct Case {
        int x, width, right, amount;
    };
    // The visible area starts at 0. For the second case the hidden part is 280 + 50 - 300 = 30. In
    // the last two the amount is x itself, which puts the left edge of the column at 0.
    const Case cases[] = {
        {100, 50, 300, 0},   // fully visible
        {280, 50, 300, 30},  // partly hidden at the right: its right edge comes into view
        {-40, 50, 300, -40}, // hidden at the left: moves to the left edge
        {350, 50, 300, 350}, // starts beyond the right edge: moves to the left edge
    };
    for (const Case& c : cases)
        EXPECT_EQ(CComboListCtrl::ScrollAmountForColumn(c.x, c.width, 0, c.right), c.amount) << c.x;
    // The height is one row more than the entries, counting at most ten of them: 20 x (3 + 1) =
    // 80, 20 x (10 + 1) = 220, and 25 entries give 220 as well.
    EXPECT_EQ(CComboListCtrl::ComboDropHeight(20, 3), 80);
    EXPECT_EQ(CComboListCtrl::ComboDropHeight(20, 10), 220);
    EXPECT_EQ(CComboListCtrl::ComboDropHeight(20, 25), 220);

    // A wide table: the editor of the last column lies inside the visible area.
    JobTable t;
    for (int c = 0; c < 4; ++c)
        t.list->header()->resizeSection(c, 200);
    // Otherwise the header would choose the width of the last column itself and undo the 200 set
    // above.
    t.list->header()->setStretchLastSection(false);
    // Column 2 covers 400 to 600 while the window is 500 wide, so the list has to scroll before
    // the editor fits.
    t.Click(0, 2);
    ASSERT_TRUE(t.list->InPlaceEdit()->IsEditing());
    const QRect g = t.list->InPlaceEdit()->geometry();
    EXPECT_GE(g.left(), 0);
    EXPECT_LE(g.right(), t.list->viewport()->width());
    EXPECT_GT(t.list->horizontalScrollBar()->value(), 0);
    QTest::keyClick(t.list->InPlaceEdit(), Qt::Key_Escape);

    // A column that ends exactly at the right edge of the visible area is edited where it stands.
    t.list->horizontalScrollBar()->setValue(0);
    const int visible = t.list->viewport()->width();
    t.list->header()->resizeSection(0, 50);
    t.list->header()->resizeSection(1, 50);
    // 50 + 50 + (visible - 100) makes the column end exactly at the visible width, the limit at
    // which no scrolling is due.
    t.list->header()->resizeSection(2, visible - 100);
    QApplication::processEvents();
    t.Click(0, 2);
    ASSERT_TRUE(t.list->InPlaceEdit()->IsEditing());
    EXPECT_EQ(t.list->horizontalScrollBar()->value(), 0);
    // QRect::right() is left + width - 1, hence the last visible pixel and not the width.
    EXPECT_EQ(t.list->InPlaceEdit()->geometry().right(), visible - 1);
    QTest::keyClick(t.list->InPlaceEdit(), Qt::Key_Escape);
}

TEST(EditableList, ListDestroyedWhileEditingReportsNothing) {
    JobTable t;
    int ends = 0;
    QObject::connect(t.list, &CComboListCtrl::endEdit, [&] {
        ++ends;
        return 0;
    });
    t.Click(0, 0);
    ASSERT_TRUE(t.list->InPlaceEdit()->IsEditing());
    // A QPointer turns null when its object is destroyed, so it can still be asked after the list
    // is gone.
    QPointer<CInPlaceEdit> edit = t.list->InPlaceEdit();
    // Deleting a child takes it out of its parent, so the window does not delete the list a second
    // time.
    delete t.list;
    EXPECT_EQ(ends, 0);
    EXPECT_TRUE(edit.isNull());
    t.list = nullptr;
}
