/*
 * Types into a numeric field and sets its value from code, then checks the text shown, the bound
 * variable and the paired slider, scroll bar and check box. A test sets the range first, then
 * binds a variable if it needs one, then sends keys or moves the focus away. Integer text is
 * clamped at each key, decimal text when the focus leaves, and an address when it is full or the
 * focus leaves. The static helpers behind the clamping are also called directly, with no window.
 */
#include "controls/CMyCustomEdit.h"
#include "controls/CMySliderCtrl.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
// A dialog-like window with the field, a second field to move the focus to, and the paired
// controls.
struct EditFixture {
    // Owns the controls through Qt's parent link, so no test deletes them.
    QWidget window;
    CMyCustomEdit* edit = new CMyCustomEdit(&window);
    QLineEdit* other = new QLineEdit(&window);
    QCheckBox* check = new QCheckBox(&window);
    CMySliderCtrl* slider = new CMySliderCtrl(&window);
    QScrollBar* spin = new QScrollBar(Qt::Vertical, &window);
    EditFixture() {
        auto* l = new QVBoxLayout(&window);
        l->addWidget(edit);
        l->addWidget(other);
        l->addWidget(check);
        l->addWidget(slider);
        l->addWidget(spin);
        edit->SetSlider(slider);
        edit->SetSpin(spin);
        edit->SetCheckBox(check);
        window.show();
        // Keyboard focus is given only inside the active window; without this the focus changes in
        // Type and LeaveField might not reach the field.
        QApplication::setActiveWindow(&window);
        edit->setFocus();
    }
    void Type(const QString& keys) {
        edit->setFocus();
        QTest::keyClicks(edit, keys);
    }
    void LeaveField() {
        other->setFocus();
        QApplication::processEvents();
    }
};
} // namespace

TEST(NumericEdit, IntegerFieldClampsWhileTyping) {
    struct Case {
        const char* typed;
        const char* shown;
    };
    // "2x5" and "1.5" lose the character the integer kind refuses and become 25 and 15; "0" lies
    // under the minimum of 1 and is raised to it.
    const Case cases[] = {{"0", "1"}, {"300", "255"}, {"42", "42"}, {"2x5", "25"}, {"1.5", "15"}};
    for (const Case& c : cases) {
        EditFixture f;
        // Starts outside the range, so a match below proves that the field wrote to it.
        int bound = -1;
        // In order: the value that ticks the check box, the most characters that can be typed, the
        // maximum and the minimum.
        f.edit->SetIntRange(128, 3, 255, 1);
        f.edit->SetBoundInt(&bound);
        f.Type(QString::fromLatin1(c.typed));
        EXPECT_EQ(f.edit->text(), QString::fromLatin1(c.shown)) << c.typed;
        EXPECT_EQ(bound, QString::fromLatin1(c.shown).toInt()) << c.typed;
        EXPECT_EQ(f.slider->value(), QString::fromLatin1(c.shown).toInt()) << c.typed;
    }
    // "30" is inside the range after the second key, 300 is cut back only after the third.
    EditFixture f;
    f.edit->SetIntRange(0, 3, 255, 1);
    f.Type(QStringLiteral("30"));
    EXPECT_EQ(f.edit->text(), QStringLiteral("30"));
    f.Type(QStringLiteral("0"));
    EXPECT_EQ(f.edit->text(), QStringLiteral("255"));
}

TEST(NumericEdit, CheckValueTicksTheLinkedBox) {
    EditFixture f;
    f.edit->SetIntRange(128, 3, 255, 1);
    f.Type(QStringLiteral("128"));
    EXPECT_TRUE(f.check->isChecked());
    // Leaves "12", which is no longer the check value 128, so the box has to be cleared as well as
    // set.
    QTest::keyClick(f.edit, Qt::Key_Backspace);
    EXPECT_EQ(f.edit->text(), QStringLiteral("12"));
    EXPECT_FALSE(f.check->isChecked());
}

TEST(NumericEdit, DecimalFieldIsTidiedWhenTheFocusLeaves) {
    EditFixture f;
    double bound = -1;
    // The first two numbers are the limits, the fourth is the count of decimals and the last is
    // the limit on typed characters.
    f.edit->SetDecimalRange(0.0, 10.0, 0.0, 1, CMyCustomEdit::KindUnsignedDecimal, 6);
    f.edit->SetBoundDecimal(&bound);
    f.Type(QStringLiteral("12.34"));
    EXPECT_EQ(f.edit->text(), QStringLiteral("12.34"));
    // Until the focus leaves, the bound variable follows the raw text, so code that reads it
    // meanwhile can meet 12.34 although the maximum is 10.
    EXPECT_DOUBLE_EQ(bound, 12.34);
    f.LeaveField();
    EXPECT_EQ(f.edit->text(), QStringLiteral("10.0"));
    EXPECT_DOUBLE_EQ(bound, 10.0);
    EXPECT_EQ(f.spin->value(), 10);
}

TEST(NumericEdit, CharacterFiltersOfTheKinds) {
    struct Case {
        int kind;
        const char* typed;
        const char* kept;
    };
    const Case cases[] = {
        {CMyCustomEdit::KindUnsignedDecimal, "-1.5a", "1.5"},
        {CMyCustomEdit::KindSignedDecimal, "-1.5a", "-1.5"},
        {CMyCustomEdit::KindAddress, "ab-", "ab-"},
    };
    for (const Case& c : cases) {
        EditFixture f;
        f.edit->SetDecimalRange(-100.0, 100.0, 0.0, 2, c.kind, 20);
        f.Type(QString::fromLatin1(c.typed));
        EXPECT_EQ(f.edit->text(), QString::fromLatin1(c.kept)) << c.kind << " " << c.typed;
    }
    EXPECT_FALSE(CMyCustomEdit::AcceptsChar(CMyCustomEdit::KindInteger, u'.'));
    // The integer kind lets a minus through, so the clamp has to keep negative numbers out: "-7"
    // with limits 0 and 50 becomes "0".
    EXPECT_TRUE(CMyCustomEdit::AcceptsChar(CMyCustomEdit::KindInteger, u'-'));
    EXPECT_FALSE(CMyCustomEdit::AcceptsChar(CMyCustomEdit::KindUnsignedDecimal, u'-'));
}

TEST(NumericEdit, AddressTidying) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"10.0.300.1", "10.0.254.1"},           {"10.0.1", "0.0.0.0"},    {"1.2.3.4.5", "0.0.0.0"},
        {"255.255.255.255", "254.254.254.254"}, {"-3.a.7.9", "-3.0.7.9"}, {"", "0.0.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMyCustomEdit::NormalizeIpString(QString::fromLatin1(c.in)), QString::fromLatin1(c.out))
            << c.in;

    // Typed into a field of 15 characters, the text is tidied as soon as it is that long, and when
    // the focus leaves.
    EditFixture f;
    f.edit->SetDecimalRange(0, 0, 0, 0, CMyCustomEdit::KindAddress, 15);
    f.Type(QStringLiteral("192.168.300.100"));
    EXPECT_EQ(f.edit->text(), QStringLiteral("192.168.254.100"));
    // Three parts and only 6 characters: too short to be tidied for its length, so the change
    // comes from the focus leaving.
    f.edit->setText(QStringLiteral("10.0.1"));
    f.LeaveField();
    EXPECT_EQ(f.edit->text(), QStringLiteral("0.0.0.0"));
}

TEST(NumericEdit, ClampHelpersReadLeadingNumbers) {
    EXPECT_EQ(CMyCustomEdit::ClampIntString(QStringLiteral("-7"), 0, 50).text, QStringLiteral("0"));
    // Only the text is clamped; value keeps the number as read, so a caller that needs it within
    // the limits cannot take it from there.
    EXPECT_EQ(CMyCustomEdit::ClampIntString(QStringLiteral("-7"), 0, 50).value, -7);
    EXPECT_EQ(CMyCustomEdit::ClampIntString(QStringLiteral(""), 5, 50).text, QStringLiteral("5"));
    // Too large for a 32-bit int, yet it ends at the upper limit and does not wrap round.
    EXPECT_EQ(CMyCustomEdit::ClampIntString(QStringLiteral("99999999999"), 0, 50).text, QStringLiteral("50"));
    EXPECT_EQ(CMyCustomEdit::ClampDecimalString(QStringLiteral("3.14159"), 0, 10, 2), QStringLiteral("3.14"));
    EXPECT_EQ(CMyCustomEdit::ClampDecimalString(QStringLiteral("-2"), -1.5, 10, 1), QStringLiteral("-1.5"));
    EXPECT_EQ(CMyCustomEdit::ClampDecimalString(QStringLiteral("abc"), 0.5, 10, 1), QStringLiteral("0.5"));
}

TEST(NumericEdit, SetValueShowsTheClampedTextAndTellsKeyWatchers) {
    EditFixture f;
    f.edit->SetIntRange(0, 3, 50, 0);
    struct KeyWatcher : QObject {
        QList<int> keys;
        bool eventFilter(QObject*, QEvent* e) override {
            // Returning false below lets the event go on to the field, so watching does not change
            // what it does.
            if (e->type() == QEvent::KeyRelease)
                keys << static_cast<QKeyEvent*>(e)->key();
            return false;
        }
    } watcher;
    f.edit->installEventFilter(&watcher);
    f.edit->SetIntValue(-5);
    EXPECT_EQ(f.edit->text(), QStringLiteral("0"));
    // The whole list is compared, so one SetIntValue call must send exactly one release of Down
    // and then one of Up.
    EXPECT_EQ(watcher.keys, (QList<int>{Qt::Key_Down, Qt::Key_Up}));
    f.edit->SetIntValue(30);
    EXPECT_EQ(f.edit->text(), QStringLiteral("30"));
    EXPECT_EQ(f.slider->value(), 30);
    EXPECT_EQ(f.edit->GetIntValue(), 30);

    EditFixture d;
    d.edit->SetDecimalRange(0.0, 10.0, 0.0, 2, CMyCustomEdit::KindSignedDecimal, 8);
    d.edit->SetDecimalValue(2.5);
    EXPECT_EQ(d.edit->text(), QStringLiteral("2.50"));
    EXPECT_DOUBLE_EQ(d.edit->GetDecimalValue(), 2.5);
    // The slider holds whole numbers, so 2.5 arrives as 2.
    EXPECT_EQ(d.slider->value(), 2);
}

TEST(NumericEdit, SliderTicksFollowTheRange) {
    EditFixture f;
    f.edit->SetIntRange(0, 3, 200, 0);
    // Both intervals equal a tenth of the maximum in whole numbers: 200 / 10 = 20 and 15 / 10 = 1.
    EXPECT_EQ(f.slider->tickInterval(), 20);
    EXPECT_EQ(f.slider->maximum(), 200);
    f.edit->SetIntRange(0, 2, 15, 0);
    EXPECT_EQ(f.slider->tickInterval(), 1);
    // The slider paints its own channel on the button face.
    f.slider->resize(200, 30);
    const QImage img = f.slider->grab().toImage();
    EXPECT_EQ(img.pixelColor(1, 1), f.slider->palette().color(QPalette::Button));
}

TEST(NumericEdit, MaximumCharactersLimitTypingButNotTheValuesTheFieldSets) {
    // A value longer than the limit is clamped from its whole text.
    EditFixture f;
    f.edit->SetIntRange(0, 3, 255, 1);
    // Cut to three characters this would be 100, which is in range and would stay; 255 shows that
    // all four digits were read.
    f.edit->SetIntValue(1000);
    EXPECT_EQ(f.edit->text(), QStringLiteral("255"));
    EditFixture d;
    d.edit->SetDecimalRange(-1000.0, 1000.0, 0.0, 1, CMyCustomEdit::KindSignedDecimal, 4);
    d.edit->SetDecimalValue(-999.5);
    EXPECT_EQ(d.edit->text(), QStringLiteral("-999.5"));

    // Typing stops at the limit; a selection typed over makes room again.
    EditFixture t;
    int bound = -1;
    // The maximum is far above any three-digit number, so the stop at "123" comes from the length
    // and not from the clamp.
    t.edit->SetIntRange(0, 3, 9999, 0);
    t.edit->SetBoundInt(&bound);
    t.edit->clear();
    t.Type(QStringLiteral("12345"));
    EXPECT_EQ(t.edit->text(), QStringLiteral("123"));
    EXPECT_EQ(bound, 123);
    t.edit->selectAll();
    t.Type(QStringLiteral("9"));
    EXPECT_EQ(t.edit->text(), QStringLiteral("9"));
    // Text cannot be dropped in past the filter.
    EXPECT_FALSE(t.edit->acceptDrops());
}
