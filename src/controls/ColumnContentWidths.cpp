/*
 * Keeps the width of every top-level cell of a tree view's model and measures again just what
 * changed. The model's signals shift the kept slots or mark them -1; the measuring itself waits
 * until Width asks, and then covers the asked column alone. Changes that slots cannot follow end
 * in Forget, after which the next Width starts with all cells unmeasured. A cell at -1 must also
 * stand in its column's unmeasured list, or it would never be measured.
 */
#include "controls/ColumnContentWidths.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTreeView>

#include <algorithm>

// The model is taken once, here, so the view must have it already; without one nothing is
// connected and Width returns nothing.
ColumnContentWidths::ColumnContentWidths(QTreeView* view)
    : QObject(view), m_view(view), m_model(view->model()) {
    QAbstractItemModel* model = m_model;
    if (!model)
        return;
    connect(model, &QAbstractItemModel::rowsInserted, this, &ColumnContentWidths::OnInserted);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ColumnContentWidths::OnRemoved);
    connect(model, &QAbstractItemModel::dataChanged, this, &ColumnContentWidths::OnChanged);
    const auto forget = [this] { Forget(); };
    connect(model, &QAbstractItemModel::modelReset, this, forget);
    connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    connect(model, &QAbstractItemModel::rowsMoved, this, forget);
    connect(model, &QAbstractItemModel::columnsInserted, this, forget);
    connect(model, &QAbstractItemModel::columnsRemoved, this, forget);
    connect(model, &QAbstractItemModel::columnsMoved, this, forget);
}

void ColumnContentWidths::Forget() {
    m_known = false;
    m_columns.clear();
}

void ColumnContentWidths::OnInserted(const QModelIndex& parent, int first, int last) {
    if (parent.isValid()) {
        // Nothing resets this, not even Forget: from here on Width returns nothing.
        m_nested = true;
        return;
    }
    // No slots to keep in step; the next Width builds them for the rows there are then.
    if (!m_known)
        return;
    const auto count = static_cast<size_t>(last - first + 1);
    for (Column& column : m_columns) {
        // Rows behind the new ones move down: their unmeasured slots move with them.
        for (int& row : column.unmeasured)
            if (row >= first)
                row += static_cast<int>(count);
        column.cells.insert(column.cells.begin() + first, count, -1);
        // Listed after the shift above, which would otherwise move these rows as well. With two
        // rows inserted at 2, a waiting row 3 becomes 5 and rows 2 and 3 join the list.
        for (int row = first; row <= last; ++row)
            column.unmeasured.push_back(row);
    }
}

void ColumnContentWidths::OnRemoved(const QModelIndex& parent, int first, int last) {
    if (parent.isValid() || !m_known)
        return;
    for (Column& column : m_columns) {
        column.cells.erase(column.cells.begin() + first, column.cells.begin() + last + 1);
        column.unmeasured.clear();
        // The row numbers behind the gap have changed, so the list is built again from the -1
        // marks.
        for (size_t row = 0; row < column.cells.size(); ++row)
            if (column.cells[row] < 0)
                column.unmeasured.push_back(static_cast<int>(row));
        // Set without checking whether the widest cell went: a rescan reads kept widths and
        // measures nothing.
        column.rescan = true;
    }
}

void ColumnContentWidths::OnChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight) {
    if (topLeft.parent().isValid() || !m_known)
        return;
    bool marked = false;
    const int lastColumn = std::min(bottomRight.column(), static_cast<int>(m_columns.size()) - 1);
    for (int c = std::max(0, topLeft.column()); c <= lastColumn; ++c) {
        Column& column = m_columns[static_cast<size_t>(c)];
        const int lastRow = std::min(bottomRight.row(), static_cast<int>(column.cells.size()) - 1);
        for (int row = std::max(0, topLeft.row()); row <= lastRow; ++row) {
            int& cell = column.cells[static_cast<size_t>(row)];
            if (cell < 0)
                continue; // waits to be measured already
            // Only a cell as wide as the maximum can lower it. With widths 40, 70 and 55, a change
            // to the 55 needs no rescan, a change to the 70 does.
            if (cell >= column.widest)
                column.rescan = true;
            cell = -1;
            column.unmeasured.push_back(row);
            marked = true;
        }
    }
    // The header may have fitted its sections to the change before this was told of it: it fits
    // them again with the changed cells.
    if (marked)
        QMetaObject::invokeMethod(m_view->header(), "resizeSections");
}

// Compares and then stores the new values, so a difference is reported once; the caller must
// forget the old widths on false.
bool ColumnContentWidths::SameMeasure(const QStyleOptionViewItem& option) {
    const bool same =
        m_style == m_view->style() && m_font == option.font && m_decorationSize == option.decorationSize;
    m_style = m_view->style();
    m_font = option.font;
    m_decorationSize = option.decorationSize;
    return same;
}

int ColumnContentWidths::Measure(int row, int column, const QStyleOptionViewItem& option) const {
    const QModelIndex index = m_model->index(row, column);
    QAbstractItemDelegate* delegate = m_view->itemDelegateForIndex(index);
    // Held at 0 or more because a negative width would read as not measured.
    return delegate ? std::max(0, delegate->sizeHint(option, index).width()) : 0;
}

std::optional<int> ColumnContentWidths::Width(int column, const QStyleOptionViewItem& option) {
    if (!m_model || m_nested || column < 0)
        return std::nullopt;
    if (!SameMeasure(option))
        Forget();
    const int rows = m_model->rowCount();
    if (rows == 0)
        return -1;
    // Asked while the model tells of a change: what was kept may no longer fit the rows.
    if (m_known && (m_columns.size() != static_cast<size_t>(m_model->columnCount()) ||
                    m_columns.front().cells.size() != static_cast<size_t>(rows)))
        Forget();
    if (!m_known) {
        // Every column starts with all its rows listed, though a column is measured only when it
        // is asked for.
        m_columns.assign(static_cast<size_t>(m_model->columnCount()), Column{});
        for (Column& c : m_columns) {
            c.cells.assign(static_cast<size_t>(rows), -1);
            c.unmeasured.resize(static_cast<size_t>(rows));
            for (int row = 0; row < rows; ++row)
                c.unmeasured[static_cast<size_t>(row)] = row;
        }
        m_known = true;
    }
    if (column >= static_cast<int>(m_columns.size()))
        return std::nullopt;
    Column& c = m_columns[static_cast<size_t>(column)];
    for (int row : c.unmeasured) {
        int& cell = c.cells[static_cast<size_t>(row)];
        if (cell >= 0)
            continue; // listed twice
        cell = Measure(row, column, option);
        c.widest = std::max(c.widest, cell);
    }
    c.unmeasured.clear();
    // Done after the measuring, when no -1 is left in the column, so the maximum is taken over
    // real widths.
    if (c.rescan) {
        c.widest = c.cells.empty() ? 0 : *std::max_element(c.cells.begin(), c.cells.end());
        c.rescan = false;
    }
    return c.widest;
}
