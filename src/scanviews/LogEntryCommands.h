#pragma once

#include "docparts/ScanLogList.h"
#include "outputcore/OutputRecords.h"

#include <QList>
#include <QString>
#include <functional>

class CScanPrefDoc;
class ScanResultLog;
class QWidget;

// The commands of a scan view's result log that act on the selected rows: open as image documents
// (32852), open in the external viewer (32853), LPR print or hot-folder output (32813) and the
// conversion of the rows' pages into one multipage file (32854). Written once for both scan views;
// the view passes what differs between them.
class CLogEntryCommands {
public:
    static constexpr int kCmdLprPrint = 32813;
    static constexpr int kCmdOpen = 32852;
    static constexpr int kCmdExternalViewer = 32853;
    static constexpr int kCmdToMultipage = 32854;

    // What differs between the scan-settings view and the colour copy view.
    struct ViewSide {
        // The scan-settings view also shows the status display while it opens rows.
        bool settingsView = true;
        // The owner name the LPR and hot-folder jobs carry: the settings' default owner in the
        // scan-settings view, the owner combo's text in the colour copy view.
        std::function<QString()> ownerName;
        // The view's document (the final PDF and KVD conversions run on it).
        std::function<CScanPrefDoc*()> document;
    };

    CLogEntryCommands(QWidget* view, ScanResultLog& log, QList<scanLogList>& rows, ViewSide side);

    // Runs one of the four commands on the selected rows. True when at least one row was handled;
    // false when the command is not one of them, nothing was handled, or it stopped (its message
    // shown where one applies): the caller then passes the command on.
    bool OnCommand(int command);

    // One row of an LPR print: a private copy of the row's file (a PDF or KVD file turned into a
    // TIFF) queued as one output job. 1 goes on with the next row, 0 stops the command.
    int OutputLogEntry(const QString& path, int row);
    // One row of a conversion to multipage: the row's page (of source, the row's file or the TIFF
    // made from it) goes into the working target; `pass` is 0 for the first page. 1 when the page
    // is in, 0 when the command must stop (a message shown where one applies; a row whose file is
    // missing or empty is named with its file).
    int MergeLogEntry(int pass, int row, const QString& source, const QString& workingTarget);
    // True when a saved row's file is that path (exactly, then without regard to case).
    bool IsLoggedFile(const QString& path) const;
    // True when the file exists and no other holder has it locked.
    static bool CanOpenExclusively(const QString& path);

    // The LPR print choice of the running command; cleared at the start of every command.
    divFTPserverList m_lprServer{};
    hotFolderServerList m_lprHotFolder{};
    int m_lprDialogResult = 0;
    int m_lprCopies = 0;

    // Test seam: the page count of a TIFF in the page-limit check (empty: the file's own).
    static void SetPageCountForTest(std::function<int(const QString& path)> count);

private:
    struct MergeRun;
    bool PrepareMerge(MergeRun& run);
    int MergeRow(MergeRun& run, int row, const QString& file);
    void FinishMerge(MergeRun& run);
    void OpenRow(int command, const scanLogList& row, const QString& file);
    bool KvdPageRefused(const QString& pageFile) const;

    QWidget* m_view;
    ScanResultLog& m_log;
    QList<scanLogList>& m_rows;
    ViewSide m_side;
};
