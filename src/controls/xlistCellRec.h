#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

// The properties of one cell of a check-box list, one record per column of a row. Owners read
// and write the fields directly (check state, image, row data).
struct xlistCellRec {
    int enabled = 1;                   // only the first cell counts: 0 = row disabled (grey, clicks ignored)
    int bold = 0;                      // nonzero: bold text
    int image = -1;                    // index into the list's image list; -1 none
    QString tipText;                   // tool tip of the cell
    int combo = 0;                     // nonzero: combo cell
    int comboPressed = 0;              // nonzero while the combo button is held
    QStringList* comboItems = nullptr; // drop-down items; not owned by the record
    int comboRows = 10;                // height of the drop-down in rows
    int comboDefault = 0;              // item an empty combo cell takes
    QColor textColor;                  // text of text and progress cells
    QColor backgroundColor;            // progress cells and unselected combo cells
    int progress = 0;                  // nonzero: progress cell
    int progressPercent = 0;           // 0 to 100
    QString progressText;              // text over the bar; empty = the percentage
    int showProgressText = 1;          // 0 = no text over the bar
    int check = -1;                    // -1 no check box, 0 unchecked, 1 checked
    int rowData = 0;                   // the owner's value for the row (first cell only)
};
