#include "controls/ListColumns.h"

#include <QHeaderView>

void FitColumnsToContents(QHeaderView* header) {
    if (!header)
        return;
    header->setMinimumSectionSize(header->fontMetrics().averageCharWidth() * 4);
    header->setSectionResizeMode(QHeaderView::ResizeToContents);
    header->setStretchLastSection(true);
}
