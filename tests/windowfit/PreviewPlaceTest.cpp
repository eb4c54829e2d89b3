// The preview dialog on the smallest screen the program is laid out for: it fits the screen and
// comes back for every page where the user left it, its answer buttons at one place.
#include "PreviewFixture.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <gtest/gtest.h>

using namespace previewtest;
using fixtures::Kind;

namespace {

class PreviewDialogPlace : public PreviewTest {};

} // namespace

namespace {

// Where a control of the dialog stands on the screen.
QPoint ScreenPos(QWidget* w) {
    return w->mapToGlobal(QPoint(0, 0));
}

TEST_F(PreviewDialogPlace, ComesBackForTheNextPageWhereItWasAndWithinTheScreen) {
    const QRect area = dlg->screen()->availableGeometry();
    // Stored larger than the screen: it opens within it.
    dlg->resize(area.width() + 400, area.height() + 300);
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48), QStringLiteral("p1")));
    dlg->ShowPreview();
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(dlg->frameGeometry()));

    // The user makes it smaller and moves it; the next pages, with other names and sizes, show it
    // at the same place.
    dlg->resize(area.width() * 3 / 4, area.height() * 3 / 4);
    dlg->move(area.topLeft() + QPoint(30, 20));
    QApplication::processEvents();
    const QPoint save = ScreenPos(dlg->Control(1193)), stop = ScreenPos(dlg->Control(300));
    const struct {
        int width, height;
        const char* name;
    } pages[] = {{1200, 1700, "a-much-longer-page-name-0002"}, {48, 64, "3"}};
    for (const auto& page : pages) {
        SCOPED_TRACE(page.name);
        dlg->HidePreview();
        QApplication::processEvents();
        ASSERT_TRUE(Prepare(WritePage(Kind::Grey, page.width, page.height), QString::fromLatin1(page.name)));
        dlg->ShowPreview();
        QApplication::processEvents();
        EXPECT_EQ(ScreenPos(dlg->Control(1193)), save);
        EXPECT_EQ(ScreenPos(dlg->Control(300)), stop);
    }

    // Left partly off the screen, it comes back whole within it.
    dlg->move(area.right() - 100, area.bottom() - 80);
    dlg->HidePreview();
    dlg->ShowPreview();
    QApplication::processEvents();
    EXPECT_TRUE(area.contains(dlg->frameGeometry()));
}

} // namespace
