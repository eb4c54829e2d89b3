// The scanner choice of the environment settings dialog against the real SANE library with its
// `test` backend: the list, the stored choice, and what the scan engine is given.

#include "app/AppScanEngineHost.h"
#include "app/CEnvSet.h"
#include "app/CScannerChoiceGroup.h"
#include "app/CScannerChoiceRules.h"
#include "app/EnvSettings.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"
#include "support/SaneTestBackend.h"
#include "support/TestEnvironment.h"
#include "support/TestEscl.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>

namespace {

// Checks the scanner choice in three layers: the rules for list, names and error texts on plain
// data, the group widget that looks devices up in the background, and the way of a setting from
// the dialog through the application and the store to the scan engine's host. The simulator is the
// empty device name throughout, and any other choice is a SANE name. Tests that read the list or
// change it first wait until LookingUp is false. The helper's two made-up devices serve the rules
// alone; the widget tests use the test backend.
std::vector<praxssane::DeviceEntry> Found() {
    return {{"test:0", "Noname", "frontend-tester virtual device", "virtual device"},
            {"airscan:e0:Office", "Brother", "MFC-L2710DW", "eSCL network scanner"}};
}

// Entry 0 is the simulator, and the found devices follow in their order. A stored device that was
// not found is appended with a note, so the user's choice stays visible: with two devices found it
// becomes entry 3.
TEST(ScannerChoiceRules, SimulatorFirstThenTheDevicesAndAStoredOneNotFound) {
    struct Case {
        const char* stored;
        std::vector<praxssane::DeviceEntry> found;
        std::vector<QString> texts;
        int index;
    };
    // A device's text is its vendor, its model and the SANE name in parentheses. The fourth field
    // is left out, as the Brother entry shows.
    const Case cases[] = {
        {"", {}, {"シミュレーター（既定）"}, 0},
        {"",
         Found(),
         {"シミュレーター（既定）", "Noname frontend-tester virtual device (test:0)",
          "Brother MFC-L2710DW (airscan:e0:Office)"},
         0},
        {"airscan:e0:Office",
         Found(),
         {"シミュレーター（既定）", "Noname frontend-tester virtual device (test:0)",
          "Brother MFC-L2710DW (airscan:e0:Office)"},
         2},
        {"epson2:libusb:001:004",
         Found(),
         {"シミュレーター（既定）", "Noname frontend-tester virtual device (test:0)",
          "Brother MFC-L2710DW (airscan:e0:Office)", "epson2:libusb:001:004（見つかりません）"},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const auto entries = CScannerChoiceRules::Entries(c.found, c.stored);
        std::vector<QString> texts;
        for (const auto& e : entries)
            texts.push_back(e.text);
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(CScannerChoiceRules::IndexOf(entries, c.stored), c.index);
        // The entry at the expected index must also carry the stored name unchanged, without the
        // note that its text may have.
        EXPECT_EQ(entries[size_t(c.index)].saneName, QString(c.stored));
    }
}

// The result is the trimmed name, or an empty string when the input is refused. Blanks at the ends
// are dropped, but a tab inside the name refuses it. The limit counts bytes rather than
// characters: 85 characters of three bytes each still pass, and one more ASCII letter does not.
TEST(ScannerChoiceRules, DeviceTypedByHandIsTrimmedAndRefusedWhenItCannotNameADevice) {
    const QString longest(85, QChar(0x3042)); // 85 x 3 bytes = 255
    struct Case {
        QString typed;
        QString taken;
    };
    const Case cases[] = {
        {QStringLiteral("  escl:http://192.168.0.5:80 "), QStringLiteral("escl:http://192.168.0.5:80")},
        {QStringLiteral("net:scanhost:test:0"), QStringLiteral("net:scanhost:test:0")},
        {QStringLiteral("   "), QString()},
        {QString(), QString()},
        {QStringLiteral("test:0\ttest:1"), QString()},
        {longest, longest},
        {longest + QStringLiteral("a"), QString()}, // 256 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        EXPECT_EQ(CScannerChoiceRules::TypedDevice(c.typed), c.taken);
    }
}

TEST(ScannerChoiceRules, StallSecondsOutsideTheRangeAreTheDefault) {
    // Both ends, 1 and 3600, are valid. A value outside is not moved to the nearer end but
    // replaced by 60, so 3601 gives 60 and not 3600.
    const std::pair<int, int> cases[] = {{60, 60}, {1, 1},     {3600, 3600}, {0, 60},
                                         {-5, 60}, {3601, 60}, {15, 15}};
    for (const auto& [stored, taken] : cases)
        EXPECT_EQ(CScannerChoiceRules::StallSeconds(stored), taken) << stored;
}

// The SANE name decides whether two entries are the same device. Adding a known name never makes
// the list longer, and empty fields do not wipe out names already there.
TEST(ScannerChoiceRules, TypedDevicesJoinTheListOnceAndKeepTheirNames) {
    std::vector<praxssane::DeviceEntry> devices = Found();
    CScannerChoiceRules::AddDevice(&devices, {"escl:http://10.0.0.7:80", "", "", ""});
    CScannerChoiceRules::AddDevice(&devices, {"escl:http://10.0.0.7:80", "", "", ""});
    CScannerChoiceRules::AddDevice(&devices, {"test:0", "", "", ""}); // nothing new: kept as listed
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].vendor, "Noname");
    // The entry typed earlier had no vendor or model. Adding the same SANE name with both fills
    // them in at its old place, so the list stays at three.
    CScannerChoiceRules::AddDevice(&devices, {"escl:http://10.0.0.7:80", "HP", "LaserJet", ""});
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[2].model, "LaserJet");
}

TEST(ScannerChoiceRules, EverySaneStatusHasAJapaneseTextWithItsNameInParentheses) {
    struct Case {
        int status;
        QString text;
    };
    // Status 0 has no error name, so the text handed in appears in the parentheses instead. 12
    // lies just past the last status known here and is shown by its number.
    const Case cases[] = {
        {4, QStringLiteral("デバイス名または指定が正しくありません (SANE_STATUS_INVAL)")},
        {3, QStringLiteral("スキャナーは使用中です (SANE_STATUS_DEVICE_BUSY)")},
        {11, QStringLiteral("スキャナーへのアクセスが拒否されました (SANE_STATUS_ACCESS_DENIED)")},
        {0, QStringLiteral("SANE の処理を最後まで行えませんでした (the device look-up was stopped)")},
        {12, QStringLiteral("不明な SANE のエラーです (SANE_Status 12)")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(
            CScannerChoiceRules::FailureText(c.status, QStringLiteral("the device look-up was stopped")),
            c.text)
            << c.status;
    // Every status of SANE 1 has a text of its own, none of them SANE's English message.
    QSet<QString> texts;
    for (int status = 1; status <= 11; ++status) {
        const QString text = CScannerChoiceRules::FailureText(status, QStringLiteral("English"));
        // Keeps the part before the status name. For status 4 that is the Japanese sentence
        // without "(SANE_STATUS_INVAL)"; were the name missing, the whole text would remain and be
        // checked.
        const QString before = text.section(QStringLiteral(" (SANE_STATUS_"), 0, 0);
        EXPECT_FALSE(before.isEmpty()) << status;
        EXPECT_FALSE(text.contains(QStringLiteral("English"))) << status;
        // Japanese characters have no case, so a lower-case letter gives away an English message,
        // while capitals such as SANE may stay.
        EXPECT_TRUE(std::none_of(before.begin(), before.end(), [](QChar c) { return c.isLower(); }))
            << text.toStdString();
        texts.insert(before);
    }
    // The set drops duplicates, so 11 entries mean that no two statuses share a text.
    EXPECT_EQ(texts.size(), 11);
}

class ScannerChoice : public ::testing::Test {
protected:
    // Runs before each test body, so the backend is chosen before a group begins its first
    // look-up.
    void SetUp() override { sanetest::UseTestBackend(); }
};

TEST_F(ScannerChoice, ListsTheTestDevicesOffTheUiThread) {
    // The braces matter: with round ones, C++ would read this line as the declaration of a
    // function.
    CScannerChoiceGroup group{QString()};
    auto* combo = group.findChild<QComboBox*>("scannerChoice");
    auto* rescan = group.findChild<QPushButton*>("scannerRescan");
    ASSERT_TRUE(combo && rescan);
    // Read before the look-up is awaited: the group must have a valid choice from the start.
    EXPECT_EQ(group.Choice(), QString()) << "the simulated scanner until another is chosen";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stays";
    // The simulator and the backend's two devices, test:0 and test:1.
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Noname frontend-tester (test:0)"));
    combo->setCurrentIndex(1);
    EXPECT_EQ(group.Choice(), QStringLiteral("test:0"));
    // Looking again keeps the choice.
    QTest::mouseClick(rescan, Qt::LeftButton);
    // No event has been processed since the click, so the new look-up must still count as running
    // and the button must be locked against a second one.
    EXPECT_TRUE(group.LookingUp());
    EXPECT_FALSE(rescan->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(group.Choice(), QStringLiteral("test:0"));
}

TEST_F(ScannerChoice, DialogStoresTheChosenDeviceForTheScanEngine) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
    CVelmora4App app;
    app.LoadSettings();
    EnvSettings settings = EnvSettingsFromApp(app);
    EXPECT_EQ(settings.scannerDevice, QString());
    {
        // The dialog works on the settings passed to it and has put the choice there once it is
        // accepted. The inner block ends its life before the result is used.
        CEnvSet dialog(app, settings);
        CScannerChoiceGroup* group = dialog.ScannerChoice();
        ASSERT_NE(group, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !group->LookingUp(); }, testenv::kWaitDeadlineMs));
        auto* combo = group->findChild<QComboBox*>("scannerChoice");
        // Entry 0 is the simulator and entry 1 is test:0, so this chooses test:1.
        combo->setCurrentIndex(2);
        dialog.accept();
    }
    EXPECT_EQ(settings.scannerDevice, QStringLiteral("test:1"));
    // The order counts: WriteEnvSettings is given only the application, so the edited settings
    // must have been applied to it first.
    ApplyEnvSettings(app, settings);
    WriteEnvSettings(app);
    EXPECT_EQ(CSettingsStore().GetString(QStringLiteral("Settings"), QStringLiteral("SCANNER_DEVICE")),
              QStringLiteral("test:1"));
    // The host is made from the application object and must report the device that was just
    // applied to it.
    CAppScanEngineHost host(app);
    EXPECT_EQ(host.Settings().scannerDevice, QStringLiteral("test:1"));
    // Read back by a new application object, and shown as chosen by a new dialog even before
    // the lookup has answered.
    CVelmora4App again;
    again.LoadSettings();
    EXPECT_EQ(again.m_scannerDevice, QStringLiteral("test:1"));
    CScannerChoiceGroup group(again.m_scannerDevice);
    // Checked once before the look-up has answered and once after it, because filling the list
    // must not replace the stored choice.
    EXPECT_EQ(group.Choice(), QStringLiteral("test:1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
    EXPECT_EQ(group.Choice(), QStringLiteral("test:1"));
}

// A SANE device typed by hand is opened before it is taken: one that opens is listed and chosen
// (with the device's own names where a look-up lists it), one that does not is refused with the
// reason and the choice stays.
TEST_F(ScannerChoice, DeviceTypedByHandIsCheckedByOpeningIt) {
    CScannerChoiceGroup group{QString()};
    ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
    auto* typed = group.findChild<QLineEdit*>("scannerTyped");
    auto* add = group.findChild<QPushButton*>("scannerTypedAdd");
    auto* status = group.findChild<QLabel*>("scannerStatus");
    ASSERT_TRUE(typed && add && status);
    struct Case {
        const char* typed;
        bool opens;
        QString choice;
        QString refusal; // the status line of a device that does not open
    };
    // SANE refuses a name no backend or device answers to as an invalid argument: the status line
    // says so in Japanese, naming the status for a search.
    const QString invalid = QStringLiteral(": デバイス名または指定が正しくありません (SANE_STATUS_INVAL)");
    // The cases share one group and build on each other. The two refused names leave the simulator
    // chosen, test:1 is then taken without its blanks, and the empty input at the end must leave
    // test:1 in place.
    const Case cases[] = {
        {"test:9", false, QString(), QStringLiteral("スキャナー test:9 を開けませんでした") + invalid},
        {"nosuch:dev", false, QString(),
         QStringLiteral("スキャナー nosuch:dev を開けませんでした") + invalid},
        {" test:1 ", true, QStringLiteral("test:1"), QString()},
        {"", false, QStringLiteral("test:1"), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        typed->setText(QString::fromUtf8(c.typed));
        QTest::mouseClick(add, Qt::LeftButton);
        // Opening a typed device counts as looking up too, so the choice and the status line are
        // read only after it has finished.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
        EXPECT_EQ(group.Choice(), c.choice);
        EXPECT_EQ(status->text().contains(QStringLiteral("追加しました")), c.opens)
            << status->text().toStdString();
        // An empty input has no device to name in a refusal, so only its choice and the missing
        // success text are checked.
        if (*c.typed && !c.opens) {
            EXPECT_EQ(status->text(), c.refusal);
        }
    }
    auto* combo = group.findChild<QComboBox*>("scannerChoice");
    // The device was typed as a bare name, yet the list shows the vendor and model known from the
    // look-up.
    EXPECT_EQ(combo->currentText(), QStringLiteral("Noname frontend-tester (test:1)"));
}

// A network scanner that discovery does not find (no DNS-SD daemon here): the one named in
// escl.conf is listed, and one typed by hand is reached by its name all the same.
TEST_F(ScannerChoice, NetworkScannersOutsideDiscoveryAreListedOrTyped) {
    // Both servers run, but only the first is written to the configuration. The second can
    // therefore be reached only through its typed name.
    CTestEsclServer named, typedOnly;
    ASSERT_TRUE(named.Start());
    ASSERT_TRUE(typedOnly.Start());
    QTemporaryDir conf;
    ASSERT_TRUE(named.WriteConfig(conf.path()));
    const QByteArray before = qgetenv("SANE_CONFIG_DIR");
    // The variable holds for the whole process and must be set before the group is made, since its
    // look-up starts without a click. The old value is kept to be put back at the end.
    qputenv("SANE_CONFIG_DIR", QFile::encodeName(conf.path()));
    {
        CScannerChoiceGroup group{QString()};
        ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
        auto* combo = group.findChild<QComboBox*>("scannerChoice");
        QStringList texts;
        for (int i = 0; i < combo->count(); ++i)
            texts << combo->itemText(i);
        // Looks for the SANE name anywhere in the joined texts, because an entry also shows the
        // device's vendor and model.
        EXPECT_TRUE(texts.join('|').contains(named.SaneName())) << texts.join('|').toStdString();

        group.SetTypedText(typedOnly.SaneName());
        group.AddTyped();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !group.LookingUp(); }, testenv::kWaitDeadlineMs));
        EXPECT_EQ(group.Choice(), typedOnly.SaneName())
            << group.findChild<QLabel*>("scannerStatus")->text().toStdString();
    }
    // The group is already gone at the end of the block. Look-ups are given up before the variable
    // changes back, so that none of this test's carries on under the other configuration.
    praxssane::AbandonLookups();
    qputenv("SANE_CONFIG_DIR", before);
}

TEST_F(ScannerChoice, StallTimeIsStoredForTheScanEngine) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
    CVelmora4App app;
    app.LoadSettings();
    // Nothing has been stored yet, so loading must give the default, which the dialog's spin box
    // then shows as 60.
    EXPECT_EQ(app.m_scannerStallSeconds, CScannerChoiceRules::kDefaultStallSeconds);
    EnvSettings settings = EnvSettingsFromApp(app);
    {
        CEnvSet dialog(app, settings);
        CScannerChoiceGroup* group = dialog.ScannerChoice();
        ASSERT_NE(group, nullptr);
        auto* stall = group->findChild<QSpinBox*>("scannerStall");
        ASSERT_NE(stall, nullptr);
        EXPECT_EQ(stall->value(), 60);
        stall->setValue(15);
        // The dialog is accepted only after its look-up has ended, so the stall time is the only
        // setting this test changes.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !group->LookingUp(); }, testenv::kWaitDeadlineMs));
        dialog.accept();
    }
    EXPECT_EQ(settings.scannerStallSeconds, 15);
    ApplyEnvSettings(app, settings);
    WriteEnvSettings(app);
    // A second application object knows nothing of the first, so the 15 it loads must have come
    // from the store.
    CVelmora4App again;
    again.LoadSettings();
    EXPECT_EQ(again.m_scannerStallSeconds, 15);
    EXPECT_EQ(CAppScanEngineHost(again).Settings().scannerStallSeconds, 15);
    // A stored value outside the range is the default.
    CSettingsStore().PutInt(QStringLiteral("Settings"), QStringLiteral("SCANNER_STALL_SECONDS"), 0);
    // The 0 went straight into the store without passing the dialog, so it is the loading that has
    // to replace it with the default.
    CVelmora4App third;
    third.LoadSettings();
    EXPECT_EQ(third.m_scannerStallSeconds, CScannerChoiceRules::kDefaultStallSeconds);
}

} // namespace
