/*
 * Checks the installation settings read from the machine store and the folders and file names
 * derived from them or from the user's data locations. Tests write values with PutMachine or a
 * store object, call ReadInstallSettings to take a new snapshot and then ask the path functions.
 * Snapshot and stored values outlive a single test, so a test sets the values it depends on, and
 * the one that needs an untouched process starts this program again.
 */
#include "base/AppPaths.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The value stays in the store after the test that wrote it, and later tests in the same process
// will find it.
void PutMachine(const char* key, const QString& value) {
    CSettingsStore(CSettingsStore::Machine).PutString(QString(), QString::fromLatin1(key), value);
}

void Touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

} // namespace

// Set in the fresh process that runs the checks of NothingReadBeforeTheMachineStoreExists.
constexpr char kFreshProcessVar[] = "VELMORA_INSTALLSETTINGS_FRESH";

TEST(InstallSettings, NothingReadBeforeTheMachineStoreExists) {
    // The snapshot is empty only before a process's first read, and other tests of this program
    // read and store settings: the checks run in a new process of this program, in its own
    // folders, whatever ran here before.
    if (qEnvironmentVariableIsEmpty(kFreshProcessVar)) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is also what ends the recursion: the child finds it set, skips this branch
        // and runs the checks below.
        env.insert(QString::fromLatin1(kFreshProcessVar), QStringLiteral("1"));
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_filter=InstallSettings.NothingReadBeforeTheMachineStoreExists")});
        // Stop here if the child did not finish, since its exit code would mean nothing.
        ASSERT_TRUE(testenv::FinishProcess(child));
        const QString output = QString::fromLocal8Bit(child.readAll());
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // A filter that matches no test also exits with 0, so the output has to confirm that one
        // test really ran.
        EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
        // The parent may already have read settings, so it leaves the checks to the child.
        return;
    }
    // Condition for everything below: the store file must not exist before the first read.
    ASSERT_FALSE(QFileInfo::exists(CSettingsStore(CSettingsStore::Machine).FileName()));
    const InstallSettings s = ReadInstallSettings();
    // Without a store the margin stays 0. The default of 5 applies when the store exists but lacks
    // the value.
    EXPECT_EQ(s.sheetsizeMargin, 0);
    EXPECT_EQ(s.usbiflog, 0);
    EXPECT_TRUE(s.installPath.isEmpty());
    // Without a stored folder the installation is the program's own folder.
    EXPECT_EQ(GetInstallPath(), QCoreApplication::applicationDirPath());
}

// The margin is kept between 1 and 30, so 31 becomes 30 and -3 becomes 1. Leading digits count and
// the rest is ignored, as in 12mm; text without a number ends at the lower bound and not at the
// default.
TEST(InstallSettings, SheetsizeMarginIsClampedAndDefaulted) {
    struct Case {
        const char* text; // nullptr: value missing
        int margin;
    } cases[] = {{"0", 1},   {"-3", 1}, {"abc", 1},    {"31", 30},
                 {"30", 30}, {"1", 1},  {" 12mm", 12}, {nullptr, 5}};
    for (const Case& c : cases) {
        CSettingsStore machine(CSettingsStore::Machine);
        // Another value is stored first so that the machine store exists even in the case without
        // a margin. With no store at all the result would be 0.
        machine.PutString(QString(), QStringLiteral("usbiflog"), QStringLiteral("2"));
        if (c.text)
            machine.PutString(QString(), QStringLiteral("sheetsizeMargin"), QString::fromLatin1(c.text));
        else
            machine.Remove(QString(), QStringLiteral("sheetsizeMargin"));
        EXPECT_EQ(GetSheetsizeMargin(), c.margin) << (c.text ? c.text : "missing");
    }
}

TEST(InstallSettings, FlagsNumbersAndKeptInstallPath) {
    PutMachine("OnPreviewEnterKeyForSave", QStringLiteral("2"));
    PutMachine("usbiflog", QStringLiteral("7"));
    PutMachine("EnableMEMThroughTransfer", QStringLiteral("-4"));
    PutMachine("installpath", QStringLiteral("/opt/velmora"));
    InstallSettings s = ReadInstallSettings();
    // This setting is a flag, so 2 is read as 1. The two numbers after it come through unchanged,
    // negative ones included.
    EXPECT_EQ(s.onPreviewEnterKeyForSave, 1);
    EXPECT_EQ(s.usbiflog, 7);
    EXPECT_EQ(s.enableMEMThroughTransfer, -4);
    EXPECT_EQ(GetToolsFolder(), QStringLiteral("/opt/velmora/tools"));

    // A value that disappears returns to its default; the installation folder is kept.
    CSettingsStore machine(CSettingsStore::Machine);
    // Two values are removed to show the difference: usbiflog falls back to 0, while the
    // installation folder keeps the last value read, and paths built from it stay valid.
    machine.Remove(QString(), QStringLiteral("installpath"));
    machine.Remove(QString(), QStringLiteral("usbiflog"));
    s = ReadInstallSettings();
    EXPECT_EQ(s.usbiflog, 0);
    EXPECT_EQ(s.installPath, QStringLiteral("/opt/velmora"));
    EXPECT_EQ(GetTestChartImagePath(), QStringLiteral("/opt/velmora/testchart/testchart.tif"));
    EXPECT_EQ(GetTestChartMarkerPath(), QStringLiteral("/opt/velmora/testchart/marker.tif"));
}

// One thread changes the folder 200 times while a second takes new snapshots and this one looks at
// the current snapshot. The two values differ in length, so a mixture of both or a half-written
// string matches neither and is counted.
TEST(InstallSettings, ConcurrentRefreshesGiveConsistentSnapshots) {
    std::atomic<bool> stop{false};
    // Atomic because both reading threads may count at the same moment.
    std::atomic<int> torn{0};
    PutMachine("installpath", QStringLiteral("/opt/a"));
    // The kept folder of an earlier read would otherwise be what the first snapshots show.
    ASSERT_EQ(ReadInstallSettings().installPath, QStringLiteral("/opt/a"));
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i)
            PutMachine("installpath",
                       i % 2 ? QStringLiteral("/opt/a") : QStringLiteral("/opt/bbbbbbbbbbbbbbbbbbbbbb"));
        stop = true;
    });
    std::thread reader([&] {
        while (!stop) {
            const QString p = ReadInstallSettings().installPath;
            if (p != QStringLiteral("/opt/a") && p != QStringLiteral("/opt/bbbbbbbbbbbbbbbbbbbbbb"))
                ++torn;
        }
    });
    while (!stop) {
        const QString p = CurrentInstallSettings().installPath;
        if (p != QStringLiteral("/opt/a") && p != QStringLiteral("/opt/bbbbbbbbbbbbbbbbbbbbbb"))
            ++torn;
    }
    writer.join();
    reader.join();
    EXPECT_EQ(torn, 0);
}

TEST(DataFolders, LiveBelowTheXdgFoldersAndAreCreated) {
    const QString common = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Quillmere/Velmora2.0");
    const QString user = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                         QStringLiteral("/Quillmere/Velmora2.0");
    // Must hold before the calls below, because they create folders: these have to land in the
    // test home and not in the real one of the user.
    ASSERT_TRUE(common.startsWith(testenv::Home()));
    EXPECT_EQ(GetCommonDataFolder(), common);
    EXPECT_EQ(GetUserDataFolder(), user);
    EXPECT_TRUE(QFileInfo(user).isDir());
    EXPECT_EQ(GetLogFolder(), common + QStringLiteral("/log/"));
    EXPECT_EQ(GetLogWorkRoot(), common + QStringLiteral("/log/work/"));
    // The page files of this instance's scans: a folder of its own below it, private to the user.
    const QString own = GetLogWorkPath();
    // cleanPath drops the final slash; with it, fileName() would be empty and path() would be the
    // folder itself instead of its parent.
    EXPECT_EQ(QFileInfo(QDir::cleanPath(own)).path() + u'/', GetLogWorkRoot());
    EXPECT_TRUE(QFileInfo(QDir::cleanPath(own)).fileName().startsWith(QStringLiteral("inst-")))
        << own.toStdString();
    // A second call returns the same folder and does not make another one.
    EXPECT_EQ(GetLogWorkPath(), own);
    EXPECT_FALSE(QFileInfo(own).permissions().testAnyFlags(QFile::ReadGroup | QFile::ExeGroup |
                                                           QFile::ReadOther | QFile::ExeOther));
    EXPECT_EQ(GetJobTemplateFolder(), common + QStringLiteral("/job/template/"));
    EXPECT_EQ(GetJobLabelFolder(), common + QStringLiteral("/job/label/"));
    EXPECT_EQ(GetJobInProgressFolder(), common + QStringLiteral("/job/inprogress/"));
    EXPECT_EQ(GetDriverLogPath(), common + QStringLiteral("/log/zscErrorLog.log"));
    EXPECT_EQ(GetHotFolderTempMultipagePath(), common + QStringLiteral("/hotfoldertemp/tempmultipage.tif"));
    // Has to follow the calls above, since asking for a path is what creates its folder.
    for (const char* sub : {"/log/work", "/job/template", "/job/label", "/job/inprogress", "/hotfoldertemp"})
        EXPECT_TRUE(QFileInfo(common + QString::fromLatin1(sub)).isDir()) << sub;
    EXPECT_EQ(GetUserProfilesFolder(), common + QStringLiteral("/profiles"));
    // The profiles folder is the exception: its path is returned but the folder is not created.
    EXPECT_FALSE(QFileInfo::exists(common + QStringLiteral("/profiles")));
}

// Gaps are not filled: 1 and 3 lead to 0004. The names compare as text, where 9998 comes after
// 10000, so that pair leads to 9999. Numbers already taken are passed over: after 9999, both 10000
// and 10001 exist and the result is 10002.
TEST(DataFolders, TemplateNumbering) {
    struct Case {
        std::vector<int> existing;
        const char* next;
    } cases[] = {{{}, "0001.tpl"},           {{1, 3}, "0004.tpl"}, {{2}, "0003.tpl"},
                 {{9999}, "10000.tpl"},      {{10}, "0011.tpl"},   {{9999, 10000, 10001}, "10002.tpl"},
                 {{9998, 10000}, "9999.tpl"}};
    for (const Case& c : cases) {
        const QString folder = testenv::NewFolder(QStringLiteral("tpl"));
        for (int n : c.existing)
            Touch(folder + QString::asprintf("/%.4d.tpl", n));
        // A higher number with another extension must not influence the result.
        Touch(folder + QStringLiteral("/0050.txt"));
        EXPECT_EQ(NextTemplateFileName(folder), QString::fromLatin1(c.next));
        EXPECT_EQ(NextTemplateFileName(folder + u'/'), QString::fromLatin1(c.next));
    }
    Touch(GetJobTemplateFolder() + QStringLiteral("0007.tpl"));
    // The result is the bare file name; the caller has to add the template folder.
    EXPECT_EQ(GetNextJobTemplatePath(), QStringLiteral("0008.tpl"));
}

TEST(DataFolders, ColprofPrefersTheInstallationCopy) {
    const QString install = testenv::NewFolder(QStringLiteral("install"));
    PutMachine("installpath", install);
    // Takes a new snapshot, so the folder just stored replaces the one kept from earlier tests.
    ReadInstallSettings();
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("colprof"));
    const QString installed = install + QStringLiteral("/argyll/colprof");
    // The installation has no copy yet, so one found on the search path is used. With none there
    // either, the installation path is returned although the file does not exist.
    EXPECT_EQ(GetColprofPath(), onPath.isEmpty() ? installed : onPath);

    QDir().mkpath(install + QStringLiteral("/argyll"));
    Touch(installed);
    // Touch creates an ordinary file; the owner's execute permission makes it a program that can
    // be started.
    QFile(installed).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(GetColprofPath(), installed);
}

// The Load function reads the store, the other one returns what the last load found. After the
// value changes to 1, the second therefore still answers 0 until the next load.
TEST(DataFolders, CreateTiffMultipageOnScanEndIsReadAtEveryCall) {
    EXPECT_EQ(LoadCreateTIFFMultipageOnScanEnd(), 0);
    CSettingsStore().PutInt(QStringLiteral("Settings"), QStringLiteral("CreateTIFFMultipageOnScanEnd"), 1);
    EXPECT_EQ(CreateTIFFMultipageOnScanEnd(), 0);
    EXPECT_EQ(LoadCreateTIFFMultipageOnScanEnd(), 1);
    EXPECT_EQ(CreateTIFFMultipageOnScanEnd(), 1);
}
