#pragma once

#include <QAbstractScrollArea>
#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class CImageFileView;
class CImgViewer;
class CThumb;
class QMenu;
class QPainter;

// The thumbnail strip beside the page viewer: one column with a thumbnail per page of the file
// the viewer shows, each with its page number above it and a frame around it. The current page's
// thumbnail has a heavier frame and a red rectangle marking the part of the page the viewer
// shows; a click on another thumbnail shows its page, dragging inside the red rectangle pans the
// viewer, and a context menu shows a page, changes the thumbnail size and switches
// high-resolution thumbnails. Thumbnail windows and their pictures are made only when they come
// into view.
//
// Layout with W x H thumbnails and the step S = H + 40: thumbnail i lies at x 16..16+W and
// y 24+i*S..24+i*S+H of the column, which is S * pages + 24 high; its number stands in the 20
// pixels above it.
class CThumbnailView : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct CThumbInfoRec {
        CThumb* m_pThumb = nullptr; // owned; null until the page first comes into view
        int m_isCurrent = 0;
        int m_isPlaced = 0;
        int m_isLoaded = 0;
        int m_pageIndex = 0;
        QRect m_frameRect; // the viewer's visible area on the thumbnail, when last painted
        QString m_path;
    };

    // Command ids of the strip's context menu.
    enum Command {
        ID_SHOW_PAGE = 32815,
        ID_SIZE_SMALL = 32804,
        ID_SIZE_MEDIUM = 32805,
        ID_SIZE_LARGE = 32806,
        ID_HIGH_RES_THUMB = 32874
    };

    explicit CThumbnailView(QWidget* parent = nullptr);
    ~CThumbnailView() override;

    // New records for all pages of the viewer (none without one).
    void RebuildThumbs();
    // New thumbnail size; every picture is made again as it comes into view.
    void SetThumbSize(int width, int height);
    // Builds the pictures of the visible thumbnails not yet built; ends early on a pressed left
    // button, m_stopOnce or m_stopLoading.
    void LoadVisibleThumbs();
    // Builds the picture of thumbnail `index` now.
    void LoadThumb(int index);
    // Repaints the current thumbnail so its red rectangle follows the viewer.
    void RefreshCurrentThumb();
    // Makes page `index` (0-based) current here and in the viewer.
    void SelectThumb(int index);
    // Turns the current page's thumbnail by 90, 180 or 270 degrees.
    void RotateCurrentThumb(int degrees);
    bool IsThumbVisible(int index) const;
    void CreateThumbWindow(CThumbInfoRec& rec);
    void PlaceThumbWindow(CThumbInfoRec& rec);
    void DestroyThumbWindow(CThumbInfoRec& rec);
    void DeleteAllThumbs();
    void RecalcLayout();
    // Scrolls so the current page's thumbnail is the second from the top.
    void ScrollToCurrent();
    // The viewer changed page (sender: who asked; the strip ignores its own updates).
    void OnUpdate(const QObject* sender);
    // The viewer changed its page, zoom, scroll position or size: a new page is selected and
    // scrolled to (OnUpdate), and the current thumbnail repainted.
    void FollowView();
    // Records for the pages known now, then an update.
    void OnInitialUpdate();
    // The strip's commands (32815, 32804 to 32806, 32874); false for any other id.
    bool OnCommand(int id);
    // Whether the strip checks command `id` (the size items by the present width).
    bool IsCommandChecked(int id) const;
    // Moves the viewer's page by a drag of (dx, dy) over a thumbnail drawn in drawnRect.
    void PanPageView(const QRect& drawnRect, int dx, int dy);
    // The context menu for the present state, its actions wired to OnCommand.
    std::unique_ptr<QMenu> BuildContextMenu();

    // Rectangle of thumbnail i in column coordinates (right and bottom exclusive).
    QRect ThumbRect(int index) const;
    int Step() const { return m_thumbHeight + 40; }
    int ColumnHeight() const { return Step() * int(m_thumbInfos.size()) + 24; }
    int ScrollY() const;

    std::vector<CThumbInfoRec*> m_thumbInfos; // owned, in page order
    int m_thumbWidth = 128;
    int m_thumbHeight = 128;
    int m_shown = 0;
    int m_stopLoading = 0;
    int m_needsVScroll = 0;
    int m_rows = 0;
    int m_prevRows = 0;
    int m_lastThumbId = 0;
    QPoint m_anchor;
    int m_stopOnce = 0;
    CImageFileView* m_pImageView = nullptr;
    int m_mouseMode = 0; // 0 idle, 1 panning, 2 pressed on the current thumbnail outside its frame

    // Whether the left mouse button is down now; replaceable for tests.
    static std::function<bool()>& LeftButtonDown();

signals:
    // The strip was clicked or scrolled by the user (the frame makes it the active pane).
    void activated();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void OnThumbLButtonDown(int id, QPoint point);
    void OnThumbMouseMove(int id, QPoint point);
    void OnThumbLButtonUp(int id, QPoint point);
    void OnThumbRButtonUp(int id, QPoint point);
    void OnThumbPaint(int id, QPainter* painter);
    void OnScrollAction(int action);
    CThumbInfoRec* Record(int id);
    CImgViewer* PageWindow() const;
    int HostKind() const;
};
