#pragma once

#include <QFrame>

class QListWidget;
class CXListCtrl;

// The drop-down of a combo cell: a popup with a list box that reports Enter, Escape, navigation
// keys and clicks to its list.
class CXComboList : public QFrame {
    Q_OBJECT
public:
    CXComboList(CXListCtrl* owner, const QRect& screenRect);

    QListWidget* ListBox() const { return m_listBox; }
    // Gives the list box the focus (and the keyboard).
    void ShowDropDown();
    int FocusLossCount() const { return m_focusLosses; }
    // Stops reporting to the list (the list is going away).
    void Detach() { m_ending = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void Forward(QEvent* event);

    CXListCtrl* m_owner;
    QListWidget* m_listBox;
    int m_focusLosses = 0;
    bool m_ending = false;
    bool m_forwarding = false;
};
