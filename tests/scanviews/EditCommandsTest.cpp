// The naming group from the keyboard and the mouse (Enter in the edits, double click and selection
// changes of the name list), the Edit menu on the focused edit and the commands greyed during a scan.
#include "scanviews/EditCommands.h"
#include "ScanPrefFixture.h"
#include "scanviews/NameListShortcuts.h"
#include "scanviews/ScanCMSView.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using scanpreftest::ScanPrefFixture;

namespace {

// Drives the naming group and the Edit menu with real focus, key events and list signals, then
// checks the list, the edits and the parameters together. The fixture opens a document, shows and
// activates its window and fills the list with n1 to n10, because focus and key handling depend on
// an active window. Helpers work on the current view, so a test that switches views must reassign
// it. Rows are counted from 0 in the list and in m_currentIndex, but from 1 in the edit that shows
// the start row.
class EditCommands : public ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        ASSERT_TRUE(NewDocument() && view);
        area.resize(1200, 900);
        area.show();
        area.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&area));
        QStringList names;
        for (int i = 1; i <= 10; ++i)
            names << QStringLiteral("n%1").arg(i);
        SetNames(names);
    }
    // The scan flags are cleared before the base class closes the document, so a test that failed
    // halfway does not leave it closing under a running scan.
    void TearDown() override {
        engine.m_scanning = 0;
        engine.m_previewWaiting = 0;
        ScanPrefFixture::TearDown();
    }
    QTreeWidget* List() const { return view->NameList(); }
    QList<int> SelectedRows() const { return SelectedNameRows(); }
    // Selects the rows in one change, as a click with Shift does.
    void SelectRows(std::initializer_list<int> rows) {
        // All rows go into one selection, so the view gets a single change with the final set and
        // not one change per row.
        QItemSelection selection;
        for (int r : rows) {
            const QModelIndex index = List()->model()->index(r, 0);
            selection.select(index, index);
        }
        // This changes the selection but not the current item, so a test that finds the current
        // item moved knows the view moved it.
        List()->selectionModel()->select(selection,
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void Focus(QWidget* w) {
        w->setFocus(Qt::OtherFocusReason);
        // Focus changes can leave events waiting; they are handled before the test sends keys.
        QCoreApplication::processEvents();
    }
    CScanParam& P() { return doc->m_scanParam; }
};

TEST_F(EditCommands, EnterInTheFileNameEditCommitsAndMovesToTheNextRow) {
    struct Case {
        const char* what;
        std::initializer_list<int> selected;
        QList<int> after;
        // With one row selected Enter renames it and moves on, so row 2 leads to row 3. The last
        // row has no next and stays selected. With rows 2 and 5 selected only the first is renamed
        // and the selection stays.
        int renamedRow;
    };
    const Case cases[] = {
        {"row 3 of 10", {2}, {3}, 2}, {"the last row", {9}, {9}, 9}, {"two rows", {2, 5}, {2, 5}, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectRows(c.selected);
        Focus(Edit(1038));
        // Must come after the selection, because selecting a single row writes that row's name
        // into the edit.
        Edit(1038)->setText(QStringLiteral("typed"));
        QTest::keyClick(Edit(1038), Qt::Key_Return);
        EXPECT_EQ(SelectedRows(), c.after);
        EXPECT_EQ(List()->topLevelItem(c.renamedRow)->text(1), QStringLiteral("typed"));
        EXPECT_EQ(QApplication::focusWidget(), Edit(1038));
        if (c.after.size() == 1) {
            EXPECT_EQ(List()->currentItem(), List()->topLevelItem(c.after.first()));
            // The new row's name is offered for the next entry.
            EXPECT_EQ(Edit(1038)->text(), List()->topLevelItem(c.after.first())->text(1));
        }
        // Restores the name, so that each case starts from the same list.
        List()->topLevelItem(c.renamedRow)->setText(1, QStringLiteral("n%1").arg(c.renamedRow + 1));
    }
}

TEST_F(EditCommands, EnterCommitsTheNumberEditsAndIsPassedOnElsewhere) {
    Focus(Edit(1035));
    Edit(1035)->setText(QStringLiteral("4"));
    QTest::keyClick(Edit(1035), Qt::Key_Return);
    // The edit counts from 1 and the parameter from 0, so "4" is stored as 3 and selects row 3.
    EXPECT_EQ(P().m_currentIndex, 3);
    EXPECT_EQ(SelectedRows(), QList<int>{3});

    Focus(Edit(1036));
    Edit(1036)->setText(QStringLiteral("12"));
    QTest::keyClick(Edit(1036), Qt::Key_Return);
    // Enter applies the new count at once, and the list grows from 10 rows to 12.
    EXPECT_EQ(P().m_nameCount, 12);
    EXPECT_EQ(List()->topLevelItemCount(), 12);

    // On a button or the log list Enter is not the view's.
    for (QWidget* w : {view->Control(1040), static_cast<QWidget*>(view->LogList())}) {
        ASSERT_NE(w, nullptr);
        Focus(w);
        const QList<int> before = SelectedRows();
        // False means the command was not handled here, which leaves Enter to whatever else wants
        // it.
        EXPECT_FALSE(view->OnCommand(IDOK, 0));
        EXPECT_EQ(SelectedRows(), before);
    }
}

TEST_F(EditCommands, DoubleClickMakesARowTheStartRow) {
    auto doubleClickRow = [this](int row) {
        SelectRows({row});
        // Cleared before each double click, so the flag checked afterwards tells whether that one
        // click changed the document.
        doc->SetModifiedFlag(false);
        const QRect r = List()->visualItemRect(List()->topLevelItem(row));
        ASSERT_TRUE(r.isValid()) << row;
        // The list's double-click notification on the row.
        emit List()->itemDoubleClicked(List()->topLevelItem(row), 1);
    };
    doubleClickRow(4);
    EXPECT_EQ(Edit(1035)->text(), QStringLiteral("5"));
    EXPECT_EQ(P().m_currentIndex, 4);
    EXPECT_TRUE(doc->IsModified());

    // During a scan only while a page waits in the preview.
    engine.m_scanning = 1;
    doubleClickRow(7);
    // The double click was refused, so the start row stays at 5 even though row 7 is now the
    // selected one.
    EXPECT_EQ(Edit(1035)->text(), QStringLiteral("5"));
    EXPECT_EQ(P().m_currentIndex, 4);
    EXPECT_FALSE(doc->IsModified());
    engine.m_previewWaiting = 1;
    doubleClickRow(7);
    EXPECT_EQ(Edit(1035)->text(), QStringLiteral("8"));
    EXPECT_EQ(P().m_currentIndex, 7);
}

TEST_F(EditCommands, SelectionChangesShowTheRowsName) {
    Edit(1038)->setText(QStringLiteral("kept"));
    SelectRows({1});
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("n2"));
    Edit(1038)->setText(QStringLiteral("kept"));
    SelectRows({4, 6});
    // Two selected rows have no single name to show, so the edit keeps what was typed.
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("kept"));

    P().m_multipage = 1;
    // The parameter is written directly, so the list has to be told to switch to its multipage
    // names.
    view->ApplyMultipageListMode();
    SelectRows({5});
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("mn6"));
    // Gives the second selected row a different name, so the text shown below can come only from
    // the first row. In this mode two selected rows do change the edit.
    List()->topLevelItem(6)->setText(2, QStringLiteral("other"));
    SelectRows({4, 6});
    EXPECT_EQ(Edit(1038)->text(), QStringLiteral("mn5"));
}

TEST_F(EditCommands, EditMenuFollowsTheFocusedEdit) {
    List()->clearSelection();
    QLineEdit* edit = Edit(1038);
    QLineEdit* readOnly = Edit(1035);
    readOnly->setReadOnly(true);
    // Paste is offered only when the clipboard holds text, so some is put there before the table
    // runs.
    QApplication::clipboard()->setText(QStringLiteral("clip"));
    struct Case {
        const char* what;
        QWidget* focus;
        bool select;
        bool copyCut, paste, undo;
    };
    edit->setText(QStringLiteral("name"));
    // QLineEdit drops its undo history on setText, so undo is not offered until something is
    // really edited.
    edit->setModified(false);
    const Case cases[] = {
        {"edit with a selection", edit, true, true, true, false},
        {"edit without a selection", edit, false, false, true, false},
        {"read-only edit with a selection", readOnly, true, true, false, false},
        {"a button", view->Control(1040), false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Focus(c.focus);
        // The cast gives null for the button, which has no selection to set.
        if (auto* line = qobject_cast<QLineEdit*>(c.focus))
            c.select ? line->selectAll() : line->deselect();
        EXPECT_EQ(view->OnUpdateEditCommand(CEditCommands::kCopy), c.copyCut);
        EXPECT_EQ(view->OnUpdateEditCommand(CEditCommands::kCut), c.copyCut);
        EXPECT_EQ(view->OnUpdateEditCommand(CEditCommands::kPaste), c.paste);
        EXPECT_EQ(view->OnUpdateEditCommand(CEditCommands::kUndo), c.undo);
    }

    // The commands act on the focused edit; undo is offered after a change.
    SelectRows({1});
    Focus(edit);
    // Set again to start with an empty undo history; the cut is then the only step, and one undo
    // brings back the whole name.
    edit->setText(QStringLiteral("name"));
    edit->selectAll();
    EXPECT_TRUE(view->OnEditCommand(CEditCommands::kCut));
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("name"));
    EXPECT_EQ(edit->text(), QString());
    EXPECT_TRUE(view->OnUpdateEditCommand(CEditCommands::kUndo));
    EXPECT_TRUE(view->OnEditCommand(CEditCommands::kUndo));
    EXPECT_EQ(edit->text(), QStringLiteral("name"));
    // With the clipboard empty, paste is refused even though a writable edit has the focus.
    QApplication::clipboard()->clear();
    edit->deselect();
    EXPECT_FALSE(view->OnUpdateEditCommand(CEditCommands::kPaste));
}

// The colour copy view's naming group (in use while its scans are saved) answers Enter and the
// double click as the scan-settings view's does.
TEST_F(EditCommands, TheColourCopyViewsNameListAnswersEnterAndDoubleClick) {
    ASSERT_NE(NewDocument(true), nullptr);
    auto* cms = static_cast<CScanCMSView*>(frame->GetViews().value(4));
    // The view is picked by its position among the frame's views, and a missing entry gives null,
    // so it is checked before use.
    ASSERT_NE(cms, nullptr);
    doc->ShowSimpleColourCopyView();
    // From here on the list and edit helpers work on the colour copy view and no longer on the one
    // opened in SetUp.
    view = cms;
    Check(1095)->setChecked(true);
    // setChecked does not raise the clicked signal, so the handler is called directly. Until it
    // has run the naming edits are disabled and could not take the focus.
    cms->OnSaveScansCheck();
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QStringLiteral("c%1").arg(i);
    SetNames(names);

    SelectRows({2});
    Focus(Edit(1038));
    // Stops here if the edit did not take the focus, since the result of Enter depends on it.
    ASSERT_EQ(QApplication::focusWidget(), Edit(1038));
    Edit(1038)->setText(QStringLiteral("typed"));
    QTest::keyClick(Edit(1038), Qt::Key_Return);
    EXPECT_EQ(List()->topLevelItem(2)->text(1), QStringLiteral("typed"));
    EXPECT_EQ(SelectedRows(), QList<int>{3});
    EXPECT_EQ(QApplication::focusWidget(), Edit(1038));

    SelectRows({4});
    doc->SetModifiedFlag(false);
    emit List()->itemDoubleClicked(List()->topLevelItem(4), 1);
    EXPECT_EQ(Edit(1035)->text(), QStringLiteral("5"));
    EXPECT_EQ(P().m_currentIndex, 4);
    EXPECT_TRUE(doc->IsModified());
}

TEST_F(EditCommands, FileAndStandardSettingsCommandsWaitForTheScan) {
    struct Case {
        int scanning, stopping;
        bool enabled;
    };
    for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}}) {
        engine.m_scanning = c.scanning;
        // A stop still in progress blocks the commands just as a running scan does, even when the
        // scanning flag is already 0.
        host.m_stopInProgress = c.stopping;
        for (int id : {57602, 57603, 57604, 32862, 32863}) {
            SCOPED_TRACE(id);
            EXPECT_EQ(view->OnUpdateNotScanning(id), c.enabled);
        }
    }
}

} // namespace
