// The profile manager on temporary profile folders, opened through its menu command.
#include "OutputDialogsFixture.h"
#include "base/AppPaths.h"
#include "output/CProfileDlg.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace {

// Drives the profile dialog through its menu command and checks the result on disk, in the
// dialog's table and in app.m_iccProfiles. SetUp() fills a default and a user folder and loads
// both into the app. Each test first queues the answers to the message boxes and registers a
// callback with WhenShown, and only then sends the command. The callback works on the dialog and
// closes it, after which the test compares the box ids in the order they appeared.
class OutputDialogsProfiles : public OutputDialogsApp {
protected:
    void SetUp() override {
        OutputDialogsApp::SetUp();
        defaults = testenv::NewFolder(QStringLiteral("defaults"));
        user = GetUserProfilesFolder();
        // Profiles an earlier test left would count among this test's.
        QDir(user).removeRecursively();
        QDir().mkpath(user);
        Make(defaults, QStringLiteral("Std"), "1\n2026/01/02 03:04\nfactory");
        // A null info writes no .info file, which is what makes the copy of this profile fail
        // later.
        Make(defaults, QStringLiteral("NoInfo"), nullptr);
        // 61 characters leave room for only two of the five in "-Copy" under the limit of 63.
        Make(defaults, QString(61, u'L'), "2\n\n");
        Make(user, QStringLiteral("Mine"), "3\n2026/05/06 07:08\nold");
        Make(user, QStringLiteral("Other"), "1\n\n");
        // Must follow the Make() calls, so that the app's lists include these files.
        app.m_iccProfiles.LoadFrom(defaults, user);
        // One server slot refers to "Other", which makes that profile count as in use: renaming or
        // deleting it is refused with 156.
        CopyToFixed(app.m_hotFolderServers[42].iccfilename, QStringLiteral("Other"));
    }
    // Returns void because the ASSERT macros need it. A failed ASSERT leaves only this helper, not
    // the test's SetUp().
    static void Make(const QString& folder, const QString& name, const char* info) {
        QFile icc(folder + u'/' + name + QStringLiteral(".icc"));
        ASSERT_TRUE(icc.open(QIODevice::WriteOnly));
        icc.write("acsp");
        if (info) {
            QFile f(icc.fileName() + QStringLiteral(".info"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(info);
        }
    }
    bool Has(const QString& folder, const QString& file) const {
        return QFileInfo::exists(folder + u'/' + file);
    }
    // Rows are looked up by name each time, since copying, renaming and deleting can change them.
    // Gives -1 when the name is not listed.
    static int RowOf(CProfileDlg* d, const QString& name) {
        for (int r = 0; r < d->list()->rowCount(); ++r)
            if (d->list()->item(r, 0)->text() == name)
                return r;
        return -1;
    }
    // The row is selected before the text is set, so that the new name is meant for that profile.
    // The name in from must be listed, as RowOf() would otherwise give -1.
    static void Rename(CProfileDlg* d, const QString& from, const QString& to) {
        d->list()->selectRow(RowOf(d, from));
        d->nameEdit()->setText(to);
        d->CommitName();
    }
    QString defaults, user;
};

} // namespace

TEST_F(OutputDialogsProfiles, RenameCopyDeleteAndCommentOnDisk) {
    // Answers are used in the order the boxes appear: seven notices get OK, and the final IDYES is
    // for the delete question.
    testenv::ExpectBoxes({IDOK, IDOK, IDOK, IDOK, IDOK, IDOK, IDOK, IDYES});
    WhenShown<CProfileDlg>([this](CProfileDlg* d) {
        // Default profiles: copy only.
        d->list()->selectRow(RowOf(d, "Std"));
        EXPECT_FALSE(d->nameEdit()->isEnabled());
        EXPECT_FALSE(d->deleteButton()->isEnabled());
        EXPECT_TRUE(d->copyButton()->isEnabled());
        d->copyButton()->click();
        EXPECT_TRUE(Has(user, "Std-Copy.icc"));
        EXPECT_TRUE(Has(user, "Std-Copy.icc.info"));
        // The copy becomes the last row and the current one, so the next click copies "Std-Copy"
        // rather than "Std".
        EXPECT_EQ(d->list()->currentRow(), d->list()->rowCount() - 1);
        EXPECT_EQ(d->nameEdit()->text(), "Std-Copy");
        d->copyButton()->click(); // a name ending in "-Copy" stays and is taken: 154

        // A default profile without description cannot be copied; nothing is left.
        d->list()->selectRow(RowOf(d, "NoInfo"));
        d->copyButton()->click();
        EXPECT_FALSE(Has(user, "NoInfo-Copy.icc"));

        // 61 characters + "-Copy" cut to 63.
        d->list()->selectRow(RowOf(d, QString(61, u'L')));
        d->copyButton()->click();
        EXPECT_TRUE(Has(user, QString(61, u'L') + "-C.icc"));

        // The spaces around the name are dropped, and the .icc and its .info move together.
        Rename(d, "Mine", "  Renamed ");
        EXPECT_TRUE(Has(user, "Renamed.icc"));
        EXPECT_TRUE(Has(user, "Renamed.icc.info"));
        EXPECT_FALSE(Has(user, "Mine.icc"));
        EXPECT_EQ(d->list()->item(RowOf(d, "Renamed"), 0)->text(), "Renamed");

        Rename(d, "Renamed", "Std"); // a default profile's name: 154
        Rename(d, "Renamed", "   "); // 152
        Rename(d, "Renamed", "a/b"); // 153
        // No profile is called "Free", so the refusal comes from the server slot that uses
        // "Other", not from a name clash.
        Rename(d, "Other", "Free");  // in use: 156
        EXPECT_TRUE(Has(user, "Other.icc"));
        EXPECT_TRUE(Has(user, "Other.icc.info"));
        d->list()->selectRow(RowOf(d, "Other"));
        d->deleteButton()->click(); // in use: 156
        EXPECT_TRUE(Has(user, "Other.icc"));
        // The three refused renames must leave both rows under their old names.
        EXPECT_EQ(RowOf(d, "Renamed") >= 0 && RowOf(d, "Std") >= 0, true);

        d->list()->selectRow(RowOf(d, "Renamed"));
        // The outer spaces are there to be trimmed and the inner line break to be kept; the file
        // is compared after the dialog closes.
        d->commentEdit()->setPlainText(QStringLiteral("  新しい\nコメント  "));
        QTest::keyClick(d, Qt::Key_Return); // Enter commits and keeps the dialog open
        QTest::keyClick(d, Qt::Key_Escape); // Escape does nothing
        EXPECT_TRUE(d->isVisible());

        d->list()->selectRow(RowOf(d, "Std-Copy"));
        d->deleteButton()->click(); // asked (155), answered Yes
        EXPECT_FALSE(Has(user, "Std-Copy.icc"));
        EXPECT_FALSE(Has(user, "Std-Copy.icc.info"));
        EXPECT_EQ(RowOf(d, "Std-Copy"), -1);
        d->closeButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_COLOR_PROFILES));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>({154, 158, 154, 152, 153, 156, 156, 155}));

    QFile info(user + QStringLiteral("/Renamed.icc.info"));
    ASSERT_TRUE(info.open(QIODevice::ReadOnly));
    // The first two lines survive both the rename and the new comment; only "old", from the third
    // line on, is replaced.
    EXPECT_EQ(QString::fromUtf8(info.readAll()), QStringLiteral("3\n2026/05/06 07:08\n新しい\nコメント"));
    // The app's own list must follow the rename, as the test does not call LoadFrom again.
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath("Renamed"), user + "/Renamed.icc");
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath("Mine"), "");
    EXPECT_EQ(app.m_iccProfiles.UserProfiles().size(), 3u); // Other, Renamed, the long copy
    EXPECT_EQ(app.m_iccProfiles.DefaultProfiles().size(), 3u);
    EXPECT_EQ(StandInCalls("profiles"), 0);
}

TEST_F(OutputDialogsProfiles, FailedOrBlockedRenameChangesNothing) {
    // A file on disk that the list does not show is never replaced.
    Make(user, QStringLiteral("Ghost"), "1\n\n");
    // Leaves "Mine" with its .icc alone; once that is removed too, the second rename has no file
    // to move.
    QFile::remove(user + QStringLiteral("/Mine.icc.info"));
    testenv::ExpectBoxes({IDOK, IDOK});
    WhenShown<CProfileDlg>([this](CProfileDlg* d) {
        Rename(d, "Mine", "Ghost");
        EXPECT_TRUE(Has(user, "Mine.icc"));
        EXPECT_EQ(RowOf(d, "Ghost"), -1);
        // The profile file vanished behind the dialog: the rename fails and is reported.
        QFile::remove(user + QStringLiteral("/Mine.icc"));
        Rename(d, "Mine", "Fresh");
        EXPECT_EQ(RowOf(d, "Fresh"), -1);
        // After the failed rename the row keeps its old name, although its file is gone.
        EXPECT_GE(RowOf(d, "Mine"), 0);
        EXPECT_FALSE(Has(user, "Fresh.icc"));
        d->closeButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_COLOR_PROFILES));
    // 154 is the refused name "Ghost", 159 the rename that failed on disk.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>({154, 159}));
    // The entry still gives the old path, even though the test deleted that file.
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath("Mine"), user + "/Mine.icc");
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath("Fresh"), "");
}
