#pragma once

#include <QTreeWidget>

class CStripedItemDelegate;
class ColumnContentWidths;

// The program's plain report list: rows striped (even rows 0x00EFE8E5, odd rows white, the
// stripes continued below the last row), every cell drawn on one line cut to its width with
// "...", a lighter selection while the list does not have the focus and grey text while it is
// disabled.
class CMyListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CMyListCtrl(QWidget* parent = nullptr);

    CStripedItemDelegate* StripedDelegate() const { return m_delegate; }

    // Keeps the width of every cell from the time it is set, so that a column sized to its
    // contents measures only the cells that changed since the last layout, however many rows the
    // list holds. For a flat list whose cells' widths follow their data, font and style alone.
    void KeepCellWidths();
    int sizeHintForColumn(int column) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CStripedItemDelegate* m_delegate;
    ColumnContentWidths* m_cellWidths = nullptr;
};

// Report-list defaults shared by the program's lists: flat rows, whole-row selection.
void SetUpReportList(QTreeWidget* list);
