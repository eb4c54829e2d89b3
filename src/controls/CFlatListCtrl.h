#pragma once

#include <QTreeWidget>

class CFlatHeaderCtrl;
class CStripedItemDelegate;

// A striped report list with the flat header CFlatHeaderCtrl: check boxes in the header items,
// a sort arrow on the clicked column (the list itself does not sort) and columns that the user
// drags to new positions. The header's notifications are passed on as the list's own signals.
class CFlatListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CFlatListCtrl(QWidget* parent = nullptr);

    CFlatHeaderCtrl* Header() const { return m_header; }
    // A column click: a new sort column shows an ascending arrow, the same column reverses it.
    void OnColumnClick(int column);

signals:
    // WM_FLISTCTRL_CHECKBOX_CLICKED, WM_FLISTCTRL_HEADER_CLICKED, WM_FLISTCTRL_DRAG_HEADER: the
    // header item concerned; the receivers read the item's image after the check-box signal.
    void checkboxClicked(int item);
    void headerClicked(int item);
    void dragHeader(int item);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    CFlatHeaderCtrl* m_header;
    CStripedItemDelegate* m_delegate;
};
