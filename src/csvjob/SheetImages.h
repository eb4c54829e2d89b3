#pragma once

#include <QList>
#include <QPixmap>

// The small images of the check-in and check-out lists, by index: 0 none, 1 a single-page sheet,
// 2 a multipage run. Drawn at run time (16 x 16).
QList<QPixmap> SheetImages();
