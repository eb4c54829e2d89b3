/*
 * Replaces a tree view's header with one that remembers measured title sizes. InstallOn carries
 * the old header's settings over, and from then on size queries compare the stored text, font,
 * style and sort indicator state with the current ones, measuring again only on a difference.
 */
#include "controls/CKeptSizeHeader.h"

#include <QAbstractItemModel>
#include <QTreeView>

CKeptSizeHeader::CKeptSizeHeader(Qt::Orientation orientation, QWidget* parent)
    : QHeaderView(orientation, parent) {}

void CKeptSizeHeader::InstallOn(QTreeView* view) {
    const QHeaderView* old = view->header();
    auto* header = new CKeptSizeHeader(old->orientation(), view);
    header->setSectionsMovable(old->sectionsMovable());
    header->setSectionsClickable(old->sectionsClickable());
    header->setHighlightSections(old->highlightSections());
    header->setStretchLastSection(old->stretchLastSection());
    header->setCascadingSectionResizes(old->cascadingSectionResizes());
    header->setDefaultAlignment(old->defaultAlignment());
    header->setMinimumSectionSize(old->minimumSectionSize());
    header->setDefaultSectionSize(old->defaultSectionSize());
    // Comes last because setHeader deletes the view's previous header, after which old must not be
    // read.
    view->setHeader(header);
}

QSize CKeptSizeHeader::sectionSizeFromContents(int logicalIndex) const {
    const QAbstractItemModel* m = model();
    const Qt::Orientation o = orientation();
    // Sections with their own size, font or icon bypass the store, since its comparison does not
    // cover those. A negative index must also leave here, before the casts to size_t below.
    if (!m || logicalIndex < 0 || m->headerData(logicalIndex, o, Qt::SizeHintRole).isValid() ||
        m->headerData(logicalIndex, o, Qt::FontRole).isValid() ||
        m->headerData(logicalIndex, o, Qt::DecorationRole).isValid())
        return QHeaderView::sectionSizeFromContents(logicalIndex);
    // Grows on demand: index 4 on an empty store makes 5 entries, all with valid false, so each is
    // measured on first use.
    if (m_kept.size() <= size_t(logicalIndex))
        m_kept.resize(size_t(logicalIndex) + 1);
    Kept& kept = m_kept[size_t(logicalIndex)];
    const QString text = m->headerData(logicalIndex, o, Qt::DisplayRole).toString();
    // The null text of a section without a title measures apart from an empty one.
    if (!kept.valid || kept.text != text || kept.text.isNull() != text.isNull() || kept.font != font() ||
        kept.style != style() || kept.sortIndicator != isSortIndicatorShown()) {
        kept.text = text;
        kept.font = font();
        // Held by QPointer, which turns null when the style is destroyed, so a new style at the
        // same address is not taken for the old one.
        kept.style = style();
        kept.sortIndicator = isSortIndicatorShown();
        kept.size = QHeaderView::sectionSizeFromContents(logicalIndex);
        kept.valid = true;
    }
    return kept.size;
}
