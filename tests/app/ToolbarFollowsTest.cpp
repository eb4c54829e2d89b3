// The shared image toolbar shows the state of the active document at every open, page change and
// activation, without waiting for a click into the document: checked tool and thumbnail buttons,
// enabled paging and zoom buttons, the page box, and the hatch and stamp buttons as their menu
// entries are.
#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

// What the toolbar shows.
struct ToolbarShown {
    bool handTool, thumbnails; // checked
    bool firstPrev, nextLast;  // enabled
    bool zoomIn;               // enabled
    const char* page;          // the page box
    bool stamp;                // the text stamp button enabled (hatching waits for a selection)
};

class ToolbarFollows : public ShownAppTest {
protected:
    void SetUp() override {
        ShownAppTest::SetUp();
        ASSERT_NE(frame, nullptr);
        app.m_ENABLE_THUMBVIEW = 1;
        app.m_canEditImage = 1;
        frame->show();
        Settle();
        // The start-up timer puts "1" into the page box once the box exists, whatever is open;
        // the status timer's next tick (every second) brings the box back to the active document.
        // Both have run before the first step, however slow the machine is.
        QDeadlineTimer deadline(testenv::kWaitDeadlineMs);
        while (frame->IsControlsTimerActive() && !deadline.hasExpired())
            QTest::qWait(10);
        ASSERT_FALSE(frame->IsControlsTimerActive());
        const int ticks = frame->StatusTicks();
        while (frame->StatusTicks() == ticks && !deadline.hasExpired())
            QTest::qWait(10);
        ASSERT_GT(frame->StatusTicks(), ticks);
        Settle();
    }
    QMdiSubWindow* WindowOf(CDocument* doc) const {
        for (QMdiSubWindow* w : frame->MdiArea()->subWindowList())
            if (auto* child = qobject_cast<CChildFrameBase*>(w); child && child->GetDocument() == doc)
                return w;
        return nullptr;
    }
    void Activate(CDocument* doc) { frame->MdiArea()->setActiveSubWindow(WindowOf(doc)); }
    CDocument* Open(const QString& name, int pages) {
        return AppOpenDocumentFile(app, WriteGreyPages(name, pages, 160, 220));
    }
    bool Enabled(int id) const { return frame->Command(id)->isEnabled(); }
    bool Checked(int id) const {
        return frame->Command(id)->isCheckable() && frame->Command(id)->isChecked();
    }

    // The toolbar as it is now: no refresh is asked for here, the program must have made it.
    void Expect(const ToolbarShown& s) const {
        EXPECT_EQ(Checked(32200), s.handTool) << "hand tool";
        EXPECT_EQ(Checked(32310), s.thumbnails) << "thumbnail column";
        for (int id : {32206, 32207})
            EXPECT_EQ(Enabled(id), s.firstPrev) << id;
        for (int id : {32209, 32210})
            EXPECT_EQ(Enabled(id), s.nextLast) << id;
        EXPECT_EQ(Enabled(32203), s.zoomIn) << "zoom in";
        EXPECT_EQ(frame->PageBox()->text(), QString::fromLatin1(s.page));
        EXPECT_EQ(frame->PageBox()->isEnabled(), Enabled(32208));
        // The buttons with menus look as their commands and menu entries are.
        ASSERT_NE(frame->HatchingButton(), nullptr);
        ASSERT_NE(frame->TextStampButton(), nullptr);
        EXPECT_FALSE(frame->HatchingButton()->isEnabled()) << "no selection to hatch";
        EXPECT_EQ(frame->TextStampButton()->isEnabled(), s.stamp);
        for (QToolButton* b : {frame->HatchingButton(), frame->TextStampButton()})
            EXPECT_EQ(b->isEnabled(), b->defaultAction()->isEnabled()) << b->objectName().toStdString();
    }
};

} // namespace

TEST_F(ToolbarFollows, EveryOpenPageChangeAndActivationShowsTheActiveDocument) {
    CDocument* settings = frame->ActiveDocument();
    ASSERT_NE(qobject_cast<CScanPrefDoc*>(settings), nullptr) << "a start opens a settings document";
    CDocument* three = nullptr;
    CDocument* two = nullptr;
    const ToolbarShown none{false, false, false, false, false, "", false};
    const struct {
        const char* name;
        std::function<void()> act;
        ToolbarShown shown;
    } steps[] = {
        {"a settings document only", [] {}, none},
        {"a document of three pages opens",
         [&] { three = Open(QStringLiteral("three.tif"), 3); },
         {true, true, false, true, true, "1", true}},
        {"next page", [&] { frame->SendCommand(32209); }, {true, true, true, true, true, "2", true}},
        {"onto the last page",
         [&] { frame->SendCommand(32209); },
         {true, true, true, false, true, "3", true}},
        {"a document of two pages opens",
         [&] { two = Open(QStringLiteral("two.tif"), 2); },
         {true, true, false, true, true, "1", true}},
        {"back to the three pages", [&] { Activate(three); }, {true, true, true, false, true, "3", true}},
        {"to the settings document", [&] { Activate(settings); }, none},
        {"to the two pages", [&] { Activate(two); }, {true, true, false, true, true, "1", true}},
        {"another tool, then the three pages",
         [&] {
             frame->SendCommand(32201);
             Activate(three);
         },
         {true, true, true, false, true, "3", true}},
        {"back to the two pages with their own tool",
         [&] { Activate(two); },
         {false, true, false, true, true, "1", true}},
        {"the thumbnail column off",
         [&] { frame->SendCommand(32310); },
         {false, false, false, true, true, "1", true}},
        {"every document closed",
         [&] {
             for (QMdiSubWindow* w : frame->MdiArea()->subWindowList())
                 w->close();
         },
         none},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        Settle();
        Expect(step.shown);
    }
}
