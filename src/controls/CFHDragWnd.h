#pragma once

#include <QWidget>

class CFlatHeaderCtrl;

// The floating picture of a header item while it is dragged.
class CFHDragWnd : public QWidget {
    Q_OBJECT
public:
    CFHDragWnd(CFlatHeaderCtrl* header, int item, const QRect& screenRect);
    int Item() const { return m_item; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CFlatHeaderCtrl* m_header;
    int m_item;
};
