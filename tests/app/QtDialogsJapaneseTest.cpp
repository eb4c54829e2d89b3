// Qt's own dialogs as the program shows them: the file dialogs' detail columns whole once a folder
// is read, and the page setup without a system printer saying so instead of failing silently.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/CFileDialogColumns.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QPrinterInfo>
#include <QTest>
#include <QTreeView>
#include <gtest/gtest.h>

namespace {

// Shows Qt dialogs on top of the running application and inspects their widgets. The file dialog
// test installs the column handling first, opens a folder with one long and one short name, and
// waits twice: for the folder to be read, then for the columns to fit. The page setup test sends
// the menu command and looks at the message box it raises.
class QtDialogsJapanese : public OutputDialogsApp {};

// The width a column's entries ask for (protected in the tree view itself).
int ColumnHint(const QTreeView* tree, int column) {
    // QAbstractItemView declares this function public, so the call is allowed through the base
    // pointer; being virtual, it still runs the tree view's own version.
    return static_cast<const QAbstractItemView*>(tree)->sizeHintForColumn(column);
}

TEST_F(QtDialogsJapanese, FileDialogColumnsShowTheirEntriesWhole) {
    CFileDialogColumns::Install(*qApp);
    const QString folder = testenv::NewFolder(QStringLiteral("dialog"));
    for (const QString& name :
         {QStringLiteral("図面-第二工場-配管系統-改訂版-0001.tif"), QStringLiteral("a.tif")}) {
        QFile f(folder + u'/' + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(150000, 'x'));
    }
    QFileDialog dialog(frame, QString(), folder);
    // A native dialog has no Qt child widgets, so the search for "treeView" below would find
    // nothing.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(640, 420);
    dialog.show();
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(tree, nullptr);
    // The file system model reads the folder in the background. Both files must be listed before
    // column widths mean anything.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tree->model() && tree->model()->rowCount(tree->rootIndex()) == 2; },
                        testenv::kWaitDeadlineMs));
    // The fit follows the folder read.
    QHeaderView* header = tree->header();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            // A visible column is wide enough when it holds both its widest entry and its caption;
            // one that falls short keeps the wait going.
            for (int c = 0; c < header->count(); ++c)
                if (!header->isSectionHidden(c) && (header->sectionSize(c) < ColumnHint(tree, c) ||
                                                    header->sectionSize(c) < header->sectionSizeHint(c)))
                    return false;
            return true;
        },
        testenv::kWaitDeadlineMs));
    // Repeats the test column by column, so that after a timeout the message names the column and
    // whether the entries or the caption were cut.
    for (int c = 0; c < header->count(); ++c) {
        if (header->isSectionHidden(c))
            continue;
        SCOPED_TRACE(c);
        EXPECT_GE(header->sectionSize(c), ColumnHint(tree, c)) << "entries cut";
        EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << "caption cut";
    }
    dialog.hide();
}

TEST_F(QtDialogsJapanese, PageSetupWithoutAPrinterSaysSo) {
    if (!QPrinterInfo::availablePrinterNames().isEmpty())
        GTEST_SKIP() << "this machine has printers; the page setup would open";
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    ASSERT_TRUE(frame->SendCommand(ID_FILE_PRINT_SETUP));
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes().front().request.stringId, 60019);
    // No modal window may be left open behind the message.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
