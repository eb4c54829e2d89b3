#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <vector>

class QObject;

// What a page drag between thumbnail panes carries and where a drop lands. A drag names its
// source by the process id and a per-pane id, never by addresses: a pane takes a drop only from
// its own process and from a pane that still exists.
namespace pagedrag {

// The MIME type of page drags (named after the clipboard format "VL3_IMAGE_VIEWER_DRAGDROP_DATA").
QString MimeType();

struct pageDragRecord {
    qint64 processId = 0;
    quint64 paneId = 0;
    QString workFile;           // the source document's working copy
    std::vector<int32_t> flags; // one per page of the source pane: the page is dragged
};

QByteArray Encode(const pageDragRecord& record);
// False when the bytes are not a whole record.
bool Decode(const QByteArray& bytes, pageDragRecord& record);

// Pane ids: given at construction, dropped at destruction. Find gives null for an id that is not
// (or no longer) registered.
quint64 RegisterPane(QObject* pane);
void UnregisterPane(quint64 id);
QObject* FindPane(quint64 id);

// The page before which a drop at `point` (pane client coordinates) goes: thumbnails w x h, slot i
// at (16, 24 + i (h + 40)) less the scroll position, each slot grown by 40 pixels up and down and
// the last reaching down to clientBottom. -1 when the point hits no slot; `before` tells whether
// the point is in the slot's upper half (drop before that page).
int DropPosition(const QPoint& point, const QSize& thumb, int count, int scrollY, int clientBottom,
                 bool* before = nullptr);

// The drag image with the count badge (a half-transparent red ellipse with the number) when more
// than one page is dragged; the image unchanged otherwise.
QImage WithCountBadge(const QImage& image, int count);

// True when at least one of the URLs is a local file with a supported image extension.
bool AnySupportedFile(const QList<QUrl>& urls);

} // namespace pagedrag
