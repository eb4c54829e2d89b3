/*
 * Measures and paints the cells of a list, taking a cell's record from the list and its text from
 * the model. paint settles the colours, then takes the first kind that fits: progress bar,
 * selected combo, check box, or text with an optional image; the first three have Draw methods of
 * their own. CheckBoxRect and ComboButtonRect hold the geometry, and sizeHint measures with the
 * same box that DrawCheckBox draws. The Draw methods change the painter's pen and clip freely
 * because paint saves the painter before them and restores it after.
 */
#include "controls/CXListItemDelegate.h"

#include "controls/CListStripes.h"
#include "controls/CXHeaderCtrl.h"
#include "controls/CXListCtrl.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

CXListItemDelegate::CXListItemDelegate(CXListCtrl* list) : QStyledItemDelegate(list), m_list(list) {}

QSize CXListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // A font 13 pixels high gives 17 and is raised to 18; one 16 high gives 20.
    s.setHeight(qMax(option.fontMetrics.height() + 4, 18));
    // The width paint takes: the text 4 pixels in from the cell's edge, or from its check box or
    // image, and as much room after it; the text's exact width rounded up, as a width rounded down
    // elides the last character.
    std::vector<xlistCellRec>* cells = m_list->GetRowCells(index.row());
    // A row without records, or with fewer records than the model has columns, is measured as
    // plain text.
    const xlistCellRec* cell =
        cells && index.column() < int(cells->size()) ? &(*cells)[size_t(index.column())] : nullptr;
    QFont f = option.font;
    // Bold text is wider, and paint draws it in the bold font, so it has to be measured in it too.
    if (cell && cell->bold)
        f.setBold(true);
    const QString text = index.data(Qt::DisplayRole).toString();
    const int textWidth = text.isEmpty() ? 0 : int(std::ceil(QFontMetricsF(f).horizontalAdvance(text))) + 8;
    int width = textWidth;
    const QList<QPixmap>& images = m_list->ImageList();
    // In a row 18 high the box is 17 wide and starts 9 in, so its right() is 25 and the text's
    // room starts at 26: a text 40 wide needs 26 + 48 = 74.
    if (cell && cell->check != -1)
        width = CheckBoxRect(QRect(0, 0, 1, s.height()), !text.isEmpty()).right() + 1 + textWidth;
    else if (cell && cell->image >= 0 && cell->image < images.size())
        width += CXHeaderCtrl::kSpacing + images.at(cell->image).width();
    s.setWidth(width);
    return s;
}

QRect CXListItemDelegate::CheckBoxRect(const QRect& cell, bool hasText) {
    // One pixel less than the cell, so the box leaves the cell's lowest line free.
    const int h = cell.height() - 1;
    int left = cell.left() + 9;
    // A cell at 0 that is 60 wide and 18 high gives h = 17 and left = 30 - 8 - 1 = 21, so the box
    // covers 21 to 37.
    if (!hasText)
        left = cell.left() + cell.width() / 2 - h / 2 - 1;
    return QRect(left, cell.top(), h, h);
}

QRect CXListItemDelegate::ComboButtonRect(const QRect& cell) {
    // right() is the last pixel inside the cell, hence the + 1: a cell at 0, 100 wide and 18 high,
    // has its button from 82 to 99.
    return QRect(cell.right() + 1 - cell.height(), cell.top(), cell.height(), cell.height());
}

// Replaces both colours of a selected cell, but leaves them as passed in when the list has no
// focus and does not always show its selection. The caller must therefore have set the unselected
// colours first.
void CXListItemDelegate::ApplySelection(const QModelIndex&, bool selected, QColor& text,
                                        QColor& background) const {
    if (!selected)
        return;
    if (m_list->hasFocus() || m_list->ShowSelectionAlways()) {
        text = m_list->palette().color(QPalette::Active, QPalette::HighlightedText);
        background = m_list->palette().color(QPalette::Active, QPalette::Highlight);
    }
}

void CXListItemDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const int row = index.row();
    const int column = index.column();
    const bool selected = option.state & QStyle::State_Selected;
    std::vector<xlistCellRec>* cells = m_list->GetRowCells(row);
    // Stays null where the row has no record for this column; every use below tests it.
    const xlistCellRec* cell = cells && column < int(cells->size()) ? &(*cells)[column] : nullptr;
    // A row without records counts as enabled.
    const bool rowEnabled = !cells || cells->empty() || (*cells)[0].enabled;
    const QPalette& pal = m_list->palette();
    QColor fg = pal.color(QPalette::Active, QPalette::Text);
    QColor bg = pal.color(QPalette::Active, QPalette::Base);
    if (cell) {
        if (cell->textColor.isValid())
            fg = cell->textColor;
        if (cell->backgroundColor.isValid())
            bg = cell->backgroundColor;
    }
    // Grey wins over the record's own text colour, but the highlight colour that ApplySelection
    // sets later wins over the grey.
    if (!rowEnabled)
        fg = pal.color(QPalette::Disabled, QPalette::Text);
    const QString text = index.data(Qt::DisplayRole).toString();
    QRect rect = option.rect;
    p->save();
    // The order decides for a record with several kinds set: progress comes before all others. A
    // combo cell that is not selected falls through to the branches below.
    if (cell && cell->progress) {
        DrawProgress(p, rect, *cell);
    } else if (cell && cell->combo && selected) {
        DrawCombo(p, rect, *cell, rowEnabled, text);
    } else if (cell && cell->check != -1) {
        // A check box cell lies on the row's stripe; the record's backgroundColor is dropped here.
        bg = CListStripes::RowColor(row);
        ApplySelection(index, selected, fg, bg);
        p->fillRect(rect, bg);
        DrawCheckBox(p, rect, *cell, rowEnabled, text, fg);
    } else if (!(m_list->FirstThreeColumnsOnly() && column > 2)) {
        // A combo cell that gets here is not selected and keeps the background chosen above; other
        // cells take the stripe. With FirstThreeColumnsOnly set, columns from index 3 on do not
        // get here and stay unpainted unless an earlier branch took them.
        if (!(cell && cell->combo))
            bg = CListStripes::RowColor(row);
        ApplySelection(index, selected, fg, bg);
        p->fillRect(rect, bg);
        // Image at the left, after the header's spacing; the text then starts after the spacing
        // and the image's full width (the cell's own edge when there is no image).
        QRect imageRect = rect.adjusted(CXHeaderCtrl::kSpacing, 0, 0, 0);
        const QList<QPixmap>& images = m_list->ImageList();
        if (cell && cell->image >= 0 && cell->image < images.size() && imageRect.width() > 0) {
            const QPixmap& pm = images.at(cell->image);
            // Centres the image in height: in a cell from 0 to 17 an image 16 high starts at 8 - 8
            // = 0.
            const int y = (imageRect.top() + imageRect.bottom()) / 2 - pm.height() / 2;
            // Keeps an image larger than the cell from spilling into its neighbours; the clip is
            // dropped again before the text.
            p->setClipRect(imageRect);
            p->drawPixmap(imageRect.left(), y, pm);
            p->setClipping(false);
            rect.setLeft(imageRect.left() + pm.width());
        }
        if (!text.isEmpty()) {
            int align = Qt::AlignLeft;
            // The alignment is the column header's, not the item's, so cells line up with their
            // caption. Without one the text stands at the left.
            const QVariant a = index.model()->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole);
            const int h = a.isValid() ? a.toInt() & Qt::AlignHorizontal_Mask : 0;
            if (h & Qt::AlignHCenter) {
                align = Qt::AlignHCenter;
            } else if (h & Qt::AlignRight) {
                align = Qt::AlignRight;
                rect.translate(-4, 0);
            } else {
                // These 4 pixels are half of the 8 that sizeHint adds to the text's width.
                rect.translate(4, 0);
            }
            QFont f = option.font;
            if (cell && cell->bold)
                f.setBold(true);
            p->setFont(f);
            p->setPen(fg);
            // Elided with the metrics of the font just set, so bold text is cut by its bold width.
            p->drawText(rect, align | Qt::AlignVCenter | Qt::TextSingleLine,
                        QFontMetrics(f).elidedText(text, Qt::ElideRight, rect.width()));
        }
    }
    p->restore();
}

void CXListItemDelegate::DrawCheckBox(QPainter* p, const QRect& cell, const xlistCellRec& c, bool rowEnabled,
                                      const QString& text, const QColor& fg) const {
    const QPalette& pal = m_list->palette();
    QRect box = CheckBoxRect(cell, !text.isEmpty());
    p->fillRect(box, pal.color(QPalette::Active, QPalette::Base));
    // Moves the left edge alone: a box from 9 to 25 becomes 10 to 25, one pixel narrower than it
    // is high.
    box.setLeft(box.left() + 1);
    // A sunken edge of two lines. Its outer line goes all round in the mid tone: the light lower
    // and right half of a classic sunken edge vanishes on the white and striped rows, and the box
    // would look cut off.
    p->setPen(pal.color(QPalette::Mid));
    // drawRect with a one-pixel pen covers one pixel more than the rectangle's width and height,
    // hence the -1 here and in the other frames.
    p->drawRect(box.adjusted(0, 0, -1, -1));
    const QRect inner = box.adjusted(1, 1, -2, -2);
    p->setPen(pal.color(QPalette::Dark));
    p->drawLine(inner.topLeft(), inner.topRight());
    p->drawLine(inner.topLeft(), inner.bottomLeft());
    p->setPen(pal.color(QPalette::Midlight));
    p->drawLine(inner.bottomLeft(), inner.bottomRight());
    p->drawLine(inner.topRight(), inner.bottomRight());
    if (c.check == 1) {
        // A check mark of seven 3-pixel strokes.
        p->setPen(rowEnabled ? QColor(Qt::black) : pal.color(QPalette::Disabled, QPalette::Text));
        int x = box.left() + 9;
        int y = box.top() + 3;
        // Drawn from right to left: x runs from 9 down to 3 off the box's left edge while the
        // strokes start at heights 3, 4, 5, 6, 5, 4, 3. The offsets are fixed and do not grow with
        // the row.
        for (int i = 0; i < 7; ++i) {
            p->drawLine(x, y, x, y + 2);
            --x;
            y += i < 3 ? 1 : -1;
        }
    }
    if (!text.isEmpty()) {
        p->setPen(fg);
        QRect t = cell;
        t.setLeft(box.right() + 4);
        p->drawText(t, Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
}

void CXListItemDelegate::DrawProgress(QPainter* p, const QRect& cellRect, const xlistCellRec& c) const {
    QRect r = cellRect.adjusted(1, 0, -2, -1);
    const QPalette& pal = m_list->palette();
    p->setPen(pal.color(QPalette::Mid));
    p->drawRect(r.adjusted(0, 0, -1, -1));
    const QRect inside = r.adjusted(1, 1, -1, -1);
    p->fillRect(inside, QColor(0xE0, 0xE0, 0xE0));
    p->setPen(Qt::black);
    p->drawLine(inside.topLeft(), inside.topRight());
    p->drawLine(inside.topLeft(), inside.bottomLeft());
    QRect bar;
    if (c.progressPercent > 0) {
        // Multiplied before dividing, since percent / 100 alone would be 0 below 100. In a cell
        // 103 wide the full bar is 97 pixels, so 50 percent gives 48.
        bar = QRect(r.left() + 2, r.top() + 2, (r.right() - (r.left() + 2)) * c.progressPercent / 100,
                    r.height() - 3);
        p->fillRect(bar, pal.color(QPalette::Active, QPalette::Highlight));
    }
    if (c.showProgressText) {
        const QString text =
            c.progressText.isEmpty() ? QStringLiteral("%1%").arg(c.progressPercent) : c.progressText;
        const QRect t = r.adjusted(1, 2, -1, -1);
        const int flags = Qt::AlignCenter | Qt::TextSingleLine;
        // Over the bar in the cell's background colour, beside it in the text colour.
        p->setClipRect(bar);
        p->setPen(c.backgroundColor.isValid() ? c.backgroundColor : pal.color(QPalette::Base));
        p->drawText(t, flags, text);
        QRegion rest(t);
        // Both passes use the same rectangle and flags, so a letter across the bar's end shows in
        // two colours without a shift. At 0 percent the bar is an empty rectangle and this region
        // keeps the whole text.
        rest -= QRegion(bar);
        p->setClipRegion(rest);
        p->setPen(c.textColor.isValid() ? c.textColor : pal.color(QPalette::Text));
        p->drawText(t, flags, text);
        p->setClipping(false);
    }
}

void CXListItemDelegate::DrawCombo(QPainter* p, const QRect& cellRect, const xlistCellRec& c, bool rowEnabled,
                                   const QString& text) const {
    const QPalette& pal = m_list->palette();
    QRect r = cellRect.adjusted(1, 0, -2, 0);
    p->setPen(pal.color(QPalette::Mid));
    p->drawRect(r.adjusted(0, 0, -1, -1));
    p->fillRect(r.adjusted(2, 2, -2, -2), Qt::white);
    // For a cell at 0, 103 wide and 18 high, r runs from 1 to 100 and the inset button from 85 to
    // 98; the text below gets 3 to 83 and ends short of it.
    QRect button = ComboButtonRect(r).adjusted(2, 2, -2, -2);
    if (!text.isEmpty()) {
        p->setPen(rowEnabled ? pal.color(QPalette::Text) : pal.color(QPalette::Disabled, QPalette::Text));
        p->drawText(QRect(r.left() + 2, r.top() - 1, button.left() - 1 - (r.left() + 2), r.height()),
                    Qt::AlignVCenter | Qt::TextSingleLine, text);
    }
    p->fillRect(button, pal.color(QPalette::Button));
    p->setPen(c.comboPressed ? pal.color(QPalette::Mid) : pal.color(QPalette::Light));
    p->drawRect(button.adjusted(0, 0, -1, -1));
    // Halved below, so a pressed button shows its arrow one pixel further right and down.
    const int off = c.comboPressed ? 2 : 0;
    const int ax = button.center().x() - 2 + off / 2;
    const int ay = button.center().y() - 1 + off / 2;
    p->setPen(Qt::black);
    // Three lines of 5, 3 and 1 pixels make an arrow pointing down.
    for (int i = 0; i < 3; ++i)
        p->drawLine(ax + i, ay + i, ax + 4 - i, ay + i);
}
