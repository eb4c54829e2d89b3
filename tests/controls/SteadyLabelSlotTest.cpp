// A status line in a steady slot lays out as the plain label did: the same place and size for
// the label and the same sizes for its form after every text, while texts that fit what the
// rest of the form needs anyway start no relayout of the form.
#include "controls/CSteadyLabelSlot.h"

#include "PaintWatch.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Counts the relayouts asked of a widget.
struct LayoutRequests : EventCounter {
    LayoutRequests() : EventCounter(QEvent::LayoutRequest) {}
};

enum class Shape { Column, RowIgnoringWidth, Grid };

// A form with a 300-pixel-wide button and a status label beside or below it in a group box, as in
// the scan forms.
struct Form {
    QWidget window;
    QGroupBox* box = new QGroupBox(&window);
    QPushButton* button = new QPushButton(QStringLiteral("Start"), box);
    QLabel* label = new QLabel(QStringLiteral("Ready"), box);
    explicit Form(Shape shape) {
        button->setMinimumWidth(300);
        label->setAlignment(Qt::AlignCenter);
        if (shape == Shape::Grid) {
            auto* grid = new QGridLayout(box);
            grid->addWidget(button, 0, 0);
            grid->addWidget(label, 1, 0);
        } else if (shape == Shape::RowIgnoringWidth) {
            auto* row = new QHBoxLayout;
            (new QVBoxLayout(box))->addLayout(row);
            row->addWidget(button);
            label->setSizePolicy(QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred));
            row->addWidget(label, 1);
        } else {
            auto* column = new QVBoxLayout(box);
            column->addWidget(button);
            column->addWidget(label);
        }
        (new QVBoxLayout(&window))->addWidget(box);
    }
};

// The same form twice: once with the plain label, once with the label in a steady slot.
struct TwinForms {
    Form plain, steady;
    CSteadyLabelSlot* slot;
    LayoutRequests requests;
    explicit TwinForms(Shape shape)
        : plain(shape), steady(shape), slot(CSteadyLabelSlot::Wrap(steady.label)) {
        for (Form* f : {&plain, &steady}) {
            f->window.resize(400, 120);
            f->window.show();
        }
        Settle();
        steady.box->installEventFilter(&requests);
    }
    void Do(const std::function<void(Form&)>& change, const QString& text) {
        change(plain);
        change(steady);
        plain.label->setText(text);
        slot->SetText(text);
        Settle();
    }
    // Each relayout of a form asks for one of the layout above it: a few rounds of events see
    // them through to the window.
    static void Settle() {
        for (int round = 0; round < 5; ++round)
            QApplication::processEvents();
    }
    void ExpectSameLayout(const char* step) const {
        EXPECT_EQ(steady.box->minimumSizeHint(), plain.box->minimumSizeHint()) << step;
        EXPECT_EQ(steady.box->sizeHint(), plain.box->sizeHint()) << step;
        EXPECT_EQ(steady.window.minimumSize(), plain.window.minimumSize()) << step;
        EXPECT_EQ(steady.label->mapTo(&steady.window, QPoint()), plain.label->mapTo(&plain.window, QPoint()))
            << step;
        EXPECT_EQ(steady.label->size(), plain.label->size()) << step;
        EXPECT_EQ(steady.label->text(), plain.label->text()) << step;
    }
};

const auto kNoChange = [](Form&) {};

} // namespace

TEST(SteadyLabelSlot, LaysOutAsThePlainLabelAfterEveryText) {
    const QString narrow = QStringLiteral("Scanning"), narrower = QStringLiteral("Saving"),
                  wide = QString(80, QLatin1Char('W')), wider = QString(120, QLatin1Char('W'));
    for (const Shape shape : {Shape::Column, Shape::RowIgnoringWidth, Shape::Grid}) {
        SCOPED_TRACE(int(shape));
        TwinForms f(shape);
        ASSERT_TRUE(f.slot);
        f.ExpectSameLayout("at the start");
        const struct {
            const char* step;
            std::function<void(Form&)> change;
            QString text;
        } steps[] = {
            {"a narrow text", kNoChange, narrow},
            {"another narrow text", kNoChange, narrower},
            {"a text wider than the button", kNoChange, wide},
            {"a wider one", kNoChange, wider},
            {"back to a narrow text", kNoChange, narrow},
            // The button needs less now: the form gets as narrow as the label's text allows,
            // though the label's last change did not count when it came.
            {"a text narrower than the button", kNoChange, QStringLiteral("Scanning the pages")},
            {"then a narrower button", [](Form& form) { form.button->setMinimumWidth(20); },
             QStringLiteral("Scanning the pages")},
            {"the button wide again", [](Form& form) { form.button->setMinimumWidth(300); }, narrow},
            {"a larger font", [](Form& form) { form.label->setFont(QFont(form.label->font().family(), 30)); },
             narrower},
            {"an empty text", kNoChange, QString()},
        };
        for (const auto& s : steps) {
            f.Do(s.change, s.text);
            f.ExpectSameLayout(s.step);
            // Whatever the form's width, the label shows its whole text.
            EXPECT_GE(f.steady.label->width(),
                      f.steady.label->sizeHint().width() * (shape == Shape::RowIgnoringWidth ? 0 : 1))
                << s.step;
        }
    }
}

TEST(SteadyLabelSlot, TextsThatFitStartNoRelayout) {
    const struct {
        Shape shape;
        QString text;
        bool relayout;
    } cases[] = {
        {Shape::Column, QStringLiteral("Scanning"), false},
        {Shape::Column, QString(80, QLatin1Char('W')), true}, // wider than the button
        {Shape::RowIgnoringWidth, QString(80, QLatin1Char('W')), false},
        {Shape::Grid, QStringLiteral("Scanning"), true}, // another kind of layout: every change counts
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.left(10).toStdString() + " in shape " + std::to_string(int(c.shape)));
        TwinForms f(c.shape);
        f.requests.count = 0;
        f.Do(kNoChange, c.text);
        EXPECT_EQ(f.requests.count > 0, c.relayout);
        f.ExpectSameLayout("after the text");
        // The same text again costs nothing.
        f.requests.count = 0;
        f.Do(kNoChange, c.text);
        EXPECT_EQ(f.requests.count, 0);
    }
}

TEST(SteadyLabelSlot, LabelStaysFindableAndHidesWithItsSlot) {
    TwinForms f(Shape::Column);
    f.steady.label->setObjectName(QStringLiteral("IDC_1"));
    EXPECT_EQ(f.steady.window.findChild<QLabel*>(QStringLiteral("IDC_1")), f.steady.label);
    EXPECT_EQ(f.slot->Label(), f.steady.label);
    f.Do([](Form& form) { form.label->hide(); }, QStringLiteral("Scanning"));
    f.ExpectSameLayout("label hidden");
    EXPECT_FALSE(f.slot->isVisible());
    f.Do([](Form& form) { form.label->show(); }, QStringLiteral("Saving"));
    f.ExpectSameLayout("label shown again");
    EXPECT_TRUE(f.slot->isVisible() && f.steady.label->isVisible());
}

TEST(SteadyLabelSlot, LabelOutsideALayoutIsLeftAlone) {
    QWidget window;
    auto* loose = new QLabel(QStringLiteral("Ready"), &window);
    auto* wrapping = new QLabel(QStringLiteral("Ready"), &window);
    wrapping->setWordWrap(true);
    (new QVBoxLayout(&window))->addWidget(wrapping);
    EXPECT_EQ(CSteadyLabelSlot::Wrap(loose), nullptr);
    EXPECT_EQ(CSteadyLabelSlot::Wrap(wrapping), nullptr);
    EXPECT_EQ(CSteadyLabelSlot::Wrap(nullptr), nullptr);
    EXPECT_EQ(loose->parentWidget(), &window);
    EXPECT_EQ(wrapping->parentWidget(), &window);
}

TEST(SteadyLabelSlot, TextSetOnTheLabelItselfIsFittedToo) {
    TwinForms f(Shape::Column);
    for (const QString& text :
         {QString(80, QLatin1Char('W')), QStringLiteral("Saving"), QString(60, QLatin1Char('W'))}) {
        f.plain.label->setText(text);
        f.steady.label->setText(text);
        TwinForms::Settle();
        f.ExpectSameLayout(qPrintable(text.left(10)));
    }
}

TEST(SteadyLabelSlot, LooksAsThePlainLabelAfterEveryChange) {
    // The other style is one the test keeps for as long as the forms use it.
    const std::unique_ptr<QStyle> windowsStyle(QStyleFactory::create(QStringLiteral("Windows")));
    ASSERT_TRUE(windowsStyle);
    QStyle* const other = windowsStyle.get();
    for (const Shape shape : {Shape::Column, Shape::RowIgnoringWidth}) {
        SCOPED_TRACE(int(shape));
        TwinForms f(shape);
        ASSERT_TRUE(f.slot);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.plain.window));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.steady.window));
        const struct {
            const char* step;
            std::function<void(Form&)> change;
            QString text;
        } steps[] = {
            {"at the start", kNoChange, QStringLiteral("Ready")},
            {"a new text", kNoChange, QStringLiteral("Scanning")},
            {"a text wider than the button", kNoChange, QString(80, QLatin1Char('W'))},
            {"the group box disabled", [](Form& form) { form.box->setEnabled(false); },
             QStringLiteral("Saving")},
            {"and enabled again", [](Form& form) { form.box->setEnabled(true); }, QStringLiteral("Scanning")},
            {"another window colour",
             [](Form& form) {
                 QPalette palette = form.window.palette();
                 palette.setColor(QPalette::Window, QColor(200, 120, 40));
                 form.window.setPalette(palette);
             },
             QStringLiteral("Saving")},
            {"a larger window", [](Form& form) { form.window.resize(520, 200); }, QStringLiteral("Scanning")},
            {"another style",
             [other](Form& form) {
                 form.window.setStyle(other);
                 for (QWidget* w : form.window.findChildren<QWidget*>())
                     w->setStyle(other);
             },
             QStringLiteral("Saving")},
            {"an empty text", kNoChange, QString()},
        };
        for (const auto& s : steps) {
            f.Do(s.change, s.text);
            const QImage plain = ShownOnScreen(f.plain.window), steady = ShownOnScreen(f.steady.window);
            ASSERT_FALSE(plain.isNull()) << s.step;
            EXPECT_EQ(steady.size(), plain.size()) << s.step;
            EXPECT_TRUE(steady == plain) << s.step;
        }
    }
}

TEST(SteadyLabelSlot, NewTextRepaintsTheLabelButNotTheFormBelow) {
    TwinForms f(Shape::Column);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.plain.window));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.steady.window));
    PaintCount plainBox, steadyBox, steadyWindow, steadyLabel;
    f.plain.box->installEventFilter(&plainBox);
    f.steady.box->installEventFilter(&steadyBox);
    f.steady.window.installEventFilter(&steadyWindow);
    f.steady.label->installEventFilter(&steadyLabel);
    for (const QString& text :
         {QStringLiteral("Scanning"), QStringLiteral("Saving"), QStringLiteral("Ready")}) {
        SCOPED_TRACE(text.toStdString());
        const int before = steadyLabel.count;
        f.Do(kNoChange, text);
        // The label shows its new text.
        EXPECT_GT(steadyLabel.count, before);
        EXPECT_TRUE(ShownOnScreen(f.steady.window) == ShownOnScreen(f.plain.window));
    }
    // The plain label's repaints paint its group box again; the slot's do not.
    EXPECT_GT(plainBox.count, 0);
    EXPECT_EQ(steadyBox.count, 0);
    EXPECT_EQ(steadyWindow.count, 0);
}
