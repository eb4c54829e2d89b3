#pragma once

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPoint>
#include <QSize>

class QWidget;

// Lets a widget paint what lies behind it itself, from a kept picture of its ancestors' own
// painting under it, so that a repaint of the widget (a new text) repaints the widget and its
// children only, not every widget below them; the widget's own painting goes over the picture as
// it went over the ancestors. The picture is taken again when the widget's size or place in its
// window, the size of any of its ancestors, the palette, the style, the parent's enabled state or
// the window's activation changes; a change of an ancestor's own look that comes with none of
// these is not seen until one of them comes.
class CKeptBackground : public QObject {
    Q_OBJECT
public:
    // Gives a widget inside a window a kept background (null for no widget or a window, which
    // paints its background itself); the keeper is the widget's child.
    static CKeptBackground* Keep(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit CKeptBackground(QWidget* widget);
    // Where the widget is, how large it and its ancestors are and in which state they are: the
    // picture stays right while these stay the same.
    struct Place {
        QPoint inWindow;
        qreal pixelRatio = 0;
        bool parentEnabled = false, active = false;
        QList<QSize> sizes; // the widget's, then its ancestors' up to its window
        bool operator==(const Place&) const = default;
    };
    Place CurrentPlace() const;
    // Paints the ancestors' own painting under the widget, from its window down, into m_behind.
    void Take(const Place& place);

    QWidget* m_widget;
    QPixmap m_behind; // null until painted, or when stale
    Place m_place;
};
