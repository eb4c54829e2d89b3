#pragma once

#include "base/CSparseFile.h"
#include "platform/Document.h"
#include "scanparam/ScanParam.h"

#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class CChildFrameBase;
class CView;
class QAbstractItemView;
class QDialog;

// The five form views of a settings document's frame, in the order the frame creates them.
enum class FormViewKind {
    ScanSettings = 0, // CScanPrefView
    Scanjob = 1,      // CScanjobFormView (CSV job list)
    Checkin = 2,      // CCheckinFormView
    Checkout = 3,     // CCheckoutFormView
    ColourCopy = 4,   // CScanCMSView (simple colour copy)
    None = -1,
};

// The kind of a form view: its position among the views of its frame.
FormViewKind GetFormViewKind(const CView* view);

// The scan-settings document (".vl3"): the scan parameters its form views edit and every scan of
// its window runs with, the output file names, and the CSV-job state of the window. At most five
// are open at a time.
class CScanPrefDoc : public CDocument {
    Q_OBJECT
public:
    static constexpr int kMaxOpenDocuments = 5;

    CScanPrefDoc();
    ~CScanPrefDoc() override;

    bool OnNewDocument() override;
    bool OnOpenDocument(const QString& path) override;
    bool OnSaveDocument(const QString& path) override;
    void OnCloseDocument() override;
    bool SaveModified() override;
    bool CanCloseFrame(CChildFrameBase* frame) override;
    // Save (57603): writes the document's file, or first asks for a path when it has none yet.
    // Save As (57604): always asks for the path. False when cancelled or not written (the failure
    // shown); the document then keeps its path and modified state.
    bool OnFileSave();
    bool OnFileSaveAs();

    // The parameters in force: the CSV job's while in CSV job mode, else the document's own.
    CScanParam* ParamsInForce();

    // View switching within the document's own frame.
    CView* ShowScanjobView();
    CView* ShowCheckinView();
    CView* ShowCheckoutView();
    // The check-in view entered for a second scan of the sheets marked for it.
    CView* ShowCheckinViewRescan();
    CView* ShowSettingsView();
    CView* ShowSimpleColourCopyView();
    // Lets the shown view re-apply its colour-mode dependent controls.
    void RefreshActiveView();
    // The CSV linkage command (32004) of the shown view: the CSV job views leave CSV job mode; the
    // scan-settings and simple-colour-copy views enter it (the latter remembering where from).
    void OnCsvLinkCommand();

    // The file name shown in the active scan view (empty in CSV job mode).
    QString GetCurrentFileName() const;
    // Puts a name typed in the page preview back into the active scan view, made valid.
    void SetCurrentFileName(const QString& name);
    // The progress bar of the shown view that runs scans in the current mode, or null.
    QWidget* GetActiveProgressCtrl() const;
    // While a scan runs, disables the start button of every idle scan-settings or check-in view.
    void DisableIdleStartButtons();

    // Converters from a scanned page file to a result file. Each checks that the source can be
    // read and that the target's volume has 4 times the source's size free; 1 when written.
    // The scan engine's own PDF writer (route by the colour mode in force and the PDF save
    // formats); its result code stays in m_pdfResult.
    int ConvertScanToPdf(const QString& source, const QString& target);
    // The imaging layer's page writer.
    int ConvertToPdf(const QString& source, const QString& target);
    // First page to a baseline JPEG at the JPEG quality setting.
    int ConvertToJpeg(const QString& source, const QString& target);
    // A KVD document; its result code stays in m_kvdResult.
    int ConvertToKvd(const QString& source, const QString& target);
    // Test seam: the free space of a target's volume (empty = the real one).
    static void SetConvertFreeSpaceProbe(std::function<quint64(const QString& target)> probe);

    // ---- pages collected for multipage targets built at the end of a scan ----
    // One target whose pages are collected: page n is "page-%04d.tif" in the target's page folder
    // ("<target's folder>MULTIPAGETMP<target's base name>"), each with a space reservation of
    // twice its size beside it; the group's own reservation keeps room for the built file.
    struct multipageList {
        int m_unused = 0;
        QString m_path;          // the target, exactly as the scan engine passed it
        QStringList m_pages;     // page files in page order
        qint64 m_totalBytes = 0; // sum of their sizes
        CSparseFile m_reserve;   // room for building the whole file (in the work folder)
        std::vector<std::unique_ptr<CSparseFile>> m_pageReserves; // one per page, same order
    };
    // Collects a finished single-page TIFF for the target (scan thread). 1 when collected; 0 when
    // space is short (GetMultipageErrorText then tells), a KVD page is too long (m_kvdResult 35)
    // or the page could not be stored; a refused page is never part of the group.
    int AddMultipagePage(const QString& target, const QString& pageFile);
    // Builds every collected target (UI thread) with a progress dialog and the status bar, then
    // clears the groups. 1 when every target was built; 0 when one failed (its message named
    // where its pages or its built file were kept).
    int FinishScan();
    // Deletes every group with its page files, reservations and empty page folders.
    void ClearMultipageGroups();
    // The number of pages collected for the target so far (0 when none).
    int GetMultipagePageCount(const QString& path) const;
    QString GetMultipageErrorText() const { return m_multipageError; }
    // Test seam: the free bytes of the volume of a path (the target, or the user's temporary
    // folder); empty restores the real query.
    static void SetMultipageFreeSpaceProbe(std::function<quint64(const QString& path)> probe);
    std::vector<std::unique_ptr<multipageList>> m_multipageGroups;

    // Pages read ahead by a running scan and not yet handed over (the views test it).
    std::atomic<int> m_readAheadCount{0};
    // The settings block of the page whose log row is written next.
    tagScanParamBlock m_pageScanParam{};
    // Width and length in pixels, resolution, bits per pixel and palette flag of the last saved
    // page.
    int m_savedPageInfo[5] = {0, 0, 0, 0, 0};
    // The output sub-folder of the running scan ("" until one is made).
    QString m_outputFolder;

    // The frame that shows this document's views (null before one exists).
    CChildFrameBase* GetOwnFrame() const;

    // How the document asks for a save path when it has none (default: the save dialog).
    // Returns an empty path when the user cancels.
    static void SetSavePathPrompt(std::function<QString(CScanPrefDoc*)> prompt);
    // How the document lets the user choose the name column of a ".csv" list (the CSV
    // subsystem's column dialog installs itself here). Without one, the choice counts as cancelled.
    static void
    SetColumnChooser(std::function<bool(const QStringList& lines, int& column, int& firstRow)> chooser);
    // Runs the installed column chooser; false (cancelled) when none is installed.
    static bool ChooseColumn(const QStringList& lines, int& column, int& firstRow);

    QPointer<QAbstractItemView> m_pLogList; // the scan log page's result list
    QPointer<QDialog> m_pPreviewDlg;        // the window's page preview dialog; owned
    QPointer<QObject> m_pScanjob;           // the CSV job; owned
    CScanParam* m_pScanjobParam = nullptr;  // the CSV job's parameters (set with m_pScanjob)
    CScanParam m_scanParam;
    int m_pdfResult = 0;
    int m_kvdResult = 0;
    // Why the KVD conversion that gave m_kvdResult refused its source (which page, and what is
    // wrong with it), shown with the result's message by whoever shows it, on any thread.
    QString m_kvdReason;
    int m_scanLogFileOpen = 0;
    QString m_scanLogFilePath;
    int m_csvFromCmsView = 0;
    QStringList m_pjSheetFiles;
    void* m_pColourCopyScan = nullptr;
    int m_csvJobMode = 0;
    int m_checkoutDestination = 0;
    int m_checkoutCopies = 0;
    int m_askOverwrite = 1;
    int m_overwriteAnswer = 0;
    QPointer<CView> m_pActiveView;
    QString m_multipageError;

    // The bytes Save writes: the settings and the name lists (taken from the views first). False
    // when they cannot be built.
    bool BuildFileImage(QByteArray& image);
    // The bytes Save writes into the result log beside the file when the user keeps it: one
    // line per row of the log list Save takes. Empty when that list has no rows.
    QByteArray BuildResultLogImage() const;

private:
    // The log list Save writes: the colour copy view's when the document is saved from it.
    QAbstractItemView* SavedLogList() const;
    CView* ShowView(FormViewKind kind, bool rescan = false);
    void StoreNameLists();
};

// The parameters a view edits: for the scan-settings, simple-colour-copy and check-in views the
// parameters in force of their settings document; null for any other view.
CScanParam* GetViewScanParam(const CView* view);
