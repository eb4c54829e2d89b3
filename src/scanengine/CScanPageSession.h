#pragma once

#include "scanengine/CPageConverter.h"
#include "scanengine/CPageHandOver.h"
#include "scanengine/CPageReader.h"
#include "scanengine/CPageSaver.h"
#include "scanengine/CPageTextWriter.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/PageHandOverHost.h"
#include "scanengine/PageLimits.h"
#include "scanengine/PageReaderHost.h"
#include "scanengine/PageSaverHost.h"
#include "scanengine/PageTextHost.h"
#include "scanengine/PreviewHost.h"
#include "scanengine/ScanLogRow.h"
#include "scanengine/ScanOwner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

class CAtomicFileWriter;
class CHeldFile;
class CScanPrefDoc;
class QFile;
class PreviewHost;

// The scan session with its page road: each sheet is read into a page file (CPageReader, through
// PageReaderHost), handed over with or without confirmation while the following sheets are read
// ahead (CPageHandOver, through PageHandOverHost), saved in the output format (CPageSaver, through
// PageSaverHost; it holds the files it saved), and, when it waits for its text, written into its
// PDF once the text has come in (CPageTextWriter, through PageTextHost). Each part reaches the
// session only through its interface, which the session implements privately. The session holds
// what those parts share: the page in hand's state and its fate (CPageFate), the multipage target
// and the outputs.
class CScanPageSession : public CUSBKESTRA,
                         private PageTextHost,
                         private PageSaverHost,
                         private PageReaderHost,
                         private PageHandOverHost {
public:
    CScanPageSession(CScanBridge& bridge, ScanOwnerKind ownerKind);
    ~CScanPageSession() override;

    void Init() override;
    // Reads the sheet being scanned into a new page file (readAhead 1 while a page waits for the
    // user). 1 when a page file was produced, 0 when the page is lost.
    int Read(int readAhead) override;
    // Corrections, confirmation with read-ahead, saving and the log row. 0 when the user stopped.
    int PostPage() override;
    // Writes the accepted page to its target in the output format (CPageSaver::SavePage).
    int SavePage();
    static constexpr int kSaveInFlight = CPageSaver::kSaveInFlight;
    static constexpr int kSaveDropped = CPageSaver::kSaveDropped;
    static int SavesInFlightLimit() { return CPageSaver::SavesInFlightLimit(); }
    static void SetSavesInFlightForTest(int pages) { CPageSaver::SetSavesInFlightForTest(pages); }

    // ---- the converter's words, shared with the check-in delivery ----
    static QString CompressionWord(int tiffCompressionGray) {
        return CPageConverter::CompressionWord(tiffCompressionGray);
    }
    static int ConverterQuality(int jpegQuality) { return CPageConverter::ConverterQuality(jpegQuality); }

    // ---- the outputs of a saved page, in the order PostPage calls them ----
    // Queues the page for the output worker (scan-settings view printing each page).
    void QueueLprPrint();
    // Sends the page to the colour copy view's hot folder now, or adds it to the staging file of
    // the end-of-scan batch when copies are sorted or reversed (m_hotFolderResult).
    void SendToHotFolder();
    // Copies the page into the print-sheet folder and records its name for the job list.
    void CopyToPJSheetFolder();

    // Test seam: the size above which a multipage TIFF or PDF file is continued in a new file
    // (0 restores 2 GiB). Free space is faked through the foundations' free-space query.
    static void SetMultipageSplitLimitForTest(qint64 bytes);
    // Test seam: the data a page may bring before its reading is stopped (0 restores 4 GiB).
    static void SetPageDataLimitForTest(qint64 bytes) { CPageReader::SetPageDataLimitForTest(bytes); }

    int m_hotFolderResult = 0;
    // The multipage target held open while pages are not being written into it; the
    // application's m_pNameListFile points to the same object.
    std::unique_ptr<CHeldFile> m_pMultipageTarget;
    QString m_deskewText;
    QString m_despeckleText;
    // What the page in hand's row says beside its result ("" for none).
    QString m_pageNote;

protected:
    void DrainReadAhead() override;
    void FinishQueuedPages() override;
    // Completes the saves in flight that have ended while the scanner waits for paper.
    void WhileWaitingForSheet() override;
    bool LockMultipageTarget() override;
    void OnSessionAbort() override;

private:
    // ---- what the text queue's writes need (PageTextHost) ----
    bool PagesMayWaitForText() const override { return IsScanView(); }
    bool OwnerGone() const override { return m_bridge.Detached(); }
    void ShowWaitingForText(bool wait) override;
    bool ShowTextQueueProgress(int done, int total) override;
    void NoteRowText(int ticket, int pageResult, const QString& note) override;
    bool AppendToMultipage(const QString& page, const QString& target) override;
    bool WritePagePdf(const QString& page, const QString& path) override;
    bool PdfPageUnreadable() const override;
    bool NoRoomInFolder(const QString& folder, quint64 bytes) override { return NoRoomIn(folder, bytes); }
    void HoldInPlaceOfGuard(const QString& target) override;

    // ---- what the saving needs (PageSaverHost) ----
    QString PageFile() const override { return m_fileName; }
    void KeepPageInHand(PageInHandState& state) const override;
    void SwapPageInHand(PageInHandState& state) override;
    void PageLost(CPageFate::Loss why) override { PageFateLost(why); }
    void PageDeclined() override;
    void HandOverSavedPage() override { m_handOver.HandOverSavedPage(); }
    void PageFileDone() override;
    bool PageStreamWaits() const override { return m_reader.HasPendingJpeg(); }
    bool DecodePageStream() override { return m_reader.DecodePendingPage(); }
    void DiscardPageStream() override { m_reader.DiscardPendingJpeg(); }
    QString TakePageStream() override { return m_reader.TakePendingJpeg(); }
    quint64 PageFileBytes() const override { return m_reader.PageFileBytes(); }
    void TextQueueBeforeSave() override;
    bool QueuedForText(const QString& target) override;
    CScanParam& Param() override { return *m_pParam; }
    CScanPrefDoc* Document() override { return m_pDoc; }
    ScanOwnerKind OwnerKind() const override { return m_ownerKind; }
    SessionClock& Clock() override { return *m_clock; }
    QString SaveTarget(int rowsAhead) override { return TargetFor(true, 1, rowsAhead); }
    bool ScanRuns() const override { return Scanning() != 0; }
    bool PerformanceTest() const override { return m_performanceTest; }
    void StartSaveTiming() override;
    void LogSaveTiming() override;
    void EndScan() override { SetScanning(0); }
    bool EndedBySession() const override { return m_scanningClearedBySession; }
    void SetEndedBySession(bool ended) override { m_scanningClearedBySession = ended; }
    bool NoRoomTold() const override { return m_noRoomTold; }
    bool OwnerHasCheckinJob() override;
    void ResetProgress() override;
    void DisposePreview() override;

    // ---- what the reading needs (PageReaderHost) ----
    int ScannerHandle() const override { return m_hScanner; }
    bool ScannerIsSaneDevice() const override { return m_saneDevice; }
    bool TransfersRawLines() const override { return TransfersRaw(); }
    const ZscWindowParamRec* ScannerWindow() const override { return m_pWindowParam; }
    bool ReadScannerWindow() override { return GetWindow() != 0; }
    bool SetScannerWindow() override { return SetWindow(0) != 0; }
    bool WaitForSheetAhead(int& keepReading) override { return WaitScanAhead(&keepReading) != 0; }
    int PollWhileBusy() override { return BusyPoll(); }
    void MarkInScannerCall(bool inCall) override { SetInScannerCall(inCall ? 1 : 0); }
    void LogScannerCall(int result, const QString& call) override { LogDriverCall(result, call); }
    void TellScannerFailure(int result, const QString& call) override { ShowDriverError(result, call, 1); }
    void SetPageFile(const QString& file) override { m_fileName = file; }
    int PageWidth() const override { return m_pageWidth; }
    int PageLines() const override { return m_pageLines; }
    void SetPageSize(int width, int lines) override;
    getWindowParamRec PageGeometry() const override { return m_geometry; }
    void SetPageGeometry(const getWindowParamRec& geometry, int widthTenthMm, int lengthTenthMm) override;
    QString PageNote() const override { return m_pageNote; }
    void SetPageNote(const QString& note) override { m_pageNote = note; }
    void PageReading() override { PageFateReading(); }
    void PageNotSaved() override { PageFateNotSaved(); }
    void PageStopped() override { PageFateStopped(); }
    void CountSheetRead() override {
        ++m_sheetsRead;
        ++m_pagesRead;
    }
    const ScanEngineSettings& Settings() const override { return m_settings; }
    bool InScanView() const override { return IsScanView(); }
    void LogDecodeTiming(int64_t ms) override;
    void LetOwnerRepaint() override;
    void ShowStatusText(int stringId) override { Status(stringId); }
    void ShowStatusLine(const QString& text) override;
    void ShowPreviewStatus(const QString& text) override;
    bool PreviewShown() override { return PreviewVisible(); }
    void SavePreviewEdits() override;
    // ---- what the hand-over needs (PageHandOverHost; the page in hand's state, the scan's
    // parameters, owner kind, clock, save target, name rows, page stream and end are the saving's
    // above, the fate's not-saved and stopped, the settings and the preview's shown the reading's) ----
    PageInHandFields PageInHand() override;
    const CPageFate& Fate() const override { return PageFate(); }
    void PageRead() override { PageFateRead(); }
    void PageConfirmed() override { PageFateConfirmed(); }
    void PageSaved() override { PageFateSaved(); }
    void PageWaitsForText() override { PageFateWaitingForText(); }
    void PageInItsFile() override { PageFateInFile(); }
    void PageToScanAgain() override { PageFateScanAgain(); }
    void PageRescanRefused() override { PageFateRescanRefused(); }
    void PutBackFate(const CPageFate& kept) override { PageFatePutBack(kept); }
    int RotationBySize() const override { return GetPageRotation(); }
    int CorrectSize() override { return ComputeSizeCorrection(); }
    void StorePageSettings() override { StorePageSettingsInDoc(); }
    const CScanParam* PageParam() const override { return m_pPageParam; }
    void NamesUsedUp() override { m_serialMaxReached = 1; }
    void LogPreviewTiming() override;
    void CallOwner(const std::function<void(ScanOwner&)>& f) override { WithOwner(f); }
    void CallPreview(const std::function<void(PreviewHost&)>& f) override { WithPreview(f); }
    bool HasPreview() const override { return m_hasPreview; }
    PreviewAnswer& Answer() override { return *m_pPreviewAnswer; }
    void SetPreviewWaiting(bool waiting) override { m_host.PreviewWaiting().store(waiting ? 1 : 0); }
    void ShowStatus(int stringId) override { Status(stringId); }
    int ShowBox(int stringId, unsigned flags) override { return Box(stringId, flags); }
    const CHeldFile* MultipageTarget() const override { return m_pMultipageTarget.get(); }
    CPageSaver& Saver() override { return m_saver; }
    CPageTextWriter& TextWriter() override { return m_text; }
    void ReadAheadWhileWaiting(int& keepReading) override { m_reader.ReadAheadWhileWaiting(keepReading); }
    bool ReadingFailed() const override { return m_reader.ReadingFailed(); }
    void TellReadingStopped() override { m_reader.TellReadingStopped(); }
    bool HasReadAhead() const override { return m_reader.HasReadAhead(); }
    CPageReader::ReadAheadPage TakeReadAhead() override { return m_reader.TakeReadAhead(); }
    void DropReadAhead() override { m_reader.DropReadAhead(); }
    void NoteScannerCall(bool inCall) override { SetInScannerCall(inCall ? 1 : 0); }
    bool RescanAccepted() override { return ReScan() != 0; }
    bool ReadSheetAgain() override { return SetWindow(0) && GetWindow() && Read(0); }

    // Each field of the page in hand (but its fate, which changes only through its transitions) with
    // its place in `state`: f(the session's, the state's).
    template <class Self, class F> static void EachOfPageInHand(Self& self, PageInHandState& state, F&& f);

    // The hand-over ends the scan after the page in hand; pages read ahead are not handed over.
    void EndScanAfterThisPage() override;
    // The session's clock as the timing log writes it.
    static QString ClockText();
    void LogTiming(const QString& fileName, const QString& line);
    // Save folder (or the scan's sub-folder) + the name list's text at the current row in the
    // column (1 single page, 2 multipage) + the output extension.
    // rowsAhead: the row that many rows after the current one.
    QString TargetFor(bool prepareFolder, int column = 1, int rowsAhead = 0);
    int AppendToMultipage() override;
    // The page into the multipage file of the current row, under the owner's wait cursor.
    int AppendToMultipageFile();
    int AppendToMultipageFile(const QString& target);
    // True when the multipage target exists but is no regular file (a named pipe, a device): the
    // page is not stored, the scan ends after it, and the target is named once.
    bool RefusedAsNoFile(const QString& target);
    // A page that cannot be stored for lack of space or permission ends the scan with one message
    // that names the folder and the page.
    // True when the folder exists but cannot take a file of that many bytes.
    static bool NoRoomIn(const QString& folder, quint64 bytes);
    void StopForNoRoom(const QString& folder, const QString& page) override; // (text and saving)
    // Whether a numbered split name is taken by a file, the name list or a target of this scan.
    bool SplitNameTaken(const QString& folder, const QString& name, const QString& ext);
    // The parts of the multipage and output steps.
    QString JobPath();
    ftpQueryList PageJob(const QString& jobPath) const;
    QString PJSheetFolder();
    void DeletePJSheetCopies(const QString& folder);
    void HoldTarget(const QString& path);
    void ReleaseTarget();
    int SplitMultipage(const QString& target, bool pdf);
    QString PrivateCopy();
    void CopyOutputs() override;

    template <class F> void WithPreview(F&& f) {
        if (!m_hasPreview)
            return;
        m_bridge.Call([&](ScanOwner& o) {
            if (PreviewHost* p = o.Preview())
                f(*p);
        });
    }
    template <class F> void WithOwner(F&& f) {
        m_bridge.Call([&](ScanOwner& o) { f(o); });
    }
    int NameListRowCount() const override;
    bool IsScanView() const override;

    CScanPrefDoc* m_pDoc = nullptr;
    QStringList m_refusedTargets;   // multipage targets refused as no regular file, named once
    QStringList m_multipageTargets; // multipage names written in this scan
    bool m_performanceTest = false;
    bool m_noRoomTold = false; // the scan has been ended for lack of room, with its message

    // The page road's parts.
    CPageReader m_reader{*this};
    CPageTextWriter m_text{*this};
    CPageSaver m_saver{*this};
    CPageHandOver m_handOver{*this};
};
