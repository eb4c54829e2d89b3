// The column dialog of a CSV file-name list, driven as a person would: the start line, a click on
// a field, OK and Cancel; and the settings document's name-list import that uses it.
#include "controls/CMyListCtrl.h"
#include "csvcore/colDialog.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

const QStringList kLines{QStringLiteral("No,Name,Remark"), QStringLiteral("1,left,x"),
                         QStringLiteral("2,right,y")};

// Runs the dialog on the lines; act gets the shown dialog and ends it.
bool RunDialog(const QStringList& lines, int& column, int& firstRow, std::function<void(colDialog*)> act) {
    // Choose blocks in the dialog's own event loop, so the action has to be queued before the call
    // and runs once that loop is going. It must close the dialog, or Choose does not return. The
    // assertion inside leaves only this function, not the test.
    QTimer::singleShot(0, [act] {
        auto* dialog = qobject_cast<colDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        act(dialog);
    });
    return colDialog::Choose(nullptr, lines, column, firstRow);
}

QLineEdit* StartEdit(colDialog* d) {
    return d->findChild<QLineEdit*>(QStringLiteral("IDC_1131"));
}
CMyListCtrl* FieldList(colDialog* d) {
    return d->findChild<CMyListCtrl*>(QStringLiteral("IDC_1297"));
}
QPushButton* Button(colDialog* d, const char* name) {
    return d->findChild<QPushButton*>(QLatin1String(name));
}
// Types as a user would: selecting all first makes the new text replace the old number, and Return
// makes the dialog take it over.
void EnterStartLine(colDialog* d, const QString& text) {
    StartEdit(d)->setFocus();
    StartEdit(d)->selectAll();
    QTest::keyClicks(StartEdit(d), text);
    QTest::keyClick(StartEdit(d), Qt::Key_Return);
}
// Column 1 of the list holds the field texts; column 0 holds the running number.
QStringList Fields(colDialog* d) {
    QStringList out;
    for (int i = 0; i < FieldList(d)->topLevelItemCount(); ++i)
        out << FieldList(d)->topLevelItem(i)->text(1);
    return out;
}

} // namespace

TEST(ColumnDialog, StartLineAndClickedFieldChooseTheColumn) {
    int column = 1, firstRow = 0;
    QStringList firstShown, secondShown;
    QString firstNumber;
    const bool ok = RunDialog(kLines, column, firstRow, [&](colDialog* d) {
        // The contents are copied while the dialog is open, because its widgets cannot be relied
        // on after Choose has returned.
        firstShown = Fields(d);
        firstNumber = FieldList(d)->topLevelItem(0)->text(0);
        EnterStartLine(d, QStringLiteral("2"));
        EXPECT_TRUE(d->isVisible()) << "Enter in the start line keeps the dialog open";
        secondShown = Fields(d);
        QTreeWidgetItem* item = FieldList(d)->topLevelItem(1);
        QTest::mouseClick(FieldList(d)->viewport(), Qt::LeftButton, {},
                          FieldList(d)->visualItemRect(item).center());
        Button(d, "IDOK")->click();
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(firstShown, (QStringList{"No", "Name", "Remark"}));
    EXPECT_EQ(firstNumber, QStringLiteral("0001    "));
    EXPECT_EQ(secondShown, (QStringList{"1", "left", "x"}));
    EXPECT_EQ(column, 2);
    EXPECT_EQ(firstRow, 1);
}

TEST(ColumnDialog, StartLineIsClampedToTheFile) {
    struct Case {
        const char* typed;
        const char* shown;
        int firstRow;
    };
    // The file has three lines, so 9 becomes 3 and firstRow 2, while 0 and -4 become 1 and
    // firstRow 0.
    for (const Case& c : {Case{"0", "1", 0}, Case{"-4", "1", 0}, Case{"9", "3", 2}}) {
        SCOPED_TRACE(c.typed);
        // The row starts at -1, a value that no case expects, so a call that leaves it unset is
        // noticed.
        int column = 1, firstRow = -1;
        QString shown;
        QStringList fields;
        RunDialog(kLines, column, firstRow, [&](colDialog* d) {
            EnterStartLine(d, QString::fromLatin1(c.typed));
            shown = StartEdit(d)->text();
            fields = Fields(d);
            Button(d, "IDOK")->click();
        });
        EXPECT_EQ(shown, QString::fromLatin1(c.shown));
        EXPECT_EQ(firstRow, c.firstRow);
        // The list must show the clamped line as well: for 9 that is the third line, whose first
        // field is "2".
        EXPECT_EQ(fields.first(), kLines.at(c.firstRow).section(QLatin1Char(','), 0, 0));
    }
}

TEST(ColumnDialog, CancelHandsOverNothing) {
    // With OK the inputs below would lead to column 1 and row 1, so the unusual 3 and 7 show
    // whether Cancel wrote anything.
    int column = 3, firstRow = 7;
    const bool ok = RunDialog(kLines, column, firstRow, [](colDialog* d) {
        EnterStartLine(d, QStringLiteral("2"));
        QTreeWidgetItem* item = FieldList(d)->topLevelItem(0);
        QTest::mouseClick(FieldList(d)->viewport(), Qt::LeftButton, {},
                          FieldList(d)->visualItemRect(item).center());
        Button(d, "IDCANCEL")->click();
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(firstRow, 7);
}

TEST(ColumnDialog, EmptyListLeavesOkDisabled) {
    int column = 1, firstRow = 0;
    // Both values start opposite to what is expected, so the test fails if the action never runs.
    bool okEnabled = true;
    int rows = -1;
    RunDialog({}, column, firstRow, [&](colDialog* d) {
        okEnabled = Button(d, "IDOK")->isEnabled();
        rows = FieldList(d)->topLevelItemCount();
        Button(d, "IDCANCEL")->click();
    });
    EXPECT_FALSE(okEnabled);
    EXPECT_EQ(rows, 0);
}

// A ".vl3" opened with a ".csv" name list beside it asks for the column in this dialog.
TEST(ColumnDialog, SettingsDocumentImportUsesTheDialog) {
    // The chooser is static and outlives this test's document, so it is reset further down, before
    // the checks that could follow on from it.
    CScanPrefDoc::SetColumnChooser([](const QStringList& lines, int& column, int& firstRow) {
        return colDialog::Choose(nullptr, lines, column, firstRow);
    });
    CScanParam param;
    param.SetDefaults(false);
    param.m_nameCount = 2;
    FillNewNames(param);
    QByteArray image;
    ASSERT_TRUE(BuildPrefFileImage(param, image));
    const QString folder = testenv::NewFolder(QStringLiteral("docs"));
    const QString vl3 = QDir(folder).filePath(QStringLiteral("job.vl3"));
    ASSERT_TRUE(testenv::WriteFileBytes(vl3, image));
    // The document finds this list by its base name, job, next to job.vl3.
    ASSERT_TRUE(testenv::WriteFileBytes(QDir(folder).filePath(QStringLiteral("job.csv")),
                                        "No,Name\n1,first\n2,second\n"));
    bool shown = false;
    // Queued before OnOpenDocument because the dialog appears inside that call and blocks it.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<colDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        shown = true;
        EnterStartLine(d, QStringLiteral("2"));
        QTreeWidgetItem* item = FieldList(d)->topLevelItem(1);
        QTest::mouseClick(FieldList(d)->viewport(), Qt::LeftButton, {},
                          FieldList(d)->visualItemRect(item).center());
        Button(d, "IDOK")->click();
    });
    auto* doc = new CScanPrefDoc;
    EXPECT_TRUE(doc->OnOpenDocument(vl3));
    CScanPrefDoc::SetColumnChooser({});
    EXPECT_TRUE(shown);
    EXPECT_EQ(doc->m_scanParam.m_fileNames.mid(0, 2), (QStringList{"first", "second"}));
    doc->SetModifiedFlag(false);
    doc->OnCloseDocument();
    // Deletes objects handed to deleteLater now, as no event loop runs after this point in the
    // test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
