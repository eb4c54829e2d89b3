#pragma once

#include <QList>

class QHeaderView;

// Lets a list's columns follow their contents: every column is as wide as its longest cell or its
// caption, whichever is wider, and the last column takes the rest of the list's width. The widths
// follow later changes of the rows.
void FitColumnsToContents(QHeaderView* header);

// Columns the user sizes: column c is at least minimumWidths[c] wide (columns past the list take
// its last width), wider where its caption or its cells need more, and its border can be dragged.
// Called again after the rows changed, it fits them anew.
void SetColumnWidths(QHeaderView* header, const QList<int>& minimumWidths);
