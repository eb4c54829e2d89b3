/*
 * Shows a striped list in a real window, grabs its viewport as an image and compares single pixels
 * with the expected stripe, highlight and text colours. The StripedList struct owns the window and
 * list, and the row height from CListStripes turns a row index into a y position. Focus, palette
 * and enabled state are changed on the live widgets between grabs, so a grab has to come after the
 * change it is meant to show.
 */
#include "controls/CListStripes.h"
#include "controls/CMyListCtrl.h"

#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
const QColor kEven(229, 232, 239);
const QColor kWhite(255, 255, 255);

// The window is declared before the two widgets because they take it as their parent while the
// members are being initialised. As their parent it also deletes them, so there is no delete here.
struct StripedList {
    QWidget window;
    CMyListCtrl* list = new CMyListCtrl(&window);
    QLineEdit* other = new QLineEdit(&window);
    explicit StripedList(int rows) {
        auto* l = new QVBoxLayout(&window);
        l->addWidget(list);
        l->addWidget(other);
        list->setColumnCount(2);
        list->setHeaderLabels({QStringLiteral("File"), QStringLiteral("Size")});
        for (int r = 0; r < rows; ++r)
            list->addTopLevelItem(
                new QTreeWidgetItem(QStringList{QStringLiteral("page%1.tif").arg(r), QString()}));
        window.resize(300, 300);
        window.show();
        // A widget has keyboard focus only in the active window, so the focus test depends on
        // this.
        QApplication::setActiveWindow(&window);
    }
    QImage Grab() { return list->viewport()->grab().toImage(); }
    int RowHeight() { return CListStripes::RowHeight(list); }
};
} // namespace

TEST(StripedList, StripesFollowTheRowIndexAlsoBelowTheLastRow) {
    StripedList f(2);
    const QImage img = f.Grab();
    const int h = f.RowHeight();
    const int x = img.width() - 3; // right of the text
    // The middle of row k lies at k * h + h / 2: with h = 20, rows 0 and 1 are read at y = 10 and
    // y = 30.
    EXPECT_EQ(img.pixelColor(x, h / 2), kEven);
    EXPECT_EQ(img.pixelColor(x, h + h / 2), kWhite);
    // Rows 2 and 3 do not exist; their stripes are painted all the same.
    EXPECT_EQ(img.pixelColor(x, 2 * h + h / 2), kEven);
    EXPECT_EQ(img.pixelColor(x, 3 * h + h / 2), kWhite);
    // An empty list is striped from the top.
    StripedList empty(0);
    const QImage e = empty.Grab();
    EXPECT_EQ(e.pixelColor(5, h / 2), kEven);
    EXPECT_EQ(e.pixelColor(5, h + h / 2), kWhite);
}

TEST(StripedList, SelectionIsLighterWithoutFocusAndTextGreyWhenDisabled) {
    StripedList f(3);
    f.list->setCurrentItem(f.list->topLevelItem(1));
    f.list->setFocus();
    const int h = f.RowHeight();
    const QColor highlight = f.list->palette().color(QPalette::Active, QPalette::Highlight);
    const int x = f.list->viewport()->width() - 3;
    EXPECT_EQ(f.Grab().pixelColor(x, h + h / 2), highlight);
    // The line edit exists to take the focus away; row 1 stays selected and must now be drawn in
    // the lighter colour.
    f.other->setFocus();
    QApplication::processEvents();
    const QColor lighter = ColorRefToQColor(LightenColor(QColorToColorRef(highlight)));
    EXPECT_EQ(f.Grab().pixelColor(x, h + h / 2), lighter);
    // A new highlight colour gives a new lighter colour at the next drawing.
    QPalette pal = f.list->palette();
    pal.setColor(QPalette::Highlight, QColor(200, 40, 40));
    f.list->setPalette(pal);
    EXPECT_EQ(f.Grab().pixelColor(x, h + h / 2),
              ColorRefToQColor(LightenColor(QColorToColorRef(QColor(200, 40, 40)))));

    CListStripes stripes;
    // Row index 2 is even, so the background stays the even stripe while the text turns grey.
    const CellColors disabled = stripes.CellColorsFor(2, false, false, false, f.list->palette());
    EXPECT_EQ(disabled.text, QColor(128, 128, 128));
    EXPECT_EQ(disabled.background, kEven);
    // Grey text really is drawn: the darkest text pixel of a row is black while the list is
    // enabled and grey when it is disabled.
    auto darkest = [&] {
        // Takes the smallest grey value in the first 80 pixels of row 2, a row that is not
        // selected, so the highlight cannot influence it.
        const QImage img = f.Grab();
        int d = 255;
        for (int x2 = 0; x2 < 80; ++x2)
            for (int y = 2 * h; y < 3 * h; ++y)
                d = qMin(d, qGray(img.pixel(x2, y)));
        return d;
    };
    EXPECT_LT(darkest(), 60);
    f.list->setEnabled(false);
    // Grey 128 lies between the two bounds, which leave room for glyph edges blended with the
    // background.
    EXPECT_GE(darkest(), 100);
    EXPECT_LE(darkest(), 140);
}

TEST(StripedList, StripeParityFollowsTheRowIndexWhenScrolled) {
    StripedList f(40);
    f.list->scrollToItem(f.list->topLevelItem(39));
    QApplication::processEvents();
    const QModelIndex top = f.list->indexAt(QPoint(0, 0));
    // If the list had not scrolled, row 0 would be on top and the parity check would prove nothing
    // new.
    ASSERT_GT(top.row(), 0);
    const QRect r = f.list->visualRect(top);
    const QImage img = f.Grab();
    EXPECT_EQ(img.pixelColor(img.width() - 3, r.center().y()), top.row() % 2 == 0 ? kEven : kWhite);
    const QRect next = f.list->visualRect(top.siblingAtRow(top.row() + 1));
    EXPECT_EQ(img.pixelColor(img.width() - 3, next.center().y()), top.row() % 2 == 0 ? kWhite : kEven);
}
