// The check-out view's list: its columns start at the widths the view gives them, widen to a
// caption or cell that needs more, and the user drags their borders.
#include "CheckoutFixture.h"
#include "controls/CXHeaderCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTest>

using namespace csvviewstest;

namespace {

class ListColumns : public CheckoutFixture {};

// A left-button drag on the header from `from` to `to`.
void Drag(QHeaderView* header, QPoint from, QPoint to) {
    QWidget* port = header->viewport();
    auto send = [port](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(at), port->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(port, &e);
    };
    send(QEvent::MouseMove, from, Qt::NoButton);
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, to, Qt::NoButton);
}

TEST_F(ListColumns, CheckoutColumnsKeepTheirWidthsShowTheirTextsAndCanBeResized) {
    const QString longName = QStringLiteral("図面-第二工場-配管系統-改訂版-0001");
    Scanned({{}, {}}, {longName});
    QHeaderView* header = Rows()->header();
    ASSERT_NE(qobject_cast<CXHeaderCtrl*>(header), nullptr);
    ASSERT_GE(header->count(), 4);
    header->window()->resize(1300, 700);
    header->window()->show();
    QApplication::processEvents();

    // Re-check-in, LPR print, save file name and scan result: at least their widths, and wide
    // enough for the caption and every cell.
    const int least[] = {100, 80, 150, 100};
    for (int c = 0; c < header->count(); ++c) {
        SCOPED_TRACE(c);
        EXPECT_GE(header->sectionSize(c), c < 4 ? least[c] : 100);
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "the caption is cut";
        // The header draws its caption between two spacings, shortened with an ellipsis where it
        // does not fit.
        const QString caption = Rows()->headerItem()->text(c);
        const int room = header->sectionSize(c) - 2 * CXHeaderCtrl::kSpacing;
        EXPECT_EQ(header->fontMetrics().elidedText(caption, Qt::ElideRight, room), caption)
            << "the caption is cut";
    }
    const QFontMetrics cell = Rows()->fontMetrics();
    // A cell's text stands 4 pixels in from either edge.
    EXPECT_EQ(cell.elidedText(longName, Qt::ElideRight, header->sectionSize(2) - 8), longName)
        << "the long name is cut";

    // Every border can be dragged: wider, then narrower.
    for (int c : {0, 1, 2, 3}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(header->sectionResizeMode(c), QHeaderView::Interactive);
        const int before = header->sectionSize(c);
        const int border = header->sectionViewportPosition(c) + before - 1;
        const int y = header->height() / 2;
        Drag(header, QPoint(border, y), QPoint(border + 40, y));
        EXPECT_EQ(header->sectionSize(c), before + 40);
        Drag(header, QPoint(border + 40, y), QPoint(border - 20, y));
        EXPECT_EQ(header->sectionSize(c), before - 20);
    }
}

} // namespace
