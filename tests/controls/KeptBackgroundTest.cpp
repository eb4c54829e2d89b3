// A widget with a kept background looks as it did without one, after every change of its own or
// of the widgets below it, while its repaints leave the widgets below it alone.
#include "controls/CKeptBackground.h"

#include "PaintWatch.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// A scroll area holding a titled group box with a read-only field, an edit field and a label, as
// the scan form's settings pane holds its fields.
struct Pane {
    QScrollArea window;
    // Created without a parent: setWidget below hands it to the scroll area, which then owns it
    // with all the fields.
    QWidget* pane = new QWidget;
    QGroupBox* box = new QGroupBox(QStringLiteral("Settings"), pane);
    QLineEdit* readOnly = new QLineEdit(QStringLiteral("1024"), box);
    QLineEdit* edit = new QLineEdit(QStringLiteral("name"), box);
    QLabel* label = new QLabel(QStringLiteral("Ready"), box);
    Pane() {
        readOnly->setReadOnly(true);
        readOnly->setAlignment(Qt::AlignCenter);
        auto* column = new QVBoxLayout(box);
        column->addWidget(readOnly);
        column->addWidget(edit);
        column->addWidget(label);
        auto* outer = new QVBoxLayout(pane);
        outer->addWidget(box);
        outer->addStretch();
        // The pane follows the size of the window, so resizing the window also lays out the fields
        // again.
        window.setWidgetResizable(true);
        window.setWidget(pane);
        window.resize(300, 200);
        window.show();
    }
    // Callers pass a text that differs from the current one, as setting an equal text need not
    // cause a repaint.
    void SetTexts(const QString& text) {
        readOnly->setText(text);
        edit->setText(text + QStringLiteral(".tif"));
        label->setText(text);
    }
};

// Several rounds, because handling one event can post others, as when a new layout leads to
// resizing and then to painting.
void Settle() {
    for (int round = 0; round < 5; ++round)
        QApplication::processEvents();
}

// The pane as shown after a change made while its window is the active one, its edit field
// focused (the focus shows in the active window only).
QImage ShownActive(Pane& p, const std::function<void(Pane&)>& change = {}) {
    p.window.activateWindow();
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns an image.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&p.window));
    // An empty function tests as false, so the default argument shows the pane as it stands.
    if (change)
        change(p);
    // A disabled field cannot take the focus, which is the case in the steps that disable the box
    // or the pane.
    if (p.edit->isEnabled())
        p.edit->setFocus();
    Settle();
    return ShownOnScreen(p.window);
}

} // namespace

TEST(KeptBackground, LooksAsWithoutAfterEveryChange) {
    // setStyle does not take ownership, so the style is declared before the panes and outlives the
    // widgets that use it.
    const std::unique_ptr<QStyle> windowsStyle(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_TRUE(windowsStyle);
    QStyle* const other = windowsStyle.get();
    Pane plain, kept;
    for (QWidget* w : {static_cast<QWidget*>(kept.readOnly), static_cast<QWidget*>(kept.edit),
                       static_cast<QWidget*>(kept.label)})
        ASSERT_TRUE(CKeptBackground::Keep(w));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kept.window));
    // The steps build on each other: each starts from the state the one before left, so their
    // order matters.
    const struct {
        const char* step;
        std::function<void(Pane&)> change;
    } steps[] = {
        {"at the start", [](Pane&) {}},
        {"new texts", [](Pane& p) { p.SetTexts(QStringLiteral("998")); }},
        {"the group box disabled", [](Pane& p) { p.box->setEnabled(false); }},
        {"and enabled again", [](Pane& p) { p.box->setEnabled(true); }},
        {"another pane colour",
         [](Pane& p) {
             QPalette palette = p.pane->palette();
             palette.setColor(QPalette::Window, QColor(200, 120, 40));
             // Has to follow the line above, which sets the colour for all groups. The different
             // disabled colour makes the next step change what lies behind the fields.
             palette.setColor(QPalette::Disabled, QPalette::Window, QColor(40, 160, 90));
             p.pane->setPalette(palette);
         }},
        {"the pane disabled", [](Pane& p) { p.pane->setEnabled(false); }},
        {"the pane enabled again", [](Pane& p) { p.pane->setEnabled(true); }},
        {"a larger window", [](Pane& p) { p.window.resize(420, 260); }},
        {"another title", [](Pane& p) { p.box->setTitle(QString()); }},
        {"a smaller window, scrolled",
         [](Pane& p) {
             p.window.resize(160, 70);
             // The new size has to reach the scroll area first, or the scrolling would be worked
             // out from the old one.
             Settle();
             p.window.ensureWidgetVisible(p.label);
         }},
        {"another style",
         [other](Pane& p) {
             // A style set on a widget does not pass to its children, so each one gets it, and the
             // window itself, which findChildren leaves out, follows.
             for (QWidget* w : p.window.findChildren<QWidget*>())
                 w->setStyle(other);
             p.window.setStyle(other);
         }},
        {"texts again", [](Pane& p) { p.SetTexts(QStringLiteral("997")); }},
    };
    for (const auto& s : steps) {
        // Each picture is taken with its own window active. The first is finished before the
        // second window is activated, so both show the focus.
        const QImage before = ShownActive(plain, s.change), after = ShownActive(kept, s.change);
        // Two null images compare equal, so without this check a failed capture would pass.
        ASSERT_FALSE(before.isNull()) << s.step;
        EXPECT_EQ(after.size(), before.size()) << s.step;
        EXPECT_TRUE(after == before) << s.step;
    }
}

TEST(KeptBackground, RepaintsLeaveTheWidgetsBelowAlone) {
    Pane plain, kept;
    for (QWidget* w : {static_cast<QWidget*>(kept.readOnly), static_cast<QWidget*>(kept.edit),
                       static_cast<QWidget*>(kept.label)})
        CKeptBackground::Keep(w);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain.window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&kept.window));
    // The first paints of both windows have to be over before the counting starts.
    Settle();
    PaintCount plainBox, keptBox, keptPane, keptFields;
    plain.box->installEventFilter(&plainBox);
    kept.box->installEventFilter(&keptBox);
    kept.pane->installEventFilter(&keptPane);
    for (QWidget* w : {static_cast<QWidget*>(kept.readOnly), static_cast<QWidget*>(kept.edit),
                       static_cast<QWidget*>(kept.label)})
        w->installEventFilter(&keptFields);
    for (const QString& text : {QStringLiteral("1000"), QStringLiteral("999")}) {
        plain.SetTexts(text);
        kept.SetTexts(text);
        Settle();
    }
    // Shows that the fields did repaint. Otherwise the zero counts below could simply mean that
    // nothing was painted.
    EXPECT_GT(keptFields.count, 0);
    // Without a kept background each new text paints the group box and the pane again.
    EXPECT_GT(plainBox.count, 0);
    EXPECT_EQ(keptBox.count, 0);
    EXPECT_EQ(keptPane.count, 0);
    // Comes after the counts are checked, because activating the windows and moving the focus
    // cause paints of their own.
    EXPECT_TRUE(ShownActive(kept) == ShownActive(plain));
}

TEST(KeptBackground, NothingForAWindowOrNoWidget) {
    QWidget window;
    EXPECT_EQ(CKeptBackground::Keep(&window), nullptr);
    // A refused widget has to stay unchanged. With this attribute set, Qt would expect it to paint
    // all its pixels and would no longer clear its background.
    EXPECT_FALSE(window.testAttribute(Qt::WA_OpaquePaintEvent));
    EXPECT_EQ(CKeptBackground::Keep(nullptr), nullptr);
}
