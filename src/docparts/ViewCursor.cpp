/*
 * Loads the cursor picture for an id and pairs it with a hot spot from a small table, or returns a
 * system shape when either is missing.
 */
#include "docparts/ViewCursor.h"

#include <QPixmap>

QCursor ViewCursor(int id) {
    static const QPoint hot[] = {QPoint(12, 12), QPoint(12, 12), QPoint(1, 1), QPoint(1, 1), QPoint(1, 1)};
    // Ids from 401 follow the two hands in the table, so 402 gives entry 3.
    const int index = id == 317 ? 0 : id == 318 ? 1 : id - 401 + 2;
    const QPixmap pixmap(QStringLiteral(":/cursors/%1.png").arg(id));
    if (pixmap.isNull() || index < 0 || index > 4)
        return QCursor(id == 317 ? Qt::ClosedHandCursor : id == 318 ? Qt::OpenHandCursor : Qt::ArrowCursor);
    return QCursor(pixmap, hot[index].x(), hot[index].y());
}
