/*
 * Supplies small pieces for CSV job views: list icons, file drag and drop, null-tolerant access to
 * a document's job objects, and a save-folder check. The functions keep no state between calls.
 * The folder check reports its own failure in a message box, so a caller only needs to act on the
 * result.
 */
#include "csvjob/CsvViewParts.h"

#include "csvcore/CScanjobHolder.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"
#include "scanviews/ScanPrefRules.h"
#include "scanviews/ScanViewsHost.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

namespace {

// A sheet outline with its corner turned down, offset by (dx, dy).
void DrawSheet(QPainter& p, int dx, int dy) {
    // Spans dx to dx + 10 and dy to dy + 12, so offsets (4, 0) and (1, 3) both stay inside a 16 by
    // 16 pixmap.
    const QPolygon outline({QPoint(dx, dy), QPoint(dx + 7, dy), QPoint(dx + 10, dy + 3),
                            QPoint(dx + 10, dy + 12), QPoint(dx, dy + 12)});
    p.setBrush(Qt::white);
    p.drawPolygon(outline);
}

} // namespace

QList<QPixmap> SheetImages() {
    QList<QPixmap> images;
    for (int kind = 0; kind < 3; ++kind) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        if (kind > 0) {
            QPainter p(&pm);
            p.setPen(QColor(0, 0, 128));
            // The rear sheet goes first so that the front sheet's white fill covers the overlap.
            if (kind == 2)
                DrawSheet(p, 4, 0);
            DrawSheet(p, 1, 3);
        }
        images << pm;
    }
    return images;
}

void AcceptFileDrag(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void OpenDroppedFiles(QDropEvent* event) {
    // URLs that aren't local files are skipped, though the drop is still accepted.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            ScanViewsHost().OpenDocumentFile(url.toLocalFile());
    event->acceptProposedAction();
}

CScanjob* HeldJobOf(CScanPrefDoc* doc) {
    return doc ? DocHeldScanjob(*doc) : nullptr;
}

CCheckinjob* CheckinJobsOf(CScanPrefDoc* doc) {
    return doc ? &DocCheckinJobs(*doc) : nullptr;
}

bool CheckJobSaveFolder(const QString& folder, const QList<SavedSheet>& sheets) {
    if (!FitsSaveFolderField(folder)) {
        AppMessageBoxId(3544, MB_OK | MB_ICONERROR,
                        QString::number(FixedTextBytes(sizeof(tagScanParamBlock::m_saveFolder))));
        return false;
    }
    QStringList names;
    for (const SavedSheet& s : sheets)
        names << s.saveName;
    // Names were added in sheet order, so this index fits both lists; negative means every name
    // fits.
    const int tooLong = FirstTooLongName(folder, names);
    if (tooLong < 0)
        return true;
    AppMessageBoxId(3543, MB_OK | MB_ICONERROR, QString::number(sheets[tooLong].row), names[tooLong]);
    return false;
}
