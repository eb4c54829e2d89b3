#pragma once

#include <QColor>
#include <QRegion>
#include <QWidget>

// The red double arrow that marks where a dragged header item would land: an arrow pointing
// down above the header and one pointing up below it.
class CFHDropWnd : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 12;

    CFHDropWnd(const QColor& color, int headerHeight);
    int ArrowHeight() const { return m_height; }
    // The shape of the two arrows for a window of height h.
    static QRegion ArrowRegion(int h);
    // Puts the middle of the arrows at x and their centre at y (screen coordinates).
    void MoveTo(const QPoint& screenCentre);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    int m_height;
};
