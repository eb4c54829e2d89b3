/*
 * Works out stripe and cell colours and fills a tree view's viewport with bands. PaintBackground
 * takes the first visible row and its position from the view, then steps down by RowHeight,
 * colouring each band through RowColor. CellColorsFor uses RowColor too, so cells and background
 * agree.
 */
#include "controls/CListStripes.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QPainter>
#include <QTreeView>

QColor CListStripes::RowColor(int row) {
    return ColorRefToQColor(row % 2 == 0 ? kEvenRowColor : kOddRowColor);
}

int CListStripes::RowHeight(QTreeView* view) {
    QAbstractItemModel* model = view->model();
    if (model && model->rowCount() > 0) {
        const int h = view->visualRect(model->index(0, 0)).height();
        if (h > 0)
            return h;
    }
    return view->fontMetrics().height() + 4;
}

void CListStripes::PaintBackground(QTreeView* view, QPainter& painter) {
    QWidget* viewport = view->viewport();
    const QRect client = viewport->rect();
    painter.fillRect(client, RowColor(0));
    const int rowHeight = RowHeight(view);
    // A step of zero would keep the loop below from ever ending.
    if (rowHeight <= 0)
        return;
    QAbstractItemModel* model = view->model();
    const int rows = model ? model->rowCount() : 0;
    int row = 0;
    int y = 0;
    if (rows > 0) {
        QModelIndex top = view->indexAt(QPoint(0, 0));
        if (!top.isValid())
            top = model->index(rows - 1, 0);
        row = top.row();
        // A row scrolled partly out of view gives a negative y: with row 7 at -5, painting starts
        // there in the odd colour, so the stripes move with the rows.
        y = view->visualRect(model->index(row, 0)).top();
        if (y > client.height()) {
            row = 0;
            y = 0;
        }
    }
    for (; y < client.bottom() + 1; y += rowHeight, ++row)
        painter.fillRect(QRect(0, y, client.width(), rowHeight), RowColor(row));
}

QColor CListStripes::InactiveSelection(const QColor& highlight) {
    // The validity test matters on the first call: an unset QColor also reads as black, so a black
    // highlight would match it and an unset colour would be returned.
    if (!m_inactiveSelection.isValid() || highlight.rgb() != m_highlightSeen.rgb()) {
        m_highlightSeen = highlight;
        m_inactiveSelection = ColorRefToQColor(LightenColor(QColorToColorRef(highlight)));
    }
    return m_inactiveSelection;
}

CellColors CListStripes::CellColorsFor(int row, bool selected, bool listHasFocus, bool enabled,
                                       const QPalette& palette) {
    CellColors c;
    c.text = enabled ? palette.color(QPalette::Active, QPalette::Text) : ColorRefToQColor(kDisabledTextColor);
    c.background = RowColor(row);
    // Selection is applied last and overrides the grey text of a disabled list.
    if (selected) {
        const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
        c.text = palette.color(QPalette::Active, QPalette::HighlightedText);
        c.background = listHasFocus ? highlight : InactiveSelection(highlight);
    }
    return c;
}
