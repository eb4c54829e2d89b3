/*
 * Tests the dialog that edits a StringPatternRec. The record goes in and comes out as bytes: a
 * test starts from the defaults, works the controls by their numbers and reads the result from
 * RecordBytes, or lets Run carry the whole exchange. A function set through SetFontChooser stands
 * in for the font dialog, so no second window has to be driven.
 */
#include "docparts/CStrAnnDlg.h"

#include "DialogTestSupport.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

using namespace dialogtest;

namespace {

StringPatternRec Defaults() {
    StringPatternRec rec;
    InitStringPatternRec(rec);
    return rec;
}

StringPatternRec FromBytes(const QByteArray& bytes) {
    StringPatternRec rec;
    // An ASSERT cannot be used in a function that returns a value, so a failed conversion is
    // recorded and the record is returned all the same.
    EXPECT_TRUE(StringPatternRecFromBytes(bytes, rec));
    return rec;
}

class StrAnnDlg : public ::testing::Test {
protected:
    // The chooser belongs to the class, not to one dialog, and the test's lambda refers to locals
    // of the test, so it must not outlast them.
    void TearDown() override { CStrAnnDlg::SetFontChooser({}); }
};

TEST_F(StrAnnDlg, FontSizeIsClampedAndShown) {
    struct Case {
        int chosen;
        int stored;
    };
    // Sizes below 10 are raised to 10 and 1000 is kept, but 1200 becomes 999 and not 1000.
    for (const Case c : {Case{8, 10}, Case{10, 10}, Case{1000, 1000}, Case{1200, 999}, Case{36, 36}}) {
        QFont offered;
        // Plays the user: it notes the font it is offered, changes it in place and returns true
        // for OK.
        CStrAnnDlg::SetFontChooser([&](QWidget*, QFont& font) {
            offered = font;
            font.setFamily(QStringLiteral("Noto Sans"));
            font.setPointSize(c.chosen);
            return true;
        });
        CStrAnnDlg dlg(StringPatternRecToBytes(Defaults()));
        ShowActive(&dlg);
        EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1018)->text(), QStringLiteral("MS UI Gothic : 100"));
        Click(Ctl<QPushButton>(&dlg, 1019));
        EXPECT_EQ(offered.pointSize(), 100); // the dialog opens on the record's font
        EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1018)->text(), QStringLiteral("Noto Sans : %1").arg(c.stored));
        const StringPatternRec rec = FromBytes(dlg.RecordBytes());
        EXPECT_EQ(rec.sizePercent, c.stored) << c.chosen;
        EXPECT_EQ(FromFixed(rec.fontName), QStringLiteral("Noto Sans"));
    }
    // A cancelled font choice changes nothing.
    CStrAnnDlg::SetFontChooser([](QWidget*, QFont& font) {
        font.setPointSize(50);
        return false;
    });
    CStrAnnDlg dlg(StringPatternRecToBytes(Defaults()));
    ShowActive(&dlg);
    Click(Ctl<QPushButton>(&dlg, 1019));
    EXPECT_EQ(FromBytes(dlg.RecordBytes()).sizePercent, 100);
}

TEST_F(StrAnnDlg, OkOnlyWhileALineIsOn) {
    CStrAnnDlg dlg(StringPatternRecToBytes(Defaults()));
    ShowActive(&dlg);
    // OK is checked before each click, so it must still be enabled with two lines off and one on.
    for (int id : {1022, 1012, 1017}) {
        EXPECT_TRUE(dlg.OkButton()->isEnabled()) << id;
        Click(Ctl<QCheckBox>(&dlg, id));
    }
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_FALSE(Ctl<QLineEdit>(&dlg, 1011)->isEnabled());
    EXPECT_FALSE(Ctl<QRadioButton>(&dlg, 1013)->isEnabled());
    Click(dlg.OkButton());
    dlg.accept(); // Enter reaches OK even when the button is greyed
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    // The 100 ms timer keeps OK in step with the checks too.
    Ctl<QCheckBox>(&dlg, 1017)->blockSignals(true);
    // With its signals blocked the box changes without telling the dialog, so only the timer can
    // notice it.
    Ctl<QCheckBox>(&dlg, 1017)->setChecked(true);
    Ctl<QCheckBox>(&dlg, 1017)->blockSignals(false);
    EXPECT_FALSE(dlg.OkButton()->isEnabled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return dlg.OkButton()->isEnabled(); }, testenv::kWaitDeadlineMs));
    Click(dlg.OkButton());
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(StrAnnDlg, TextFitsTheRecordsArrayAtACharacterBoundary) {
    struct Case {
        QString typed;
        int keptChars;
        int keptBytes;
    };
    const QString japanese = QString(30, QChar(0x65E5));                     // 日: 3 bytes each
    const QString ascii = QString(50, u'x');                                 // 1 byte each
    const QString mixed = QStringLiteral("ab") + QString(25, QChar(0x6587)); // 2 + 3 x 20 = 62 bytes
    // Two limits apply, 40 characters for the plain text and the bytes the array can hold. 21
    // characters of 3 bytes fill 63 and one more would need 66; after "ab", 20 reach 62 and one
    // more would need 65.
    for (const Case& c : {Case{japanese, 21, 63}, Case{ascii, 40, 40}, Case{mixed, 22, 62}}) {
        CStrAnnDlg dlg(StringPatternRecToBytes(Defaults()));
        ShowActive(&dlg);
        QLineEdit* edit = Ctl<QLineEdit>(&dlg, 1011);
        Type(edit, c.typed);
        EXPECT_EQ(edit->text(), c.typed.left(c.keptChars));
        Click(dlg.OkButton());
        const StringPatternRec rec = FromBytes(dlg.RecordBytes());
        EXPECT_EQ(int(std::strlen(rec.fixedText)), c.keptBytes);
        EXPECT_EQ(FromFixed(rec.fixedText), c.typed.left(c.keptChars));
    }
    // Characters outside the basic plane (two UTF-16 units, 4 bytes) are never split.
    QString emoji = QStringLiteral("a");
    for (int i = 0; i < 20; ++i)
        emoji += QStringLiteral("\U0001F600");
    // The a and 15 emoji take 1 + 60 = 61 bytes, and a 16th would need 65. left() counts UTF-16
    // units, hence 1 + 15 x 2.
    EXPECT_EQ(CStrAnnDlg::FitStampText(emoji), emoji.left(1 + 15 * 2));
}

TEST_F(StrAnnDlg, ControlsEditEveryFieldAndKeepTheReservedBytes) {
    StringPatternRec in = Defaults();
    // A pattern in the reserved bytes makes a loss or a reset visible in the final byte
    // comparison.
    for (size_t i = 0; i < sizeof in.reserved; ++i)
        in.reserved[i] = uint8_t(i * 7 + 1);
    in.dateForm = 2;
    CStrAnnDlg dlg(StringPatternRecToBytes(in));
    ShowActive(&dlg);
    EXPECT_TRUE(Ctl<QRadioButton>(&dlg, 1110)->isChecked());
    EXPECT_TRUE(Ctl<QRadioButton>(&dlg, 1015)->isChecked());
    const QPixmap topLeft = Ctl<QLabel>(&dlg, 1021)->pixmap();
    ASSERT_FALSE(topLeft.isNull());
    // Choosing another corner must also change the preview picture, which is why it is taken
    // before and after.
    Click(Ctl<QRadioButton>(&dlg, 1113));
    const QPixmap bottomRight = Ctl<QLabel>(&dlg, 1021)->pixmap();
    ASSERT_FALSE(bottomRight.isNull());
    EXPECT_NE(topLeft.toImage(), bottomRight.toImage());
    // The letter is refused and the field stops at four characters, so the 5 is dropped as well.
    Type(Ctl<QLineEdit>(&dlg, 1020), QStringLiteral("12a345"));
    Type(Ctl<QLineEdit>(&dlg, 1006), QStringLiteral("7"));
    EXPECT_EQ(Ctl<QLineEdit>(&dlg, 1020)->text(), QStringLiteral("1234"));
    Type(Ctl<QLineEdit>(&dlg, 1011), QStringLiteral("検査済"));
    Click(Ctl<QRadioButton>(&dlg, 1016));
    Click(Ctl<QCheckBox>(&dlg, 1017));
    Click(dlg.OkButton());
    ASSERT_EQ(dlg.result(), QDialog::Accepted);

    // Starting from the input brings its reserved bytes along; only the fields edited above are
    // changed.
    StringPatternRec want = in;
    want.corner = 3;
    want.offsetXMm = 1234;
    want.offsetYMm = 7;
    want.dateForm = 3;
    want.fileNameOn = 0;
    // The bytes behind the text are compared too, so nothing of the default text may remain there.
    std::memset(want.fixedText, 0, sizeof want.fixedText);
    CopyToFixed(want.fixedText, QStringLiteral("検査済"));
    EXPECT_EQ(dlg.RecordBytes(), StringPatternRecToBytes(want));
}

TEST_F(StrAnnDlg, RunHandsTheRecordBackOnlyOnOk) {
    StringPatternRec rec = Defaults();
    // Run does not return until the dialog closes, so the user's actions are queued first. The
    // zero timer fires inside the dialog's own event loop and finds it as the active modal widget.
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CStrAnnDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        Type(dlg->Control<QLineEdit>(1006), QStringLiteral("55"));
        dlg->reject();
    });
    EXPECT_FALSE(CStrAnnDlg::Run(nullptr, rec));
    // The 55 typed before the cancel is dropped and the default 10 stays.
    EXPECT_EQ(rec.offsetYMm, 10);
    QTimer::singleShot(0, [] {
        auto* dlg = qobject_cast<CStrAnnDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        Type(dlg->Control<QLineEdit>(1006), QStringLiteral("55"));
        Click(dlg->OkButton());
    });
    EXPECT_TRUE(CStrAnnDlg::Run(nullptr, rec));
    EXPECT_EQ(rec.offsetYMm, 55);
}

} // namespace
