#pragma once

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QString>
#include <QWidget>

class QDragEnterEvent;
class QDropEvent;
class CCheckinjob;
class CScanjob;
class CScanPrefDoc;

// Pieces the check-in and check-out views share.

// The small images of their lists, by index: 0 none, 1 a single-page sheet, 2 a multipage run.
// Drawn at run time (16 x 16).
QList<QPixmap> SheetImages();

// Files dragged onto a view: accepted when they carry local paths, and each dropped file is
// opened as a document by the application.
void AcceptFileDrag(QDragEnterEvent* event);
void OpenDroppedFiles(QDropEvent* event);

// One sheet whose result goes into the save folder: its 1-based progress row and its save name.
struct SavedSheet {
    int row = 0;
    QString saveName;
};
// The check of a save folder, in stored bytes as the file system counts them: the folder must fit
// the 260-byte save-folder field whole (else message 3544), and folder + "/" + save name must not
// pass 252 bytes for any sheet (else message 3543 naming the first such row and its name). False
// after showing the message.
bool CheckJobSaveFolder(const QString& folder, const QList<SavedSheet>& sheets);

// The job a view's settings document holds and its check-in list; null without a document.
CScanjob* HeldJobOf(CScanPrefDoc* doc);
CCheckinjob* CheckinJobsOf(CScanPrefDoc* doc);

// Names a control of a view by its id ("IDC_<id>", which the tests look for) and registers it in
// the view's id table.
template <class T> T* RegisterControl(QHash<int, QWidget*>& controls, int id, T* widget) {
    widget->setObjectName(QStringLiteral("IDC_%1").arg(id));
    controls.insert(id, widget);
    return widget;
}
