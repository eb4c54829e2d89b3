// The check-in job list used from a scan thread through the scan engine's bridge while the
// UI thread reads it.
#include "csvcore/CCheckinjob.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/ScanOwner.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

namespace {

// Drives one CCheckinjob from a worker thread through CScanBridge while the test's own thread
// reads the same list. ListOwner passes the job calls on to the list and answers the rest of the
// ScanOwner interface with empty values. For each page the worker takes a job, now and then aborts
// and takes again, and reports it scanned. The main loop pumps events between its reads until the
// done flag is set.
class ListOwner : public ScanOwner {
public:
    explicit ListOwner(CCheckinjob& list) : m_list(list) {}
    ScanOwnerKind Kind() const override { return ScanOwnerKind::CheckinView; }
    CScanParam* ViewScanParam() override { return nullptr; }
    QString DocumentTitle() const override { return QString(); }
    void ShowStatusText(int, long) override {}
    void ControlSysMenu(int, long) override {}
    void SetProgressPos(int) override {}
    void StorePageSettings(const tagScanParamBlock&) override {}
    PreviewHost* Preview() override { return nullptr; }
    bool HasCheckinJob() override { return true; }
    QString TakeNextJob(const QString& page) override { return m_list.TakeNextJob(page); }
    void AbortScanningJob() override { m_list.AbortScanningJob(); }
    bool OnJobScanned() override {
        const int i = m_list.FindScanningJob();
        if (i >= 0)
            m_list.GetJob(i)->m_state = CCheckinjob::Scanned;
        return true;
    }
    CCheckinjob& m_list;
};

TEST(CheckinListBridge, ScanThreadCallsKeepCountsConsistent) {
    const QString m_dir = testenv::NewFolder(QStringLiteral("bridge"));
    CCheckinjob m_list;
    const int sheets = 200;
    for (int i = 0; i < sheets; ++i)
        m_list.Add(new tagCheckin(i));
    ListOwner owner(m_list);
    CScanBridge bridge(owner);
    std::atomic<bool> done{false};
    QThread* worker = QThread::create([&] {
        // Five rounds more than there are jobs: by then nothing is pending, FindScanningJob gives
        // -1 and OnJobScanned leaves the list alone.
        for (int i = 0; i < sheets + 5; ++i) {
            const QString page = m_dir + QStringLiteral("/w%1.tif").arg(i);
            testenv::WriteFileBytes(page, "p");
            bridge.Call([page](ScanOwner& o) { o.TakeNextJob(page); });
            if (i % 7 == 3) { // "scan again" on some pages
                bridge.Call([](ScanOwner& o) { o.AbortScanningJob(); });
                bridge.Call([page](ScanOwner& o) { o.TakeNextJob(page + QStringLiteral("x")); });
            }
            bridge.Call([](ScanOwner& o) { o.OnJobScanned(); });
        }
        done = true;
    });
    worker->start();
    // The view refreshes meanwhile: every count it reads adds up.
    int inconsistent = 0;
    while (!done) {
        QCoreApplication::processEvents();
        bool found = false;
        // A job in the scanner is neither scanned nor pending, so it is subtracted as well. With
        // 200 jobs, 10 scanned and one scanning, 189 are pending and found has to be true.
        const int notScanned = m_list.GetCount() - m_list.CountScannedJobs();
        const int scanning = m_list.FindScanningJob() >= 0 ? 1 : 0;
        m_list.FindFirstPendingJob(&found);
        if (found != (notScanned - scanning > 0))
            ++inconsistent;
    }
    worker->wait();
    EXPECT_EQ(inconsistent, 0);
    delete worker;
    QCoreApplication::processEvents();
    ASSERT_TRUE(done);
    EXPECT_EQ(bridge.RefusedCalls(), 0);
    EXPECT_EQ(m_list.CountScannedJobs(), sheets);
    EXPECT_EQ(m_list.FindScanningJob(), -1);
    // Rounds 3, 10, 17 and so on took their job twice, the second time with an x added to the
    // path. The abort keeps the first page, so these jobs hold two.
    for (int i = 0; i < sheets; ++i)
        EXPECT_EQ(m_list.GetJob(i)->m_pages.size(), i % 7 == 3 ? 2 : 1) << i;
}

} // namespace
