#pragma once

// A settings document whose view starts scan threads with a held session: the session waits in
// its opening step until the scan flag is cleared (a stop) or the test lets it end by itself.
#include "ScanPrefFixture.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/MessagePumpWait.h"
#include "scanengine/CScanThread.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanviews/PrintSheetLink.h"

#include <QTreeWidget>
#include <atomic>
#include <chrono>
#include <thread>

namespace scanpreftest {

class HeldSession : public CUSBKESTRA {
public:
    HeldSession(CScanBridge& bridge, ScanOwnerKind kind, std::atomic<int>& endNow)
        : CUSBKESTRA(bridge, kind), m_endNow(endNow) {}
    int Open() override {
        while (ScanEngineHost().Scanning().load() && !m_endNow.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return 0;
    }
    int Read(int) override { return 0; }
    int PostPage() override { return 0; }

private:
    std::atomic<int>& m_endNow;
};

class ScanStartFixture : public ScanPrefFixture {
protected:
    void SetUp() override {
        ScanPrefFixture::SetUp();
        NewDocument();
        ASSERT_NE(view, nullptr);
        testenv::ClearBoxes();
        P().m_preview = 1;
        SetSaveFolder(saveFolder);
        SetNames({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        SetFreeSpace(quint64(1) << 40, quint64(1) << 40);
        CPrintSheetMarker::SetRetriesForTest(2, 10);
        CScanPrefView::SetScanThreadSetup([this](CScanThread& t) {
            t.SetSessionFactory([this](CScanBridge& b, ScanOwnerKind k) {
                return std::make_unique<HeldSession>(b, k, endNow);
            });
        });
    }
    void TearDown() override {
        if (engine.m_scanning.load())
            Click(); // stop a scan a failed test left running
        endNow = 1;
        // A scan thread still running (a test that failed while it ran) ends before its view does.
        EXPECT_TRUE(WaitThreadEnd()) << "the scan thread outlived the test";
        CScanPrefView::SetScanThreadSetup({});
        CPrintSheetMarker::SetRetriesForTest(51, 200);
        ScanPrefFixture::TearDown();
    }

public:
    CScanParam& P() { return doc->m_scanParam; }

protected:
    void SetSaveFolder(const QString& folder) {
        std::memset(P().m_saveFolder, 0, sizeof P().m_saveFolder);
        CopyToFixed(P().m_saveFolder, folder);
    }
    // Free bytes of the temporary folder's volume and of any other (the save folder's).
    void SetFreeSpace(quint64 temp, quint64 save) {
        const QString tempRoot = QDir::cleanPath(GetUserTempFolder());
        SetFreeSpaceQueryForTest([=](const QString& folder, quint64& bytes) {
            bytes = QDir::cleanPath(folder).startsWith(tempRoot) ? temp : save;
            return true;
        });
    }
    // Print-sheet output to a new folder F (row 0 of the table).
    QString UsePrintSheetFolder() {
        const QString f = testenv::NewFolder(QStringLiteral("pjsheet"));
        pjSheetFolderList row{};
        CopyToFixed(row.folderPath, f);
        host.m_pjSheetFolders.assign(1, row);
        host.m_pjSheetPrintEnabled = true;
        P().m_pjSheetFolder = 0;
        P().m_pjSheetPrint = 1;
        return f;
    }
    void Click() { view->OnStartStopScan(); }
    QPushButton* StartButton() const { return qobject_cast<QPushButton*>(view->Control(1042)); }
    // Pumps until the current scan thread has ended (false only when it hangs).
    bool WaitThreadEnd() {
        bool busy = false;
        return WaitWithMessagePump(
                   [] {
                       CScanThread* t = CScanPrefView::CurrentScanThread();
                       return !t || t->FinishedEvent().IsSet();
                   },
                   busy, testenv::kWaitDeadlineMs, 20) == PumpWaitResult::Done;
    }

    std::atomic<int> endNow{0};
};

} // namespace scanpreftest
