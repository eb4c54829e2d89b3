// The start-up steps load the ICC profile store from the installation's and the user's profile
// folders.
#include "AppCoreTestSupport.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

// Starts the application headless on a made-up installation and checks that its profile store
// finds one profile from each folder by name. The files must be in place before InitInstance(), as
// nothing here reloads the store afterwards. The user's profile also has an .info file, whose
// fields must come back in the user list.
TEST(IccProfileStore, StartLoadsDefaultAndUserProfiles) {
    QFile::remove(CSettingsStore().FileName());
    const QString install = appcoretest::MakeFakeInstall(0);
    appcoretest::SetInstallPath(install);
    const QString defaults = install + QStringLiteral("/profiles");
    const QString users = GetUserProfilesFolder();
    ASSERT_TRUE(QDir().mkpath(defaults));
    ASSERT_TRUE(QDir().mkpath(users));
    for (const QString& path :
         {defaults + QStringLiteral("/Standard.icc"), users + QStringLiteral("/Glossy 2024.icc")}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    QFile info(users + QStringLiteral("/Glossy 2024.icc.info"));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    // Three CRLF-separated lines: paper type, creation time and comment, read back below as 3,
    // "2024/06/01 10:20" and the text.
    info.write("3\r\n2024/06/01 10:20\r\nchart scanned on the left tray");
    // Flushes the buffered text, so the start reads a full file.
    info.close();

    AppStartOptions headless;
    headless.headless = true;
    headless.startupLockWaitMs = 5000;
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath(QStringLiteral("Standard")),
              defaults + QStringLiteral("/Standard.icc"));
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath(QStringLiteral("Glossy 2024")),
              users + QStringLiteral("/Glossy 2024.icc"));
    const IccProfileList user = app.m_iccProfiles.UserProfiles();
    // One entry, not two: the installation's profile stays out of this list.
    ASSERT_EQ(user.size(), 1u);
    EXPECT_EQ(user[0].paperType, 3);
    EXPECT_EQ(user[0].created, QStringLiteral("2024/06/01 10:20"));
    EXPECT_EQ(user[0].comment, QStringLiteral("chart scanned on the left tray"));
    app.ExitInstance();
}
