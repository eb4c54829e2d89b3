#pragma once

#include <QFont>
#include <QHeaderView>
#include <QPointer>
#include <QSize>
#include <QString>
#include <vector>

class QStyle;
class QTreeView;

// A list header that keeps the size its sections' plain-text titles need, so that a column sized
// to its contents measures its title once instead of at every layout of the list (a list that
// grows row by row is laid out once a row). A title is measured anew when its text, the header's
// font or style, or the sort indicator's showing changed; a section whose model gives it a size,
// a font or an icon of its own is measured as the plain header measures it, every time.
class CKeptSizeHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit CKeptSizeHeader(Qt::Orientation orientation, QWidget* parent = nullptr);

    // Puts a header that keeps its titles' sizes on the view in place of its own, with the same
    // settings the view's header had (movable, clickable and highlighted sections, the last
    // section stretched, the titles' alignment, the sizes of the sections).
    static void InstallOn(QTreeView* view);

protected:
    QSize sectionSizeFromContents(int logicalIndex) const override;

private:
    struct Kept {
        QString text;
        QFont font;
        QPointer<QStyle> style;
        bool sortIndicator = false;
        QSize size;
        bool valid = false;
    };
    mutable std::vector<Kept> m_kept; // by logical index
};
