/*
 * Checks that settings and window state survive a round trip through storage, using values chosen
 * so that a default or a leftover cannot pass for the stored one. What one store object writes is
 * read back through a fresh store, through plain QSettings or from the file's own text. Machine
 * settings go the other way: the tests write the files by hand and the store reads them. Files
 * land under the folders named by XDG_CONFIG_HOME and XDG_CONFIG_DIRS, so both must be set before
 * the tests run.
 */
#include "platform/SettingsStore.h"
#include "platform/WindowStateStore.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTabWidget>
#include <gtest/gtest.h>

TEST(SettingsStore, RawScanParameterBlockSurvivesByteForByte) {
    // The size of a stored scan-parameter block, with zero bytes, 0xFF and every other value.
    QByteArray block(1820, '\0');
    // 37 is odd, so the low byte runs through all 256 values in each 256 steps: i = 0 gives 11, i
    // = 1 gives 48, and i = 256 gives 11 again.
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    block[0] = '\0';
    block[1] = '\xFF';
    // Without this the last byte would be 242; a zero at the end shows up any trimming or
    // text-style termination.
    block[1819] = '\0';
    CSettingsStore store;
    ASSERT_TRUE(store.PutBinary(QStringLiteral("Settings"), QStringLiteral("defaultPrefSets"), block));
    // A fresh store object reads the file again.
    const QByteArray back =
        CSettingsStore().GetBinary(QStringLiteral("Settings"), QStringLiteral("defaultPrefSets"));
    ASSERT_EQ(back.size(), 1820);
    EXPECT_EQ(back, block);
    EXPECT_TRUE(store.FileName().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    EXPECT_TRUE(store.GetBinary(QStringLiteral("Settings"), QStringLiteral("missing")).isEmpty());
}

TEST(SettingsStore, TypedValuesSectionsAndRemoval) {
    CSettingsStore store;
    ASSERT_TRUE(store.PutInt(QStringLiteral("FTP_SERVERS"), QStringLiteral("count"), 3));
    ASSERT_TRUE(store.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#0"),
                                QStringLiteral("lp1/印刷")));
    EXPECT_EQ(store.GetInt(QStringLiteral("FTP_SERVERS"), QStringLiteral("count"), -1), 3);
    EXPECT_EQ(store.GetString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#0")),
              QStringLiteral("lp1/印刷"));
    // The key exists but holds text that is no number, so the caller's default comes back rather
    // than 0.
    EXPECT_EQ(store.GetInt(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#0"), -5), -5);
    QStringList keys = store.Keys(QStringLiteral("FTP_SERVERS"));
    // Sorted so that the order in which the store lists keys does not matter; uppercase sorts
    // before lowercase.
    keys.sort();
    EXPECT_EQ(keys, (QStringList{QStringLiteral("FTP_SERVER#0"), QStringLiteral("count")}));
    ASSERT_TRUE(store.Remove(QStringLiteral("FTP_SERVERS"), QStringLiteral("count")));
    EXPECT_FALSE(store.Contains(QStringLiteral("FTP_SERVERS"), QStringLiteral("count")));
}

// A batched store sees its own pending values, and they reach the file at Flush and when the
// store ends; a value removed in the batch is gone from the file too.
TEST(SettingsStore, BatchedWritesReachTheFileTogether) {
    // Written by a separate, unbatched store, so the batch below has an earlier value to remove.
    CSettingsStore(CSettingsStore::User)
        .PutString(QStringLiteral("List"), QStringLiteral("old"), QStringLiteral("x"));
    {
        CSettingsStore batch(CSettingsStore::User, CSettingsStore::Batched);
        for (int i = 0; i < 500; ++i)
            EXPECT_TRUE(
                batch.PutString(QStringLiteral("List"), QStringLiteral("row%1").arg(i), QString::number(i)));
        EXPECT_TRUE(batch.Remove(QStringLiteral("List"), QStringLiteral("old")));
        EXPECT_EQ(batch.GetInt(QStringLiteral("List"), QStringLiteral("row499"), -1), 499);
        // row0 to row499 make 500; a pending removal that still listed "old" would give 501.
        EXPECT_EQ(batch.Keys(QStringLiteral("List")).size(), 500);
        EXPECT_TRUE(batch.Flush());
        // Read while the batch is still alive, so the text can only come from Flush, not from the
        // store's end.
        QFile file(batch.FileName());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains("row499=499"));
        EXPECT_FALSE(text.contains("old="));
        batch.PutInt(QStringLiteral("List"), QStringLiteral("last"), 7);
    }
    // The store's end wrote the value put after the flush.
    QSettings fresh(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Quillmere"),
                    QStringLiteral("Velmora v2.2"));
    EXPECT_EQ(fresh.value(QStringLiteral("List/last")).toInt(), 7);
    EXPECT_EQ(fresh.value(QStringLiteral("List/row0")).toString(), QStringLiteral("0"));
}

TEST(SettingsStore, MachineStoreIsReadFromXdgConfigDirsAtEveryUse) {
    const QString dir =
        qEnvironmentVariable("XDG_CONFIG_DIRS").split(u':').first() + QStringLiteral("/Quillmere");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString file = dir + QStringLiteral("/Velmora/2.2.conf");
    ASSERT_TRUE(QDir().mkpath(dir + QStringLiteral("/Velmora")));
    {
        // The inner block closes the file, which puts the text on disk before the store reads it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nusbiflog=2\ninstallpath=/opt/velmora\n");
    }
    CSettingsStore machine(CSettingsStore::Machine);
    EXPECT_EQ(machine.FileName(), file);
    // An empty section name reaches the keys under [General].
    EXPECT_EQ(machine.GetInt(QString(), QStringLiteral("usbiflog"), 0), 2);
    EXPECT_EQ(machine.GetString(QString(), QStringLiteral("installpath")), QStringLiteral("/opt/velmora"));
    // A change on disk is seen by the next read.
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("[General]\nusbiflog=0\n");
    }
    // The default 9 differs from both the old 2 and the new 0, so only a new read of the file
    // gives 0.
    EXPECT_EQ(machine.GetInt(QString(), QStringLiteral("usbiflog"), 9), 0);
    // The user store sees neither machine values nor organisation-wide files.
    EXPECT_EQ(CSettingsStore().GetInt(QString(), QStringLiteral("usbiflog"), -1), -1);
    // QSettings by default falls back to these two system-wide files for a user-scope value; a
    // leak would return 1 below.
    for (const QString& shared :
         {dir + QStringLiteral(".conf"), dir + QStringLiteral("/Velmora v2.2.conf")}) {
        QFile f(shared);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Settings]\nleak=1\n");
    }
    EXPECT_EQ(CSettingsStore().GetInt(QStringLiteral("Settings"), QStringLiteral("leak"), 0), 0);
}

TEST(WindowStateStore, GeometryAndActivePageComeBack) {
    {
        QTabWidget dialog;
        for (int i = 0; i < 4; ++i)
            dialog.addTab(new QWidget, QString::number(i));
        dialog.setGeometry(40, 50, 420, 310);
        // Page 2 is not the page a new tab widget starts on, so finding it later proves a restore.
        dialog.setCurrentIndex(2);
        // The tab widget is passed twice because it serves as both the window and the holder of
        // the pages.
        CWindowStateStore(QStringLiteral("CScanInfoDlg")).Save(&dialog, &dialog);
    }
    QTabWidget again;
    // The pages must exist before Restore, since a tab widget cannot select an index it does not
    // have.
    for (int i = 0; i < 4; ++i)
        again.addTab(new QWidget, QString::number(i));
    CWindowStateStore store(QStringLiteral("CScanInfoDlg"));
    ASSERT_TRUE(store.Restore(&again, &again));
    EXPECT_EQ(again.size(), QSize(420, 310));
    EXPECT_EQ(again.currentIndex(), 2);

    // A page that no longer exists and an unknown key leave the window alone.
    QTabWidget fewer;
    fewer.addTab(new QWidget, QStringLiteral("0"));
    // The stored page is 2 and this widget has only index 0.
    EXPECT_FALSE(store.RestoreActivePage(&fewer));
    EXPECT_EQ(fewer.currentIndex(), 0);
    QWidget other;
    EXPECT_FALSE(CWindowStateStore(QStringLiteral("never")).RestoreGeometry(&other));
}
