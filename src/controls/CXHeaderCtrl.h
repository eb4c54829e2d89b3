#pragma once

#include "controls/CImageHeaderCtrl.h"

// The flat header of the check-box list. Each item may show an image of the header's image list
// at its left (the header check box: 1 unchecked, 2 checked, 0 none), then its text.
class CXHeaderCtrl : public CImageHeaderCtrl {
    Q_OBJECT
public:
    // Header data role holding an item's image index.
    static constexpr int ImageRole = Qt::UserRole + 0x58;
    static constexpr int kSpacing = 6;

    explicit CXHeaderCtrl(QWidget* parent = nullptr);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    // The width the item's image and whole text take as paintSection draws them.
    QSize sectionSizeFromContents(int logicalIndex) const override;
};
