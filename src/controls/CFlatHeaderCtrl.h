#pragma once

#include "controls/CImageHeaderCtrl.h"

#include <QPointer>
#include <QVector>

class CFHDragWnd;
class CFHDropWnd;

// Extra properties of a header item: a fixed width (style bit 4) and width bounds.
struct _HDITEMEX {
    int style = 0;
    int minWidth = 0;
    int maxWidth = -1;
};

// The flat header of CFlatListCtrl: each item may show a check box image (1 unchecked,
// 2 checked), the sort column shows an arrow, a held item looks pressed, and an item can be
// dragged to a new position (a floating picture follows the cursor and red arrows show where
// it would land).
class CFlatHeaderCtrl : public CImageHeaderCtrl {
    Q_OBJECT
public:
    static constexpr int ImageRole = Qt::UserRole + 0x46;
    static constexpr int kSpacing = 6;
    static constexpr int kArrowWidth = 8;
    static constexpr int kArrowHeight = 8;
    static constexpr int kCheckZoneLeft = 8;
    static constexpr int kCheckZoneRight = 24;

    explicit CFlatHeaderCtrl(QWidget* parent = nullptr);
    ~CFlatHeaderCtrl() override;

    int SortColumn() const { return m_sortColumn; }
    bool SortAscending() const { return m_sortAscending; }
    void SetSort(int column, bool ascending);

    // Display position before which a dragged item would land; -1 none. Positions below 0 or
    // past the item count + 1 hide the drop arrows.
    int SetHotDivider(int position);
    int DropPosition() const { return m_dropPosition; }
    bool IsDragging() const { return m_dragging; }
    QWidget* DropArrows() const;
    QWidget* DragPicture() const;

    // The display position at which an item dragged to x (viewport coordinates) would land, or -1.
    int DropPositionAt(int x) const;
    // The display order after dragging the item at display position `from` to the drop position.
    static QVector<int> MovedOrder(const QVector<int>& order, int from, int dropPosition);

    // Draws one item (image, text, sort arrow) into a rectangle already shrunk by the spacing.
    virtual void DrawItem(QPainter* painter, const QRect& rect, int section, bool sorted,
                          bool ascending) const;

signals:
    // WM_FLISTCTRL_CHECKBOX_CLICKED: a press in an item's check-box zone (image already toggled).
    void checkboxClicked(int item);
    // WM_FLISTCTRL_HEADER_CLICKED: a release on an item outside its check-box zone, not ending a drag.
    void headerClicked(int item);
    // WM_FLISTCTRL_DRAG_HEADER: a drag of the item ended.
    void dragHeader(int item);
    // A plain click on an item (the list's column click).
    void columnClicked(int item);
    // HDN_BEGINDRAG / HDN_ENDDRAG: true prevents the drag / keeps the old order.
    bool beginDrag(int item);
    bool endDrag(int item);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool OnDivider(const QPoint& pos) const;
    // Whether the item's width is fixed (style bit 4): its dividers do not resize it.
    bool IsFixedWidth(int section) const;
    bool InCheckZone(int section, const QPoint& pos) const;
    void EndDragVisuals();
    void AutoScroll(const QPoint& pos);

    int m_hotItem = -1;
    bool m_resizing = false;
    int m_dropPosition = -1;
    QColor m_dropArrowColor{255, 0, 0};
    QPointer<CFHDropWnd> m_dropWnd;
    bool m_dragging = false;
    QPointer<CFHDragWnd> m_dragWnd;
    Qt::MouseButtons m_lastButtons;
    QPoint m_lastPoint;
    bool m_sortAscending = false;
    int m_sortColumn = -1;
    QVector<_HDITEMEX> m_itemsEx;
};
