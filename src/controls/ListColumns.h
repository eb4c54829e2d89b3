#pragma once

class QHeaderView;

// Lets a list's columns follow their contents: every column is as wide as its longest cell or its
// caption, whichever is wider, and the last column takes the rest of the list's width. The widths
// follow later changes of the rows.
void FitColumnsToContents(QHeaderView* header);
