#pragma once

#include "platform/View.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class CRQ9Thumb;
class CRQ9TIFFDoc;
class CViewTIFF;
class QDrag;
class QMenu;
class QMimeData;
class QUrl;
namespace pagedrag {
struct pageDragRecord;
}
class QScrollBar;
class QTimer;

// One page's entry in the thumbnail pane.
struct thumbInfoRec {
    CRQ9Thumb* pThumb = nullptr; // the control; null while the page is out of sight
    int isCurrent = 0;
    int isSelected = 0;
    int isPlaced = 0;
    int isBuilt = 0;
    int pageIndex = 0; // counted from 0
    QRect viewFrame;   // the view frame last drawn on the thumbnail (control coordinates)
    QString docPath;
};

// The thumbnail pane: a scrolled column with one slot per page. Only the slots in sight carry a
// thumbnail control; a timer builds their thumbnails and drops those scrolled away. The pane
// marks the current and the selected pages, changes the page on a click, frames the part of the
// page the image view shows and pans the view when that frame is dragged.
class CViewThumbnail : public CView {
    Q_OBJECT
public:
    static constexpr int kBuilderTimerId = 2005;
    static constexpr int kFirstId = 10000;

    explicit CViewThumbnail(CDocument* document, QWidget* parent = nullptr);
    ~CViewThumbnail() override;

    void OnInitialUpdate() override;
    void OnUpdate(CView* sender, qintptr hint, QObject* hintObject) override;
    void OnActivateView(bool active) override;

    // Makes the entries follow the document's page count again (one per page, all controls
    // dropped, nothing selected, the current page marked) and restarts the builder. The page
    // edits that add, delete or move pages call it.
    void ResetEntries();

    void RecalcLayout();
    void PlaceThumbs();
    void StartBuilder();
    void StopBuilder();
    void UpdateThumbnails();
    void BuildThumb();
    void DropThumb();
    void RefreshCurrentThumb();
    void ScrollToCurrent();
    void ClearSelection();
    void SetThumbSize(int size);
    bool IsThumbVisible(int index) const;
    // index -1: none (plain mode clears the selection).
    void SelectThumb(int index, Qt::KeyboardModifiers modifiers);
    // The thumbnail commands of the pane's menu: 32804 to 32806, 32815, 32874.
    bool OnCommand(int id);
    bool UpdateCommand(int id, bool& enabled, bool& checked) const;

    // The slot of an entry in content coordinates.
    QRect SlotRect(int index) const;
    // The content's height: (h + 40) x count + 24.
    int ContentHeight() const;
    QSize ThumbSize() const;
    int ScrollY() const;
    void SetScrollY(int y);
    QScrollBar* VerticalBar() const { return m_vbar; }

    const std::vector<std::unique_ptr<thumbInfoRec>>& Entries() const { return m_thumbs; }
    // The entry at index; null when the index is outside the entries.
    thumbInfoRec* Entry(int index) const;

    // The thumbnail notifications (what the controls send).
    void OnThumbLButtonDown(int id, const QPoint& pos, Qt::KeyboardModifiers modifiers);
    void OnThumbLButtonUp(int id, const QPoint& pos);
    void OnThumbMouseMove(int id, const QPoint& pos, Qt::MouseButtons buttons);
    void OnThumbRButtonUp(int id, const QPoint& pos);
    void OnThumbPaint(int id, class QPainter& painter);

    int m_workIndex = 0;
    int m_building = 0;
    // Guarded: the document can go before this pane, whose builder timer may still fire.
    QPointer<CRQ9TIFFDoc> m_pDoc;
    int m_builderStopped = 1;
    int m_scrollNeeded = 0;
    int m_columns = 1, m_rows = 0;
    int m_lastColumns = 1, m_lastRows = 1;
    int m_lastClickedId = 0;
    QPoint m_lastPoint;
    int m_panning = 0;
    int m_stopPass = 0;
    int m_anchor = 0;
    int m_dragPending = 0;
    // ---- page drag and drop ----
    // Starts a page drag from the current page's thumbnail once the mouse has moved a quarter of
    // the thumbnail width from where it was pressed. True when a drag ran.
    bool BeginPageDrag(int index, const QPoint& pos, Qt::MouseButtons buttons);
    // 0 none, 1 copy, 2 move: what a drop of the data would do here.
    int AcceptedEffect(const QMimeData* data) const;
    // False while the document was opened from JPEG or is not editable: such a pane takes nothing.
    bool AcceptsDrops() const;
    int DropPosition(const QPoint& point, bool* before = nullptr) const;
    void ShowInsertMark(int position);
    void EraseInsertMarks(int position);
    int OnDragEnter(const QMimeData* data, const QPoint& point);
    int OnDragOver(const QMimeData* data, const QPoint& point);
    void OnDragLeave();
    int OnDrop(const QMimeData* data, const QPoint& point);
    int DropPages(const pagedrag::pageDragRecord& record, const QPoint& point, int effect);
    int DropFiles(const QPoint& point, const QList<QUrl>& files);
    quint64 DragPaneId() const { return m_dragPaneId; }
    QPoint m_pressPoint;
    int m_insertMark = 0; // the page the insertion mark stands before; 0 = none
    // Runs a page drag (default: QDrag::exec with copy and move); tests deliver the drop themselves.
    std::function<void(QDrag& drag)> m_dragRunner;

    // Completed builder passes (a pass that went through all entries), for tests.
    int m_completedPasses = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(class QPaintEvent* event) override;
    void resizeEvent(class QResizeEvent* event) override;
    void wheelEvent(class QWheelEvent* event) override;
    void mousePressEvent(class QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(class QKeyEvent* event) override;
    void focusInEvent(class QFocusEvent* event) override;
    void dragEnterEvent(class QDragEnterEvent* event) override;
    void dragMoveEvent(class QDragMoveEvent* event) override;
    void dragLeaveEvent(class QDragLeaveEvent* event) override;
    void dropEvent(class QDropEvent* event) override;

private:
    CViewTIFF* View() const;
    void CreateThumb(thumbInfoRec& entry);
    void PlaceThumb(thumbInfoRec& entry);
    void DeleteEntries();
    QRect ClientArea() const;
    void OnBuilderTimer();

    std::vector<std::unique_ptr<thumbInfoRec>> m_thumbs;
    static bool s_leftHeld; // the left button is down anywhere in the program (one state for all panes)
    QScrollBar* m_vbar;
    QTimer* m_builderTimer;
    QMenu* m_menu = nullptr;
    quint64 m_dragPaneId = 0;
};
