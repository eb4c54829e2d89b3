// A list that keeps its cells' widths sizes its columns as a list that measures every row at each
// layout: after rows come, change, go, and after a new font.
#include "controls/CMyListCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int kColumns = 3;

// The same rows in a list that keeps its cells' widths and in one that measures them anew.
struct TwinLists {
    QWidget window;
    CMyListCtrl* kept = new CMyListCtrl(&window);
    CMyListCtrl* measured = new CMyListCtrl(&window);
    TwinLists() {
        for (CMyListCtrl* list : {kept, measured}) {
            list->setColumnCount(kColumns);
            list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
            list->header()->setStretchLastSection(false);
        }
        kept->KeepCellWidths();
        kept->setGeometry(0, 0, 500, 200);
        measured->setGeometry(0, 200, 500, 200);
        window.resize(500, 400);
        window.show();
    }
    void Do(const std::function<void(CMyListCtrl*)>& change) {
        change(kept);
        change(measured);
        QApplication::processEvents();
    }
    // The measure the header asks for (the plain list measures every row).
    static int Width(const QAbstractItemView* list, int column) { return list->sizeHintForColumn(column); }
};

QString Text(int n) {
    return QString(n, QLatin1Char('W'));
}

void Add(CMyListCtrl* list, int a, int b, int c) {
    list->addTopLevelItem(new QTreeWidgetItem(QStringList{Text(a), Text(b), Text(c)}));
}

} // namespace

TEST(KeptCellWidths, ColumnsAreAsWideAsWhenEveryRowIsMeasured) {
    TwinLists f;
    EXPECT_EQ(f.kept->sizeHintForColumn(0), -1) << "no rows";
    const struct {
        const char* step;
        std::function<void(CMyListCtrl*)> change;
    } steps[] = {
        {"rows added one by one",
         [](CMyListCtrl* l) {
             for (int r = 0; r < 40; ++r)
                 Add(l, 3 + r % 7, 10, 2);
         }},
        {"a wider row at the end", [](CMyListCtrl* l) { Add(l, 30, 1, 1); }},
        {"the widest cell shrinks", [](CMyListCtrl* l) { l->topLevelItem(40)->setText(0, Text(1)); }},
        {"a cell that is not the widest grows",
         [](CMyListCtrl* l) { l->topLevelItem(5)->setText(1, Text(25)); }},
        {"a row put in at the top",
         [](CMyListCtrl* l) {
             l->insertTopLevelItem(0, new QTreeWidgetItem(QStringList{Text(2), Text(2), Text(40)}));
         }},
        {"a middle row's cell changes after the insertion",
         [](CMyListCtrl* l) { l->topLevelItem(20)->setText(2, Text(45)); }},
        {"the widest rows removed",
         [](CMyListCtrl* l) {
             delete l->takeTopLevelItem(20);
             delete l->takeTopLevelItem(0);
             delete l->takeTopLevelItem(5);
         }},
        {"a bigger font",
         [](CMyListCtrl* l) {
             QFont font = l->font();
             font.setPointSize(font.pointSize() + 6);
             l->setFont(font);
         }},
        {"sorted", [](CMyListCtrl* l) { l->sortItems(1, Qt::DescendingOrder); }},
        {"a column more",
         [](CMyListCtrl* l) {
             l->setColumnCount(kColumns + 1);
             l->topLevelItem(3)->setText(kColumns, Text(12));
         }},
        {"emptied and filled again",
         [](CMyListCtrl* l) {
             l->clear();
             Add(l, 4, 5, 6);
         }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        f.Do(step.change);
        const int columns = f.measured->columnCount();
        ASSERT_EQ(f.kept->columnCount(), columns);
        // The header's widths first: asking for a measure may lay the list out.
        for (int c = 0; c < columns; ++c)
            EXPECT_EQ(f.kept->header()->sectionSize(c), f.measured->header()->sectionSize(c))
                << "column " << c;
        for (int c = 0; c < columns; ++c)
            EXPECT_EQ(TwinLists::Width(f.kept, c), TwinLists::Width(f.measured, c)) << "column " << c;
    }
}
