#pragma once

#include "docparts/CProgDlg.h"
#include "imagedoc/SourceTextPages.h"
#include "imaging/PageBitmap.h"
#include "platform/Document.h"
#include "platform/FileLock.h"

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>

class CAtomicFileWriter;
class CViewTIFF;
class QProgressBar;
class QWidget;

// The image document: one opened TIFF, PDF, JPEG or KVD file. The document never edits that
// file: it works on a working copy in a work folder of its own (a multi-page TIFF, or a copy of a
// JPEG file), holds the source locked while it is open, keeps the current page as a bitmap and
// writes every edit of it back into the working copy at once. Save puts the working copy back in
// the source's place; Save As writes a copy in one of four formats. Neither ever cuts short or
// deletes a file before its replacement is complete. UI thread only.
class CRQ9TIFFDoc : public CDocument {
    Q_OBJECT
public:
    CRQ9TIFFDoc();
    ~CRQ9TIFFDoc() override;

    // Framework hooks.
    bool OnOpenDocument(const QString& path) override;
    // Writes the source (the path argument is not used). False when nothing was saved.
    bool OnSaveDocument(const QString& path) override;
    // False (close refused, no box) while a scan runs; otherwise asks to save a modified document.
    bool SaveModified() override;
    void OnCloseDocument() override;

    // Commands.
    void OnFileSave();
    // True when a copy was written.
    bool OnFileSaveAs();

    // The current page: load from and write back into the working copy. A failed write-back
    // shows failureMessage (2003 unless the caller has a message of its own) and leaves the page
    // in the working copy as it was.
    bool LoadCurrentPage();
    bool SaveCurrentPage(int failureMessage = 2003);
    // True when the current page's bitmap differs from the page the working copy stores (it was
    // edited and not written back since it was loaded or saved).
    bool CurrentPageChanged() const;
    // True while the working copy is there. When it has gone (removed from outside the program),
    // tells the user that the document cannot go on (message 2026) and returns false.
    bool CheckWorkingCopy();
    // Writes the current page alone into a file of its own (the view's undo copy), in the format
    // the compression settings choose for its path. No message; false when it could not.
    bool SavePageCopy(const QString& path);

    // 0 ".tif", 1 ".pdf", 2 ".kvd", 3 ".jpg", 4 anything else (by the source's extension).
    int GetSourceType() const;
    CViewTIFF* GetTIFFView() const;
    QString GetSourcePath() const { return m_sourcePath; }
    // The size of the current page's bitmap; (1, 1) when none is loaded.
    void GetBitmapSize(int64_t& width, int64_t& height) const;

    // The writers of Save and Save As; each reports its own failure and returns false.
    bool SaveAsPDF(const QString& target, QProgressBar* control);
    bool SaveAsKVD(const QString& target, QProgressBar* control);
    bool SaveAsJPEG(QProgressBar* control, const QString& target);
    bool SaveAsTIFF(const QString& target);
    bool SaveAsPDFByOwnWriter(const QString& target);
    // The PDF route of a document whose PDF source has pages with a text layer: every page still
    // as the source holds it goes in as that source page (text layer kept, no OCR); the others
    // are written from the working copy. digests receives the digest of every page.
    bool SaveAsPDFKeepingText(const QString& target, QProgressBar* control, std::vector<uint64_t>& digests);
    // Rewrites a multi-page working copy compactly. False when it could not.
    bool CompactWorkFile();
    void BackupFile(const QString& path);
    void RestoreBackup();

    // The page geometry and state (see the data of the document).
    CPageBitmap m_bitmap;
    int m_showThumbnails = 1;
    CViewTIFF* m_pView = nullptr;
    QWidget* m_pThumbnailPane = nullptr;
    int m_height = 0;
    int m_width = 0;
    int m_dpi = 0;
    int m_sourceBitsPerPixel = 0;
    int m_bitsPerPixel = 0;
    QString m_workDir;
    int m_editable = 0;
    int m_saveFilterIndex = 1;
    int m_stampColor = 0;
    int m_hatchPattern = 0;
    // The opening progress dialog; it stays until the thumbnail pane's first complete pass, so
    // its owner window may destroy it first (the pointer then reads null).
    QPointer<CProgDlg> m_pOpenProgressDlg;
    uint16_t m_currentPage = 1;
    QString m_workFile;
    uint16_t m_pageCount = 0;
    QString m_sourcePath;
    QString m_backupPath;
    QString m_backedUpFile;
    CFileLock m_sourceFile;

    // Closes the opening progress dialog (the view does it once the first page shows).
    void CloseOpenProgress();
    // Advances the opening progress dialog by one step (nothing when it is closed).
    void StepOpenProgress();
    // True when the current page is an 8-bit page whose palette is not a grey ramp.
    bool IsRedBlackPage() const;

    // A working copy kept from an earlier run (the program was ended with the document modified):
    // the documents opened until it is cleared again (empty path) take its pages instead of their
    // source's. The source is opened and held as usual; Save writes the kept pages there.
    static void SetRecoveredWorkingCopy(const QString& path);
    // Turns a document just opened from kept work into a new document with no file of its own:
    // its source is let go, Save asks for a file as Save As does, and `origin` (the file the work
    // came from) is only offered as the name to save under. The title is `title`.
    void MakeUntitled(const QString& origin, const QString& title);
    bool IsUntitled() const { return !m_untitledOrigin.isEmpty(); }
    QString UntitledOrigin() const { return m_untitledOrigin; }
    // The name the window shows: the source's file name, or the untitled document's title.
    QString DisplayName() const;

    // Test seams. The wait between two access probes (default: 200 ms with events flowing);
    // the free bytes of a volume (default: the system's answer).
    static void SetProbeWaitForTest(std::function<void(int ms)> wait);
    static void SetFreeSpaceForTest(std::function<quint64(const QString& path)> freeSpace);

private:
    bool OpenKvd();
    bool OpenPdf();
    bool OpenOther();
    bool FailOpen();
    bool TakeRecoveredWorkingCopy();
    bool MakeWorkFolder();
    bool ProbeSourceAccess();
    int SaveDocumentInto(const QString& target);
    bool SpaceCheck(const QString& target);
    bool AnyPalettePage(QProgressBar* control);
    bool CommitStage(CAtomicFileWriter& stage);
    // Commits a written stage; otherwise drops it, shows the message and restores the backup.
    bool FinishStage(CAtomicFileWriter& stage, bool written, int failureMessage);
    int SaveBitmapRetrying(const QString& path, int format, int bpp, unsigned saveFlags, uint32_t options,
                           int pageNumber, bool withRows);

    bool m_counted = false; // counted in m_imageDocCount
    QString m_untitledOrigin;
    QString m_untitledTitle;
    bool m_damageSaid = false; // the user was told that the source is damaged
    // The digest of the current page as the working copy stores it (at its load or last save).
    uint64_t m_storedPageFingerprint = 0;
    // The pages of a PDF source that carry a text layer, by their digest.
    CSourceTextPages m_sourceTexts;
};
