// The toolbar customisation dialog on the started program's main window: each of its actions (add,
// move, remove, hide, new, rename, delete, reset) clicked as a user would, and checked on the main
// window's toolbars, where the change shows at once. Reset gives the image-editing toolbar its
// boxes and menu buttons back and starts its timers again.
#include "OutputDialogsFixture.h"
#include "app/CToolbarCustomiseDlg.h"
#include "app/CToolbarCustomiseRules.h"
#include "app/MainFrame.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

namespace {

QList<int> Ids(const QToolBar* bar) {
    QList<int> ids;
    for (QAction* a : bar->actions())
        ids.append(CMainFrame::EntryId(a));
    return ids;
}

// A control put on a toolbar shows once the toolbar has laid it out.
bool Shown(QWidget* w) {
    return w && QTest::qWaitFor([w] { return w->isVisible(); }, testenv::kWaitDeadlineMs);
}

QMenu* ViewMenu(CMainFrame* frame) {
    return frame->findChild<QMenu*>(QStringLiteral("viewMenu"));
}

// The dialog as a user works it: lists chosen by their texts, buttons clicked.
struct Driver {
    CMainFrame* frame;
    CToolbarCustomiseDlg* dialog;

    template <class W> W* Get(const char* name) const {
        auto* w = dialog->findChild<W*>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QListWidget* ToolBarList() const { return Get<QListWidget>("toolbarList"); }
    QListWidget* Entries() const { return Get<QListWidget>("buttonList"); }
    bool Enabled(const char* button) const { return Get<QPushButton>(button)->isEnabled(); }
    // Clicks a button, which must be enabled.
    void Click(const char* button) const {
        QPushButton* b = Get<QPushButton>(button);
        ASSERT_TRUE(b->isEnabled()) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void ChooseToolBar(const QString& title) const {
        const QList<QListWidgetItem*> items = ToolBarList()->findItems(title, Qt::MatchExactly);
        ASSERT_EQ(items.size(), 1) << title.toStdString();
        ToolBarList()->setCurrentItem(items.first());
    }
    void ChooseCommand(const QString& category, int id) const {
        auto* categories = Get<QComboBox>("categoryList");
        const int index = categories->findText(category);
        ASSERT_GE(index, 0) << category.toStdString();
        categories->setCurrentIndex(index);
        auto* commands = Get<QListWidget>("commandList");
        for (int row = 0; row < commands->count(); ++row)
            if (commands->item(row)->data(Qt::UserRole).toInt() == id) {
                commands->setCurrentRow(row);
                return;
            }
        FAIL() << "command " << id << " is not in " << category.toStdString();
    }
    void ChooseEntry(int row) const { Entries()->setCurrentRow(row); }
    void Name(const QString& name) const {
        QLineEdit* edit = Get<QLineEdit>("toolbarName");
        edit->setFocus();
        edit->clear();
        testenv::TypeText(edit, name);
        ASSERT_EQ(edit->text(), name);
    }
};

struct Action {
    const char* name;
    std::function<void(Driver&)> run;
};
void PrintTo(const Action& action, std::ostream* out) {
    *out << action.name;
}

class ToolbarCustomise : public ShownAppTest, public ::testing::WithParamInterface<Action> {
protected:
    void SetUp() override {
        ShownAppTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ShowFrame());
        // The controls timer of the start has done its work.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !frame->IsControlsTimerActive(); }, testenv::kWaitDeadlineMs));
    }
};

void Add(Driver& d) {
    CMainFrame* f = d.frame;
    QToolBar* standard = f->StandardToolBar();
    // Save As after Save.
    d.ChooseToolBar(QStringLiteral("標準"));
    d.ChooseEntry(2);
    d.ChooseCommand(QStringLiteral("ファイル"), ID_FILE_SAVE_AS);
    d.Click("addButton");
    QList<int> expected = CToolbarCustomiseRules::DefaultEntries(311);
    expected.insert(3, ID_FILE_SAVE_AS);
    EXPECT_EQ(Ids(standard), expected);
    EXPECT_EQ(d.Entries()->currentRow(), 3);
    // A button of its own on the main window that runs the command.
    auto* button = qobject_cast<QToolButton*>(standard->widgetForAction(standard->actions().at(3)));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(Shown(button));
    bool ran = false;
    f->SetCommandHandler(ID_FILE_SAVE_AS, [&ran] { ran = true; });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(ran);
    // Once on a toolbar; the image-editing toolbar's boxes go nowhere else.
    EXPECT_FALSE(d.Enabled("addButton"));
    d.ChooseCommand(QStringLiteral("画像編集"), ID_ZOOM_BOX);
    EXPECT_FALSE(d.Enabled("addButton"));
    // A separator after the new button.
    d.Click("separatorButton");
    expected.insert(4, 0);
    EXPECT_EQ(Ids(standard), expected);
}

void Move(Driver& d) {
    CMainFrame* f = d.frame;
    QToolBar* image = f->ImageToolBar();
    d.ChooseToolBar(QStringLiteral("画像編集"));
    d.ChooseEntry(0);
    EXPECT_FALSE(d.Enabled("upButton"));
    d.Click("downButton");
    QList<int> expected = CToolbarCustomiseRules::DefaultEntries(312);
    expected.swapItemsAt(0, 1);
    EXPECT_EQ(Ids(image), expected);
    EXPECT_EQ(d.Entries()->currentRow(), 1);
    // The zoom box moves as itself, still shown and working on the toolbar.
    d.ChooseEntry(kZoomBoxPos);
    d.Click("upButton");
    expected.swapItemsAt(kZoomBoxPos - 1, kZoomBoxPos);
    EXPECT_EQ(Ids(image), expected);
    EXPECT_EQ(image->widgetForAction(image->actions().at(kZoomBoxPos - 1)), f->ZoomBox());
    EXPECT_TRUE(Shown(f->ZoomBox()));
    EXPECT_EQ(image->findChild<QComboBox*>(QStringLiteral("zoomBox")), f->ZoomBox());
    d.ChooseEntry(int(expected.size()) - 1);
    EXPECT_FALSE(d.Enabled("downButton"));
}

void Remove(Driver& d) {
    CMainFrame* f = d.frame;
    d.ChooseToolBar(QStringLiteral("標準"));
    d.ChooseEntry(0);
    d.Click("removeButton");
    QList<int> expected = CToolbarCustomiseRules::DefaultEntries(311);
    expected.removeFirst();
    EXPECT_EQ(Ids(f->StandardToolBar()), expected);
    // Off the toolbar, still in its menu.
    bool inMenu = false;
    for (QAction* menu : f->menuBar()->actions())
        inMenu = inMenu || (menu->menu() && menu->menu()->actions().contains(f->Command(ID_FILE_NEW)));
    EXPECT_TRUE(inMenu);

    // The page box taken off the image-editing toolbar: the viewers no longer find it there.
    QToolBar* image = f->ImageToolBar();
    d.ChooseToolBar(QStringLiteral("画像編集"));
    d.ChooseEntry(kPageBoxPos);
    d.Click("removeButton");
    // And the separator after the rotation buttons.
    d.ChooseEntry(16);
    ASSERT_EQ(CMainFrame::EntryId(image->actions().at(16)), 0);
    d.Click("removeButton");
    QList<int> imageExpected = CToolbarCustomiseRules::DefaultEntries(312);
    imageExpected.removeAt(kPageBoxPos);
    imageExpected.removeAt(16);
    EXPECT_EQ(Ids(image), imageExpected);
    EXPECT_EQ(image->findChild<QLineEdit*>(QStringLiteral("pageBox")), nullptr);
    EXPECT_FALSE(f->PageBox()->isVisible());
}

void Hide(Driver& d) {
    CMainFrame* f = d.frame;
    QListWidgetItem* item = d.ToolBarList()->findItems(QStringLiteral("画像編集"), Qt::MatchExactly).value(0);
    ASSERT_NE(item, nullptr);
    ASSERT_EQ(item->checkState(), Qt::Checked);
    item->setCheckState(Qt::Unchecked);
    EXPECT_TRUE(f->ImageToolBar()->isHidden());
    EXPECT_FALSE(f->ImageToolBar()->toggleViewAction()->isChecked());
    EXPECT_TRUE(f->StandardToolBar()->isVisible());
    // A print preview hides every bar; the toolbar the user hid stays hidden after it.
    f->EnableBars(false);
    EXPECT_FALSE(f->StandardToolBar()->isVisible());
    f->EnableBars(true);
    EXPECT_TRUE(f->StandardToolBar()->isVisible());
    EXPECT_TRUE(f->ImageToolBar()->isHidden());
    item->setCheckState(Qt::Checked);
    EXPECT_TRUE(f->ImageToolBar()->isVisible());
    EXPECT_TRUE(f->ImageToolBar()->toggleViewAction()->isChecked());
}

void New(Driver& d) {
    CMainFrame* f = d.frame;
    ASSERT_FALSE(f->IsControlsTimerActive());
    d.Name(QStringLiteral("よく使う"));
    d.Click("newToolbar");
    ASSERT_EQ(f->ToolBars().size(), 3);
    QToolBar* made = f->ToolBars().last();
    EXPECT_EQ(made->windowTitle(), QStringLiteral("よく使う"));
    EXPECT_EQ(made->objectName(), QStringLiteral("userToolBar1"));
    EXPECT_TRUE(Shown(made));
    EXPECT_TRUE(Ids(made).isEmpty());
    EXPECT_TRUE(ViewMenu(f)->actions().contains(made->toggleViewAction()));
    EXPECT_EQ(made->toggleViewAction()->text(), QStringLiteral("よく使う(&1)"));
    // The new-toolbar notification runs the reset handling: the timers start again.
    EXPECT_TRUE(f->IsControlsTimerActive());
    EXPECT_TRUE(f->IsStatusTimerActive());
    // Chosen in the list, and it takes buttons.
    EXPECT_EQ(d.ToolBarList()->currentItem()->text(), QStringLiteral("よく使う"));
    d.ChooseCommand(QStringLiteral("ツール"), ID_CSV_LINK);
    d.Click("addButton");
    EXPECT_EQ(Ids(made), QList<int>{ID_CSV_LINK});
    EXPECT_TRUE(Shown(made->widgetForAction(made->actions().first())));

    // A name in use is refused; without a name of its own a new toolbar takes the next free one.
    testenv::ExpectBoxes({IDOK});
    d.Name(QStringLiteral("標準"));
    d.Click("newToolbar");
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{7952});
    EXPECT_EQ(f->ToolBars().size(), 3);
    d.Name(QString());
    d.Click("newToolbar");
    ASSERT_EQ(f->ToolBars().size(), 4);
    EXPECT_EQ(f->ToolBars().last()->windowTitle(), QStringLiteral("ユーザー定義ツールバー1"));
}

void Rename(Driver& d) {
    CMainFrame* f = d.frame;
    d.ChooseToolBar(QStringLiteral("標準"));
    EXPECT_FALSE(d.Enabled("renameToolbar"));
    EXPECT_FALSE(d.Enabled("deleteToolbar"));
    d.ChooseToolBar(QStringLiteral("作業用"));
    QToolBar* bar = f->ToolBars().last();
    d.Name(QStringLiteral("スキャン用"));
    d.Click("renameToolbar");
    EXPECT_EQ(bar->windowTitle(), QStringLiteral("スキャン用"));
    EXPECT_EQ(bar->toggleViewAction()->text(), QStringLiteral("スキャン用(&1)"));
    EXPECT_EQ(d.ToolBarList()->currentItem()->text(), QStringLiteral("スキャン用"));
    // Refused: no name, and another toolbar's name.
    struct Refusal {
        QString name;
        int message;
    };
    for (const Refusal& r :
         {Refusal{QStringLiteral("  "), 7951}, Refusal{QStringLiteral("画像編集"), 7952}}) {
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        d.Name(r.name);
        d.Click("renameToolbar");
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{r.message}) << r.name.toStdString();
        EXPECT_EQ(bar->windowTitle(), QStringLiteral("スキャン用"));
    }
}

void Delete(Driver& d) {
    CMainFrame* f = d.frame;
    QToolBar* second = f->ToolBars().last();
    d.ChooseToolBar(QStringLiteral("作業用"));
    testenv::ExpectBoxes({IDNO, IDYES});
    d.Click("deleteToolbar");
    EXPECT_EQ(f->ToolBars().size(), 4);
    d.Click("deleteToolbar");
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{7953, 7953}));
    ASSERT_EQ(f->ToolBars().size(), 3);
    EXPECT_EQ(f->ToolBars().last(), second);
    EXPECT_TRUE(f->findChildren<QToolBar*>(QStringLiteral("userToolBar1")).isEmpty());
    EXPECT_EQ(d.ToolBarList()->count(), 3);
    // The toolbar left takes the first digit in the View menu.
    EXPECT_EQ(second->toggleViewAction()->text(), QStringLiteral("予備(&1)"));
    for (QAction* a : ViewMenu(f)->actions())
        EXPECT_FALSE(a->text().contains(QStringLiteral("作業用")));
}

void Reset(Driver& d) {
    CMainFrame* f = d.frame;
    QToolBar* image = f->ImageToolBar();
    QWidget* const controls[] = {f->ZoomBox(), f->PageBox(), f->DespeckleSizeBox(), f->HatchingButton(),
                                 f->TextStampButton()};
    // Page box and hatching button taken off, the zoom box moved to the front, a button added.
    d.ChooseToolBar(QStringLiteral("画像編集"));
    d.ChooseEntry(24);
    d.Click("removeButton");
    d.ChooseEntry(kPageBoxPos);
    d.Click("removeButton");
    d.ChooseEntry(kZoomBoxPos);
    for (int i = 0; i < kZoomBoxPos; ++i)
        d.Click("upButton");
    d.ChooseCommand(QStringLiteral("ファイル"), ID_FILE_OPEN);
    d.Click("addButton");
    ASSERT_NE(Ids(image), CToolbarCustomiseRules::DefaultEntries(312));
    f->ZoomBox()->setCurrentIndex(3);
    f->DespeckleSizeBox()->setCurrentIndex(5);
    f->PageBox()->setMaxLength(100);

    // Answered No: nothing changes.
    testenv::ExpectBoxes({IDNO, IDYES});
    const QList<int> changed = Ids(image);
    d.Click("resetToolbar");
    EXPECT_EQ(Ids(image), changed);
    d.Click("resetToolbar");
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{7954, 7954}));
    EXPECT_EQ(Ids(image), CToolbarCustomiseRules::DefaultEntries(312));
    EXPECT_EQ(d.Entries()->count(), 29);
    // The same controls at their places (the last of them may lie in the toolbar's overflow on a
    // small screen), and shown.
    const int places[] = {kZoomBoxPos, kPageBoxPos, kDespecklePos, 24, 26};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(image->widgetForAction(image->actions().at(places[i])), controls[i]) << places[i];
        EXPECT_EQ(controls[i]->parentWidget(), image) << places[i];
    }
    EXPECT_EQ(image->findChild<QLineEdit*>(QStringLiteral("pageBox")), f->PageBox());
    // Both timers run again; the controls timer sets the boxes up as at the start.
    EXPECT_TRUE(f->IsControlsTimerActive());
    EXPECT_TRUE(f->IsStatusTimerActive());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !f->IsControlsTimerActive(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(f->ZoomBox()->currentIndex(), 0);
    EXPECT_EQ(f->DespeckleSizeBox()->currentIndex(), 0);
    EXPECT_EQ(f->PageBox()->maxLength(), 5);
    EXPECT_TRUE(Shown(f->ZoomBox()));

    // The standard toolbar's reset restarts the timers and leaves the image-editing toolbar be.
    d.ChooseToolBar(QStringLiteral("標準"));
    d.ChooseEntry(0);
    d.Click("removeButton");
    testenv::ExpectBoxes({IDYES});
    d.Click("resetToolbar");
    EXPECT_EQ(Ids(f->StandardToolBar()), CToolbarCustomiseRules::DefaultEntries(311));
    EXPECT_TRUE(f->IsControlsTimerActive());
    EXPECT_EQ(Ids(image), CToolbarCustomiseRules::DefaultEntries(312));
    EXPECT_EQ(image->widgetForAction(image->actions().at(kPageBoxPos)), f->PageBox());
}

const Action kActions[] = {{"add", Add}, {"move", Move},     {"remove", Remove}, {"hide", Hide},
                           {"new", New}, {"rename", Rename}, {"delete", Delete}, {"reset", Reset}};

} // namespace

TEST_P(ToolbarCustomise, ChangesTheMainWindowsToolbarsAtOnce) {
    const Action& action = GetParam();
    // Toolbars of the user's that the action works on.
    const std::string name = action.name;
    if (name == "rename" || name == "delete") {
        frame->CreateUserToolBar(QStringLiteral("作業用"));
        if (name == "delete")
            frame->CreateUserToolBar(QStringLiteral("予備"));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !frame->IsControlsTimerActive(); }, testenv::kWaitDeadlineMs));
    }
    CToolbarCustomiseDlg dialog(frame);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Driver driver{frame, &dialog};
    action.run(driver);
    dialog.accept();
}

INSTANTIATE_TEST_SUITE_P(Dialog, ToolbarCustomise, ::testing::ValuesIn(kActions),
                         [](const ::testing::TestParamInfo<Action>& info) {
                             return std::string(info.param.name);
                         });

class ToolbarCustomiseCommand : public ShownAppTest {};

// Command 126 in the View menu opens the dialog over the main window; its commands are those of
// the menus, menu by menu, each once, then the image-editing toolbar's own.
TEST_F(ToolbarCustomiseCommand, OpensFromTheViewMenuWithTheMenusCommands) {
    ASSERT_TRUE(ViewMenu(frame)->actions().contains(frame->Command(ID_CUSTOMIZE_TOOLBARS)));
    EXPECT_EQ(frame->Command(ID_CUSTOMIZE_TOOLBARS)->text(),
              QStringLiteral("ツールバーのカスタマイズ(&C)..."));
    bool shown = false;
    WhenShown<CToolbarCustomiseDlg>([&](CToolbarCustomiseDlg* dialog) {
        shown = true;
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("ツールバーのカスタマイズ"));
        EXPECT_EQ(dialog->parentWidget(), frame);
        auto* categories = dialog->findChild<QComboBox*>(QStringLiteral("categoryList"));
        auto* commands = dialog->findChild<QListWidget*>(QStringLiteral("commandList"));
        ASSERT_TRUE(categories && commands);
        QStringList names;
        for (int i = 0; i < categories->count(); ++i)
            names.append(categories->itemText(i));
        EXPECT_EQ(names,
                  (QStringList{QStringLiteral("ファイル"), QStringLiteral("編集"), QStringLiteral("表示"),
                               QStringLiteral("ツール"), QStringLiteral("ウィンドウ"),
                               QStringLiteral("ヘルプ"), QStringLiteral("画像編集")}));
        // Every command entry of every menu is offered under its menu's name.
        QSet<int> offered;
        for (int i = 0; i < categories->count(); ++i) {
            categories->setCurrentIndex(i);
            for (int row = 0; row < commands->count(); ++row) {
                const int id = commands->item(row)->data(Qt::UserRole).toInt();
                EXPECT_FALSE(offered.contains(id)) << id;
                offered.insert(id);
                EXPECT_FALSE(commands->item(row)->text().contains(u'&')) << id;
            }
        }
        for (QAction* menu : frame->menuBar()->actions()) {
            for (QAction* a : menu->menu() ? menu->menu()->actions() : QList<QAction*>()) {
                if (a->data().toInt() != 0 && frame->Command(a->data().toInt()) == a) {
                    EXPECT_TRUE(offered.contains(a->data().toInt())) << a->text().toStdString();
                }
            }
        }
        for (int id : CToolbarCustomiseRules::DefaultEntries(312))
            EXPECT_TRUE(id == 0 || offered.contains(id)) << id;
        dialog->findChild<QPushButton*>(QStringLiteral("closeButton"))->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_CUSTOMIZE_TOOLBARS));
    EXPECT_TRUE(shown);
}

TEST(ToolbarCustomiseRules, NamesAndWhatAToolbarTakes) {
    using R = CToolbarCustomiseRules;
    struct NameCase {
        QString name;
        int problem;
    };
    const QStringList others{QStringLiteral("標準"), QStringLiteral("画像編集")};
    for (const NameCase& c : {NameCase{QStringLiteral("よく使う"), 0}, NameCase{QStringLiteral(" \t"), 7951},
                              NameCase{QString(), 7951}, NameCase{QStringLiteral("標準"), 7952},
                              NameCase{QStringLiteral(" 標準 "), 7952}})
        EXPECT_EQ(R::NameProblem(c.name, others), c.problem) << c.name.toStdString();
    EXPECT_EQ(
        R::NewName({QStringLiteral("ユーザー定義ツールバー1"), QStringLiteral("ユーザー定義ツールバー3")}),
        QStringLiteral("ユーザー定義ツールバー2"));

    struct AddCase {
        QList<int> entries;
        int id;
        int toolBar;
        bool allowed;
    };
    const AddCase adds[] = {
        {{ID_FILE_NEW, 0}, ID_FILE_OPEN, R::kStandardToolBarId, true},
        {{ID_FILE_NEW, 0}, ID_FILE_NEW, R::kStandardToolBarId, false},
        {{ID_FILE_NEW, 0}, 0, R::kStandardToolBarId, true},
        {{}, ID_PAGE_BOX, R::kImageToolBarId, true},
        {{}, ID_PAGE_BOX, R::kFirstUserToolBarId, false},
        {{}, ID_HATCHING, R::kStandardToolBarId, false},
    };
    for (const AddCase& c : adds)
        EXPECT_EQ(R::CanAdd(c.entries, c.id, c.toolBar), c.allowed) << c.id << " on " << c.toolBar;

    const std::pair<const char*, const char*> texts[] = {
        {"ファイル(&F)", "ファイル"},
        {"開く(&O)...", "開く"},
        {"&Open", "Open"},
        {"白&&黒", "白&黒"},
        {"ツールバーのカスタマイズ...", "ツールバーのカスタマイズ"}};
    for (const auto& [text, plain] : texts)
        EXPECT_EQ(R::PlainText(QString::fromUtf8(text)), QString::fromUtf8(plain)) << text;
}
