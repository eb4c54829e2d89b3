/*
 * Packs a page drag into bytes and back, keeps the register of panes that can be its source, and
 * works out where a drop lands. Encode and Decode must list the same fields in the same order. A
 * pane travels as a number from RegisterPane, which FindPane turns back into an object after the
 * drop.
 */
#include "imagedoc/ThumbnailDragData.h"

#include "base/DiskUtils.h"

#include <QDataStream>
#include <QFont>
#include <QFontDatabase>
#include <QHash>
#include <QIODevice>
#include <QObject>
#include <QPainter>
#include <QPointer>
#include <QRect>

namespace pagedrag {

namespace {
constexpr quint32 kMagic = 0x564C3344; // "VL3D"

// QPointer turns null when its object is destroyed, so a pane that was not unregistered is still
// not handed out as a dangling pointer.
QHash<quint64, QPointer<QObject>>& Panes() {
    static QHash<quint64, QPointer<QObject>> panes;
    return panes;
}
} // namespace

QString MimeType() {
    return QStringLiteral("application/x-vl3-image-viewer-dragdrop-data");
}

QByteArray Encode(const pageDragRecord& record) {
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << kMagic << record.processId << record.paneId << record.workFile << quint32(record.flags.size());
    for (int32_t f : record.flags)
        out << qint32(f);
    return bytes;
}

bool Decode(const QByteArray& bytes, pageDragRecord& record) {
    QDataStream in(bytes);
    quint32 magic = 0, count = 0;
    in >> magic >> record.processId >> record.paneId >> record.workFile >> count;
    // The count is checked before the vector is sized, so damaged bytes cannot ask for a huge
    // allocation.
    if (in.status() != QDataStream::Ok || magic != kMagic || count > 65535)
        return false;
    record.flags.assign(count, 0);
    for (quint32 i = 0; i < count; ++i) {
        qint32 f = 0;
        in >> f;
        record.flags[i] = f;
    }
    // A stream that ends within the flags sets the status, and the record then counts as broken
    // although it is partly filled.
    return in.status() == QDataStream::Ok;
}

quint64 RegisterPane(QObject* pane) {
    static quint64 next = 0;
    // Ids start at 1, so the default paneId of 0 finds no pane.
    Panes().insert(++next, pane);
    return next;
}

void UnregisterPane(quint64 id) {
    Panes().remove(id);
}

QObject* FindPane(quint64 id) {
    auto it = Panes().constFind(id);
    return it == Panes().constEnd() ? nullptr : it->data();
}

// Neighbouring slots overlap and the earlier one wins. With thumbnails 128 high, slot 0 covers y
// -16 to 191 and slot 1 covers 152 to 359; y = 170 hits slot 0 below its limit of 48 and gives 2,
// before page 2. The result can be count + 1, which means after the last page. On a miss, before
// is left untouched.
int DropPosition(const QPoint& point, const QSize& thumb, int count, int scrollY, int clientBottom,
                 bool* before) {
    const int w = thumb.width(), h = thumb.height();
    for (int i = 0; i < count; ++i) {
        const int top = 24 + i * (h + 40) - scrollY;
        QRect hit(16, top - 40, w, h + 80);
        if (i == count - 1)
            hit.setBottom(std::max(hit.bottom(), clientBottom));
        if (!hit.contains(point))
            continue;
        const int k = i + 1;
        if (point.y() < top - 40 + h / 2) {
            if (before)
                *before = true;
            return k;
        }
        if (before)
            *before = false;
        return k + 1;
    }
    return -1;
}

QImage WithCountBadge(const QImage& image, int count) {
    if (count <= 1 || image.isNull())
        return image;
    // The conversion gives an image with alpha to paint on, and the caller's image stays as it
    // was.
    QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect badge(0, 0, 32, 28);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 0, 0, 0x80));
    p.drawEllipse(badge);
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(28);
    font.setBold(true);
    font.setItalic(true);
    p.setFont(font);
    const QString text = QString::number(count);
    const QRect shadow = badge.translated(0, 2);
    p.setPen(Qt::black);
    p.drawText(shadow, Qt::AlignCenter, text);
    p.setPen(Qt::white);
    p.drawText(shadow.translated(-1, -1), Qt::AlignCenter, text);
    return out;
}

bool AnySupportedFile(const QList<QUrl>& urls) {
    for (const QUrl& url : urls)
        if (url.isLocalFile() && IsSupportedImageFile(url.toLocalFile()))
            return true;
    return false;
}

} // namespace pagedrag
