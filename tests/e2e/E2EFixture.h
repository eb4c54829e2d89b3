#pragma once

// Shared pieces of the end-to-end tests: the program started headless with its output worker,
// destinations written into the per-user settings before the start, settings documents, the
// simulated scanner's scenario, bounded waits and independent readers for the files the program
// writes.
#include "app/Velmora4App.h"
#include "outputcore/OutputHold.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanparam/ScanParam.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class CChildFrame;
class CMainFrame;
class CPreviewDlg;
class CScanPrefDoc;
class CScanPrefView;

namespace e2e {

// Pumps the event loop until done() holds; false when timeoutMs passed first.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = testenv::kWaitDeadlineMs);

// ---- settings written before the program starts (row counted from 0) ----
void WriteLprRow(int row, const QString& server, const QString& alias, const QString& queue);
void WriteHotFolderRow(int row, const QString& folder);
void WritePrintSheetRow(int row, const QString& folder);
void WriteUserSetting(const char* key, int value);
// The port rlpr sends to (a machine setting).
void WriteLprPort(int port);
// A new hot folder with the printing server's media list (CALDERA/medias.xml).
QString MakeHotFolder();

// ---- the simulated scanner ----
// Writes a scenario file and names it in PRAXSDRV_SCENARIO, then resets the device so that it
// reads it. Returns the file's path.
QString UseScenario(const QByteArray& json);
// Back to the device without a scenario.
void DropScenario();
// Trace entries of one driver function.
std::vector<praxssim::TraceEntry> TraceOf(const std::string& function);

// ---- files ----
// A settings document's bytes written as "<folder>/<name>".
QString WriteVl3(const CScanParam& param, const QString& folder, const QString& name);
// The names (no folder) of a folder's files.
QStringList FilesIn(const QString& folder);

// Compares the first pages of two 1-bit TIFF files read with libtiff (whatever their
// compression and photometric): "" when size and pixels are equal, else what differs.
std::string CompareBilevelPages(const QString& a, const QString& b);
// Turns a page raster a quarter clockwise.
praxssim::Raster TurnRight(const praxssim::Raster& in);

// Runs the child test `filter` of this test binary with `variables` added to its environment
// (and the variable that lets a child test run); once the child has made the file `ready` in the
// control folder it gets SIGTERM (`signalCount` times in a row), and must then end as the
// program's normal exit ends (status 0, its file "ended" in the control folder saying "0").
void EndChildWithSignalOnceReady(const QString& filter, const QString& control,
                                 const QProcessEnvironment& variables, const QString& ready,
                                 int signalCount = 1);

// Runs a tool; its exit code (-1 when it did not start or end within 60 s) and its output.
int RunTool(const QString& program, const QStringList& arguments, QString* output = nullptr);
// True when the tool is on PATH.
bool HaveTool(const QString& program);

// The login name the print-sheet job list names.
QString LoginName();

// Holds the output queue the moment its worker has sent every job and names `jobName` as the
// last one sent, so that the status panes can be read before the worker's next idle round blanks
// the name. A thread of its own watches, so a busy UI thread cannot miss the moment.
class CLastJobCatcher {
public:
    CLastJobCatcher(COutputQueue& queue, QString jobName);
    ~CLastJobCatcher();
    // True once the queue is held with that job's name shown.
    bool Caught() const { return m_caught.load(); }

private:
    COutputQueue& m_queue;
    QString m_jobName;
    std::atomic<bool> m_caught{false};
    std::atomic<bool> m_end{false};
    std::unique_ptr<COutputHold> m_hold;
    std::thread m_thread;
};

// ---- the program ----
// A started program (headless, with its output worker) on a fresh per-user settings store.
// Tests write the settings they need in Prepare() (called before the start), then call Start().
class E2EApp : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    bool Start();
    // Opens a settings document through the program's File-Open path and takes its objects.
    bool OpenDocument(const QString& path);
    void Take(CScanPrefDoc* doc);
    // Waits (bounded) until the current scan thread has ended; false on the time limit.
    bool WaitScanThreadEnd(int timeoutMs = testenv::kWaitDeadlineMs);

    CVelmora4App app;
    bool started = false;
    CMainFrame* mainFrame = nullptr;
    CScanPrefDoc* doc = nullptr;
    CChildFrame* frame = nullptr;
    CScanPrefView* view = nullptr;
    CPreviewDlg* preview = nullptr;
};

} // namespace e2e
