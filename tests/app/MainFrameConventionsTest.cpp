// The main window as a user meets it: standard shortcuts, access letters, themed icons, the
// Window menu's cascade, the status-bar prompt and the page-number box.
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/CommandFaces.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/DocTemplate.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>
#include <gtest/gtest.h>

namespace {

// Drives a real main window with key presses, menu popups and window actions, then reads back
// which commands ran and what the window shows. The fixture builds two document templates, lends
// them to the application object, creates the window and installs the commands; single tests then
// replace handlers with ones that only record a call. Tests that depend on the active window call
// ShowActive first. The icon test at the end needs no window and checks the command face table
// against the installed theme.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        scanTemplate = std::make_unique<CDocTemplate>(
            130, [] { return new CScanPrefDoc; }, [] { return new CChildFrame; }, nullptr);
        imageTemplate = std::make_unique<CDocTemplate>(
            382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
            [](CDocument* d) { return new CViewTIFF(d); });
        // The application gets plain pointers; the templates stay owned by the fixture, which must
        // keep them alive while the window is in use.
        app.m_pScanDocTemplate = scanTemplate.get();
        app.m_pImageDocTemplate = imageTemplate.get();
        frame = new CMainFrame(&app);
        ASSERT_TRUE(frame->OnCreate());
        app.m_pMainFrame = frame;
        InstallAppCommands(app, *frame);
        // Set after InstallAppCommands so that a handler installed there for the same id cannot
        // replace this one.
        frame->SetCommandHandler(ID_FILE_NEW, [this] { NewScanDoc(); });
        frame->resize(1100, 760);
    }
    void TearDown() override {
        // The window goes first because it holds the child windows and documents that the
        // templates created.
        delete frame;
        imageTemplate.reset();
        scanTemplate.reset();
    }
    CDocument* NewScanDoc() { return scanTemplate->OpenDocumentFile(QString(), frame->MdiArea()); }
    void ShowActive() {
        frame->show();
        QApplication::setActiveWindow(frame);
        // A failed ASSERT leaves only this helper, so the calling test carries on with the failure
        // recorded.
        ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    }
    // Every menu the user can open: the menu bar's, their sub-menus and the toolbar buttons'.
    QList<QMenu*> AllMenus() const {
        QList<QMenu*> menus;
        for (QAction* a : frame->menuBar()->actions())
            if (a->menu())
                menus << a->menu();
        for (QToolButton* b : {frame->HatchingButton(), frame->TextStampButton()})
            menus << b->menu();
        return menus;
    }

    // Declared first and so destroyed last, after the template members.
    CVelmora4App app;
    std::unique_ptr<CDocTemplate> scanTemplate;
    std::unique_ptr<CDocTemplate> imageTemplate;
    CMainFrame* frame = nullptr;
};

using MainFrameKeyboard = MainFrameTest;
using MainFrameWindows = MainFrameTest;

TEST_F(MainFrameKeyboard, StandardShortcutsRunTheirCommands) {
    struct Case {
        QKeySequence::StandardKey key;
        int id;
    };
    const Case cases[] = {{QKeySequence::New, ID_FILE_NEW},   {QKeySequence::Open, ID_FILE_OPEN},
                          {QKeySequence::Save, ID_FILE_SAVE}, {QKeySequence::Print, ID_FILE_PRINT},
                          {QKeySequence::Quit, ID_APP_EXIT},  {QKeySequence::Cut, ID_EDIT_CUT},
                          {QKeySequence::Copy, ID_EDIT_COPY}, {QKeySequence::Paste, ID_EDIT_PASTE}};
    std::vector<int> ran;
    for (const Case& c : cases)
        frame->SetCommandHandler(c.id, [&ran, id = c.id] { ran.push_back(id); });
    ShowActive();
    for (const Case& c : cases) {
        // The bindings depend on the platform, so the test presses the first one listed instead of
        // a fixed key. An empty list has to stop the test here, because first() needs an element.
        const QList<QKeySequence> bindings = CommandShortcuts(c.key);
        ASSERT_FALSE(bindings.isEmpty()) << c.id;
        const QKeyCombination combination = bindings.first()[0];
        ran.clear();
        QTest::keyClick(frame, combination.key(), combination.keyboardModifiers());
        // Comparing the whole vector also catches a command that runs twice or a second command on
        // the same key: Copy must leave exactly one entry, ID_EDIT_COPY.
        EXPECT_EQ(ran, std::vector<int>{c.id}) << bindings.first().toString().toStdString();
    }
    // A command that is not allowed now does not run from its key either.
    frame->SetCommandHandler(
        ID_FILE_OPEN, [&ran] { ran.push_back(ID_FILE_OPEN); }, [] { return false; });
    // The last pass of the loop left ID_EDIT_PASTE in the vector, which would fail the empty check
    // below.
    ran.clear();
    QTest::keyClick(frame, Qt::Key_O, Qt::ControlModifier);
    EXPECT_TRUE(ran.empty());
}

TEST_F(MainFrameKeyboard, EveryMenuEntryHasItsOwnAccessLetter) {
    // The recent files are added before the menu texts are read, so their entries are held to the
    // same rule as the fixed ones.
    for (int i = 0; i < 10; ++i)
        app.m_recentFiles.Add(QStringLiteral("/scans/file%1.tif").arg(i));
    frame->RefreshRecentFiles();
    // Captures the character after the ampersand: "&Open" gives "O".
    static const QRegularExpression access(QStringLiteral("&([^&])"));
    int entries = 0;
    for (QMenu* menu : AllMenus()) {
        // Emitted by hand so that slots which update a menu as it opens have run, without popping
        // it up.
        emit menu->aboutToShow();
        // A new set for each menu: a letter may come back in another menu, but not twice in the
        // same one. Letters are compared in upper case, so "&s" and "&S" clash.
        QSet<QString> letters;
        for (QAction* a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible())
                continue;
            // The standard-settings commands keep their own menu texts, which have no letter.
            const int id = a->data().toInt();
            if (id == ID_SAVE_STANDARD_SETTINGS || id == ID_RESET_STANDARD_SETTINGS)
                continue;
            ++entries;
            const QRegularExpressionMatch m = access.match(a->text());
            ASSERT_TRUE(m.hasMatch()) << menu->title().toStdString() << ": " << a->text().toStdString();
            const QString letter = m.captured(1).toUpper();
            EXPECT_FALSE(letters.contains(letter))
                << menu->title().toStdString() << ": " << a->text().toStdString() << " repeats "
                << letter.toStdString();
            letters.insert(letter);
        }
    }
    // Guards against an empty pass: with no menus or no visible entries, the loops above would
    // check nothing and still succeed.
    EXPECT_GT(entries, 40);

    // The letters work: Alt+F opens the File menu, O then chooses its open command.
    bool opened = false;
    frame->SetCommandHandler(ID_FILE_OPEN, [&opened] { opened = true; });
    ShowActive();
    QTest::keyClick(frame, Qt::Key_F, Qt::AltModifier);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    EXPECT_TRUE(popup->actions().contains(frame->Command(ID_FILE_OPEN)));
    // The key goes to the popup, not to the frame. It triggers the entry at once only because the
    // letter is unique in this menu; with a repeated letter Qt would just move the selection.
    QTest::keyClick(popup, Qt::Key_O);
    EXPECT_TRUE(opened);
}

TEST_F(MainFrameKeyboard, PromptLeavesThePaneWithTheMenu) {
    ShowActive();
    // AllMenus lists the menu bar's menus first and in order, so first() is the leftmost one, and
    // it has to contain the open command used below.
    QMenu* file = AllMenus().first();
    file->popup(frame->mapToGlobal(QPoint(10, 10)));
    file->setActiveAction(frame->Command(ID_FILE_OPEN));
    EXPECT_EQ(frame->PaneText(0), frame->Command(ID_FILE_OPEN)->statusTip());
    // Without this, the comparison above would also pass with an empty status tip and an empty
    // pane.
    EXPECT_FALSE(frame->PaneText(0).isEmpty());
    QTest::keyClick(file, Qt::Key_Escape);
    EXPECT_FALSE(file->isVisible());
    EXPECT_EQ(frame->PaneText(0), QString());
}

TEST_F(MainFrameWindows, PageBoxTakesDigitsOnly) {
    // The controls timer limits the box to five characters.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame->PageBox()->maxLength() == 5; }, testenv::kWaitDeadlineMs));
    // The box is enabled as its command is, which a document of several pages enables.
    frame->SetCommandHandler(
        ID_PAGE_BOX, [] {}, [] { return true; });
    QLineEdit* page = frame->PageBox();
    ASSERT_TRUE(page->isEnabled());
    page->setFocus();
    page->selectAll();
    // The keys hold six digits among other characters. The others are dropped without using up any
    // of the five places, so 1 to 5 stay and the 6 no longer fits. The selection made before lets
    // the first digit replace any text already there.
    QTest::keyClicks(page, QStringLiteral("1a2-b3.4x56"));
    EXPECT_EQ(page->text(), QStringLiteral("12345"));
}

TEST_F(MainFrameWindows, CascadeShowsUsableWindowsWithTheProgramIconAndTabsComeBack) {
    ShowActive();
    NewScanDoc();
    NewScanDoc();
    NewScanDoc();
    // Lets the event loop handle the events still pending from the new windows before the cascade
    // is triggered.
    QTest::qWait(20);
    QMdiArea* area = frame->MdiArea();
    QAction* cascade = frame->findChild<QAction*>(QStringLiteral("windowCascade"));
    ASSERT_NE(cascade, nullptr);
    cascade->trigger();
    QTest::qWait(20);
    EXPECT_EQ(area->viewMode(), QMdiArea::SubWindowView);
    const QSize viewport = area->viewport()->size();
    QSet<int> lefts;
    for (QMdiSubWindow* w : area->subWindowList()) {
        EXPECT_FALSE(w->isMaximized());
        // One pixel is allowed for rounding: a viewport 1000 wide gives 2000 / 3 = 666, so 665
        // still passes.
        EXPECT_GE(w->width(), viewport.width() * 2 / 3 - 1);
        EXPECT_GE(w->height(), viewport.height() * 2 / 3 - 1);
        EXPECT_TRUE(QRect(QPoint(0, 0), viewport).contains(w->geometry()));
        EXPECT_EQ(w->windowIcon().name(), QString::fromLatin1(kProgramIconName));
        // A set keeps equal values once, so three windows give three entries only if every left
        // edge differs.
        lefts.insert(w->x());
    }
    EXPECT_EQ(lefts.size(), 3); // stepped, not stacked on one another

    // A document opened now comes as a window of the same kind.
    NewScanDoc();
    QTest::qWait(20);
    // Creation order puts the newest window last, whichever window is active or on top.
    QMdiSubWindow* added = area->subWindowList(QMdiArea::CreationOrder).last();
    EXPECT_FALSE(added->isMaximized());
    EXPECT_GE(added->width(), viewport.width() * 2 / 3 - 1);

    QAction* tabs = frame->findChild<QAction*>(QStringLiteral("windowTabs"));
    ASSERT_NE(tabs, nullptr);
    tabs->trigger();
    QTest::qWait(20);
    EXPECT_EQ(area->viewMode(), QMdiArea::TabbedView);
    // Going back to tabs must also undo the cascade's window sizes, so the current window has to
    // be maximized again.
    EXPECT_TRUE(area->currentSubWindow()->isMaximized());
}

TEST(MainFrameIcons, EveryIconNameIsInTheInstalledTheme) {
    // Has to come before the lookups below, which search the theme it sets up.
    InstallIconTheme();
    EXPECT_EQ(QIcon::fallbackThemeName(), QString::fromLatin1(kFallbackIconTheme));
    int count = 0;
    const CommandFace* faces = CommandFaces(&count);
    ASSERT_GT(count, 0);
    QSet<int> ids;
    for (int i = 0; i < count; ++i) {
        // CommandIcon is given nothing but the id, so two faces with the same id could not be told
        // apart.
        EXPECT_FALSE(ids.contains(faces[i].id)) << faces[i].id;
        ids.insert(faces[i].id);
        if (faces[i].iconName)
            EXPECT_TRUE(QIcon::hasThemeIcon(QString::fromLatin1(faces[i].iconName)))
                << faces[i].id << " " << faces[i].iconName;
        else // a drawn face: its label, or a toolbar image
            EXPECT_TRUE(faces[i].drawnLabel || !ToolbarImageIcon(faces[i].toolbarImage).isNull())
                << faces[i].id;
        // Asks again through the lookup by id, so an entry with valid data that the lookup does
        // not turn into an icon also fails.
        EXPECT_FALSE(CommandIcon(faces[i].id).isNull()) << faces[i].id;
    }
    EXPECT_FALSE(QApplication::windowIcon().isNull());
}

} // namespace
