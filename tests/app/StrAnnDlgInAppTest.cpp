// The text-stamp dialog as the environment dialog opens it, and the busy display on the main
// frame's status bar.
#include "app/CEnvSet.h"
#include "app/EnvSettings.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "docparts/BusyProgress.h"
#include "docparts/CStrAnnDlg.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Drives the real application object through two user-visible paths and checks what the user or
// the settings store ends up with. Each App first writes the install path to the machine store and
// then loads its settings. The first test edits the text stamp through nested dialogs, lets that
// App go, and compares the stored bytes and a newly loaded App with an expected record. The second
// brackets a busy operation and reads the main frame's panes before, during and after it.
struct App {
    App() {
        CSettingsStore(CSettingsStore::Machine)
            .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
        app.LoadSettings();
    }
    CVelmora4App app;
};

// Types key by key, each key carrying its character (Japanese included).
void Type(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    // With the old text selected, the first key replaces it and the rest append.
    edit->selectAll();
    for (QChar c : text) {
        // ASCII letters use their upper-case code as the key, so 'a' gives 65; the event's text
        // carries the actual character.
        QKeyEvent press(QEvent::KeyPress, c.unicode() < 128 ? c.toUpper().unicode() : int(Qt::Key_unknown),
                        Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

TEST(StrAnnDlgInEnvSet, ScanStampButtonEditsTheStoredRecordByteForByte) {
    StringPatternRec original;
    {
        App a;
        ResetSettingsDialogs();
        StringPatternRec& rec = a.app.m_StringPatternRecScan;
        // Distinct values 255, 254 and so on make a lost or shifted reserved byte show up in the
        // comparison.
        for (size_t i = 0; i < sizeof rec.reserved; ++i)
            rec.reserved[i] = uint8_t(255 - i);
        original = rec;
        EnvSettings settings = EnvSettingsFromApp(a.app);
        CEnvSet dlg(a.app, settings);
        dlg.show();
        bool opened = false;
        // Queued before the click because the click returns only after the modal stamp dialog
        // closes.
        QTimer::singleShot(0, [&] {
            auto* stamp = qobject_cast<CStrAnnDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(stamp, nullptr);
            opened = true;
            Type(stamp->Control<QLineEdit>(1011), QStringLiteral("受付"));
            Type(stamp->Control<QLineEdit>(1020), QStringLiteral("25"));
            QTest::mouseClick(stamp->OkButton(), Qt::LeftButton);
        });
        QTest::mouseClick(dlg.Control<QPushButton>(1176), Qt::LeftButton);
        EXPECT_TRUE(opened);
        EXPECT_EQ(StandInCalls(QStringLiteral("textstamp")), 0);
        dlg.reject();
    }
    StringPatternRec want = original;
    want.offsetXMm = 25;
    // Bytes after the new text must be zero, since the whole record is compared.
    std::memset(want.fixedText, 0, sizeof want.fixedText);
    CopyToFixed(want.fixedText, QStringLiteral("受付"));
    EXPECT_EQ(CSettingsStore().GetBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan")),
              StringPatternRecToBytes(want));
    App fresh;
    EXPECT_EQ(StringPatternRecToBytes(fresh.app.m_StringPatternRecScan), StringPatternRecToBytes(want));
}

TEST(BusyProgressOnMainFrame, PanesOneAndTwoFollowTheBracket) {
    App a;
    auto* frame = new CMainFrame(&a.app);
    ASSERT_TRUE(frame->OnCreate());
    a.app.m_pMainFrame = frame;
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, 3000, 0);
    EXPECT_EQ(frame->PaneText(1), LoadResString(207));
    EXPECT_EQ(frame->PaneProgressBar()->maximum(), 3000);
    OnKitLoadLines(2000);
    // The bar shows one less than the line reported: 2000 gives 1999.
    EXPECT_EQ(frame->PaneProgressBar()->value(), 1999);
    EndBusyProgress(rec);
    EXPECT_EQ(frame->PaneText(1), QString());
    EXPECT_EQ(frame->PaneProgressBar()->value(), 0);
}

} // namespace
