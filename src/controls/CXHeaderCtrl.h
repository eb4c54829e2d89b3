#pragma once

#include <QHeaderView>
#include <QPixmap>

// The flat header of the check-box list. Each item may show an image of the header's image list
// at its left (the header check box: 1 unchecked, 2 checked, 0 none), then its text.
class CXHeaderCtrl : public QHeaderView {
    Q_OBJECT
public:
    // Header data role holding an item's image index.
    static constexpr int ImageRole = Qt::UserRole + 0x58;
    static constexpr int kSpacing = 6;

    explicit CXHeaderCtrl(QWidget* parent = nullptr);

    void SetImageList(const QList<QPixmap>& images);
    const QList<QPixmap>& ImageList() const { return m_images; }
    int ItemImage(int section) const;
    void SetItemImage(int section, int image);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    QList<QPixmap> m_images;
};
