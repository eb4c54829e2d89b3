/*
 * Sizes a header's columns either by handing the fitting to the header itself or by setting widths
 * once that the user may then drag.
 */
#include "controls/ListColumns.h"

#include <QAbstractItemView>
#include <QHeaderView>

#include <algorithm>

void FitColumnsToContents(QHeaderView* header) {
    if (!header)
        return;
    header->setMinimumSectionSize(header->fontMetrics().averageCharWidth() * 4);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
}

void SetColumnWidths(QHeaderView* header, const QList<int>& minimumWidths) {
    if (!header)
        return;
    // The mode comes before the widths: a header still in ResizeToContents sizes its sections
    // itself.
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    const auto* view = qobject_cast<const QAbstractItemView*>(header->parentWidget());
    for (int c = 0; c < header->count(); ++c) {
        // last() needs a list that is not empty, hence the test. With {80, 120} column 0 gets at
        // least 80 and columns 1, 2 and on at least 120.
        const int minimum = minimumWidths.isEmpty() ? 0 : minimumWidths.value(c, minimumWidths.last());
        int width = std::max(minimum, header->sectionSizeHint(c));
        if (view)
            width = std::max(width, view->sizeHintForColumn(c));
        header->resizeSection(c, width);
    }
}
