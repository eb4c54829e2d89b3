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

#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

std::vector<praxssane::DeviceEntry> Found() {
    return {{"test:0", "Noname", "frontend-tester virtual device", "virtual device"},
            {"airscan:e0:Office", "Brother", "MFC-L2710DW", "eSCL network scanner"}};
}

TEST(ScannerChoiceRules, SimulatorFirstThenTheDevicesAndAStoredOneNotFound) {
    struct Case {
        const char* stored;
        std::vector<praxssane::DeviceEntry> found;
        std::vector<QString> texts;
        int index;
    };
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
        EXPECT_EQ(entries[size_t(c.index)].saneName, QString(c.stored));
    }
}

class ScannerChoice : public ::testing::Test {
protected:
    void SetUp() override { sanetest::UseTestBackend(); }
};

TEST_F(ScannerChoice, ListsTheTestDevicesOffTheUiThread) {
    CScannerChoiceGroup group{QString()};
    auto* combo = group.findChild<QComboBox*>("scannerChoice");
    auto* rescan = group.findChild<QPushButton*>("scannerRescan");
    ASSERT_TRUE(combo && rescan);
    EXPECT_EQ(group.Choice(), QString()) << "the simulated scanner until another is chosen";
    QTRY_VERIFY_WITH_TIMEOUT(!group.LookingUp(), 20000);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the busy cursor stays";
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(1), QStringLiteral("Noname frontend-tester (test:0)"));
    combo->setCurrentIndex(1);
    EXPECT_EQ(group.Choice(), QStringLiteral("test:0"));
    // Looking again keeps the choice.
    QTest::mouseClick(rescan, Qt::LeftButton);
    EXPECT_TRUE(group.LookingUp());
    EXPECT_FALSE(rescan->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!group.LookingUp(), 20000);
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
        CEnvSet dialog(app, settings);
        CScannerChoiceGroup* group = dialog.ScannerChoice();
        ASSERT_NE(group, nullptr);
        QTRY_VERIFY_WITH_TIMEOUT(!group->LookingUp(), 20000);
        auto* combo = group->findChild<QComboBox*>("scannerChoice");
        combo->setCurrentIndex(2);
        dialog.accept();
    }
    EXPECT_EQ(settings.scannerDevice, QStringLiteral("test:1"));
    ApplyEnvSettings(app, settings);
    WriteEnvSettings(app);
    EXPECT_EQ(CSettingsStore().GetString(QStringLiteral("Settings"), QStringLiteral("SCANNER_DEVICE")),
              QStringLiteral("test:1"));
    CAppScanEngineHost host(app);
    EXPECT_EQ(host.Settings().scannerDevice, QStringLiteral("test:1"));
    // Read back by a new application object, and shown as chosen by a new dialog even before
    // the lookup has answered.
    CVelmora4App again;
    again.LoadSettings();
    EXPECT_EQ(again.m_scannerDevice, QStringLiteral("test:1"));
    CScannerChoiceGroup group(again.m_scannerDevice);
    EXPECT_EQ(group.Choice(), QStringLiteral("test:1"));
    QTRY_VERIFY_WITH_TIMEOUT(!group.LookingUp(), 20000);
    EXPECT_EQ(group.Choice(), QStringLiteral("test:1"));
}

} // namespace
