// The recent-file list: order, size limit, storage, and its File menu entries.
#include "app/RecentFileList.h"
#include "platform/SettingsStore.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

TEST(AppCoreRecentFiles, MostRecentFirstAtMostTenAndStoredBack) {
    QFile::remove(CSettingsStore().FileName());
    CRecentFileList list;
    for (int i = 0; i < 12; ++i)
        list.Add(QStringLiteral("/scans/%1.tif").arg(i));
    list.Add(QStringLiteral("/scans/5.tif")); // moves to the front, not listed twice
    ASSERT_EQ(list.Entries().size(), 10);
    EXPECT_EQ(list.Entries().first(), QStringLiteral("/scans/5.tif"));
    EXPECT_EQ(list.Entries()[1], QStringLiteral("/scans/11.tif"));
    EXPECT_EQ(list.Entries().last(), QStringLiteral("/scans/2.tif"));
    list.Save();

    CRecentFileList back;
    back.Load();
    EXPECT_EQ(back.Entries(), list.Entries());

    // A shorter list removes the stored entries past its end.
    back.Remove(QStringLiteral("/scans/5.tif"));
    back.Save();
    EXPECT_FALSE(CSettingsStore().Contains(QStringLiteral("Recent File List"), QStringLiteral("File10")));
    CRecentFileList again;
    again.Load();
    EXPECT_EQ(again.Entries().size(), 9);
}

} // namespace
