// The preview dialog as the user works it: the answer buttons against a polling scan thread, the
// page name rules, zoom, keys, the edit and answer button states and the stamp settings.
#include "PreviewFixture.h"

#include "docparts/CStrAnnDlg.h"
#include "platform/ChildFrameBase.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanengine/CScanWorker.h"
#include "scanviews/PreviewDlgHost.h"
#include "support/TestEnvironment.h"
#include "viewer/CImageFileView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <atomic>

using namespace previewtest;
using fixtures::Kind;

namespace {

// Focus and key events reach a widget only in an active window, so the tests that type or move the
// focus call this first. The events are processed before returning, so later setFocus() calls act
// on a window that is already up.
void ShowAndActivate(QWidget* w) {
    w->show();
    w->activateWindow();
    QApplication::setActiveWindow(w);
    (void)QTest::qWaitForWindowExposed(w);
    QApplication::processEvents();
}

// Writes the machine-wide setting, which outlives the dialog; a test that turns it on has to turn
// it off again.
void SetEnterForSave(const char* value) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("OnPreviewEnterKeyForSave"), QString::fromLatin1(value));
}

// The test thread clicks while a worker waits for the answer, one round at a time. In each round
// the worker notes the code, the cleaned name and the confirm flag, clears the answer and counts
// the round, which lets the next click go ahead.
TEST_F(PreviewDialog, AnswerButtonsReachAPollingScanThreadWithTheirCodeAndName) {
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    // Paired by index with codes below: button 1193 answers 1, the other three answer with their
    // own control id.
    const int buttons[] = {1193, 2, 4, 300};
    const int codes[] = {1, 2, 4, 300};
    // Buttons repeat every 4 rounds and the check box every 3, so 12 rounds cover each pairing
    // once and 24 cover it twice.
    constexpr int kRounds = 24;
    struct Seen {
        int code = 0;
        QString name;
        // Starts at -1, so a flag that was not filled in matches neither 0 nor 1.
        int keepConfirming = -1;
    };
    // Written by the worker alone and read here only after WaitForEnd(), so it needs no lock.
    std::vector<Seen> seen;
    std::atomic<int> rounds{0};
    std::atomic<bool> timedOut{false};
    BridgeOwner owner(dlg.get());
    CScanBridge bridge(owner);
    CScanWorker worker;
    CPreviewDlg* d = dlg.get();
    worker.Start([&] {
        Requests call(bridge);
        for (int r = 0; r < kRounds; ++r) {
            // Polls the answer word as the scan session does, without the UI thread.
            QElapsedTimer t;
            t.start();
            while (!d->Answer().Answered()) {
                // Ends the worker if no answer comes, and the flag also releases the test thread
                // from its own wait.
                if (t.elapsed() > testenv::kWaitDeadlineMs) {
                    timedOut = true;
                    return;
                }
                QThread::msleep(1);
            }
            Seen s;
            // The code is read straight from the worker thread, before the request below clears
            // it.
            s.code = d->Answer().Code();
            // The widget and the page state are read inside a request instead of directly from the
            // worker. Clear() comes last: an answer left standing would be taken at once as the
            // answer of the next round.
            call([&](PreviewHost& p) {
                s.name = d->Ctl<QLineEdit>(1032)->text();
                s.keepConfirming = p.PageState().keepConfirming;
                p.Answer().Clear();
            });
            seen.push_back(s);
            // Counted only after the entry is stored and the answer cleared, so the next click
            // cannot run into the previous round.
            rounds = r + 1;
        }
    });
    for (int r = 0; r < kRounds && !timedOut; ++r) {
        const int id = buttons[r % 4];
        // Save hides the dialog, so each round enables and shows it again before clicking.
        dlg->EnableControls(true);
        dlg->show();
        dlg->Ctl<QCheckBox>(1115)->setChecked(r % 3 == 0);
        // Round 5 types " name5.tif " and must deliver "name5": the blanks and the tif ending are
        // both dropped.
        dlg->Ctl<QLineEdit>(1032)->setText(QStringLiteral(" name%1.tif ").arg(r));
        QTest::mouseClick(dlg->Ctl<QPushButton>(id), Qt::LeftButton);
        EXPECT_EQ(dlg->isVisible(), id != 1193) << "round " << r;
        // Events have to go on being handled during the wait, as the worker's request works on
        // this thread's widgets.
        ASSERT_TRUE(PumpUntil([&] { return rounds.load() == r + 1 || timedOut; }));
    }
    ASSERT_TRUE(worker.WaitForEnd());
    ASSERT_FALSE(timedOut.load());
    ASSERT_EQ(seen.size(), size_t(kRounds));
    for (int r = 0; r < kRounds; ++r) {
        EXPECT_EQ(seen[size_t(r)].code, codes[r % 4]) << "round " << r;
        EXPECT_EQ(seen[size_t(r)].name, QStringLiteral("name%1").arg(r)) << "round " << r;
        // A checked box means no more confirming, so rounds 0, 3, 6 and so on expect 0 and the
        // others 1.
        EXPECT_EQ(seen[size_t(r)].keepConfirming, r % 3 == 0 ? 0 : 1) << "round " << r;
    }
}

TEST_F(PreviewDialog, SecondStopWhileTheFirstIsPendingRecordsNothing) {
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    dlg->show();
    auto* edit = dlg->Ctl<QLineEdit>(1032);
    edit->setText(QStringLiteral(" first "));
    QTest::mouseClick(dlg->Ctl<QPushButton>(300), Qt::LeftButton);
    EXPECT_EQ(dlg->Answer().Code(), 300);
    // The trimmed text shows that the first click went through the name check. The second text
    // keeps its blanks, which shows that the second click did not get that far.
    EXPECT_EQ(edit->text(), QStringLiteral("first"));
    edit->setText(QStringLiteral(" second "));
    QTest::mouseClick(dlg->Ctl<QPushButton>(300), Qt::LeftButton);
    EXPECT_EQ(dlg->Answer().Code(), 300);
    EXPECT_EQ(edit->text(), QStringLiteral(" second ")) << "the second Stop was taken as an answer";
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PreviewDialog, SaveButtonNameTable) {
    const QString shortFolder = dir;
    // 251 characters in all. With "plan" that makes 255 before any separator or ending, which is
    // refused, though either part alone is not what the case is about.
    const QString longFolder = QStringLiteral("/") + QString(250, u'f');
    const struct {
        const char* what;
        QString typed;
        QString folder;
        int message; // 0: accepted
        // Used for accepted names only; after a refusal the edit must show the document's name
        // instead.
        QString expected;
    } cases[] = {
        {"tif ending dropped", QStringLiteral("plan.TIF"), shortFolder, 0, QStringLiteral("plan")},
        {"jpg ending kept", QStringLiteral("plan.jpg"), shortFolder, 0, QStringLiteral("plan.jpg")},
        {"253 characters", QString(253, u'a'), shortFolder, 2005, QString()},
        {"tilde", QStringLiteral("a~b"), shortFolder, 1001, QString()},
        {"reserved device name", QStringLiteral("CON"), shortFolder, 1002, QString()},
        {"empty", QString(), shortFolder, 2004, QString()},
        {"folder and name too long", QStringLiteral("plan"), longFolder, 1021, QString()},
    };
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(CopyToFixed(Params().m_saveFolder, c.folder));
        // An accepted case leaves an answer standing and the dialog hidden, so both are reset
        // before the next click.
        dlg->Answer().Clear();
        dlg->show();
        // Message ids add up, so those of earlier cases are dropped before this case's list is
        // compared.
        testenv::ClearBoxes();
        if (c.message)
            testenv::ExpectBoxes({IDOK});
        dlg->Ctl<QLineEdit>(1032)->setText(c.typed);
        QTest::mouseClick(dlg->Ctl<QPushButton>(1193), Qt::LeftButton);
        if (c.message) {
            EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
            EXPECT_FALSE(dlg->Answer().Answered());
            // The refused text is not kept for correction: the edit goes back to the document's
            // name, and the dialog stays open without an answer.
            EXPECT_EQ(dlg->Ctl<QLineEdit>(1032)->text(), QStringLiteral("docname"));
            EXPECT_TRUE(dlg->isVisible());
        } else {
            EXPECT_TRUE(testenv::BoxIds().empty());
            EXPECT_EQ(dlg->Answer().Code(), 1);
            EXPECT_EQ(dlg->Ctl<QLineEdit>(1032)->text(), c.expected);
            EXPECT_FALSE(dlg->isVisible());
        }
    }
}

TEST_F(PreviewDialog, TypedZoomIsClampedAndFallsBackToWholePage) {
    // A fixed size makes the table predictable. At 50 % a 3000 pixel page is still 1500 pixels
    // wide and needs scroll bars, while a page of 40 by 30 pixels fits at any of these zooms.
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    const struct {
        const char* what;
        QString page; // big or small
        const char* typed;
        // 0 stands for the whole page, which is also the outcome when the typed zoom would need no
        // scroll bars.
        int zoom;
    } cases[] = {
        {"150 gives 100", QStringLiteral("big"), "150", 100},
        {"-5 gives whole page", QStringLiteral("big"), "-5", 0},
        {"50 on a big page", QStringLiteral("big"), "50", 50},
        {"25 on a page that fits", QStringLiteral("small"), "25", 0},
    };
    const QString big = WritePage(Kind::Bilevel, 3000, 3000);
    const QString small = WritePage(Kind::Bilevel, 40, 30);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Prepare(c.page == QStringLiteral("big") ? big : small));
        auto* box = dlg->Ctl<QComboBox>(1070);
        box->setFocus();
        QApplication::processEvents();
        // The typed digits must replace the zoom already shown in the box instead of being added
        // to it.
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), QString::fromLatin1(c.typed));
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(dlg->ImageView()->m_zoomPercent, c.zoom);
        // The dialog keeps its own copy of the zoom, which has to agree with the viewer's.
        EXPECT_EQ(dlg->m_zoom, c.zoom);
        // The whole page is the first entry of the list, so it is checked by index and not by a
        // percentage text.
        if (c.zoom == 0)
            EXPECT_EQ(box->currentIndex(), 0);
        else
            EXPECT_EQ(box->currentText(), QStringLiteral("%1%").arg(c.zoom));
        EXPECT_FALSE(dlg->Answer().Answered()) << "Enter in the zoom box answered";
    }
}

TEST_F(PreviewDialog, ZoomButtonsFollowTheViewer) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 3000, 3000)));
    EXPECT_TRUE(dlg->Control(32203)->isEnabled());
    EXPECT_FALSE(dlg->Control(32204)->isEnabled()); // whole page: no scroll bars
    // 100 is the upper limit, as the typed 150 shows, so only zooming out is left.
    dlg->SetZoom(100);
    EXPECT_FALSE(dlg->Control(32203)->isEnabled());
    EXPECT_TRUE(dlg->Control(32204)->isEnabled());
    QTest::mouseClick(dlg->Ctl<QAbstractButton>(32204), Qt::LeftButton);
    // One click goes down by 5: from 100 to 95, a value the box then shows as text.
    EXPECT_EQ(dlg->ImageView()->m_zoomPercent, 95);
    EXPECT_EQ(dlg->Ctl<QComboBox>(1070)->currentText(), QStringLiteral("95%"));
}

// Here the zoom starts in the viewer and not in the box. The box has to follow it, and a page that
// fits falls back to the whole page just as it does for typed values.
TEST_F(PreviewDialog, ViewerZoomCommandsFallBackToWholePageWithoutScrollBars) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    const struct {
        const char* what;
        int w, h, command, zoom;
    } cases[] = {
        {"25 % on a big page", 3000, 3000, 32102, 25},
        {"100 % on a big page", 3000, 3000, 32105, 100},
        {"25 % on a page that fits", 40, 30, 32102, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, c.w, c.h)));
        ASSERT_TRUE(dlg->ImageView()->OnCommand(c.command));
        EXPECT_EQ(dlg->ImageView()->m_zoomPercent, c.zoom);
        auto* box = dlg->Ctl<QComboBox>(1070);
        if (c.zoom == 0)
            EXPECT_EQ(box->currentIndex(), 0);
        else
            EXPECT_EQ(box->currentText(), QStringLiteral("%1%").arg(c.zoom));
    }
}

TEST_F(PreviewDialog, InitialPositionBottomRightOpensAtThatCorner) {
    // These settings are taken up when a page is prepared, so they come before Prepare(). The
    // whole page is turned off and the scale fixed at 100, because a page without scroll bars has
    // no corner to open at.
    DefaultPreviewDlgHost().m_showWholePage = 0;
    DefaultPreviewDlgHost().m_initialScale = 100;
    DefaultPreviewDlgHost().m_initialPosition = 3;
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 3000, 3000)));
    EXPECT_EQ(dlg->ImageView()->m_zoomPercent, 100);
    // The setting counts from 0 and the viewer's corner from 1: position 3 is corner 4, and
    // position 0 below is corner 1.
    EXPECT_EQ(dlg->ImageView()->GetScrollCorner(), 4);

    DefaultPreviewDlgHost().m_initialPosition = 0;
    // The same dialog is used again, so the new position must be read for each page and not just
    // when the dialog is made.
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 3000, 3000)));
    EXPECT_EQ(dlg->ImageView()->GetScrollCorner(), 1);
}

TEST_F(PreviewDialog, EnterSavesOnlyWhenSetAndNeverFromTheNameEditOrZoomBox) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48), QStringLiteral("entered")));
    const struct {
        const char* what;
        const char* setting;
        int focus; // control id with the focus
        // False disables the controls as during automatic corrections. That case puts the focus on
        // 1039, which keeps it while the others are off.
        bool controlsOn;
        bool saves;
    } cases[] = {
        {"setting off, button focused", "0", 4, true, false},
        {"setting on, button focused", "1", 4, true, true},
        {"setting on, name edit focused", "1", 1032, true, false},
        {"setting on, zoom box focused", "1", 1070, true, false},
        {"setting on, automatic corrections running", "1", 1039, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetEnterForSave(c.setting);
        // A saved case leaves its answer and a hidden dialog behind, and the controls may be off,
        // so each case starts by resetting all three.
        dlg->Answer().Clear();
        dlg->EnableControls(true);
        ShowAndActivate(dlg.get());
        QWidget* focus = dlg->Control(c.focus);
        focus->setFocus();
        QApplication::processEvents();
        // Done only after the focus is set, because a disabled dialog control could not take it.
        if (!c.controlsOn)
            dlg->EnableControls(false);
        ASSERT_TRUE(focus->hasFocus());
        QApplication::processEvents();
        // Typing in the zoom box goes to the line edit inside the combo, so the key is sent there.
        QWidget* target = c.focus == 1070 ? dlg->Ctl<QComboBox>(1070)->lineEdit() : focus;
        QTest::keyClick(target, Qt::Key_Return);
        EXPECT_EQ(dlg->Answer().Answered(), c.saves);
        if (c.saves) {
            EXPECT_EQ(dlg->Answer().Code(), 1);
            EXPECT_FALSE(dlg->isVisible());
        }
    }
    // The setting is stored outside the dialog and would otherwise still be on for whatever runs
    // next.
    SetEnterForSave("0");
}

TEST_F(PreviewDialog, EscapeScansAgainOnlyWhileThatButtonIsEnabled) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    Params().m_copyMode = 1; // scanning while copying: no scan again
    dlg->EnableControls(true);
    EXPECT_FALSE(dlg->Control(2)->isEnabled());
    // The focus is on another button, so Escape has to work through the dialog and not through the
    // focused control.
    dlg->Control(4)->setFocus();
    QTest::keyClick(dlg->Control(4), Qt::Key_Escape);
    EXPECT_FALSE(dlg->Answer().Answered());
    EXPECT_TRUE(dlg->isVisible());

    Params().m_copyMode = 0;
    // Changing the mode alone does not enable button 2; its state is worked out again here.
    dlg->EnableControls(true);
    QTest::keyClick(dlg->Control(4), Qt::Key_Escape);
    EXPECT_EQ(dlg->Answer().Code(), 2);
    // Scanning again leaves the dialog open, whereas Save hides it.
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(PreviewDialog, EditButtonsTable) {
    const int rotate90[] = {32300, 32301};
    const int cleaning[] = {32305, 32306, 32303};
    const struct {
        const char* what;
        Kind kind;
        int w, h;
        // Quarter turns depend on the page size, cleaning on the kind of page. Turning the 8 by
        // 70000 page would make it 70000 pixels wide, so 32300 and 32301 are off, while the half
        // turn 32302 keeps the size and stays on. Cleaning is offered for black and white and for
        // red and black pages, not for grey or colour ones.
        bool quarterTurns, cleaningOn;
    } cases[] = {
        {"grey page", Kind::Grey, 64, 48, true, false},
        {"colour page", Kind::Rgb, 64, 48, true, false},
        {"red and black page", Kind::RedBlackPalette, 64, 48, true, true},
        {"black and white page", Kind::Bilevel, 64, 48, true, true},
        {"page 70000 pixels long", Kind::Bilevel, 8, 70000, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Prepare(WritePage(c.kind, c.w, c.h)));
        dlg->EnableControls(true);
        for (int id : rotate90)
            EXPECT_EQ(dlg->Control(id)->isEnabled(), c.quarterTurns) << id;
        EXPECT_TRUE(dlg->Control(32302)->isEnabled());
        EXPECT_TRUE(dlg->Control(32304)->isEnabled());
        for (int id : cleaning)
            EXPECT_EQ(dlg->Control(id)->isEnabled(), c.cleaningOn) << id;
        EXPECT_TRUE(dlg->Control(32308)->isEnabled());
    }

    // Without a page, the page tools are off.
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    // The page is dropped through a worker's request, the way a scan thread talks to the preview.
    RunWorker([&](Requests& call) { call([&](PreviewHost& p) { p.DisposePreview(); }); });
    dlg->EnableControls(true);
    for (int id : {32304, 32204, 32203, 32200, 32201, 32306, 1070, 1051, 32307, 32308, 1036, 1037})
        EXPECT_FALSE(dlg->Control(id)->isEnabled()) << id;
}

TEST_F(PreviewDialog, AnswerButtonTextsForCsvJobAndColourCopyDocuments) {
    // Set before the page is prepared and the controls are refreshed, so the button texts below
    // belong to this mode. The page name cannot be edited in it.
    doc->m_csvJobMode = 1;
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    dlg->EnableControls(true);
    EXPECT_EQ(dlg->Ctl<QPushButton>(1193)->text(), QStringLiteral("保存する"));
    EXPECT_EQ(dlg->Ctl<QPushButton>(4)->text(), QStringLiteral("スキップ"));
    EXPECT_FALSE(dlg->Control(1032)->isEnabled());

    doc->m_csvJobMode = 0;
    Params().m_cmsDocument = 1;
    const struct {
        int multipage, saveScans;
        // In a colour copy document the name can be typed only when scans are saved and each page
        // has its own file: {0, 1} is editable, while turning saving off or multipage on locks it.
        bool nameEditable;
    } cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, false}};
    for (const auto& c : cases) {
        Params().m_multipage = c.multipage;
        Params().m_saveScans = c.saveScans;
        ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
        dlg->EnableControls(true);
        EXPECT_EQ(dlg->Ctl<QPushButton>(1193)->text(), QStringLiteral("コピーする"));
        EXPECT_EQ(dlg->Ctl<QPushButton>(4)->text(), QStringLiteral("コピーしない"));
        EXPECT_EQ(dlg->Control(1032)->isEnabled(), c.nameEditable);
    }
}

TEST_F(PreviewDialog, StampChoicesAreKeptAsSettingsAndStampSettingsAreStored) {
    auto* colour = dlg->Ctl<QComboBox>(1036);
    colour->setCurrentIndex(2);
    // Qt sends activated() for a choice by the user, not for setCurrentIndex(), so the test sends
    // it itself.
    emit colour->activated(2);
    EXPECT_EQ(dlg->StampColor(), 2);
    EXPECT_EQ(DefaultPreviewDlgHost().m_stampColour, 2);
    auto* hatch = dlg->Ctl<QComboBox>(1037);
    // Enabled by hand, since no page is prepared here and this box otherwise follows the selection
    // on the page.
    hatch->setEnabled(true);
    hatch->setCurrentIndex(4);
    emit hatch->activated(4);
    EXPECT_EQ(dlg->HatchPattern(), 4);
    EXPECT_EQ(DefaultPreviewDlgHost().m_hatchPattern, 4);
    QTest::mouseClick(dlg->Ctl<QCheckBox>(1024), Qt::LeftButton);
    // Compared with the box as it stands after the click, so the test does not depend on its
    // starting state.
    EXPECT_EQ(DefaultPreviewDlgHost().m_stampOnScan, dlg->Ctl<QCheckBox>(1024)->isChecked() ? 1 : 0);

    // With the old value removed, the bytes found at the end can only come from the dialog
    // accepted below.
    CSettingsStore().Remove(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan"));
    dlg->show();
    bool accepted = false;
    // The click on 1039 does not return until the modal dialog is closed, so the timer is started
    // first and fires inside that dialog's event loop.
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<CStrAnnDlg*>(QApplication::activeModalWidget())) {
            accepted = true;
            box->accept();
        }
    });
    QTest::mouseClick(dlg->Ctl<QPushButton>(1039), Qt::LeftButton);
    // Stays false if no dialog of the expected type came up, so the stored value is not judged in
    // that case.
    ASSERT_TRUE(accepted);
    EXPECT_EQ(
        CSettingsStore().GetBinary(QStringLiteral("Settings"), QStringLiteral("StringPatternRecScan")).size(),
        672);
}

TEST_F(PreviewDialog, TabsButtonTogglesTheSettingPages) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    EXPECT_TRUE(dlg->SettingTabs()->isVisible());
    QTest::mouseClick(dlg->Ctl<QAbstractButton>(1035), Qt::LeftButton);
    EXPECT_FALSE(dlg->SettingTabs()->isVisible());
    // The hidden state is kept as a setting too, not only in the widget.
    EXPECT_EQ(DefaultPreviewDlgHost().m_tabView, 0);
    QTest::mouseClick(dlg->Ctl<QAbstractButton>(1035), Qt::LeftButton);
    EXPECT_TRUE(dlg->SettingTabs()->isVisible());
    EXPECT_EQ(dlg->SettingTabs()->count(), 3);
}

TEST_F(PreviewDialog, GrabWithAPageIsWrittenAsPng) {
    dlg->resize(1000, 720);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::RedBlackPalette, 800, 1100), QStringLiteral("sheet0001")));
    QTest::qWait(50);
    const QString png = testenv::NewFolder(QStringLiteral("shot")) + QStringLiteral("/velmora-preview.png");
    ASSERT_TRUE(dlg->grab().save(png));
    // An optional extra copy of the picture for someone to look at. Whether the copying works has
    // no effect on the result.
    if (qEnvironmentVariableIsSet("VELMORA_SHOT_DIR"))
        QFile::copy(png, qEnvironmentVariable("VELMORA_SHOT_DIR") + QStringLiteral("/velmora-preview.png"));
    const QImage shot(png);
    ASSERT_FALSE(shot.isNull());
    // At least and not exactly this size, because grab() works in device pixels and gives a larger
    // picture on a scaled screen.
    EXPECT_GE(shot.width(), 1000);
    EXPECT_GE(shot.height(), 720);
}

} // namespace

namespace {

TEST_F(PreviewDialog, UndoKeyGoesToTheViewerUnlessAnEditHasTheFocus) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    EXPECT_EQ(dlg->m_pageEdited, 0);
    // Has to come before the page is changed: it takes the undo copy that Ctrl+Z goes back to, and
    // marks the page as edited.
    ASSERT_EQ(dlg->BeginImageEdit(), 1);
    EXPECT_EQ(dlg->m_pageEdited, 1);
    ASSERT_TRUE(dlg->ImageView()->RotatePage(1));
    // The quarter turn swaps 64 by 48 into 48 by 64, so the size alone tells whether the undo has
    // happened.
    ASSERT_EQ(dlg->ImageView()->PageWindow().GetOrientedSize(), QSize(48, 64));

    // In the name edit Ctrl+Z is the edit's own.
    auto* edit = dlg->Ctl<QLineEdit>(1032);
    edit->setFocus();
    QApplication::processEvents();
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dlg->ImageView()->PageWindow().GetOrientedSize(), QSize(48, 64));

    // Elsewhere it undoes the page edit.
    dlg->Control(4)->setFocus();
    QApplication::processEvents();
    QTest::keyClick(dlg->Control(4), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(dlg->ImageView()->PageWindow().GetOrientedSize(), QSize(64, 48));
    EXPECT_EQ(dlg->m_pageEdited, 1) << "an undone page is still written back";

    // Backspace stays with the edits of the setting pages.
    QLineEdit* pageEdit = nullptr;
    // Looks for an edit where Backspace has a visible effect. In an empty, disabled, hidden or
    // read-only one the text would stay the same and the check would prove nothing.
    for (QLineEdit* e : dlg->SettingTabs()->currentWidget()->findChildren<QLineEdit*>())
        if (e->isEnabled() && e->isVisible() && !e->text().isEmpty() && !e->isReadOnly()) {
            pageEdit = e;
            break;
        }
    ASSERT_NE(pageEdit, nullptr);
    // Gives the viewer a selection, so it has something to act on should the key go there by
    // mistake.
    dlg->ImageView()->PageWindow().SelectAll();
    pageEdit->setFocus();
    // Puts the cursor at the end with nothing selected, so Backspace takes away exactly one
    // character.
    pageEdit->end(false);
    QApplication::processEvents();
    const QString text = pageEdit->text();
    QTest::keyClick(pageEdit, Qt::Key_Backspace);
    EXPECT_EQ(pageEdit->text(), text.chopped(1));
}

// No page is prepared, so the edit must be refused with 0, and undo must not be offered for a copy
// that was not made.
TEST_F(PreviewDialog, BeginImageEditWithoutAPageTakesNoUndoCopy) {
    EXPECT_EQ(dlg->BeginImageEdit(), 0);
    EXPECT_EQ(dlg->ImageView()->m_undoAvailable, 0);
}

TEST_F(PreviewDialog, NameEditLeftWithABadNameGoesBackToTheDocumentsName) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    auto* edit = dlg->Ctl<QLineEdit>(1032);
    edit->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(dlg->m_nameEditFocus, 1);
    edit->setText(QStringLiteral("a:b"));
    testenv::ExpectBoxes({IDOK});
    // Moving the focus away is what starts the name check. A colon is refused with 1001, the
    // document's name comes back and the focus returns to the edit, so the user cannot leave it
    // with a bad name.
    dlg->Control(4)->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1001});
    EXPECT_EQ(edit->text(), QStringLiteral("docname"));
    EXPECT_TRUE(edit->hasFocus());
    EXPECT_FALSE(dlg->Answer().Answered());

    // A pdf ending is dropped along with the blanks, giving "good"; the jpg ending in the Save
    // table was kept.
    edit->setText(QStringLiteral(" good.pdf "));
    dlg->Control(4)->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(edit->text(), QStringLiteral("good"));
    EXPECT_EQ(dlg->m_nameEditFocus, 0);
}

TEST_F(PreviewDialog, HatchButtonFollowsTheSelection) {
    dlg->resize(900, 680);
    ShowAndActivate(dlg.get());
    ASSERT_TRUE(Prepare(WritePage(Kind::Bilevel, 64, 48)));
    dlg->EnableControls(true);
    // The state follows from the event loop and not at once, so it is waited for. Seeing the
    // button off first shows that the selection below is what turns it on.
    EXPECT_TRUE(PumpUntil([&] { return !dlg->Control(32307)->isEnabled(); }));
    dlg->ImageView()->PageWindow().SelectAll();
    EXPECT_TRUE(
        PumpUntil([&] { return dlg->Control(32307)->isEnabled() && dlg->Control(1037)->isEnabled(); }));
}

TEST_F(PreviewDialog, ClosingIsNoAnswerAndTheGeometryIsKept) {
    // Unlike the sizes the other tests use, so the second dialog cannot show it by chance.
    dlg->resize(1300, 850);
    ShowAndActivate(dlg.get());
    EXPECT_FALSE(dlg->close());
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->Answer().Answered());
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowCloseButtonHint);
    dlg->hide();
    // Made after the first dialog was hidden, so its size must come from what that dialog kept.
    CPreviewDlg second(doc.get(), nullptr);
    EXPECT_EQ(second.size(), QSize(1300, 850));
}

TEST_F(PreviewDialog, ToolTipsTable) {
    const std::pair<int, const char*> tips[] = {
        {32200, "画像をクリックしてスクロール"},
        {32201, "画像の矩形領域を選択"},
        {32203, "拡大"},
        {32204, "縮小"},
        {1070, "表示倍率"},
        {32300, "左へ90度回転"},
        {32301, "右へ90度回転"},
        {32302, "180度回転"},
        {32303, "自動傾き補正"},
        {32304, "水平線や角度を指定して傾き補正"},
        {32305, "ゴミ取り"},
        {32306, "ゴミ取りの強さを指定"},
        {1035, "詳細設定を開く"},
        {1051, "画像の自由領域を選択"},
        {32308, "画像に文字入れをする"},
        {32307, "画像に網掛けをする"},
    };
    for (const auto& [id, text] : tips)
        EXPECT_EQ(dlg->Control(id)->toolTip(), QString::fromUtf8(text)) << id;
}

TEST_F(PreviewDialog, ToolButtonsChooseTheViewersTool) {
    const int ids[] = {32200, 32201, 1051};
    // Tool 0 comes last, so it is reached by a real change and not just found as a possible
    // starting value. The tool number is also the index into ids.
    for (int tool : {1, 2, 0}) {
        QTest::mouseClick(dlg->Ctl<QAbstractButton>(ids[tool]), Qt::LeftButton);
        EXPECT_EQ(dlg->m_toolMode, tool);
        EXPECT_EQ(dlg->ImageView()->PageWindow().m_tool, tool);
        // Exactly one of the three buttons may be down, so choosing a tool has to release the
        // previous one.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(dlg->Ctl<QAbstractButton>(ids[i])->isChecked(), i == tool);
    }
}

} // namespace

namespace {

TEST_F(PreviewDialog, DontConfirmSetsThePreviewFlagOfTheScanViewsOnly) {
    QMdiArea area;
    auto* frame = new CChildFrameBase;
    QList<NameView*> views;
    // Five views, so that the places used in the table exist: 0 for the scan settings, 1 for the
    // job list and 4 for the colour copy.
    for (int i = 0; i < 5; ++i) {
        views << new NameView(doc.get());
        frame->AddView(views.back());
    }
    area.addSubWindow(frame);
    const struct {
        const char* what;
        int activeView;
        int csv;
        bool check;
        // 7 is neither of the values the box can write, so finding it again proves that the flag
        // was left alone.
        int preview; // the flag afterwards (it starts at 7)
    } cases[] = {
        {"scan-settings view, checked", 0, 0, true, 0},
        {"scan-settings view, unchecked", 0, 0, false, 1},
        {"colour copy view", 4, 0, true, 0},
        {"job list view", 1, 0, true, 7},
        {"csv job mode", 0, 1, true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        doc->m_pActiveView = views[c.activeView];
        doc->m_csvJobMode = c.csv;
        Params().m_preview = 7;
        auto* box = dlg->Ctl<QCheckBox>(1115);
        // Sets the opposite state first, so the click ends in the wanted one and goes through the
        // dialog's handling: for a checked case the box starts clear and the click checks it.
        box->setChecked(!c.check);
        QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_EQ(box->isChecked(), c.check);
        EXPECT_EQ(Params().m_preview, c.preview);
    }
    // The document must not go on pointing at a view made for this test, so the fixture's own view
    // becomes the active one again.
    doc->m_pActiveView = view.get();
}

} // namespace
