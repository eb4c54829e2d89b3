#pragma once

#include <QList>
#include <QPixmap>

class QDragEnterEvent;
class QDropEvent;

// Pieces the check-in and check-out views share.

// The small images of their lists, by index: 0 none, 1 a single-page sheet, 2 a multipage run.
// Drawn at run time (16 x 16).
QList<QPixmap> SheetImages();

// Files dragged onto a view: accepted when they carry local paths, and each dropped file is
// opened as a document by the application.
void AcceptFileDrag(QDragEnterEvent* event);
void OpenDroppedFiles(QDropEvent* event);
