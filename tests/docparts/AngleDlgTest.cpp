/*
 * Drives the angle dialog with key events and checks the text in its field and the values it
 * leaves in m_angleText and m_angle. The parameterised test runs each case on two fresh dialogs,
 * one ended with OK and one left by moving the focus, and expects the same kept value from both.
 */
#include "docparts/CInputAngleDlg.h"

#include "DialogTestSupport.h"
#include "controls/CMyCustomEdit.h"

#include <QPushButton>
#include <gtest/gtest.h>

using namespace dialogtest;

namespace {

struct AngleCase {
    const char* typed;
    const char* kept;
};

void PrintTo(const AngleCase& c, std::ostream* os) {
    *os << '"' << c.typed << '"';
}

class AngleDlg : public ::testing::TestWithParam<AngleCase> {};

// What is typed ends as the kept text, whether the field is left or OK is pressed.
TEST_P(AngleDlg, TypedAngleIsKeptWithTwoDecimalsInsideAFullTurn) {
    const AngleCase c = GetParam();
    for (bool byOk : {true, false}) {
        CInputAngleDlg dlg;
        dlg.m_angleText = QStringLiteral("0.00");
        ShowActive(&dlg);
        CMyCustomEdit* edit = Ctl<CMyCustomEdit>(&dlg, CInputAngleDlg::kAngleEdit);
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->text(), QStringLiteral("0.00"));
        Type(edit, QString::fromUtf8(c.typed));
        if (byOk) {
            Click(dlg.findChild<QPushButton*>(QStringLiteral("IDOK")));
            EXPECT_EQ(dlg.result(), QDialog::Accepted);
        } else {
            // Taking the focus away without a click keeps the dialog open, so the reformatted text
            // can still be read from the field.
            dlg.findChild<QPushButton*>(QStringLiteral("IDCANCEL"))->setFocus();
            QApplication::processEvents();
            EXPECT_EQ(edit->text(), QString::fromUtf8(c.kept)) << c.typed;
        }
        EXPECT_EQ(dlg.m_angleText, QString::fromUtf8(c.kept)) << c.typed << (byOk ? " by OK" : " by leaving");
        EXPECT_DOUBLE_EQ(dlg.m_angle, QString::fromUtf8(c.kept).toDouble());
    }
}

// A full turn or more gives 0.00 and is not wrapped: -400 does not become -40.00.
INSTANTIATE_TEST_SUITE_P(Cases, AngleDlg,
                         ::testing::Values(AngleCase{"360", "0.00"}, AngleCase{"-360", "0.00"},
                                           AngleCase{"-400", "0.00"}, AngleCase{"abc", "0.00"},
                                           AngleCase{"12.5", "12.50"}, AngleCase{"-90", "-90.00"},
                                           AngleCase{"359.99", "359.99"}));

TEST(AngleDlgField, AcceptsOnlySignedDecimalKeysUpToSevenCharacters) {
    CInputAngleDlg dlg;
    ShowActive(&dlg);
    CMyCustomEdit* edit = Ctl<CMyCustomEdit>(&dlg, CInputAngleDlg::kAngleEdit);
    // The x and the e are refused; -12.567 then fills the seven characters, so 8, 9 and 0 find no
    // room.
    Type(edit, QStringLiteral("-1x2.5e67890"));
    EXPECT_EQ(edit->text(), QStringLiteral("-12.567"));
}

} // namespace
