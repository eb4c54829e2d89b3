#pragma once

#include "platform/Document.h"
#include "platform/View.h"
#include "viewer/CImgViewer.h"

#include <QHash>
#include <QPointer>
#include <QRect>
#include <QString>
#include <memory>
#include <vector>

class CThumbnailView;
class EditingHost;
class QAction;
class QMenu;
class QProgressBar;

// The page viewer that other windows host (the preview dialog, the file-name tool, the check-out
// view): it holds the page window as its only child, opens an image file, shows one page at a
// time, keeps the zoom and the scroll corner when the page changes, keeps a view-only rotation
// per page, tells its host about page and zoom changes, shows placeholder bitmaps, and runs the
// page edits for an editing host. Its commands are the QActions of CommandAction (one per command
// id); a right click in the page window shows context menu 379 (editing host) or 380.
//
// The host follows the view through registered messages sent to m_pNotifyWnd:
// WM_IMAGEFRAMEWND_CHANGEPAGE (current page, page count), WM_IMAGEFRAMEWND_CHANGEZOOM (zoom
// percent, 0 = whole page; 0) and the forwarded WM_IMGVIEW_RBUTTONUP (0, 0). Without a notify
// window the zoom and page numbers go to the boxes 32205 and 32208 of the viewer toolbar.
//
// The thumbnail strip beside the view is told what changes through the strip* signals; the image
// frame connects them when it links its strip (m_pThumbnails).
class CImageFileView : public CView {
    Q_OBJECT
public:
    // Placeholder bitmaps (425 x 98).
    enum Placeholder {
        kBitmapCannotShowImage = 385, // この画像は表示できません。
        kBitmapCannotOpenFile = 386,  // ファイルを開けませんでした。
        kBitmapCannotShowFile = 387,  // このファイルは表示できません。
        kBitmapNoImageFile = 395,     // 表示可能な画像ファイルが存在しません。
    };
    static constexpr int kPageWindowId = 10000;
    static constexpr int kMenuEdit = 379;
    static constexpr int kMenuView = 380;
    static constexpr int kMaxEditLength = 65500;

    explicit CImageFileView(QWidget* parent = nullptr);
    ~CImageFileView() override;

    // Creates the page window (once) and fits the parent to the view.
    void OnInitialUpdate() override;

    // ---- host contract ----
    // Opens path at page 1; displayName decides whether it is the file already shown.
    bool OpenFile(const QString& displayName, const QString& path);
    // Shows a placeholder bitmap from the program's resources and closes the file.
    bool ShowBitmapResource(int id);
    bool GoToPage(int page);
    // Shows the page typed in a page box (its leading number, kept within 1 to the page count)
    // when it differs from the current one; false without a shown file.
    bool GoToTypedPage(const QString& text);
    // 0 = whole page, 1..100; above 100 answers -1. Answers the zoom in force.
    int SetZoomPercent(int percent);
    void ZoomIn();
    void ZoomOut();
    bool HasScrollBars() const;
    bool HasNoScrollBars() const;
    bool CanZoomIn() const;
    // 1 top-left, 2 top-right, 3 bottom-left, 4 bottom-right, 0 anywhere else.
    int GetScrollCorner() const;
    int ScrollToCorner(int corner);
    // The visible part of the page in page pixels; false for a null argument.
    bool GetViewArea(QRect* area) const;
    // 1, 2, 3: turns the page's bitmap by 90, 180 or 270 degrees.
    bool RotatePage(int quarters);
    // Turns the view (not the file) of the current page by quarter turns clockwise; the strip's
    // current thumbnail turns with it. Nothing while a turn is in progress.
    void RotateView(int quarters);
    bool AutoDeskew();
    bool Despeckle(int level);
    bool Undo();
    void ResetDocument();

    // ---- commands ----
    // Runs a command of the view; false when the id is not one of its commands.
    bool OnCommand(int id);
    // The view's action of a command id (null for an id the view does not handle).
    QAction* CommandAction(int id) const;
    bool CanEditCommand(int id) const;
    bool CanAddPage() const;
    bool CanPaste() const;
    // The context menu last prepared for a right click (null before the first one).
    QMenu* ContextMenu() const { return m_contextMenu.get(); }

    CImgViewer& PageWindow() { return m_imgViewer; }
    const CImgViewer& PageWindow() const { return m_imgViewer; }

    // ---- members the hosts set and read ----
    int m_editMenu = 0;
    QString m_toolFolder;
    EditingHost* m_pOwnerDlg = nullptr;
    QString m_outputExtension;
    QProgressBar* m_pProgressCtrl = nullptr;
    QString m_displayName;
    QString m_sourcePath;
    QString m_workPath;
    QString m_tempPath;
    int m_workPathIsTemp = 0;
    QString m_tempFolder;
    int m_pageCount = 0;
    int m_currentPage = 0;
    int m_sourceKind = 0;
    int m_toolMode = 0;
    int m_displayItem = 2;
    int m_zoomPercent = 0;
    int m_canEditImage = 0;
    int m_canAddPages = 0;
    int m_rotating = 0;
    QPointer<QObject> m_pNotifyWnd;
    CThumbnailView* m_pThumbnails = nullptr;
    int m_undoAvailable = 0;
    int m_loadFailed =
        0; // 1: the page did not fit in memory, 2: its data cannot describe its rows, 3: its data is damaged
    int m_pageResolution = 0;
    int m_pageBits = 0;
    int m_pageHeight = 0;
    int m_pageWidth = 0;
    int m_savedZoom = 0;
    bool m_pageWindowCreated = false;
    int m_fileShown = 0;
    std::vector<int> m_pageRotation;
    int m_contextMenuEnabled = 0;

signals:
    // For the thumbnail strip: its current thumbnail is to be drawn again (view area, rotation).
    void stripCurrentChanged();
    // The strip is to be invalidated and its thumbnails rebuilt for pageCount pages (0: none).
    void stripRebuild(int pageCount);
    // Thumbnail `page` is to be loaded again.
    void stripReloadThumb(int page);
    // The current thumbnail turns with the view by quarter turns clockwise.
    void stripRotateCurrent(int quarters);
    // The strip is to be laid out again at its thumbnail size (its high-resolution setting
    // changed).
    void stripRelayout();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void CreatePageWindow();
    bool LoadDocument();
    bool LoadPageIntoWindow(int page);
    void UpdateZoomDisplay();
    void UpdatePageDisplay();
    void ApplyFixedZoom(int percent);
    int DisplayItemFromSettings() const;
    // The raster tool in m_toolFolder; empty (a tool that cannot start) without a folder.
    QString ToolPath() const;
    // Message 1011 and placeholder 387 after a page that could not be had in memory.
    void ShowLoadFailure();
    bool HasSelection() const;
    QWidget* ViewerToolbarControl(int id) const;

    // Page-window notices.
    void OnPageWindowRightButtonUp();
    void OnPageWindowViewArea(int zoom);
    void OnPageWindowScrolled();

    // Command handlers.
    bool BeginEdit(bool guarded);
    bool SortRuleRefuses();
    void OnRotateCommand(int degrees);
    void OnHatch();
    void OnStampText();
    void OnStampSettings();
    void OnWhiteRed();
    void OnHighResDisplay();
    void OnHighResThumbs();
    void PrepareContextMenu();
    void ShowDeskewChoices();
    void UpdateActionChecks();

    CImgViewer m_imgViewer;
    QHash<int, QAction*> m_actions;
    std::unique_ptr<QMenu> m_contextMenu;
    std::unique_ptr<QMenu> m_deskewChoices;
};
