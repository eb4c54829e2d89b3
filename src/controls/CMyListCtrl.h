#pragma once

#include <QTreeWidget>

class CStripedItemDelegate;

// The program's plain report list: rows striped (even rows 0x00EFE8E5, odd rows white, the
// stripes continued below the last row), every cell drawn on one line cut to its width with
// "...", a lighter selection while the list does not have the focus and grey text while it is
// disabled.
class CMyListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CMyListCtrl(QWidget* parent = nullptr);

    CStripedItemDelegate* StripedDelegate() const { return m_delegate; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    CStripedItemDelegate* m_delegate;
};

// Report-list defaults shared by the program's lists: flat rows, whole-row selection.
void SetUpReportList(QTreeWidget* list);
