#pragma once

#include "docparts/ScanLogList.h"
#include "scanengine/ScanLogRow.h"
#include "scanparam/ScanParamBlock.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QFile;
class QTreeWidget;
struct tagStdSizeEntry;

// What a result-log row is built from besides the session's row data.
struct LogRowInputs {
    tagScanParamBlock page{};  // the settings of the page being handed over
    int savedPageInfo[5] = {}; // width px, length px, dpi, bits per pixel, palette flag
    QString outputFolder;      // the folder the page was written into
    int currentIndex = 0;      // the name-list row of the page
    QString singleName;        // name list at that row, column 1 (without extension)
    QString multipageName;     // column 2
    QString extension;         // ".tif", ".pdf", ".jpg" or ".kvd"
    const tagStdSizeEntry* sizeTable = nullptr;
    // Pages collected so far for a multipage file that the end of the scan assembles.
    std::function<int(const QString& path)> collectedPages;
};

// The seven column texts and the record of one new result-log row.
struct LogRow {
    QStringList columns;
    scanLogList record;
    int textTicket = 0; // the session's ticket of a page that waits for its text (0: none)
};

// The result text of a page result (0 to 4; "" for any other).
QString PageResultText(int result);
// Column 2: the reading size of a window of that width and length (pixels at dpi) under the
// page's settings.
QString ReadingSizeText(const tagScanParamBlock& page, const tagStdSizeEntry* sizeTable,
                        quint32 windowWidthPx, quint32 windowLengthPx, quint32 dpi);
// Builds a row from the session's row data. The page count of a multipage file is read through a
// read-only open of the file; a file the session holds is never closed or reopened here.
LogRow BuildLogRow(const ScanLogRowData& data, const LogRowInputs& in);
// The simple colour copy's part of a row: a page that was not kept as a file shows no name and
// size; the result column gives the send result ("送信成功", "送信失敗", "送信保留" while the page
// waits for the end-of-scan batch), followed by "/" and the save result when the view saves
// files; the record keeps the file name and the send result, and its paths only for saved pages
// (else the result is 4).
void ApplyColourCopyResult(LogRow& row, const ScanLogRowData& data, const LogRowInputs& in, bool viewSaves);
// The send text of a colour copy row: sent, failed or held back (-1).
QString SendResultText(int sendResult);

// The result log of a scan view: its list control and the view's rows, kept in step (row i of the
// list is element i of the rows). Written once for both scan views.
class ScanResultLog {
public:
    ScanResultLog(QTreeWidget* list, QList<scanLogList>& rows);

    // Appends a row to the list (selected, focused and shown) and to the rows, and writes its
    // job-log line. The session's hold on the page file is kept beside the row and expires when
    // the session ends.
    void Append(const LogRow& row, std::weak_ptr<SavedPageHold> hold = {});
    // The end-of-scan batch's result for every row held back for it: its result column and its
    // send result (1 sent, 0 failed).
    void SetHeldBackSendResult(bool sent);
    // The page of the row with that text ticket went into its PDF once its text was read: the
    // row's result becomes pageResult, and a note (saved without its text layer) follows the
    // result text. A row takes one note; its ticket is used up with it. False when no row waits
    // with the ticket.
    bool NoteTextLayer(int ticket, int pageResult, const QString& note);
    // A new scan starts: its session numbers its tickets from 1 again, so the rows of earlier
    // scans take no further note.
    void EndTextTickets();
    // The session's hold on row i's file (empty when it has none or the session ended).
    std::shared_ptr<SavedPageHold> HeldFile(int row) const;

    // Writes columns 0 to 3 of the last row as one line at the end of an open scan log. False
    // (nothing else changed) when the write fails or no log is open.
    bool AppendLine(QFile* log) const;
    // Creates the scan log empty (an existing one is emptied). False when it cannot be created.
    static bool CreateEmptyLog(const QString& path);

    // Rebuilds the list from a document's result file: one row per line. A row counts as saved
    // (result 0) only when its file opens and its result text is one of `savedTexts`; otherwise
    // 4. False (the list stays empty) when there is no readable result file.
    bool Restore(const QString& resultFile, const QString& saveFolder, bool multipage,
                 const QStringList& savedTexts);

    // ---- the log commands ----
    // The selected rows, top to bottom.
    QList<int> SelectedRows() const;
    // Rows with result 0 or 3 have a saved file that the commands act on.
    static bool Eligible(const scanLogList& row) { return row.result == 0 || row.result == 3; }
    // The row's file: the multipage file for a page of one, else the page's own file.
    static QString RowFile(const scanLogList& row);
    // Which items of the log menu are enabled for the current selection: open (32852), external
    // viewer (32853), LPR print (32813) and conversion to multipage (32854).
    struct MenuState {
        bool open = false, viewer = false, lprPrint = false, toMultipage = false;
    };
    MenuState MenuStateFor(bool scanning, const QString& externalViewer, bool lprPrintEnabled,
                           bool tiffMultipageOnScanEnd) const;

    // Test seam: called before each scan-log write; returning false makes the write fail.
    static void SetWriteHookForTest(std::function<bool()> hook);

private:
    void InsertRow(const QStringList& columns);

    QTreeWidget* m_list;
    QList<scanLogList>& m_rows;
    std::vector<std::weak_ptr<SavedPageHold>> m_holds;
    std::vector<int> m_textTickets; // row i's text ticket
};

// A result-file line split into the seven columns: the first field is column 0, the last five are
// columns 2 to 6 and everything between (commas included) is column 1; missing fields are empty.
QStringList SplitResultLine(const QString& line);
