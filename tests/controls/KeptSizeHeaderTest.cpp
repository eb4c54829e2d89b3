// A report list's header sizes its sections as a plain tree widget's header does, after every
// change of what a title's size follows, and keeps the plain header's settings.
#include "controls/CMyListCtrl.h"

#include <QApplication>
#include <QHeaderView>
#include <QIcon>
#include <QPixmap>
#include <QProxyStyle>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr int kTitledColumns = 3;

// A style whose header margins are wider than the default style's.
class WideMarginStyle : public QProxyStyle {
public:
    // Widens the header margin alone and passes other metrics on, so a section size kept from the
    // old style comes out narrower than the plain header's.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        return metric == PM_HeaderMargin ? 20 : QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

// The steps pile up, as neither tree is set back between them: the 24-point header font is still
// in force when title 0 gets its own 40-point font, and title 2 is still empty when it gets its
// own size hint. A step put in between changes the ground for those after it.
TEST(KeptSizeHeader, SectionsSizeAsThePlainHeaderAfterEveryChange) {
    QWidget window;
    CMyListCtrl list(&window);
    QTreeWidget plain(&window);
    SetUpReportList(&plain);
    WideMarginStyle wide;
    // The cast gives both entries the same type, which the braced list needs before the loop can
    // deduce it.
    for (QTreeWidget* l : {static_cast<QTreeWidget*>(&list), &plain}) {
        l->setColumnCount(kTitledColumns);
        l->setHeaderLabels({QStringLiteral("No."), QStringLiteral("File name"), QStringLiteral("Size")});
        l->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    }
    window.show();
    const struct {
        const char* step;
        std::function<void(QTreeWidget*)> change;
    } steps[] = {
        {"at the start", [](QTreeWidget*) {}},
        {"a longer title",
         [](QTreeWidget* l) { l->headerItem()->setText(1, QStringLiteral("File name of the page")); }},
        {"an empty title", [](QTreeWidget* l) { l->headerItem()->setText(2, QString()); }},
        {"a larger font",
         [](QTreeWidget* l) { l->header()->setFont(QFont(l->header()->font().family(), 24)); }},
        {"the sort indicator shown", [](QTreeWidget* l) { l->setSortingEnabled(true); }},
        {"another style", [&wide](QTreeWidget* l) { l->header()->setStyle(&wide); }},
        {"a title with its own font",
         [](QTreeWidget* l) { l->headerItem()->setFont(0, QFont(l->header()->font().family(), 40)); }},
        {"a title with an icon",
         [](QTreeWidget* l) {
             QPixmap pixmap(16, 16);
             pixmap.fill(Qt::red);
             l->headerItem()->setIcon(1, QIcon(pixmap));
         }},
        {"a title with its own size", [](QTreeWidget* l) { l->headerItem()->setSizeHint(2, QSize(77, 30)); }},
        {"a column more",
         [](QTreeWidget* l) {
             // Sections count from 0, so the one added to the first three has index
             // kTitledColumns, 3.
             l->setColumnCount(kTitledColumns + 1);
             l->headerItem()->setText(kTitledColumns, QStringLiteral("Result"));
         }},
    };
    for (const auto& s : steps) {
        s.change(&list);
        s.change(&plain);
        QApplication::processEvents();
        // Stops here if the counts differ, since the loop below asks the list for sections by the
        // plain header's count.
        ASSERT_EQ(list.header()->count(), plain.header()->count()) << s.step;
        for (int c = 0; c < plain.header()->count(); ++c) {
            EXPECT_EQ(list.header()->sectionSizeHint(c), plain.header()->sectionSizeHint(c))
                << s.step << " " << c;
            EXPECT_EQ(list.header()->sizeHint(), plain.header()->sizeHint()) << s.step;
        }
    }
}

// QTreeView gives the header it creates settings that a bare QHeaderView lacks, such as movable
// sections and a stretched last section. A list with a header of its own has to set them again, or
// a value here differs.
TEST(KeptSizeHeader, KeepsThePlainHeadersSettings) {
    CMyListCtrl list;
    QTreeWidget plain;
    SetUpReportList(&plain);
    const QHeaderView* kept = list.header();
    const QHeaderView* base = plain.header();
    EXPECT_EQ(kept->orientation(), base->orientation());
    EXPECT_EQ(kept->sectionsMovable(), base->sectionsMovable());
    EXPECT_EQ(kept->sectionsClickable(), base->sectionsClickable());
    EXPECT_EQ(kept->highlightSections(), base->highlightSections());
    EXPECT_EQ(kept->stretchLastSection(), base->stretchLastSection());
    EXPECT_EQ(kept->cascadingSectionResizes(), base->cascadingSectionResizes());
    EXPECT_EQ(kept->defaultAlignment(), base->defaultAlignment());
    EXPECT_EQ(kept->defaultSectionSize(), base->defaultSectionSize());
    EXPECT_EQ(kept->minimumSectionSize(), base->minimumSectionSize());
    EXPECT_EQ(kept->isFirstSectionMovable(), base->isFirstSectionMovable());
    // These belong to one tree, so they are held against the list itself and not against the plain
    // tree.
    EXPECT_EQ(kept->model(), list.model());
    EXPECT_EQ(kept->selectionModel(), list.selectionModel());
    EXPECT_EQ(kept->parentWidget(), &list);
}
