#pragma once

#include <QStyledItemDelegate>

class CXListCtrl;
struct xlistCellRec;

// Draws the cells of a check-box list from their cell records: check boxes, images, progress
// bars, combo cells and text, on the row stripes.
class CXListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CXListItemDelegate(CXListCtrl* list);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The square of a check box inside a cell rectangle (centred when the cell has no text).
    static QRect CheckBoxRect(const QRect& cell, bool hasText);
    // The button square at the right end of a combo cell.
    static QRect ComboButtonRect(const QRect& cell);

private:
    void ApplySelection(const QModelIndex& index, bool selected, QColor& text, QColor& background) const;
    void DrawCheckBox(QPainter* p, const QRect& cell, const xlistCellRec& c, bool rowEnabled,
                      const QString& text, const QColor& fg) const;
    void DrawProgress(QPainter* p, const QRect& cell, const xlistCellRec& c) const;
    void DrawCombo(QPainter* p, const QRect& cell, const xlistCellRec& c, bool rowEnabled,
                   const QString& text) const;

    CXListCtrl* m_list;
};
