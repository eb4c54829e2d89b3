#pragma once

#include "scanengine/CUSBKESTRA.h"
#include "scanengine/PageReaderHost.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class QFile;

// How the scanner's lines of a composition are laid out and written.
struct BandLayout {
    int bytesPerLine = 0;
    int dataKind = 0; // colour mode of the page file: 0 b/w, 1 halftone, 2 grey, 3 colour, 4/5 red-black
    int linesPerBand = 0;
    int bandBytes = 0;
};

// The reading of a scan's sheets: each sheet is read in bands from the scanner into a new page
// file (a JPEG stream is patched with its length and decoded), and while a page waits for the
// user the following sheets are read ahead into a queue of their own. It reaches its scan session
// only through PageReaderHost, and makes its own driver calls on the session's open scanner.
class CPageReader {
public:
    // A page read ahead while an earlier one waited, with the settings it was read with.
    struct ReadAheadPage {
        QString fileName;
        getWindowParamRec geometry;
        QString note; // the row's note on the page
        std::unique_ptr<CScanParam> param;
    };

    explicit CPageReader(PageReaderHost& host);
    ~CPageReader();
    CPageReader(const CPageReader&) = delete;
    CPageReader& operator=(const CPageReader&) = delete;

    // Reads the sheet being scanned into a new page file (readAhead 1 while a page waits for the
    // user). 1 when a page file was produced, 0 when the page is lost.
    int Read(int readAhead);

    // ---- the page's JPEG stream, left for its save ----
    // Decodes the page's JPEG stream into its page file now, if that was left for the save. False
    // when it could not be decoded: told, the scan ended, the page lost.
    bool DecodePendingPage();
    // The page's JPEG stream left for the save, if any, goes.
    void DiscardPendingJpeg();
    bool HasPendingJpeg() const { return !m_pendingJpeg.isEmpty(); }
    // The stream's file, handed to the save that decodes it (no longer the reader's).
    QString TakePendingJpeg();
    // The page file's size, or (while its stream waits to be decoded) the size it will have at
    // most.
    quint64 PageFileBytes() const;

    // The work file of a page handed over whole, which nothing reads any more: a later page read
    // into a TIFF page file is written over it (the file renamed to that page's name) instead of
    // into a new file. Every file given is kept for this, the oldest taken first: pages handed over
    // together between two reads (saves that ended at once) leave their files to the next reads,
    // so a scan never holds more page files than it has pages in flight at once, and one.
    void WriteNextPageOver(const QString& pageFile);
    // Test seam: every page into a new file, so that each page's work file stays to be looked at
    // after the session (false), or as the program does (true, the default).
    static void SetWriteOverForTest(bool on);

    // ---- reading ahead ----
    // Reads the next sheet ahead while a page waits for its answer; a failure of the reading side
    // stops the reading (keepReading 0), not the page on screen.
    void ReadAheadWhileWaiting(int& keepReading);
    // Tells the user, on the preview and in the owner's status, that reading stopped on a failure.
    void TellReadingStopped();
    // Reading stopped on a failure while a page waited: the pages read whole before it are still
    // handed over.
    bool ReadingFailed() const { return m_readingFailed; }
    void ClearReadingFailed() { m_readingFailed = false; }
    bool HasReadAhead() const { return !m_readAhead.empty(); }
    // The oldest page read ahead, out of the queue.
    ReadAheadPage TakeReadAhead();
    // Every page read ahead goes, with its file.
    void DropReadAhead();

    // ---- value rules, shared with tests ----
    static BandLayout LayoutFor(int composition, int scanWidth, int widthBoundary);
    // Offset of the line-count field of the stream's SOF0/SOF2 frame header, -1 without one.
    static int JpegHeightOffset(const QByteArray& head);
    // Writes the line count (at most 65500, high byte first) into that field; false without one.
    static bool PatchJpegHeight(QByteArray& head, int lines);
    // Bits per pixel of a page read in a colour mode.
    static int BitsForColourMode(int colourMode);
    // Test seam: the data a page may bring before its reading is stopped (0 restores 4 GiB).
    static void SetPageDataLimitForTest(qint64 bytes);

private:
    bool DrawPageFileName();
    // Asks the scanner for the sheet's scan result (into m_scanResult); the driver's answer.
    int GetScanResult();
    int WaitForScanResult(bool logged);
    void FinishGeometry(int bitsPerPixel);
    // A page whose stream cannot be decoded: its page file goes, the message is told and the scan
    // ends.
    void LoseUndecodablePage();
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
    void ReadOneAhead(int& keepReading);
    // A SANE sheet that ended before the length its frame announced is kept as the lines received,
    // told in one message that names the device and both lengths, and noted on the page's row.
    void NoteShortSheet();

    // The scanner's answers to the reading's own calls (driver records, freed with the reader).
    ZscScanResultRec* m_scanResult = nullptr;
    ZscStatusRec* m_status = nullptr;

    PageReaderHost& m_host;
    std::vector<ReadAheadPage> m_readAhead; // the read-ahead queue, oldest first
    // The bands of every page pass through this one buffer, made at the first page and left
    // unfilled: the driver writes each band into it before anything reads it.
    std::unique_ptr<uint8_t[]> m_bandBuffer;
    // The JPEG stream of the page in hand while it waits to be decoded into the page file: a page
    // that goes straight to its converter is decoded beside the reading, with its save.
    QString m_pendingJpeg;
    std::deque<QString> m_writeOver; // see WriteNextPageOver
    bool m_cutAt2GiB = false;
    int m_silenceTold = 0;        // the scanner's silence shown in the status line, in seconds (0: none)
    bool m_readingFailed = false; // reading stopped on a failure while a page waited
    int m_toldShortSheet = 0;     // the driver's last short sheet already told (its serial)
};
