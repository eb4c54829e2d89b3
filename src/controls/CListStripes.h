#pragma once

#include "controls/ColorFunctions.h"

#include <QColor>
#include <QPalette>

class QPainter;
class QTreeView;

// Text and background of one list cell.
struct CellColors {
    QColor text;
    QColor background;
};

// The row stripes shared by the program's report lists: even rows in 0x00EFE8E5, odd rows white,
// continued below the last row down to the bottom of the list, and the lighter selection colour
// a list uses while it does not have the focus.
class CListStripes {
public:
    static constexpr COLORREF kEvenRowColor = 0x00EFE8E5; // red 229, green 232, blue 239
    static constexpr COLORREF kOddRowColor = 0x00FFFFFF;
    static constexpr COLORREF kDisabledTextColor = 0x00808080;

    static QColor RowColor(int row);

    // Fills the list's viewport with stripes whose parity follows the row index, also over the
    // area below the last row (and the whole viewport of an empty list).
    static void PaintBackground(QTreeView* view, QPainter& painter);
    // Height of one row of the view (measured from a row when the view has one).
    static int RowHeight(QTreeView* view);

    // The selection colour used while the list does not have the focus: LightenColor of the
    // highlight colour, computed again whenever the highlight colour has changed.
    QColor InactiveSelection(const QColor& highlight);

    // Colours of a cell of a plain striped list: the row stripe, the highlight colours for a
    // selected row (the lighter colour while the list has no focus) and grey text in a disabled
    // list.
    CellColors CellColorsFor(int row, bool selected, bool listHasFocus, bool enabled,
                             const QPalette& palette);

private:
    QColor m_highlightSeen;
    QColor m_inactiveSelection;
};
