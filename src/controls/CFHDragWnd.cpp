/*
 * Paints a header item in a window of its own, using the header's DrawItem so that both look
 * alike. The window has no parent and reads the header at each paint, so the header must outlive
 * it; CFlatHeaderCtrl deletes it when a drag ends.
 */
#include "controls/CFHDragWnd.h"

#include "controls/CFlatHeaderCtrl.h"

#include <QPainter>

CFHDragWnd::CFHDragWnd(CFlatHeaderCtrl* header, int item, const QRect& screenRect)
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), m_header(header),
      m_item(item) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The picture lies under the cursor and must not catch the mouse events of the drag.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(screenRect);
}

void CFHDragWnd::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette& pal = m_header->palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(rect().topLeft(), rect().topRight());
    p.drawLine(rect().topLeft(), rect().bottomLeft());
    p.setPen(pal.color(QPalette::Mid));
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
    p.drawLine(rect().topRight(), rect().bottomRight());
    p.setFont(m_header->font());
    m_header->DrawItem(&p, rect().adjusted(CFlatHeaderCtrl::kSpacing, 0, -CFlatHeaderCtrl::kSpacing, 0),
                       m_item, m_item == m_header->SortColumn(), m_header->SortAscending());
}
