// The colour copy window in the running program: its hot-folder button stores the table through
// the hot-folder settings command, its standard settings go to their own value, and its owner list
// is the program's.
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/ScanCMSView.h"
#include "support/TestEnvironment.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class ColourCopyView : public OutputDialogsApp {};

TEST_F(ColourCopyView, TheProgramsWindowStoresItsHotFoldersAndItsOwnStandardSettings) {
    app.m_ownerNames = {QStringLiteral("営業部"), QStringLiteral("設計部")};
    auto* doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, true));
    ASSERT_NE(doc, nullptr);
    auto* frame = qobject_cast<CChildFrame*>(doc->GetOwnFrame());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->GetActiveView() == frame->m_pScanCMSView; },
                                testenv::kWaitDeadlineMs));
    auto* view = static_cast<CScanCMSView*>(frame->m_pScanCMSView);
    auto* owners = qobject_cast<QComboBox*>(view->Control(1049));
    ASSERT_EQ(owners->count(), 2);
    EXPECT_EQ(owners->itemText(1), QStringLiteral("設計部"));

    // Button 1096: the table edited in the dialog becomes the program's and is stored.
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    SettingsDialogs().cmsSettings = [hot](QWidget*, CmsSettingsData& d) {
        CopyToFixed(d.rows[3].serverPath, hot);
        CopyToFixed(d.rows[3].aliasname, QStringLiteral("カラー"));
        return true;
    };
    qobject_cast<QPushButton*>(view->Control(1096))->click();
    CSettingsStore store;
    EXPECT_EQ(store.GetString(QStringLiteral("HOTFOLDER_SERVERS"), QStringLiteral("HOTFOLER_serverPath#3")),
              hot);
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[3].aliasname), QStringLiteral("カラー"));
    auto* folders = qobject_cast<QComboBox*>(view->Control(1078));
    ASSERT_EQ(folders->count(), 1);
    EXPECT_EQ(folders->itemText(0), QStringLiteral("カラー"));

    // 32862 stores the document's block as the colour copy standard only.
    view->OnSaveStandardSettings();
    const QByteArray cms = store.GetBinary(QStringLiteral("Settings"), QStringLiteral("defaultPrefSetsCMS"));
    EXPECT_EQ(cms, doc->m_scanParam.BlockBytes());
    EXPECT_EQ(cms.size(), 1820);
    EXPECT_TRUE(store.GetBinary(QStringLiteral("Settings"), QStringLiteral("defaultPrefSets")).isEmpty());
    doc->SetModifiedFlag(false);
    doc->m_scanParam.MarkSaved();
}

} // namespace
