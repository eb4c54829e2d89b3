// Output destination lists and owner names: loading, the accessors and writing owners back.
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

namespace {
// These strings are the section names in the settings store. The tests write rows under them and
// LoadSettings reads them back, so a changed spelling here would leave the loaded lists empty.
const QString kFtp = QStringLiteral("FTP_SERVERS");
const QString kHot = QStringLiteral("HOTFOLDER_SERVERS");
const QString kS = QStringLiteral("Settings");

// Each test writes raw keys through store and reads them back through a new CVelmora4App, so what
// is tested is the stored format together with LoadSettings.
class AppCoreDestinations : public ::testing::Test {
protected:
    // Removing the file first keeps rows of an earlier test out of this one. The temporary store
    // is needed only for its file name.
    void SetUp() override { QFile::remove(CSettingsStore().FileName()); }
    void PutLpr(int row, const QString& server, const QString& alias, const QString& queue) {
        store.PutString(kFtp, QStringLiteral("FTP_SERVER#%1").arg(row), server);
        store.PutString(kFtp, QStringLiteral("FTP_ALIAS#%1").arg(row), alias);
        store.PutString(kFtp, QStringLiteral("FTP_QUENAME#%1").arg(row), queue);
    }
    void PutHot(int row, const QString& path, const QString& alias) {
        // The key is spelled HOTFOLER, without the D. LoadSettings finds these rows under that
        // spelling, so correcting it on one side alone would lose stored hot folders.
        store.PutString(kHot, QStringLiteral("HOTFOLER_serverPath#%1").arg(row), path);
        store.PutString(kHot, QStringLiteral("HOTFOLER_aliasname#%1").arg(row), alias);
    }
    CSettingsStore store;
};

// Rows 0 and 2 are stored and row 1 is not, so hostC becomes server 1. Index 2 is then past the
// end, and like -1 it gives an empty record.
TEST_F(AppCoreDestinations, LprServersSkipEmptyRows) {
    PutLpr(0, QStringLiteral("hostA"), QStringLiteral("A"), QStringLiteral("q1"));
    PutLpr(2, QStringLiteral("hostC"), QStringLiteral("C"), QStringLiteral("q3"));
    CVelmora4App app;
    app.LoadSettings();
    const divFTPserverList second = app.GetLprServer(1);
    EXPECT_STREQ(second.serverName, "hostC");
    EXPECT_STREQ(second.aliasName, "C");
    EXPECT_STREQ(second.queueName, "q3");
    const divFTPserverList none = app.GetLprServer(2);
    const divFTPserverList zero{};
    // Comparing the raw bytes covers the whole record, not just the first character of each text,
    // so the accessor has to hand out a fully zeroed one.
    EXPECT_EQ(std::memcmp(&none, &zero, sizeof(zero)), 0);
    EXPECT_EQ(app.GetLprServer(-1).serverName[0], 0);
}

// LPR servers and hot folders share one run of numbers. With two LPR servers and ENABLEFTPPRINT at
// 1 the first hot folder is number 2; with it at 0 the hot folders start at 0, although the LPR
// rows are still stored.
TEST_F(AppCoreDestinations, HotFoldersFollowTheLprServersWhenLprPrintingIsOn) {
    PutLpr(0, QStringLiteral("h1"), QStringLiteral("a1"), QStringLiteral("q"));
    PutLpr(5, QStringLiteral("h2"), QStringLiteral("a2"), QStringLiteral("q"));
    PutHot(3, QStringLiteral("/mnt/hot1"), QStringLiteral("first"));
    PutHot(7, QStringLiteral("/mnt/hot2"), QStringLiteral("second"));
    store.PutString(kHot, QStringLiteral("HOTFOLER_isExternalCMS#7"), QStringLiteral("1"));
    for (int lpr : {1, 0}) {
        SCOPED_TRACE(lpr);
        store.PutInt(kS, QStringLiteral("ENABLEFTPPRINT"), lpr);
        CVelmora4App app;
        app.LoadSettings();
        const int first = lpr ? 2 : 0;
        EXPECT_STREQ(app.GetHotFolderServer(first).serverPath, "/mnt/hot1");
        const hotFolderServerList second = app.GetHotFolderServer(first + 1);
        EXPECT_STREQ(second.aliasname, "second");
        EXPECT_EQ(second.isExternalCMS, 1);
        // Row 7 has no stored paper type and reads as -1, while a number past the end gives 0. The
        // two cases therefore stay distinguishable.
        EXPECT_EQ(second.paperType, -1);
        EXPECT_EQ(app.GetHotFolderServer(first + 2).serverPath[0], 0);
        EXPECT_EQ(app.GetHotFolderServer(first + 2).paperType, 0); // zero-filled
        if (lpr) {
            EXPECT_EQ(app.GetHotFolderServer(1).serverPath[0], 0); // an LPR number, no hot folder
        }
    }
}

// Text that is no number reads as 0. A missing paperType reads as -1, unlike a missing iccUsage.
TEST_F(AppCoreDestinations, HotFolderNumbersReadAsDecimalText) {
    store.PutString(kHot, QStringLiteral("HOTFOLER_paperType#4"), QStringLiteral("abc"));
    store.PutString(kHot, QStringLiteral("HOTFOLER_colorMode#4"), QStringLiteral("2"));
    store.PutString(kHot, QStringLiteral("HOTFOLER_stackerMode#4"), QStringLiteral("3"));
    store.PutString(kHot, QStringLiteral("ALIAS_TRACING"), QStringLiteral("トレペ"));
    CVelmora4App app;
    app.LoadSettings();
    // m_hotFolderServers is indexed by the stored row number, gaps included. GetHotFolderServer in
    // the test above counts only the filled rows.
    EXPECT_EQ(app.m_hotFolderServers[5].paperType, -1);
    EXPECT_EQ(app.m_hotFolderServers[5].iccUsage, 0); // missing text reads as 0
    EXPECT_EQ(app.m_hotFolderServers[4].paperType, 0);
    EXPECT_EQ(app.m_hotFolderServers[4].colorMode, 2);
    EXPECT_EQ(app.m_hotFolderServers[4].stackerMode, 3);
    EXPECT_EQ(app.m_paperAliases[5], QStringLiteral("トレペ"));
}

TEST_F(AppCoreDestinations, LongStoredTextsAreCutInsideTheirFields) {
    PutLpr(0, QString(100, u'x'), QString(70, u'名'), QStringLiteral("q"));
    // The number in this key is padded to three digits; #007 is loaded into slot 7.
    store.PutString(QStringLiteral("PJ_FOLDERPATH"), QStringLiteral("PJ_FOLDERPATH#007"), QString(300, u'p'));
    PutHot(0, QString(200, u'h'), QStringLiteral("a"));
    CVelmora4App app;
    app.LoadSettings();
    const divFTPserverList r = app.GetLprServer(0);
    // The texts are cut one byte short of the space they have, so that strlen still finds the
    // terminating zero: 100 characters become 63 here, 300 become 261 and 200 become 129.
    EXPECT_EQ(std::strlen(r.serverName), 63u);
    // Cut at a character boundary: 21 three-byte characters fit in 63 bytes.
    EXPECT_EQ(QString::fromUtf8(r.aliasName), QString(21, u'名'));
    EXPECT_EQ(std::strlen(app.m_pjSheetFolders[7].folderPath), 261u);
    EXPECT_EQ(std::strlen(app.m_hotFolderServers[0].serverPath), 129u);
}

// Names stored as 000 and 003 load as a list of two. Once both keys are gone, the list holds just
// the account name of the effective user.
TEST_F(AppCoreDestinations, OwnerNamesCloseUpGapsAndDefaultToTheUser) {
    store.PutString(kS, QStringLiteral("ownername000"), QStringLiteral("alpha"));
    store.PutString(kS, QStringLiteral("ownername003"), QStringLiteral("delta"));
    {
        CVelmora4App app;
        app.LoadSettings();
        EXPECT_EQ(app.m_ownerNames, (QStringList{QStringLiteral("alpha"), QStringLiteral("delta")}));
    }
    store.Remove(kS, QStringLiteral("ownername000"));
    store.Remove(kS, QStringLiteral("ownername003"));
    CVelmora4App app;
    app.LoadSettings();
    const passwd* pw = getpwuid(geteuid());
    // getpwuid gives null when the user has no password entry; stopping here keeps the lines below
    // from reading through it.
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(app.m_ownerNames, QStringList{QString::fromLocal8Bit(pw->pw_name)});
    EXPECT_EQ(app.GetCurrentOwnerName(), QString::fromLocal8Bit(pw->pw_name));
}

// A single name is used even when the index is 1 or 5. With two names, an index outside the list
// (5 or -1) gives an empty name, as does an empty list.
TEST(AppCoreOwnerName, CurrentOwnerFollowsTheDefaultIndex) {
    struct Case {
        QStringList names;
        int index;
        QString expected;
    };
    const QString a = QStringLiteral("a"), b = QStringLiteral("b");
    const Case cases[] = {{{a, b}, 1, b},          {{a}, 1, a},       {{a}, 5, a}, {{a, b}, 5, QString()},
                          {{a, b}, -1, QString()}, {{}, 0, QString()}};
    for (const Case& c : cases) {
        CVelmora4App app;
        app.m_ownerNames = c.names;
        app.m_DefaultOwnerIndex = c.index;
        EXPECT_EQ(app.GetCurrentOwnerName(), c.expected)
            << c.names.join(u',').toStdString() << " " << c.index;
    }
}

// After n1 is removed, n0 and n2 are saved as 000 and 001. The old key 002 has to be deleted too,
// or the next load would list n2 twice.
TEST_F(AppCoreDestinations, DeletedOwnerNamesDoNotComeBack) {
    for (int i = 0; i < 3; ++i)
        store.PutString(kS, QString::asprintf("ownername%03d", i), QStringLiteral("n%1").arg(i));
    CVelmora4App app;
    app.LoadSettings();
    app.m_ownerNames.removeAt(1);
    app.SaveOwnerNames();
    EXPECT_FALSE(store.Contains(kS, QStringLiteral("ownername002")));
    EXPECT_TRUE(store.Contains(kS, QStringLiteral("DefaultOwnerIndex")));
    CVelmora4App next;
    next.LoadSettings();
    EXPECT_EQ(next.m_ownerNames, (QStringList{QStringLiteral("n0"), QStringLiteral("n2")}));
}

// The comparison is case-sensitive: from 2 the search passes "Media" at 3 and stops at 4. Starting
// at the list's size, 5, returns 5, so callers must check the result before using it as an index.
TEST(AppCoreMediaKeys, FindNextMediaKey) {
    CVelmora4App app;
    app.m_ripMediaKeys = {QStringLiteral("name"), QStringLiteral("media"), QStringLiteral("x"),
                          QStringLiteral("Media"), QStringLiteral("media")};
    EXPECT_EQ(app.FindNextMediaKey(0), 1);
    EXPECT_EQ(app.FindNextMediaKey(2), 4);
    EXPECT_EQ(app.FindNextMediaKey(5), 5);
}

} // namespace
