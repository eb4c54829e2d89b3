#pragma once

#include "docparts/rgnRec.h"
#include "imagedoc/ImageViewEdits.h"
#include "imagedoc/ImageViewPages.h"
#include "imaging/PageBitmap.h"
#include "imaging/PageRegion.h"
#include "platform/View.h"

#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <optional>

class CRQ9TIFFDoc;
class CViewThumbnail;
class QAbstractScrollArea;
class QComboBox;
class QLineEdit;
class QMenu;
class QTimer;
class QToolBar;

// The page view of an image document window: the current page of the document's working copy,
// scaled into a scrolled area, with the zoom (a percentage, or 0 = the whole page fitted into the
// window), the mouse tools, the selection regions and the undo file of the view. It mirrors its
// state into the main window's image toolbar when it becomes active.
//
// Mapping: page pixels (as the page is viewed) times m_viewScale give window pixels of the zoomed
// page; the scroll position is in those window pixels. Painting reduces only the part of the page
// under the window, and in fit mode keeps the picture of the fitted page, so repaints of a huge
// page do not read it again.
class CViewTIFF : public CView {
    Q_OBJECT
public:
    using rgnRec = ::rgnRec;

    enum PaintMode { PaintThinLine = 55, PaintGrey = 40 };
    enum Tool { ToolHand = 0, ToolRectangle = 1, ToolFreehand = 2 };

    explicit CViewTIFF(CDocument* document, QWidget* parent = nullptr);
    ~CViewTIFF() override;

    void OnInitialUpdate() override;
    void OnActivateView(bool active) override;

    // The print command (57607; command-line printing reaches it through the main window): the
    // pages or the selection on a printer. Counts the requests and keeps the printer a
    // command-line print named.
    void OnFilePrint();
    int m_printRequests = 0;
    QString m_lastPrinterName;
    // The print preview of the current page (57609).
    void OnFilePrintPreview();
    // The print command's menu text: string 308 while the selection is what it prints, else 307.
    QString PrintMenuText() const;
    // LPR print (32813) and simple colour copy (32883): the document goes to the output queue.
    void OnLprPrint();
    void OnSimpleColorCopy();

    // ---- page and zoom ----
    void InitPage();
    void LoadPage(int page);
    void ReloadCurrentPage();
    void GoToPage(int page);
    void ClearSelection();
    void SetZoomPercent(int percent);
    void ApplyZoomPercent();
    void ZoomToFit();
    void ApplyZoomKeepCentre();
    void ZoomIn();
    void ZoomOut();
    // Zooms so that the rectangle (page pixels) fills the window, at most 100 %.
    void ZoomToRect(const QRect& rect);
    // The zoom combo's text as the command reads it (also what typing into it runs).
    void OnZoomBoxText(const QString& text);
    // The page-number edit's text as the command reads it.
    void OnPageBoxText(const QString& text);
    void SetPageScrollSizes(int width, int height);
    void UpdateScrollAmounts();
    // The part of the page shown, in page pixels.
    QRect GetVisiblePageRect() const;
    bool HasHorizontalBar() const { return m_hBar; }
    bool HasVerticalBar() const { return m_vBar; }
    bool ShowsScrollBar() const { return m_hBar || m_vBar; }
    QPoint ScrollPosition() const;
    void SetScrollPosition(int x, int y);
    // Conversions between window points (of the page area) and page pixels.
    QPoint WindowToPage(const QPoint& window) const;
    QPoint PageToWindow(const QPoint& page) const;
    // The page size as viewed (width and height exchanged for turned pages); 1 x 1 without a page.
    QSize ViewedPageSize() const;
    // The scrolled area the page is painted into.
    QAbstractScrollArea* PageArea() const { return m_area; }

    void UpdateTitle();
    void SyncToolbar();
    // Asks the host to bring the image toolbar up to date with the active document.
    void NotifyToolbar();
    void CommitPageEdit();
    void RefreshCurrentThumbnail();

    // ---- commands ----
    // Runs a command of the view; false when the view does not handle it.
    bool OnCommand(int id);
    // Enabling (and checking) of the view's commands; false when the view does not decide it.
    bool UpdateCommand(int id, bool& enabled, bool& checked) const;
    // The enabling of the edit commands 32300 to 32306, 32811 and 32812.
    bool UpdateEditCommand(int id) const;

    // ---- selection ----
    void ApplySelectionToBitmap();
    // The selection in page pixels (the page bitmap's region); null when there is none.
    const CPageRegion* Selection() const { return m_selection ? &*m_selection : nullptr; }
    // Every region replaced by one rectangle over the whole page.
    void SelectAll();
    void OnCopy();
    void OnCut();
    void OnDeleteSelection();
    // Saves the current page to the undo file before an edit; 1 success, 0 failure (message).
    int SaveUndoCopy();
    // Ends the undo of a stamp on all pages: its copy of the whole working file goes.
    void DropAllPagesUndo();

    // ---- page edits and undo (CImageViewEdits) ----
    CImageViewEdits& Edits() { return *m_edits; }
    void OnRotateLeft() { m_edits->OnRotateLeft(); }
    void OnRotateRight() { m_edits->OnRotateRight(); }
    void OnRotate180() { m_edits->OnRotate180(); }
    void OnAutoDeskew() { m_edits->OnAutoDeskew(); }
    void OnDeskewByLine() { m_edits->OnDeskewByLine(); }
    void OnDeskewByAngle() { m_edits->OnDeskewByAngle(); }
    void OnDespeckle() { m_edits->OnDespeckle(); }
    void Despeckle(int level) { m_edits->Despeckle(level); }
    void OnHatch() { m_edits->OnHatch(); }
    void OnStampText() { m_edits->OnStampText(); }
    void OnStampTextAllPages() { m_edits->OnStampTextAllPages(); }
    void OnPaste() { m_edits->OnPaste(); }
    void OnUndo() { m_edits->OnUndo(); }
    void OnToBlackWhite() { m_edits->OnToBlackWhite(); }
    void OnToWhiteRed() { m_edits->OnToWhiteRed(); }

    // ---- page insert, delete and move (CImageViewPages) ----
    CImageViewPages& Pages() { return *m_pages; }
    void InsertFile(const QString& path, int position) { m_pages->InsertFile(path, position); }
    int MovePages(const pageDropRequest& request) { return m_pages->MovePages(request); }
    int CopyPages(const pageDropRequest& request) { return m_pages->CopyPages(request); }

    // ---- state (see the class comment) ----
    QSize m_thumbSize;
    int m_paintMode = PaintGrey;
    short m_zoomPercent = 0;
    int m_mouseTool = ToolHand;
    int m_despeckleLevel = 0;
    int m_skewLineState = 0;
    QRect m_skewLine;
    QString m_undoFile;
    int m_undoAvailable = 0;
    int m_busy = 0;
    int m_committing = 0;
    int m_pageLoadFailed = 0;
    int m_firstLoad = 1;
    int m_closePending = 0;
    int m_initialising = 0;
    // Guarded: closing a document deletes it before its window, so this view outlives it for a
    // moment, in which the main window's command refresh still asks it and its destructor runs.
    QPointer<CRQ9TIFFDoc> m_pDoc;
    QRect m_zoomRect;
    QSize m_pageSize{1, 1};
    double m_viewScale = 1.0;
    int m_zoomRectMode = 0;
    int m_dragging = 0;
    QPoint m_lastMousePoint;
    RegionList m_regions;
    int m_antsPhase = 0;
    QString m_allPagesBackup;

    // How many pictures of the window were rendered from the page or its reduced copy (for tests
    // and benchmarks).
    int m_renderCount = 0;

signals:
    // The deskew menu's commands and the context menu's, for the page-edit code.
    void commandRequested(int id);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CImageViewEdits;
    friend class CImageViewPages;
    std::unique_ptr<CImageViewEdits> m_edits;
    std::unique_ptr<CImageViewPages> m_pages;

    void SubmitToOutput(bool lprPrint);
    CViewThumbnail* Pane() const;
    QToolBar* ToolBar() const;
    QComboBox* ZoomBox() const;
    QLineEdit* PageBox() const;
    QComboBox* DespeckleBox() const;
    void SetPageBoxNumber(int page);
    // The toolbar's page box goes to its page when it loses the focus as well as with Enter.
    void ConnectPageBox();
    void ShowPage(int page); // ClearSelection, LoadPage, ZoomToFit
    // Bars, ranges and steps for the current device extent.
    void LayoutScrollBars();
    // The fit layout: m_viewScale and the extent for the whole page in the window.
    void FitLayout();
    QSize FullViewportSize() const;
    void SetExtent(const QSize& extent);
    QRect PageWindowRect() const;
    void ScrollCentreTo(const QPointF& pagePoint);
    // After a percentage was set: applied (or fit for 0), the current thumbnail repainted, and
    // fit mode again when the page then fits the window.
    void SettleZoom();

    void PaintPage(QPaintEvent* event);
    void RenderFrame();
    void DrawSelectionFrames(class QPainter& painter);
    void DrawSkewLine(QPainter& painter);
    void OnAntsTimer();
    void OnStartTimer();
    void UpdateCursor(Qt::KeyboardModifiers modifiers);
    bool HandleKey(int key, Qt::KeyboardModifiers modifiers);
    void MousePress(class QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void Wheel(class QWheelEvent* event);
    void DropBitmapRegion();
    bool Editable() const;
    // Copies the selection's bounding box to the clipboard, black outside the selection.
    bool CopySelectionToClipboard();
    // Cut and delete: the undo copy, (the clipboard copy,) the selection made white, the page
    // written back and its thumbnail rebuilt.
    void WhitenSelection(bool toClipboard);

    QAbstractScrollArea* m_area;
    QSize m_extent{1, 1}; // device extent: the zoomed page in window pixels
    bool m_hBar = false;
    bool m_vBar = false;
    bool m_inLayout = false;
    std::optional<CPageRegion> m_selection;
    QTimer* m_startTimer;
    QTimer* m_antsTimer;
    QTimer* m_idleTimer;
    QMenu* m_contextMenu = nullptr;

    // The rendered picture of the window and what it was rendered for.
    QImage m_frame;
    struct FrameKey {
        double scale = 0;
        QPoint scroll;
        QSize size;
        const void* bitmap = nullptr;
        uint64_t generation = 0;
        int paintMode = 0;
        bool resample = false;
        bool operator==(const FrameKey&) const = default;
    } m_frameKey;
    uint64_t m_generation = 1;

    // The reduced copy of a large page that zoomed-out views are drawn from, and what it was
    // made for.
    CPageBitmap m_reduced;
    struct ReducedKey {
        const void* bitmap = nullptr;
        uint64_t generation = 0;
        int factor = 0;
        bool thinLine = false;
        bool resample = false;
        bool operator==(const ReducedKey&) const = default;
    } m_reducedKey;
    // The copy to draw from at the scale (made when missing), or null: draw from the page.
    const CPageBitmap* ReducedCopy(const CPageBitmap& page, double scale, bool thinLine, bool resample,
                                   int& factor);

public:
    // Pictures drawn from the reduced copy (for tests and benchmarks).
    int m_reducedRenderCount = 0;
};
