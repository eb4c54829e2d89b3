/*
 * Drives the sheet enlargement dialog through its real widgets, with mouse clicks on the drop-down
 * lists and typed keys followed by Enter. One test calls the scale calculation directly, while the
 * other two open the dialog with exec() and act from a WhenModal callback. Such a callback must
 * end the dialog itself, by reject() or by a value that OK accepts, because exec() returns only
 * then.
 */
#include "scanparam/SheetEnlargeDlg.h"

#include "PageHostFixture.h"

#include <QComboBox>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// The popup has to be open and the item scrolled into view before visualRect gives a point that
// can be clicked, hence the event pass before the click. The second pass lets the choice take
// effect before the caller reads the scale edit.
void ChooseItem(QComboBox* box, int index) {
    box->showPopup();
    QAbstractItemView* list = box->view();
    const QModelIndex item = list->model()->index(index, 0);
    list->scrollTo(item);
    QApplication::processEvents();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
    QApplication::processEvents();
}

// Types into the scale edit and presses Enter, which reaches the default OK button while the
// edit keeps the focus.
void TypeAndEnter(CSheetEnlargeDlg* dlg, const QString& text) {
    dlg->ScaleEdit()->setFocus();
    dlg->ScaleEdit()->selectAll();
    QTest::keyClicks(dlg->ScaleEdit(), text);
    QTest::keyClick(dlg->ScaleEdit(), Qt::Key_Return);
    QApplication::processEvents();
}

} // namespace

TEST(SheetEnlargeDlg, ScaleFromTheShortSides) {
    struct Case {
        int original;
        int save;
        double scale;
    };
    const Case cases[] = {
        {4, 4, 100.0},                      // same size
        {2, 4, 50.0},                       // JIS-A1 to JIS-A3
        {5, 4, 4677.0 * 100.0 / 3307.0},    // JIS-A4 to JIS-A3: 141.42
        {1, 5, 3307.0 * 100.0 / 13244.0},   // JIS-A0 to JIS-A4: 24.97
        {35, 34, 3400.0 * 100.0 / 14400.0}, // E-Arch to A-ANSI: 23.61
    };
    for (const Case& c : cases) {
        double scale = 0.0;
        ASSERT_TRUE(CSheetEnlargeDlg::ScaleFromSizes(c.original, c.save, scale));
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.original << " " << c.save;
    }
    // A failed call must leave the output alone, so 7.0 has to survive all three. Index 0 is the
    // prompt item and 44 is one past the last entry, as the lists hold 44 items, 0 to 43.
    double scale = 7.0;
    EXPECT_FALSE(CSheetEnlargeDlg::ScaleFromSizes(0, 4, scale));
    EXPECT_FALSE(CSheetEnlargeDlg::ScaleFromSizes(4, 0, scale));
    EXPECT_FALSE(CSheetEnlargeDlg::ScaleFromSizes(4, 44, scale));
    EXPECT_EQ(scale, 7.0);
}

TEST(SheetEnlargeDlg, ListsShowTheScaleHeldToItsRange) {
    testenv::ClearBoxes();
    CSheetEnlargeDlg dlg;
    dlg.m_scale = 120.0;
    bool ran = false;
    WhenModal([&](QWidget*) {
        EXPECT_EQ(dlg.ScaleEdit()->text(), QStringLiteral("120.0"));
        EXPECT_EQ(dlg.OriginalList()->count(), 44);
        // With the prompt item in one list, the other list changes nothing.
        ChooseItem(dlg.SaveList(), 4);
        EXPECT_EQ(dlg.ScaleEdit()->text(), QStringLiteral("120.0"));
        struct Case {
            int original;
            int save;
            const char* shown;
        };
        // The scale is held to 25 to 400 and shown with one decimal: 24.97 and 23.61 both show as
        // 25.0, and 14400 * 100 / 3400 = 423.5 shows as 400.0.
        const Case cases[] = {{4, 4, "100.0"}, {2, 4, "50.0"},   {5, 4, "141.4"},
                              {1, 5, "25.0"},  {35, 34, "25.0"}, {34, 35, "400.0"}};
        for (const Case& c : cases) {
            ChooseItem(dlg.OriginalList(), c.original);
            ChooseItem(dlg.SaveList(), c.save);
            EXPECT_EQ(dlg.ScaleEdit()->text(), QString::fromLatin1(c.shown)) << c.original << " " << c.save;
        }
        ran = true;
        dlg.reject();
    });
    EXPECT_EQ(dlg.exec(), int(QDialog::Rejected));
    EXPECT_TRUE(ran);
}

TEST(SheetEnlargeDlg, OkComparesTheWholeTypedValue) {
    testenv::ClearBoxes();
    CSheetEnlargeDlg dlg;
    WhenModal([&](QWidget*) {
        // One box is expected for each refused value. The dialog stays open after both, and 150.5
        // then closes it without a box.
        testenv::ExpectBoxes({IDOK, IDOK});
        TypeAndEnter(&dlg, QStringLiteral("400.5")); // the fraction counts: above 400
        EXPECT_TRUE(dlg.isVisible());
        TypeAndEnter(&dlg, QStringLiteral("24.9"));
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{2506, 2507}));
        EXPECT_EQ(testenv::Boxes()[0].request.flags, unsigned(MB_OK | MB_ICONERROR));
        TypeAndEnter(&dlg, QStringLiteral("150.5"));
    });
    EXPECT_EQ(dlg.exec(), int(QDialog::Accepted));
    EXPECT_DOUBLE_EQ(dlg.m_scale, 150.5);
}
