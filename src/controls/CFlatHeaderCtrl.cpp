/*
 * Handles clicks, check boxes and the dragging of header items itself and leaves resizing to
 * QHeaderView. A press records the button state, the point and the hot item; moves past the drag
 * threshold open the picture window and keep m_dropPosition up to date, and the release either
 * moves the section or reports a click. Items are named by logical index, drop places by visual
 * position. Painting reads the same press state to show a held item.
 */
#include "controls/CFlatHeaderCtrl.h"

#include "controls/CFHDragWnd.h"
#include "controls/CFHDropWnd.h"
#include "controls/ColorFunctions.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

CFlatHeaderCtrl::CFlatHeaderCtrl(QWidget* parent) : CImageHeaderCtrl(ImageRole, parent) {
    // Clicks and drags are handled here; the base class only resizes.
    setSectionsClickable(false);
    // This only turns off dragging by the base class; moveSection still works from code.
    setSectionsMovable(false);
    setHighlightSections(false);
    setMinimumSectionSize(0);
    // Keeps one extra record per section as columns come and go.
    connect(this, &QHeaderView::sectionCountChanged, this, [this](int, int n) { m_itemsEx.resize(n); });
}

CFlatHeaderCtrl::~CFlatHeaderCtrl() {
    // The drag windows have no parent, so Qt would not delete them along with the header.
    EndDragVisuals();
}

// Changes only the arrow that is drawn; no rows are sorted here.
void CFlatHeaderCtrl::SetSort(int column, bool ascending) {
    m_sortColumn = column;
    m_sortAscending = ascending;
    viewport()->update();
}

QWidget* CFlatHeaderCtrl::DropArrows() const {
    return m_dropWnd.data();
}

QWidget* CFlatHeaderCtrl::DragPicture() const {
    return m_dragWnd.data();
}

bool CFlatHeaderCtrl::OnDivider(const QPoint& pos) const {
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
    const int section = logicalIndexAt(pos);
    if (section < 0)
        return false;
    const int left = sectionViewportPosition(section);
    const int right = left + sectionSize(section);
    // With a grip of 4, an item from 100 to 180 has its divider zones at 176 and above and, unless
    // it is the first one shown, below 104.
    if (pos.x() >= right - grip)
        return true;
    // The left edge of an item is the divider of the item before it.
    return visualIndex(section) > 0 && pos.x() < left + grip;
}

bool CFlatHeaderCtrl::IsFixedWidth(int section) const {
    // A section without an extra record, -1 included, counts as resizable.
    return section >= 0 && section < m_itemsEx.size() && (m_itemsEx[section].style & 4);
}

bool CFlatHeaderCtrl::InCheckZone(int section, const QPoint& pos) const {
    const int left = sectionViewportPosition(section);
    return pos.x() >= left + kCheckZoneLeft && pos.x() <= left + kCheckZoneRight;
}

void CFlatHeaderCtrl::mousePressEvent(QMouseEvent* event) {
    // Kept for later: mouseMoveEvent and paintSection go by this stored state, not by the live
    // buttons.
    m_lastButtons = event->buttons();
    const QPoint pos = event->position().toPoint();
    m_lastPoint = pos;
    if (event->button() != Qt::LeftButton) {
        QHeaderView::mousePressEvent(event);
        return;
    }
    m_hotItem = logicalIndexAt(pos);
    if (m_hotItem >= 0 && OnDivider(pos)) {
        if (IsFixedWidth(m_hotItem))
            return;
        m_resizing = true;
        QHeaderView::mousePressEvent(event);
        return;
    }
    if (m_hotItem < 0)
        return;
    viewport()->update();
    if (InCheckZone(m_hotItem, pos)) {
        const int image = ItemImage(m_hotItem);
        // Images 1 and 2 are the empty and the ticked box and change places; an item with another
        // image keeps it, but the signal goes out all the same.
        if (image == 1 || image == 2)
            SetItemImage(m_hotItem, image == 1 ? 2 : 1);
        emit checkboxClicked(m_hotItem);
    }
}

void CFlatHeaderCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    const int section = logicalIndexAt(event->position().toPoint());
    // Keeps a double click on the divider from reaching the base class, which would otherwise
    // report it and could lead to a new width.
    if (IsFixedWidth(section) && OnDivider(event->position().toPoint()))
        return;
    QHeaderView::mouseDoubleClickEvent(event);
}

int CFlatHeaderCtrl::DropPositionAt(int x) const {
    const int section = logicalIndexAt(x);
    if (section < 0)
        return -1;
    const int left = sectionViewportPosition(section);
    int position = visualIndex(section);
    // The result is a gap between items: for the item at position 2 spanning 100..180, x = 130
    // gives 2 and x = 150 gives 3. Past the last item the result is -1.
    if (x > left + sectionSize(section) / 2)
        ++position;
    return position;
}

QVector<int> CFlatHeaderCtrl::MovedOrder(const QVector<int>& order, int from, int dropPosition) {
    if (from < 0 || from >= order.size() || dropPosition < 0 || dropPosition > order.size())
        return order;
    QVector<int> out = order;
    const int item = out.takeAt(from);
    // Taking the item out shifts later gaps down by one. Moving 0 to gap 3 in A B C D gives B C A
    // D; moving 3 to gap 1 gives A D B C. An invalid argument returns the order unchanged.
    const int to = dropPosition < from ? dropPosition : dropPosition - 1;
    out.insert(to, item);
    return out;
}

int CFlatHeaderCtrl::SetHotDivider(int position) {
    // A position out of range, normally -1, takes the arrows away.
    if (position < 0 || position > count() + 1) {
        m_dropPosition = -1;
        if (m_dropWnd)
            delete m_dropWnd.data();
        return position;
    }
    m_dropPosition = position;
    if (!m_dropWnd)
        m_dropWnd = new CFHDropWnd(m_dropArrowColor, height());
    int x;
    // A gap before an item is marked at its left edge; the gap after the last one has no such item
    // and uses that item's right edge.
    if (position < count()) {
        x = sectionViewportPosition(logicalIndex(position)) - 1;
    } else {
        const int last = logicalIndex(count() - 1);
        x = sectionViewportPosition(last) + sectionSize(last);
    }
    m_dropWnd->MoveTo(viewport()->mapToGlobal(QPoint(x, height() / 2)));
    m_dropWnd->show();
    m_dropWnd->raise();
    return position;
}

void CFlatHeaderCtrl::AutoScroll(const QPoint& pos) {
    auto* list = qobject_cast<QAbstractScrollArea*>(parentWidget());
    if (!list)
        return;
    QScrollBar* bar = list->horizontalScrollBar();
    // One step for each mouse move, as there is no timer: the list stops scrolling when the mouse
    // rests.
    if (pos.x() < 0)
        bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (pos.x() > viewport()->width())
        bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void CFlatHeaderCtrl::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (!(m_lastButtons & Qt::LeftButton) || m_hotItem < 0) {
        QHeaderView::mouseMoveEvent(event);
        return;
    }
    if (m_resizing) {
        QHeaderView::mouseMoveEvent(event);
        return;
    }
    if (!m_dragging) {
        // m_lastPoint is still the press point, because moves do not update it, so small jitters
        // stay a click.
        if ((pos - m_lastPoint).manhattanLength() < QApplication::startDragDistance())
            return;
        if (emit beginDrag(m_hotItem)) {
            // Clearing the stored buttons makes further moves fall through to the base class, so
            // the owner is not asked again during this press.
            m_lastButtons = Qt::NoButton; // the owner refused the drag
            return;
        }
        const QRect itemRect(sectionViewportPosition(m_hotItem), 0, sectionSize(m_hotItem), height());
        m_dragWnd = new CFHDragWnd(this, m_hotItem,
                                   QRect(viewport()->mapToGlobal(itemRect.topLeft()), itemRect.size()));
        m_dragWnd->show();
        m_dragging = true;
    }
    if (pos.x() < 0 || pos.x() > viewport()->width()) {
        // Beside the list: scroll it a step towards the cursor.
        AutoScroll(pos);
        setCursor(Qt::ForbiddenCursor);
        return;
    }
    if (m_dragWnd) {
        const QPoint g = viewport()->mapToGlobal(pos);
        m_dragWnd->move(g.x() - m_dragWnd->width() / 2, g.y() - m_dragWnd->height() / 2);
    }
    int drop = DropPositionAt(pos.x());
    setCursor(drop < 0 ? Qt::ForbiddenCursor : Qt::ArrowCursor);
    const int from = visualIndex(m_hotItem);
    // The gaps on both sides of the item itself would leave it where it is: for an item at
    // position 2 these are 2 and 3. Then no arrows show and a release moves nothing.
    if (drop == from || drop == from + 1)
        drop = -1;
    if (drop != m_dropPosition)
        SetHotDivider(drop);
}

void CFlatHeaderCtrl::EndDragVisuals() {
    if (m_dragWnd)
        delete m_dragWnd.data();
    if (m_dropWnd)
        delete m_dropWnd.data();
    m_dropPosition = -1;
}

void CFlatHeaderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    // The released button is no longer in buttons(), which ends the pressed look and the drag
    // handling even though m_hotItem keeps its value.
    m_lastButtons = event->buttons();
    m_lastPoint = pos;
    if (m_resizing) {
        m_resizing = false;
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    const int item = m_hotItem;
    if (item < 0 || event->button() != Qt::LeftButton) {
        QHeaderView::mouseReleaseEvent(event);
        return;
    }
    if (m_dragging) {
        // The owner is asked while the old order still stands; true keeps that order. With nothing
        // connected the answer is false and the section moves.
        const bool keepOrder = emit endDrag(item);
        const int drop = m_dropPosition;
        if (!keepOrder && drop >= 0) {
            const int from = visualIndex(item);
            // moveSection wants the final position, not a gap: from 1 to gap 4 means position 3,
            // as in MovedOrder.
            const int to = drop < from ? drop : drop - 1;
            moveSection(from, to);
        }
        EndDragVisuals();
        m_dragging = false;
        unsetCursor();
        viewport()->update();
        // Sent last, when the drag state is cleared, and also when the order did not change.
        emit dragHeader(item);
        return;
    }
    viewport()->update();
    // A release over another item is no click. In the check zone, where the press has already been
    // reported, only columnClicked follows.
    if (logicalIndexAt(pos) == item) {
        if (!InCheckZone(item, pos))
            emit headerClicked(item);
        emit columnClicked(item);
    }
}

void CFlatHeaderCtrl::DrawItem(QPainter* p, const QRect& rect, int section, bool sorted,
                               bool ascending) const {
    // The free space shrinks as parts are placed: image or box from the left, sort arrow from the
    // right, and the text gets the rest.
    QRect r = rect;
    const int image = ItemImage(section);
    const QList<QPixmap>& images = ImageList();
    if (image > 0 && image < images.size() && r.width() > 0) {
        const QPixmap& pm = images.at(image);
        const int w = qMin(pm.width(), r.width());
        p->drawPixmap(QPoint(r.left(), r.center().y() - pm.height() / 2), pm, QRect(0, 0, w, pm.height()));
        r.setLeft(r.left() + w + kSpacing);
    } else if (image > 0) {
        // Without an image list the check box is drawn as a plain box.
        const int s = qMin(13, r.height() - 2);
        // The callers have already moved rect in by kSpacing, while the check zone counts from the
        // item's edge; subtracting it puts the box at the zone's start.
        const QRect box(r.left() + kCheckZoneLeft - kSpacing, r.center().y() - s / 2, s, s);
        p->setPen(palette().color(QPalette::Mid));
        p->setBrush(palette().color(QPalette::Base));
        p->drawRect(box);
        if (image == 2) {
            p->setPen(QPen(palette().color(QPalette::Text), 2));
            p->drawLine(box.left() + 3, box.center().y(), box.center().x(), box.bottom() - 3);
            p->drawLine(box.center().x(), box.bottom() - 3, box.right() - 2, box.top() + 3);
        }
        p->setBrush(Qt::NoBrush);
        r.setLeft(box.right() + kSpacing);
    }
    QRect arrow;
    if (sorted && r.width() >= kArrowWidth) {
        const int top = r.top() + ((r.height() - kArrowHeight - 1) >> 1);
        // QRect::right() is the last pixel inside the rectangle, hence the + 1 to end flush with
        // it.
        arrow = QRect(r.right() - kArrowWidth + 1, top, kArrowWidth, kArrowHeight);
        r.setRight(arrow.left() - kSpacing);
    }
    const QString text = model()->headerData(section, Qt::Horizontal, Qt::DisplayRole).toString();
    int align = Qt::AlignLeft;
    const QVariant a = model()->headerData(section, Qt::Horizontal, Qt::TextAlignmentRole);
    // Only the horizontal part of the model's alignment is used; the text is always centred
    // vertically.
    if (a.isValid())
        align = a.toInt() & Qt::AlignHorizontal_Mask;
    p->setPen(isEnabled() ? palette().color(QPalette::ButtonText) : ColorRefToQColor(0x808080));
    p->drawText(r, align | Qt::AlignVCenter | Qt::TextSingleLine,
                fontMetrics().elidedText(text, Qt::ElideRight, r.width()));
    // The rectangle stays invalid when the column is not sorted or too narrow, and then no arrow
    // is drawn.
    if (arrow.isValid()) {
        const QColor light = palette().color(QPalette::Light);
        const QColor shadow = palette().color(QPalette::Mid);
        // Ascending puts the point at the top, descending at the bottom; the light and shadow
        // edges give the triangle its relief.
        if (ascending) {
            p->setPen(light);
            p->drawLine(arrow.center().x(), arrow.top(), arrow.right(), arrow.bottom());
            p->drawLine(arrow.left(), arrow.bottom(), arrow.right(), arrow.bottom());
            p->setPen(shadow);
            p->drawLine(arrow.center().x(), arrow.top(), arrow.left(), arrow.bottom());
        } else {
            p->setPen(light);
            p->drawLine(arrow.right(), arrow.top(), arrow.center().x(), arrow.bottom());
            p->setPen(shadow);
            p->drawLine(arrow.left(), arrow.top(), arrow.center().x(), arrow.bottom());
            p->drawLine(arrow.left(), arrow.top(), arrow.right(), arrow.top());
        }
    }
}

void CFlatHeaderCtrl::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    // Without save and restore the XOR mode set below would carry over to whatever is painted
    // next.
    p->save();
    const QPalette& pal = palette();
    p->fillRect(rect, pal.color(QPalette::Button));
    p->setFont(font());
    DrawItem(p, rect.adjusted(kSpacing, 0, -kSpacing, 0), logicalIndex, logicalIndex == m_sortColumn,
             m_sortAscending);
    DrawDivider(p, rect, logicalIndex);
    // A held item looks pressed.
    if ((m_lastButtons & Qt::LeftButton) && logicalIndex == m_hotItem && !m_dragging && !m_resizing) {
        // XOR with white inverts each colour channel, so 240 becomes 15. It must come after the
        // item and its divider are drawn, as it works on the pixels already there.
        p->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        p->fillRect(rect, Qt::white);
    }
    p->restore();
}
