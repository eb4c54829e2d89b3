#include "docparts/CMultiSplitterWnd.h"

#include "docparts/DocPartsHost.h"

#include <QChildEvent>

CMultiSplitterWnd::CMultiSplitterWnd(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
}

void CMultiSplitterWnd::childEvent(QChildEvent* event) {
    QSplitter::childEvent(event);
    // The first pane added is the active one until the owner chooses another.
    if (event->added() && m_activeCol < 0 && count() > 0)
        m_activeCol = 0;
}

int CMultiSplitterWnd::ColumnCount() const {
    return count() - (m_hiddenCol >= 0 ? 1 : 0);
}

QWidget* CMultiSplitterWnd::ActivePane() const {
    return m_activeCol >= 0 && m_activeCol < count() ? widget(m_activeCol) : nullptr;
}

void CMultiSplitterWnd::SetActivePane(int column) {
    if (column < 0 || column >= count() || column == m_hiddenCol)
        return;
    m_activeCol = column;
    emit activePaneChanged(widget(column));
}

void CMultiSplitterWnd::HideColumn() {
    if (count() == 0 || m_hiddenCol >= 0)
        return;
    m_hiddenCol = 0;
    if (m_activeCol == 0) {
        // The pane beside it takes over; a splitter of one column keeps column 0.
        m_activeCol = count() > 1 ? 1 : 0;
        if (QWidget* pane = widget(m_activeCol)) {
            if (window()->isActiveWindow())
                pane->setFocus();
            emit activePaneChanged(pane);
        }
    }
    // A hidden pane keeps its size slot; its width comes back explicitly on show.
    widget(0)->hide();
}

void CMultiSplitterWnd::ShowColumn() {
    if (m_hiddenCol < 0 || ColumnCount() >= count())
        return;
    const int c = m_hiddenCol;
    m_hiddenCol = -1;
    QWidget* pane = widget(c);
    pane->show();
    // The restored column gets its width; the last other pane gives or takes the difference.
    QList<int> widths = sizes();
    const int available = contentsRect().width() - handleWidth() * (count() - 1);
    widths[c] = DocPartsHost().ThumbnailSize().width() + 50;
    int others = 0;
    int last = -1;
    for (int i = 0; i < count(); ++i) {
        if (i == c)
            continue;
        others += widths[i];
        last = i;
    }
    if (last >= 0)
        widths[last] = qMax(0, widths[last] + available - widths[c] - others);
    setSizes(widths);
}
