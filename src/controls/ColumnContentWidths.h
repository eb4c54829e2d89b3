#pragma once

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <optional>
#include <vector>

class QAbstractItemModel;
class QModelIndex;
class QStyle;
class QStyleOptionViewItem;
class QTreeView;

// The widths a flat list's cells need, kept as its rows come, change and go, so that a column
// sized to its contents costs the cells that changed instead of every row at each layout. A
// cell's width is what the list's delegate asks for it, as the tree view measures a column; the
// widest cell of a column counts whatever rows the list holds. A change that may touch every cell
// (a reset, a sort, columns added or removed, another font, icon size or style) has every cell
// measured anew at the next ask.
class ColumnContentWidths : public QObject {
    Q_OBJECT
public:
    explicit ColumnContentWidths(QTreeView* view);

    // The widest cell of the column measured with `option` (the view's item option): -1 while
    // the list has no rows; nothing when the list is not flat (a row has rows of its own).
    std::optional<int> Width(int column, const QStyleOptionViewItem& option);

private:
    struct Column {
        std::vector<int> cells;      // a width per row, -1 until measured
        std::vector<int> unmeasured; // rows whose cell waits to be measured
        int widest = 0;              // the widest measured cell
        bool rescan = false;         // a cell that was the widest shrank or went
    };

    void Forget();
    void OnInserted(const QModelIndex& parent, int first, int last);
    void OnRemoved(const QModelIndex& parent, int first, int last);
    void OnChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    bool SameMeasure(const QStyleOptionViewItem& option);
    int Measure(int row, int column, const QStyleOptionViewItem& option) const;

    QTreeView* m_view;
    QPointer<QAbstractItemModel> m_model;
    std::vector<Column> m_columns;
    bool m_known = false;  // m_columns hold a slot for every row and column
    bool m_nested = false; // a row has rows of its own
    // What the cells were measured with.
    QFont m_font;
    QSize m_decorationSize;
    QPointer<QStyle> m_style;
};
