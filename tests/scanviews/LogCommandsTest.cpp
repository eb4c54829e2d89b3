// The result log's context menu, double click and the open commands over the selected rows.
#include "ScanPrefFixture.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "scanparam/PageLogList.h"
#include "scanviews/ScanResultLog.h"
#include "support/LogRowFixture.h"
#include "support/StatusBarRecorder.h"

#include <QTest>
#include <QTreeWidget>

using scanpreftest::ScanPrefFixture;

namespace {

// Rows go in through AddRow and are picked with Select; the tests then call the view's commands
// and read what the host recorded.
class LogCommands : public ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        ASSERT_TRUE(NewDocument() && view);
        SetTiffOnScanEnd(0);
    }
    void TearDown() override {
        // The chooser is static and the TIFF setting lives in the settings store, so both outlast
        // the view and would reach later tests if they were not reset here.
        CScanPrefView::SetViewerChooser({});
        SetTiffOnScanEnd(0);
        ScanPrefFixture::TearDown();
    }
    static void SetTiffOnScanEnd(int v) {
        CSettingsStore().PutInt(QStringLiteral("Settings"), QStringLiteral("CreateTIFFMultipageOnScanEnd"),
                                v);
    }
    // A row with its result, file and page.
    void AddRow(int result, const QString& file, int page = 1, bool multipage = false) {
        // The row also carries page.tif as a separate path. For a multipage row the open command
        // must use the file given here, not page.tif, as the double-click test shows.
        view->ResultLog()->Append(
            MakeLogRow(result, file, page, multipage, saveFolder + QStringLiteral("/page.tif")));
    }
    void Select(std::initializer_list<int> rows) {
        QTreeWidget* list = view->m_pageLog->List();
        // Replaces the earlier selection instead of adding to it; the row numbers count from 0.
        list->clearSelection();
        for (int r : rows)
            list->topLevelItem(r)->setSelected(true);
    }
};

TEST_F(LogCommands, MenuEnablingFollowsTheFirstSelectedRowAndTheState) {
    const QString tif = saveFolder + QStringLiteral("/a.tif");
    const QString kvd = saveFolder + QStringLiteral("/a.kvd");
    struct Case {
        const char* what;
        std::vector<int> results;
        QString file;
        bool scanning, viewerSet, lprEnabled;
        int tiffOnScanEnd;
        bool open, viewer, lpr, toMultipage;
    };
    // Only the first selected row's result decides: {0, 1, 0} can still be opened and converted
    // although its second row failed, while {1, 0, 0} greys all four items. Result 3 counts as
    // saved like 0. A single row, as in the last case, can be opened and printed but not converted
    // to multipage. During a scan a TIFF can be printed by LPR only if it is not assembled at the
    // scan's end, and opening is off.
    const Case cases[] = {
        {"KVD during a scan", {0}, kvd, true, true, true, 0, false, true, false, false},
        {"TIFF during a scan, assembled during it",
         {0},
         tif,
         true,
         false,
         true,
         0,
         false,
         false,
         true,
         false},
        {"TIFF during a scan, assembled at its end",
         {0},
         tif,
         true,
         false,
         true,
         1,
         false,
         false,
         false,
         false},
        {"three rows, no scan", {0, 0, 0}, tif, false, true, true, 0, true, true, true, true},
        {"three rows, LPR printing off", {0, 1, 0}, tif, false, false, false, 0, true, false, false, true},
        {"first row failed (1)", {1, 0, 0}, tif, false, true, true, 0, false, false, false, false},
        {"first row failed (2)", {2, 0}, tif, false, true, true, 0, false, false, false, false},
        {"first row not saved (4)", {4, 0}, tif, false, true, true, 0, false, false, false, false},
        {"saved with a size error (3)", {3}, tif, false, false, true, 0, true, false, true, false},
    };
    for (const Case& c : cases) {
        // The list items and the row data in m_logRows are kept apart, so both are emptied;
        // otherwise rows of the case before would remain in one of them.
        view->m_pageLog->List()->clear();
        view->m_logRows.clear();
        for (int r : c.results)
            AddRow(r, c.file);
        QTreeWidget* list = view->m_pageLog->List();
        list->clearSelection();
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            list->topLevelItem(i)->setSelected(true);
        // The flag is set by hand and no scan thread runs: the menu state is worked out from the
        // flag, the host's settings, the stored setting and the selection.
        engine.m_scanning = c.scanning ? 1 : 0;
        host.m_externalViewer = c.viewerSet ? QStringLiteral("/usr/bin/viewer") : QString();
        host.m_lprPrintEnabled = c.lprEnabled;
        SetTiffOnScanEnd(c.tiffOnScanEnd);
        const ScanResultLog::MenuState s = view->LogMenuState();
        EXPECT_EQ(s.open, c.open) << c.what;
        EXPECT_EQ(s.viewer, c.viewer) << c.what;
        EXPECT_EQ(s.lprPrint, c.lpr) << c.what;
        EXPECT_EQ(s.toMultipage, c.toMultipage) << c.what;
    }
    // Nothing selected: every item greyed.
    view->m_pageLog->List()->clearSelection();
    // With no scan running, the last case's row could be opened and printed, so for those two
    // items it is the empty selection that greys them.
    engine.m_scanning = 0;
    const ScanResultLog::MenuState none = view->LogMenuState();
    EXPECT_FALSE(none.open || none.viewer || none.lprPrint || none.toMultipage);
}

TEST_F(LogCommands, DoubleClickOpensTheRowsFileAtItsPage) {
    const QString multi = saveFolder + QStringLiteral("/multi.tif");
    AddRow(0, multi, 3, true);
    Select({0});
    view->OpenLogEntry(Qt::NoModifier);
    EXPECT_EQ(host.m_openedDocuments, QStringList{multi});
    EXPECT_EQ(host.m_openedHints, QList<int>{3});
    // Page 3 reached the host with the open call, yet the hint is 1 afterwards, so the page does
    // not carry over to the next document.
    EXPECT_EQ(host.m_openDocHint, 1);
    // During a scan the double click does nothing.
    engine.m_scanning = 1;
    view->OpenLogEntry(Qt::NoModifier);
    EXPECT_EQ(host.m_openedDocuments.size(), 1);
}

TEST_F(LogCommands, ShiftDoubleClickAsksForTheViewerOnceAndPassesThePathAsOneArgument) {
    // A viewer that records its arguments, one a line.
    const QString folder = testenv::NewFolder(QStringLiteral("viewer"));
    const QString viewer = folder + QStringLiteral("/viewer.sh");
    const QString record = folder + QStringLiteral("/args.txt");
    // The script appends, so two starts leave two lines, and the quoted "$@" writes each argument
    // on a line of its own. A path split at its blank would therefore give two lines for one
    // start.
    ASSERT_TRUE(testenv::WriteFileBytes(
        viewer,
        QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '%1'; done\n").arg(record).toUtf8()));
    // Without the execute permission the script could not be started as a program.
    QFile::setPermissions(viewer, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString file = saveFolder + QStringLiteral("/with blank.tif");
    AddRow(0, file);
    Select({0});
    int asked = 0;
    CScanPrefView::SetViewerChooser([&](CScanPrefView*) {
        ++asked;
        return viewer;
    });
    // With no viewer set, the first Shift double click has to ask; the second finds the stored
    // choice.
    host.m_externalViewer.clear();
    view->OpenLogEntry(Qt::ShiftModifier);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(host.m_externalViewer, viewer);
    view->OpenLogEntry(Qt::ShiftModifier);
    EXPECT_EQ(asked, 1); // the chosen viewer is kept
    EXPECT_TRUE(host.m_openedDocuments.isEmpty());
    const QString twice = file + QLatin1Char('\n') + file + QLatin1Char('\n');
    // The viewer runs as a process of its own, so its record is polled until both starts have
    // written their line. The whole text is compared, so a split path or a third start before that
    // point would not match.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QString::fromUtf8(testenv::ReadFileBytes(record)) == twice; },
                                testenv::kWaitDeadlineMs))
        << testenv::ReadFileBytes(record).toStdString();

    // A cancelled choice starts nothing and keeps the setting.
    host.m_externalViewer = folder + QStringLiteral("/missing");
    // The setting names a file that does not exist, which makes the view ask again, hence the
    // count of 2. The empty string stands for the cancelled choice.
    CScanPrefView::SetViewerChooser([&](CScanPrefView*) {
        ++asked;
        return QString();
    });
    view->OpenLogEntry(Qt::ShiftModifier);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(host.m_externalViewer, folder + QStringLiteral("/missing"));
}

TEST_F(LogCommands, OpenCommandOpensEveryEligibleSelectedRow) {
    const QString a = saveFolder + QStringLiteral("/a.tif");
    const QString b = saveFolder + QStringLiteral("/b.tif");
    const QString c = saveFolder + QStringLiteral("/c.tif");
    AddRow(0, a, 2, true);
    AddRow(1, b);
    AddRow(3, c);
    Select({0, 1, 2});
    EXPECT_TRUE(view->OnCommand(32852, 0));
    // The second row, with result 1, is skipped without stopping the loop, and result 3 is opened
    // like 0. The hints follow the opened rows: page 2 for the multipage row, then 1.
    EXPECT_EQ(host.m_openedDocuments, (QStringList{a, c}));
    EXPECT_EQ(host.m_openedHints, (QList<int>{2, 1}));
    EXPECT_EQ(host.m_openDocHint, 1);
    // No eligible row: nothing handled, the command is passed on.
    host.m_openedDocuments.clear();
    Select({1});
    EXPECT_FALSE(view->OnCommand(32852, 0));
    EXPECT_TRUE(host.m_openedDocuments.isEmpty());
}

class ProgressDisplay : public LogCommands {};

TEST_F(ProgressDisplay, LogRowLoopShowsBusyTextAndStepsThroughTheSelectedRows) {
    for (const char* name : {"a", "b", "c"})
        AddRow(0, saveFolder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".tif"));
    Select({0, 1, 2});
    // Created after the rows and the selection are in place, so that it records the command's own
    // updates.
    StatusBarRecorder status;
    EXPECT_TRUE(view->OnCommand(32852, 0));
    EXPECT_EQ(host.m_openedDocuments.size(), 3);
    // Pane 1 "処理中" while the rows run, empty after; pane 2 over the three rows, shown again at
    // each row (the scan-settings view), then back to 0.
    EXPECT_EQ(status.texts, (std::vector<QString>{LoadResString(207), QString()}));
    // The range of 3 is set once before the loop and once more at each of the three rows, which
    // makes four. The positions are the starting 0, then 0, 1 and 2 for the rows, then the final
    // 0.
    EXPECT_EQ(status.totals, (std::vector<int>{3, 3, 3, 3}));
    EXPECT_EQ(status.positions, (std::vector<int>{0, 0, 1, 2, 0}));
    EXPECT_EQ(status.ends, 1);
}

} // namespace
