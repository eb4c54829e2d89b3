#pragma once

#include <QHeaderView>
#include <QPixmap>

// A horizontal header whose items may show an image of the header's image list; an item's image
// index is kept in the model's header data under the header's image role (0 = none). Items are
// parted by a raised divider.
class CImageHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    void SetImageList(const QList<QPixmap>& images);
    const QList<QPixmap>& ImageList() const { return m_images; }
    int ItemImage(int section) const;
    void SetItemImage(int section, int image);

protected:
    CImageHeaderCtrl(int imageRole, QWidget* parent);

    // The divider at the right edge of an item's rectangle: a shadow line and a highlight line,
    // drawn after every item but the last.
    void DrawDivider(QPainter* painter, const QRect& rect, int logicalIndex) const;

private:
    const int m_imageRole;
    QList<QPixmap> m_images;
};
