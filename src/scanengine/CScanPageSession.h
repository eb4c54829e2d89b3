#pragma once

#include "ocr/OcrReport.h"
#include "ocr/OcrSettings.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanengine/CUSBKESTRA.h"
#include "scanengine/ScanLogRow.h"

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
class CPageConverterHost;
class CScanPrefDoc;
class QFile;
class PreviewHost;

// Limits of the page hand-over.
namespace pagelimits {
constexpr int kBandBufferBytes = 0x100004;      // one buffer serves every page
constexpr int kBandTargetBytes = 1048576;       // a band stays at or under 1 MiB ...
constexpr int kBandLineMultiple = 16;           // ... in whole multiples of 16 lines
constexpr int64_t kScanResultLimitMs = 7200000; // a page's data is awaited at most 2 h
constexpr int kNotReadyPauseMs = 100;           // between "not yet" answers of a read
constexpr int64_t kLengthWaitMs = 5000;         // the page length after the last band
constexpr int kLengthPollMs = 50;
constexpr int kJpegMaxLines = 65500;      // JPEG frames hold at most this many lines
constexpr int kAnswerPollReadingMs = 100; // the user's answer, while reading ahead
constexpr int kAnswerPollIdleMs = 500;    // ... and once reading ahead has stopped
constexpr int kHoldRetries = 100;         // a saved page is held open: tries ...
constexpr int kHoldRetryMs = 10;          // ... this far apart

// A page whose data never ends stops being read here.
constexpr int64_t kPageDataLimitBytes = int64_t(4) << 30;
} // namespace pagelimits

// How the scanner's lines of a composition are laid out and written.
struct BandLayout {
    int bytesPerLine = 0;
    int dataKind = 0; // colour mode of the page file: 0 b/w, 1 halftone, 2 grey, 3 colour, 4/5 red-black
    int linesPerBand = 0;
    int bandBytes = 0;
};

// The scan session with its page hand-over: each sheet is read in bands into a page file, shown
// for confirmation while the following sheets are read ahead, saved in the output format and
// written to the result log.
class CScanPageSession : public CUSBKESTRA {
public:
    CScanPageSession(CScanBridge& bridge, ScanOwnerKind ownerKind);
    ~CScanPageSession() override;

    void Init() override;
    // Reads the sheet being scanned into a new page file (readAhead 1 while a page waits for the
    // user). 1 when a page file was produced, 0 when the page is lost.
    int Read(int readAhead) override;
    // Corrections, confirmation with read-ahead, saving and the log row. 0 when the user stopped.
    int PostPage() override;
    // Writes the accepted page to its target in the output format. 1 when it counts as saved.
    // A page handed over without confirmation whose save may run while the next sheets are read
    // gives kSaveInFlight: its converter or copy has been started, and the page is completed
    // (committed, held, logged, the name row advanced) in page order, by a later hand-over or at
    // the session's end. kSaveDropped: a page saved before it ended the scan when it was
    // completed; the page in hand goes as a page read meanwhile.
    int SavePage();
    static constexpr int kSaveInFlight = 2;
    static constexpr int kSaveDropped = 3;
    // How many pages may be saved beside the reading at once: half the machine's threads, 1 to 4.
    static int SavesInFlightLimit();
    // Test seam: that number (0 restores the machine's).
    static void SetSavesInFlightForTest(int pages);

    // ---- value rules, shared with tests ----
    static BandLayout LayoutFor(int composition, int scanWidth, int widthBoundary);
    // Offset of the line-count field of the stream's SOF0/SOF2 frame header, -1 without one.
    static int JpegHeightOffset(const QByteArray& head);
    // Writes the line count (at most 65500, high byte first) into that field; false without one.
    static bool PatchJpegHeight(QByteArray& head, int lines);
    // The compression word and quality the converter is given.
    static QString CompressionWord(int tiffCompressionGray);
    static int ConverterQuality(int jpegQuality);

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
    static void SetPageDataLimitForTest(qint64 bytes);

    int m_hotFolderResult = 0;
    // The multipage target held open while pages are not being written into it; the
    // application's m_pNameListFile points to the same object.
    std::unique_ptr<CHeldFile> m_pMultipageTarget;
    QString m_deskewText;
    QString m_despeckleText;

protected:
    void DrainReadAhead() override;
    void FinishQueuedPages() override;
    // Completes the saves in flight that have ended while the scanner waits for paper.
    void WhileWaitingForSheet() override;
    bool LockMultipageTarget() override;
    void OnSessionAbort() override;

private:
    // A page whose save runs beside the reading, with the page's own state.
    struct OverlappedSave;
    struct ReadAheadPage {
        QString fileName;
        getWindowParamRec geometry;
        std::unique_ptr<CScanParam> param;
    };

    // The parts of Read.
    bool DrawPageFileName();
    int WaitForScanResult(bool logged);
    void FinishGeometry(int bitsPerPixel);
    // Decodes the page's JPEG stream into its page file now, if that was left for the save. False
    // when it could not be decoded: told, the scan ended, the page lost.
    bool DecodePendingPage();
    // A page whose stream cannot be decoded: its page file goes, the message is told and the scan
    // ends.
    void LoseUndecodablePage();
    // The page's JPEG stream left for the save, if any, goes.
    void DiscardPendingJpeg();
    // The page file's size, or (while its stream waits to be decoded) the size it will have at
    // most.
    quint64 PageFileBytes() const;
    void LosePage(bool tiff, QFile* jpeg);
    // Tells the scanner to give the page up (logged).
    void CancelTransfer();
    // The chosen SANE device's name ("" for the simulated scanner).
    static QString DeviceName();
    // A SANE device that has sent nothing for the set time (scannerStallSeconds) is named in the
    // status line with its silence, once a second while it lasts; answers whether it counts as
    // stalled.
    bool NoteSilence(int64_t silentMs);
    static int64_t PageDataLimit();
    // The parts of PostPage.
    int AutomaticCorrections(bool& showPreview);
    int HandOverWithoutConfirmation();
    int Confirm();
    void ReadAheadWhileWaiting(int& keepReading);
    void ReadOneAhead(int& keepReading);
    // Tells the user, on the preview and in the owner's status, that reading stopped on a failure.
    void TellReadingStopped();
    // Saves the answered page; false when its edit could not be written back (the page then
    // waits for another answer).
    bool AfterAnswerSave();
    // The hand-over ends the scan after the page in hand; pages read ahead are not handed over.
    void EndScanAfterThisPage();
    // Whether pages read ahead are still handed over: while the scan runs, and after a reading
    // failure (the pages read whole before it are offered as if the scan had ended after them).
    bool HandOverGoesOn() const;
    void DropReadAhead();
    void NextRow(bool advance);
    void WriteLogRow();
    QString PageName();
    // Save folder (or the scan's sub-folder) + the name list's text at the current row in the
    // column (1 single page, 2 multipage) + the output extension.
    // rowsAhead: the row that many rows after the current one.
    QString TargetFor(bool prepareFolder, int column = 1, int rowsAhead = 0);
    bool SavedInSession(const QString& path) const;
    int AppendToMultipage();
    // The page into the multipage file of the current row, under the owner's wait cursor.
    int AppendToMultipageFile();
    int AppendToMultipageFile(const QString& target);
    // True when the multipage target exists but is no regular file (a named pipe, a device): the
    // page is not stored, the scan ends after it, and the target is named once.
    bool RefusedAsNoFile(const QString& target);
    // ---- pages that wait for their text (a PDF target while OCR is on) ----
    bool WaitsForText(const QString& target) const;
    // Puts the page file into the text queue for the target, once the queue has room (the
    // oldest pages are written meanwhile). False when it cannot be queued: every page queued
    // before it has then been written, so the caller writes this one at once, in order.
    bool QueueForText(const QString& target, bool multipage);
    enum class QueueWait { None, UntilRoom, UntilEmpty };
    // Writes the queued pages whose text is there, oldest first, waiting for more as asked.
    void WriteTextReadyPages(QueueWait wait);
    void WriteQueuedPage(CScanOcrQueue::Taken& taken);
    bool WriteQueuedSinglePdf(const QString& target);
    // A page that cannot be stored for lack of space or permission ends the scan with one message
    // that names the folder and the page.
    // True when the folder exists but cannot take a file of that many bytes.
    static bool NoRoomIn(const QString& folder, quint64 bytes);
    void StopForNoRoom(const QString& folder, const QString& page);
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
    void CopyOutputs();
    // The parts of SavePage.
    int RunConverter(const QString& target, bool* failedWith1);
    QStringList ConverterArguments(const QString& target) const;
    // The scan's converter, started for its first page that needs it.
    const std::shared_ptr<CPageConverterHost>& Converter();
    // Whether the page in hand may be saved while the next sheets are read: handed over without
    // confirmation while the scan runs, and not the last name row (that page ends the scan)
    // counting the pages whose saves are still running.
    bool SaveMayOverlap() const;
    // Whether the page in hand can join the saves in flight as it is: a single-page TIFF target
    // at the row it will take, free, not held and with room for it.
    bool PageMayJoinSaves();
    // Puts the page in hand behind the saves in flight; the caller gives it its started save.
    OverlappedSave& JoinSaves(const QString& target, quint64 needed,
                              std::unique_ptr<CAtomicFileWriter> staged);
    // Completes every save in flight, then saves the page in hand anew.
    int SaveAfterEarlierPages();
    // What a page saved without confirmation gets once it is written: the outputs, the log row
    // and the next name row.
    void HandOverSavedPage();
    // Completes the saves in flight from the oldest on: all of them (waiting for each), or only
    // those that have ended. True when a completion ended the scan: the saves after it are then
    // dropped as pages read meanwhile.
    bool CompleteOverlappedSaves(bool all);
    // Waits for the oldest save in flight and completes it as a page saved without confirmation
    // is completed (or fails it with the synchronous save's message). The page in hand keeps its
    // own state. True when that ended the scan (the later saves are then dropped).
    bool CompleteOldestSave();
    // Gives the staged file of a save in flight the name of another row (a page before it was
    // lost and kept its row). False when it cannot be renamed.
    static bool Restage(OverlappedSave& page, const QString& target);
    void DropOverlappedSaves();
    // The page in hand, read while a page before it ended the scan, is not handed over.
    int DropPageReadMeanwhile();
    void HoldSavedFile(const QString& target);
    void LogTiming(const QString& fileName, const QString& line);

    template <class F> void WithPreview(F&& f);
    template <class F> void WithOwner(F&& f);
    int NameListRowCount() const;
    bool IsScanView() const;

    CScanPrefDoc* m_pDoc = nullptr;
    std::vector<ReadAheadPage> m_readAhead; // the read-ahead queue, oldest first
    std::vector<std::shared_ptr<SavedPageHold>> m_savedFiles;
    // The target folders this session has cleared of what killed writers left there.
    QStringList m_foldersCleared;
    QStringList m_refusedTargets; // multipage targets refused as no regular file, named once
    QString m_jobText;
    bool m_cutAt2GiB = false;
    int m_silenceTold = 0;          // the scanner's silence shown in the status line, in seconds (0: none)
    bool m_readingFailed = false;   // reading stopped on a failure while a page waited
    QStringList m_multipageTargets; // multipage names written in this scan
    bool m_performanceTest = false;
    int m_converterTimeoutMs = 600000;
    std::shared_ptr<CPageConverterHost> m_converter;
    COcrSettings m_ocr; // taken when the session starts
    std::unique_ptr<CScanOcrQueue> m_ocrQueue;
    COcrReport m_ocrReport; // the pages written after their reading, for the one message at the end
    int m_textTicket = 0;   // the current page's ticket when it waits for its text, else 0
    QString m_textTarget;   // ... and its target
    int m_lastTextTicket = 0;
    bool m_noRoomTold = false; // the scan has been ended for lack of room, with its message
    // The pages whose saves run beside the reading of the next sheets, oldest first (at most
    // SavesInFlightLimit()).
    std::deque<std::unique_ptr<OverlappedSave>> m_overlapped;
    // The bands of every page pass through this one buffer, made at the first page and left
    // unfilled: the driver writes each band into it before anything reads it.
    std::unique_ptr<uint8_t[]> m_bandBuffer;
    bool m_mayOverlapSave = false; // set while HandOverWithoutConfirmation saves
    // The JPEG stream of the page in hand while it waits to be decoded into m_fileName: a page
    // that goes straight to its converter is decoded beside the reading, with its save.
    QString m_pendingJpeg;
};
