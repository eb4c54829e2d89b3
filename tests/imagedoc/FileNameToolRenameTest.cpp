/*
 * Checks which files the rename dialog lists and what happens on disk and on screen when a name is
 * entered. Most tests set a box, send Enter or click a button, with the answers to expected
 * message boxes queued beforehand, and then compare the list, the selection, the message ids and
 * the files. The dialog writes an accepted folder back into the fixture's `settings`, which shows
 * whether a folder was taken. The name rules are also tested alone, without a dialog.
 */
#include "FileNameToolSupport.h"

#include "base/DiskUtils.h"
#include "base/TextNumbers.h"
#include "controls/CMyListCtrl.h"
#include "imagedoc/FileRenameRules.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <sys/stat.h>

using namespace doctest;

namespace {

// googletest names a suite after its fixture class, so these empty classes split the tests into
// listing and renaming while sharing one base.
class FileNameToolList : public FileNameToolBase {};
class FileNameToolRename : public FileNameToolBase {};

// For files whose content does not matter. `ASSERT_TRUE` needs a function that returns void and
// leaves only this helper, so the calling test goes on after a failure here.
void Touch(const QString& path, const QByteArray& data = QByteArrayLiteral("x")) {
    ASSERT_TRUE(testenv::WriteFileBytes(path, data)) << path.toStdString();
}

} // namespace

TEST_F(FileNameToolList, ThreeLetterExtensionsInByteOrder) {
    Tiff(QStringLiteral("b.tif"));
    Tiff(QStringLiteral("a.TIF"));
    Touch(Path(QStringLiteral("A.pdf")));
    Tiff(QStringLiteral("scan.tiff"));
    Touch(Path(QStringLiteral("photo.jpeg")));
    Tiff(QStringLiteral("x.br.tif"));
    Touch(Path(QStringLiteral("d.kvd")));
    Touch(Path(QStringLiteral("notes.txt")));

    OpenTool(dir);
    // Capitals come before small letters in byte order, so A.pdf precedes a.TIF. The case of the
    // extension does not matter, but .tiff and .jpeg are left out for their four letters, and
    // d.kvd because KVD is not available yet.
    EXPECT_EQ(ListedNames(), (QStringList{"A.pdf", "a.TIF", "b.tif", "x.br.tif"}));
    EXPECT_EQ(settings.folderPath, dir);
    // Row 0 is selected and named in the name box; column 1 holds the folder.
    EXPECT_EQ(CurrentRow(), 0);
    EXPECT_EQ(tool->m_nameBox->text(), QStringLiteral("A.pdf"));
    EXPECT_EQ(tool->m_list->topLevelItem(0)->text(1), dir + QLatin1Char('/'));
    CloseTool();

    settings.kvdAvailable = true;
    OpenTool(dir);
    EXPECT_EQ(ListedNames(), (QStringList{"A.pdf", "a.TIF", "b.tif", "d.kvd", "x.br.tif"}));
}

TEST_F(FileNameToolList, UnknownFolderListsAndStoresNothing) {
    Tiff(QStringLiteral("a.tif"));
    settings.folderPath = dir;
    OpenTool(dir);
    ASSERT_EQ(ListedNames().size(), 1);
    tool->m_folderBox->setText(dir + QStringLiteral("/missing"));
    QTest::keyClick(tool->m_folderBox, Qt::Key_Return);
    // The unknown folder empties the list but does not reach the settings, so the last good folder
    // is still the one remembered.
    EXPECT_TRUE(ListedNames().isEmpty());
    EXPECT_EQ(settings.folderPath, dir);
    EXPECT_FALSE(tool->m_nameBox->isEnabled());
    EXPECT_FALSE(tool->Button(CFileRenameDlg::kRename)->isEnabled());
}

TEST_F(FileNameToolList, BrowsedFolderMustBeWritable) {
    Tiff(QStringLiteral("a.tif"));
    const QString other = testenv::NewFolder(QStringLiteral("other"));
    ASSERT_TRUE(testenv::WriteFileBytes(other + QStringLiteral("/b.pdf"), QByteArrayLiteral("x")));
    OpenTool(dir);
    // One click asks twice: the first folder does not exist, so the chooser is called again and
    // gets `other`. The second click makes the third call, where `value` is past the end of the
    // list and returns an empty string, which the tool takes as a cancel.
    QStringList answers{dir + QStringLiteral("/missing"), other};
    int asked = 0;
    tool->m_chooseFolder = [&](QWidget*, const QString&) { return answers.value(asked++); };
    tool->Button(CFileRenameDlg::kBrowse)->click();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("b.pdf")});
    EXPECT_EQ(settings.folderPath, other);
    // Cancel changes nothing.
    tool->Button(CFileRenameDlg::kBrowse)->click();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(ListedNames(), QStringList{QStringLiteral("b.pdf")});
}

TEST_F(FileNameToolList, FolderBrowserShowsEachFolderAndTakesOnlyAWritableOne) {
    OpenTool(dir);
    const QString writable = testenv::NewFolder(QStringLiteral("writable"));
    // Not a folder at all (permissions would not stop a test run by root).
    const QString notFolder = writable + QStringLiteral("/file");
    ASSERT_TRUE(testenv::WriteFileBytes(notFolder, "x"));
    QString shownFile, shownWritable;
    // Both flags start with the opposite of the expected value, so the test fails if the timer's
    // function never gets to set them.
    bool okFile = true, okWritable = false;
    // The click below does not return while the modal browser is open. The timer is therefore
    // started first and fires inside the browser's own event loop, where the function can inspect
    // the browser and then reject it to let the click return.
    QTimer::singleShot(0, tool.get(), [&] {
        auto* browser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!browser) {
            ADD_FAILURE() << "no folder browser";
            return;
        }
        auto* status = browser->findChild<QLabel*>(QStringLiteral("browserStatus"));
        QPushButton* ok = browser->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
        ASSERT_TRUE(status && ok);
        // Emitting the signal by hand stands in for a user highlighting an entry; the events are
        // processed before the label and the button are read.
        emit browser->currentChanged(notFolder);
        QCoreApplication::processEvents();
        shownFile = status->text();
        okFile = ok->isEnabled();
        emit browser->currentChanged(writable);
        QCoreApplication::processEvents();
        shownWritable = status->text();
        okWritable = ok->isEnabled();
        browser->reject();
    });
    tool->Button(CFileRenameDlg::kBrowse)->click();
    EXPECT_EQ(shownFile, notFolder);
    EXPECT_FALSE(okFile);
    EXPECT_EQ(shownWritable, writable);
    EXPECT_TRUE(okWritable);
    // Cancelled: the folder stays.
    EXPECT_EQ(tool->m_folderBox->text(), dir);
}

TEST_F(FileNameToolRename, TypedNamesTable) {
    // The typed extension gives way to the file's own: new.pdf and new both become new.tif, and
    // my.scan loses everything after its dot. A slash, backslash or asterisk gives 1001, a
    // reserved device name 1002, even with an extension, and an empty or blank name 2004.
    struct Case {
        const char* typed;
        const char* result; // the file's name afterwards
        int message;        // 0: none
    } cases[] = {
        {"new.pdf", "new.tif", 0},     {"new", "new.tif", 0},          {"my.scan", "my.tif", 0},
        {"sub/new", "page.tif", 1001}, {"sub\\new", "page.tif", 1001}, {"a*b", "page.tif", 1001},
        {"con", "page.tif", 1002},     {"lpt1.txt", "page.tif", 1002}, {"", "page.tif", 2004},
        {"   ", "page.tif", 2004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Each case needs page.tif at row 0 and zz.tif at row 1 again, since the case before may
        // have renamed the first. The tool is closed at the end of a case, before its folder is
        // removed here.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        // The different seeds give the two files different content, so the byte comparison below
        // can tell them apart.
        Tiff(QStringLiteral("page.tif"), 1, 1);
        Tiff(QStringLiteral("zz.tif"), 1, 2);
        const QByteArray before = ReadAll(Path(QStringLiteral("page.tif")));
        OpenTool(dir);
        ASSERT_EQ(tool->m_nameBox->text(), QStringLiteral("page.tif"));
        // Boxes of the case before are dropped, so that the ids read below belong to this one.
        testenv::ClearBoxes();
        if (c.message)
            testenv::ExpectBoxes({IDOK});
        tool->m_nameBox->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(tool->m_nameBox, Qt::Key_Return);
        if (c.message) {
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
            EXPECT_EQ(tool->m_nameBox->text(), QStringLiteral("page.tif")); // reverted
            EXPECT_EQ(CurrentRow(), 0);
        } else {
            EXPECT_TRUE(testenv::BoxIds().empty());
            EXPECT_EQ(tool->m_list->topLevelItem(0)->text(0), QString::fromUtf8(c.result));
            // The next row is selected, ready for its name.
            EXPECT_EQ(CurrentRow(), 1);
            EXPECT_EQ(tool->m_nameBox->text(), QStringLiteral("zz.tif"));
        }
        // Refused names have page.tif as their `result`, so one check serves both outcomes: the
        // bytes are unchanged, under the new name or still under the old one.
        EXPECT_EQ(ReadAll(Path(QString::fromUtf8(c.result))), before);
        CloseTool();
    }
}

TEST_F(FileNameToolRename, ExistingNameKeepsBothFiles) {
    Tiff(QStringLiteral("new.tif"), 1, 1);
    Tiff(QStringLiteral("page.tif"), 1, 2);
    const QByteArray a = ReadAll(Path(QStringLiteral("new.tif")));
    const QByteArray b = ReadAll(Path(QStringLiteral("page.tif")));
    OpenTool(dir);
    SelectRows({1});
    ASSERT_EQ(tool->m_nameBox->text(), QStringLiteral("page.tif"));
    testenv::ExpectBoxes({IDOK});
    // The typed name gets the extension of page.tif and so collides with new.tif. Comparing the
    // bytes of both files shows that neither was overwritten or swapped.
    tool->m_nameBox->setText(QStringLiteral("new"));
    tool->Button(CFileRenameDlg::kRename)->click();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3015});
    EXPECT_EQ(ReadAll(Path(QStringLiteral("new.tif"))), a);
    EXPECT_EQ(ReadAll(Path(QStringLiteral("page.tif"))), b);
    EXPECT_EQ(ListedNames(), (QStringList{"new.tif", "page.tif"}));
}

TEST_F(FileNameToolRename, FileHeldByOpenDocumentKeepsItsName) {
    Tiff(QStringLiteral("page.tif"));
    CRQ9TIFFDoc* doc = Open(Path(QStringLiteral("page.tif")));
    ASSERT_NE(doc, nullptr);
    OpenTool(dir);
    testenv::ExpectBoxes({IDOK});
    tool->m_nameBox->setText(QStringLiteral("other"));
    QTest::keyClick(tool->m_nameBox, Qt::Key_Return);
    // A file held by an open document gives the same message id as a name that is already taken.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3015});
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("page.tif"))));
    EXPECT_FALSE(QFile::exists(Path(QStringLiteral("other.tif"))));
    Close(doc);
}

// After a rename the selection moves to the next row; behind the last row there is none, so
// nothing stays selected.
TEST_F(FileNameToolRename, LastRowLeavesNoSelection) {
    Tiff(QStringLiteral("a.tif"));
    Tiff(QStringLiteral("b.tif"));
    OpenTool(dir);
    SelectRows({1});
    tool->m_nameBox->setText(QStringLiteral("c"));
    QTest::keyClick(tool->m_nameBox, Qt::Key_Return);
    EXPECT_TRUE(QFile::exists(Path(QStringLiteral("c.tif"))));
    EXPECT_TRUE(tool->m_list->selectedItems().isEmpty());
    EXPECT_EQ(ListedNames(), (QStringList{"a.tif", "c.tif"}));
}

TEST_F(FileNameToolRename, EnterAndEscapeRouting) {
    Tiff(QStringLiteral("a.tif"));
    OpenTool(dir);
    // Written while the tool is already open, so it can appear in the list only through a refresh.
    Tiff(QStringLiteral("b.tif"));
    // Enter in the folder box refreshes the list.
    QTest::keyClick(tool->m_folderBox, Qt::Key_Return);
    EXPECT_EQ(ListedNames(), (QStringList{"a.tif", "b.tif"}));
    // Escape and the window's close request leave the tool open; Enter elsewhere does nothing.
    QTest::keyClick(tool.get(), Qt::Key_Escape);
    tool->close();
    QTest::keyClick(tool->m_list, Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_TRUE(tool->isVisible());
    EXPECT_EQ(ListedNames(), (QStringList{"a.tif", "b.tif"}));
    // The Close button does end the dialog, and with `Accepted` as its result.
    tool->Button(CFileRenameDlg::kClose)->click();
    EXPECT_FALSE(tool->isVisible());
    EXPECT_EQ(tool->result(), QDialog::Accepted);
}

TEST_F(FileNameToolRename, CleanUpDeletesOnlyTheToolsOwnFiles) {
    const QString work = GetTempWorkPath();
    const QString queued = work + QStringLiteral("ftptemp1234.tmp");
    QDir().mkpath(work + QStringLiteral("vl20261214"));
    // This file is named like the tool's leftovers but lies in another folder, so the clean-up
    // must go by the folder and not by the name alone.
    const QString backup = work + QStringLiteral("vl20261214/btemp55.tmp.tif");
    const QString leftoverTif = ToolWorkFolder() + QStringLiteral("btemp1.tmp.tif");
    const QString leftoverTmp = ToolWorkFolder() + QStringLiteral("btemp2.tmp");
    for (const QString& p : {queued, backup, leftoverTif, leftoverTmp})
        Touch(p);
    Tiff(QStringLiteral("a.tif"));
    // Opening the tool is what triggers the clean-up, so the leftovers have to be on disk before
    // this call.
    OpenTool(dir);
    EXPECT_FALSE(QFile::exists(leftoverTif));
    EXPECT_FALSE(QFile::exists(leftoverTmp));
    CloseTool();
    EXPECT_TRUE(QFile::exists(queued));
    EXPECT_TRUE(QFile::exists(backup));
}

TEST(FileNameToolRules, NameChecks) {
    // A result of 0 accepts the name, and -1 is returned when the old name has no extension to
    // keep. The message ids are those of the typed names table. The tilde and the semicolon are
    // refused as well, at the start of a name or inside it.
    struct Case {
        const char* typed;
        const char* old;
        int expected;
    } cases[] = {
        {"new", "a.tif", 0},    {"new.pdf", "a.tif", 0},   {"x", "noext", -1},
        {" \t", "a.tif", 2004}, {"CLOCK$", "a.tif", 1002}, {"com9.tif", "a.tif", 1002},
        {"a~b", "a.tif", 1001}, {"a;b", "a.tif", 1001},    {"~a", "a.tif", 1001},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNewFileNameRule(QString::fromUtf8(c.typed), QString::fromUtf8(c.old)), c.expected)
            << c.typed;
    // A bare extension or a leading dot would hide the renamed file from the list.
    for (const char* hiding : {".tif", ".pdf", "sub/.tif", ".new", "..tif"})
        EXPECT_EQ(CheckNewFileNameRule(QString::fromUtf8(hiding), QStringLiteral("a.tif")), 2004) << hiding;
    // A dot inside the name is fine as long as something other than a dot stands before the
    // extension.
    EXPECT_EQ(CheckNewFileNameRule(QStringLiteral("a.b.tif"), QStringLiteral("a.tif")), 0);
    // The length limit lies between these two: 252 typed characters pass and 253 are refused.
    EXPECT_EQ(CheckNewFileNameRule(QString(252, QLatin1Char('n')), QStringLiteral("a.tif")), 0);
    EXPECT_EQ(CheckNewFileNameRule(QString(253, QLatin1Char('n')), QStringLiteral("a.tif")), 2005);
    // Leading spaces are skipped, a minus sign is kept and reading stops at the first character
    // that is not a digit; text without a number gives 0.
    EXPECT_EQ(LeadingNumber(QStringLiteral("  50%")), 50);
    EXPECT_EQ(LeadingNumber(QStringLiteral("-20")), -20);
    EXPECT_EQ(LeadingNumber(QStringLiteral("abc")), 0);
}

// A named pipe or a device link among the tool's files is listed and selected without the window
// waiting in it; should a read wait after all, a writer that comes and goes ends the wait and the
// test fails instead of hanging.
TEST_F(FileNameToolList, PipesAndDevicesAreRefusedWithoutWaiting) {
    Tiff(QStringLiteral("a.tif"));
    const QString fifo = Path(QStringLiteral("p.tif"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // /dev/zero never reaches an end, so a reader looking for the end of this file would not
    // return. The link carries the .tif extension to pass for an image file.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), Path(QStringLiteral("zero.tif"))));
    // Has to run before the tool opens, because the listing and the first preview could already
    // touch the pipe.
    testenv::PipeWatchdog watchdog(fifo);
    OpenTool(dir);
    const QStringList listed = ListedNames();
    // Selecting a row starts its preview, so each listed file gets its chance to block.
    for (int row = 0; row < int(listed.size()); ++row) {
        SCOPED_TRACE(listed[row].toStdString());
        SelectRows({row});
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(watchdog.Finish()) << "the tool waited in the pipe";
    EXPECT_TRUE(listed.contains(QStringLiteral("a.tif")));
    struct stat st {};
    // `lstat` looks at the entry itself and does not open it, so the check cannot wait in the
    // pipe.
    ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced";
}
