#pragma once
// Whole scans on a scan thread against the simulated scanner, with the real page hand-over: a
// recording owner with a name list and a result log, and a scripted preview whose answers can
// wait for pages read ahead.

#include "EngineFixture.h"

#include "scanengine/CScanPageSession.h"
#include "scanengine/CScanThread.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/KvdTestLibrary.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <string>

namespace pagetest {

// The preview: answers come from a script. Each answer is given once the dialog is shown and the
// document holds at least `afterReadAhead` pages read ahead (checked whenever the session sleeps).
class ScriptedPreview : public enginetest::TestPreview {
public:
    struct Step {
        int answer = 1;
        int afterReadAhead = 0;
    };
    std::function<bool()> answerWhen; // a further condition for answers that wait (scan thread)
    std::deque<Step> steps;
    std::vector<std::string> calls; // the requests, in order
    PreviewPageState state;
    int shows = 0;
    bool deskewEdits = true; // automatic deskew marks the page edited
    QString savedTo;         // the path of the last SaveToFile
    int failWriteBacks = 0;  // this many SaveToFile calls fail (with the dialog's message 2003)
    CScanPrefDoc* doc = nullptr;

    void ShowPreview() override;
    PreviewPageState PageState() const override { return state; }
    int PreparePreview(const QString& path) override;
    int DisposePreview() override;
    int RequestSave() override;
    int SaveToFile(const QString& path, int* width, int* height) override;
    int ExecDespeckleAutoDeskew(int index) override;
    int ExecDespeckle(int index) override;
    int ExecAutoDeskew() override;
    int ExecRotate(int angle) override;
    void EnableScanAgain(bool enable) override;
    // Scan thread: gives a waiting answer once its condition holds.
    void Poll();

private:
    std::atomic<int> m_pending{-1};
    std::atomic<int> m_pendingAfter{0};
};

class RecordingOwner : public enginetest::TestOwner {
public:
    RecordingOwner();
    ScriptedPreview scripted;
    CScanPrefDoc doc;
    QStringList names;                // column 1 of the name list
    std::vector<ScanLogRowData> rows; // the result log
    std::vector<int> shownRows;       // ShowNameRow calls
    std::vector<std::string> events;  // end-of-scan calls and log rows, in order
    size_t boxesAtScanFinished = 0;   // message boxes raised before OnScanFinished
    size_t boxesAtStop = 0;           // ... and before Stop's last status text
    bool cancelled = false;
    ChartAnalysisStep analysis;
    // The multipage side of the name list (column 2) and the outputs the engine asks for.
    QStringList multipageNames;
    QString pjSheetFolder;
    struct BySize {
        int length, width;
        ftpQueryList job;
    };
    std::vector<BySize> bySize;      // QueueOutputBySize calls
    std::function<void()> onBySize;  // runs inside QueueOutputBySize (UI thread)
    hotFolderServerList hotFolder{}; // what GetHotFolderSetting answers ...
    int copiesEdit = 1;              // ... with the copies edit it writes into the settings
    QString ownerCombo;
    QStringList copyFilePaths;                   // SetCopyFilePath calls
    std::function<void()> onLogRow;              // runs before each log row is recorded (UI thread)
    std::function<void(int row)> onNameListText; // runs as a name row is asked for (UI thread)
    // The wait for the text of the last pages at the end of a scan: what ShowTextQueueProgress
    // answers (its calls are counted), and the notes the session put on rows afterwards.
    std::function<bool(int done, int total)> onTextQueue;
    int textQueueCalls = 0;
    struct TextNote {
        int ticket, pageResult;
        QString note;
    };
    std::vector<TextNote> textNotes;
    // The check-in view's job being scanned.
    bool checkinJob = false;
    bool jobMultipage = false;
    bool recheckin = false;
    QStringList recheckinPages, runPages;
    int droppedResultPages = 0;
    int sheetsLeft = 1000;  // OnJobScanned answers whether a sheet is left after this one
    QStringList takenPages; // the page files TakeNextJob named
    int scannedJobs = 0, abortedJobs = 0;

    PreviewHost* Preview() override;
    CScanPrefDoc* Document() override { return &doc; }
    QString NameListText(int row, int column) override;
    QString PrepareOutputFolder() override;
    void ShowNameRow(int row, bool multipage) override;
    int TakePreviewState() override;
    void AddLogRow(const ScanLogRowData& row) override;
    void NoteLogRowTextLayer(int ticket, int pageResult, const QString& note) override {
        textNotes.push_back({ticket, pageResult, note});
    }
    bool ShowTextQueueProgress(int done, int total) override {
        ++textQueueCalls;
        return onTextQueue ? onTextQueue(done, total) : true;
    }
    void OnScanFinished() override;
    void SendCopiesToHotFolder() override;
    void TerminateScan() override;
    void ControlSysMenu(int wParam, long lParam) override;
    void ShowStatusText(int stringId, long lParam) override;
    bool CalibrationCancelled() override { return cancelled; }
    ChartAnalysisStep ChartAnalysis() override { return analysis; }
    void SetNameListText(int row, int column, const QString& text) override;
    QString GetPJSheetFolder() override { return pjSheetFolder; }
    void QueueOutputBySize(int length, int width, const ftpQueryList& job) override;
    hotFolderServerList GetHotFolderSetting() override;
    QString OwnerComboText() override { return ownerCombo; }
    void SetCopyFilePath(const QString& path) override { copyFilePaths.append(path); }
    bool HasCheckinJob() override { return checkinJob; }
    QString TakeNextJob(const QString& pageFile) override {
        takenPages.append(pageFile);
        return QStringLiteral("job");
    }
    bool OnJobScanned() override {
        ++scannedJobs;
        return --sheetsLeft > 0;
    }
    void AbortScanningJob() override { ++abortedJobs; }
    bool JobScansMultipage() override { return jobMultipage; }
    bool InRecheckinMode() override { return recheckin; }
    void AppendRecheckinPage(const QString& page) override { recheckinPages.append(page); }
    void DropLastResultPage() override { ++droppedResultPages; }
    void AppendMultipageRunPage(const QString& page) override { runPages.append(page); }
};

// A sheet of A6 with text lines, a grey ramp, colour bars and red marks.
praxssim::SheetDescription A6Sheet(praxssim::SheetFaults faults = {});

class PageTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Feed(int sheets, praxssim::SheetFaults faultsOfSecond = {});
    // Runs a scan on a CScanThread while the test's UI thread pumps; then deletes the thread.
    void RunScan();
    QString SavedPath(int row, const char* ext = ".tif") const;
    // Files in the save folder.
    QStringList SavedFiles() const;

    RecordingOwner owner;
    enginetest::TestClock clock;
    QString saveFolder;
    std::function<void(int64_t)> onSleep; // scan thread, after each session sleep
    bool autoStop = true;                 // stop the session once the feeder is empty
};

int Scanning();
// The newest page file the scan engine wrote into the log folder's work folder ("" when none).
QString NewestWorkPage();
// A stand-in converter in a tools folder of its own, which the formats' settings then name: notes
// its arguments (one per line) in `argsFile` and then runs the shell text `body`. Its path.
QString StandInConverter(const QString& argsFile, const QString& body);

// A stand-in for the page converter in `tools`: `pageScript` (a shell script taking a single run's
// arguments) runs for each page the scan's converter is given, its output beside the answers. A
// page script that ends by a signal takes the converter with it, as a converter's crash amid a
// page would. True when both files were written.
bool WriteConverterStandIn(const QString& tools, const QString& pageScript);

} // namespace pagetest
