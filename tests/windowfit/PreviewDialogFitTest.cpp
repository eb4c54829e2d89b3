// The preview dialog's setting pages (読み取りサイズ, カラーモード, 色別濃度調整) beside the page: the
// strip scrolls only where the page shown does not fit, and only as far as that page reaches, so
// that no scrolling hides the tab bar to show empty room.
#include "PreviewFixture.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace previewtest;
using fixtures::Kind;

namespace {

class PreviewDialogFit : public PreviewTest {};

// The lowest edge of the page's visible controls, in the coordinates of `to`.
int LowestControl(QWidget* page, QWidget* to) {
    int lowest = 0;
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(page) || w->findChildren<QWidget*>().size() > 0)
            continue; // group boxes and frames: their controls count
        lowest = std::max(lowest, w->mapTo(to, QPoint(0, w->height())).y());
    }
    return lowest;
}

} // namespace

TEST_F(PreviewDialogFit, TheSettingPagesScrollOnlyAsFarAsThePageShownReaches) {
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48), QStringLiteral("p1")));
    dlg->ShowPreview();
    auto* tabs = qobject_cast<QTabWidget*>(dlg->Control(1041));
    ASSERT_NE(tabs, nullptr);
    if (!tabs->isVisibleTo(dlg.get()))
        static_cast<QToolButton*>(dlg->Control(1035))->click();
    QScrollArea* strip = nullptr;
    for (QWidget* w = tabs->parentWidget(); w && !strip; w = w->parentWidget())
        strip = qobject_cast<QScrollArea*>(w);
    ASSERT_NE(strip, nullptr);
    QScrollBar* bar = strip->verticalScrollBar();

    // The size the report names, a lower one where the tallest page must scroll, and the screen's.
    const int heights[] = {705, 560, 768};
    for (int height : heights) {
        dlg->resize(990, height);
        for (int page = 0; page < tabs->count(); ++page) {
            SCOPED_TRACE(testing::Message() << "height " << height << ", page " << page);
            tabs->setCurrentIndex(page);
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            bar->setValue(0);
            const int viewport = strip->viewport()->height();
            const int reach = LowestControl(tabs->currentWidget(), strip->viewport());
            ASSERT_GT(reach, 0);
            if (reach <= viewport) {
                // Everything in sight: no scroll bar.
                EXPECT_EQ(bar->maximum(), 0) << "reach " << reach << ", viewport " << viewport;
                EXPECT_FALSE(bar->isVisible());
                continue;
            }
            // Scrolled to the end, the page's lowest control is near the bottom: no empty room.
            bar->setValue(bar->maximum());
            QApplication::processEvents();
            const int room = viewport - LowestControl(tabs->currentWidget(), strip->viewport());
            EXPECT_GE(room, 0);
            EXPECT_LE(room, 40) << "scrolling shows " << room << " px below the page's controls";
        }
    }
}
