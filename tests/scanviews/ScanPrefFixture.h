#pragma once

// A running application (headless, fake installation) and a settings document opened through it,
// with its scan-settings view.
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/DiskUtils.h"
#include "controls/CMyListCtrl.h"
#include "platform/DocTemplate.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanPrefView.h"
#include "support/TestEnvironment.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

namespace scanpreftest {

// An installation folder that passes the start-up check: a tool that exits with 0 and the two
// libraries it looks for.
inline QString MakeInstall() {
    const QString dir = testenv::NewFolder(QStringLiteral("install"));
    QDir().mkpath(dir + QStringLiteral("/tvx"));
    const auto write = [&](const QString& rel, const QByteArray& bytes) {
        const QString path = dir + u'/' + rel;
        testenv::WriteFileBytes(path, bytes);
        QFile::setPermissions(path, QFile::permissions(path) | QFile::ExeOwner);
    };
    write(QStringLiteral("tolvex"), "#!/bin/sh\nexit 0\n");
    write(QStringLiteral("tvx/libtolvexbasic.so"), QByteArray());
    write(QStringLiteral("libkvdapi.so"), QByteArray());
    return dir;
}

class ScanPrefFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetSettingsDialogs();
        CSettingsStore(CSettingsStore::Machine)
            .PutString(QString(), QStringLiteral("installpath"), MakeInstall());
        AppStartOptions options;
        options.headless = true;
        options.startupLockWaitMs = 5000;
        ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
        saveFolder = testenv::NewFolder(QStringLiteral("save"));
    }
    void TearDown() override {
        CScanPrefView::SetPreviewDialogMaker({});
        CScanPrefView::SetNameListCsvLoader({});
        CScanPrefView::SetFolderChooser({});
        CScanPrefView::SetFolderOpener({});
        SetFreeSpaceQueryForTest({});
        SetFolderWritableProbeForTest({});
        testenv::AnswerAllBoxes(IDNO);
        app.ExitInstance();
        testenv::AnswerAllBoxes(0);
        ResetSettingsDialogs();
    }

    // A new settings document (File-New); its frame and view.
    CScanPrefDoc* NewDocument(bool colourCopy = false) {
        auto* d = static_cast<CScanPrefDoc*>(AppFileNew(app, colourCopy));
        Take(d);
        return d;
    }
    // A stored ".vl3" file opened as File-Open does.
    CScanPrefDoc* OpenStored(const CScanParam& param, const QString& name = QStringLiteral("stored.vl3")) {
        QByteArray image;
        EXPECT_TRUE(BuildPrefFileImage(param, image));
        const QString path = QDir(testenv::NewFolder(QStringLiteral("docs"))).filePath(name);
        EXPECT_TRUE(testenv::WriteFileBytes(path, image));
        auto* d = static_cast<CScanPrefDoc*>(AppOpenChosenFile(app, path));
        Take(d);
        return d;
    }
    void Take(CScanPrefDoc* d) {
        doc = d;
        frame = d ? qobject_cast<CChildFrame*>(d->GetOwnFrame()) : nullptr;
        view = frame ? static_cast<CScanPrefView*>(frame->m_pScanPrefView) : nullptr;
    }
    // Settings a stored file holds: a save folder of the test and some names.
    CScanParam StoredParam() {
        CScanParam p;
        p.SetDefaults(false);
        FillNewNames(p);
        std::memset(p.m_saveFolder, 0, sizeof p.m_saveFolder);
        CopyToFixed(p.m_saveFolder, saveFolder);
        return p;
    }

    QCheckBox* Check(int id) const { return qobject_cast<QCheckBox*>(view->Control(id)); }
    QComboBox* Combo(int id) const { return qobject_cast<QComboBox*>(view->Control(id)); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(view->Control(id)); }
    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(view->Control(id)); }

    CVelmora4App app;
    QString saveFolder;
    CScanPrefDoc* doc = nullptr;
    CChildFrame* frame = nullptr;
    CScanPrefView* view = nullptr;
};

} // namespace scanpreftest
