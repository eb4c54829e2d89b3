/*
 * Shows a document's pages as one scrolling column of numbered thumbnails, for going to pages,
 * selecting them, panning the page view and dragging pages in or out. Each page has an entry in
 * m_thumbs, but its control is made only when its slot comes into view; a repeating timer renders
 * visible controls and deletes those scrolled away. The controls report mouse and paint events by
 * id, and the pane turns the id back into an index. The document's current page and the page
 * view's zoom and scroll position are the shared state that clicks change and painting reads.
 * Entries have to be rebuilt whenever the page count changes.
 */
#include "imagedoc/ViewThumbnail.h"

#include "base/DiskUtils.h"
#include "docparts/CProgDlg.h"
#include "docparts/DocPartsHost.h"
#include "docparts/ViewCursor.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ImageMenus.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/RQ9Thumb.h"
#include "imagedoc/ThumbnailDragData.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/MessageBox.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <new>

CViewThumbnail::CViewThumbnail(CDocument* document, QWidget* parent)
    : CView(document, parent), m_vbar(new QScrollBar(Qt::Vertical, this)), m_builderTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("CViewThumbnail"));
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    // The id goes into the record of each drag begun here, and a drop looks it up again to tell
    // whether the source pane still exists and whether it is this one.
    m_dragPaneId = pagedrag::RegisterPane(this);
    m_vbar->hide();
    // PlaceThumbs skips entries already marked as placed, so the marks are cleared first;
    // otherwise the controls would stay where they were before the scroll.
    connect(m_vbar, &QScrollBar::valueChanged, this, [this] {
        for (auto& e : m_thumbs)
            e->isPlaced = 0;
        PlaceThumbs();
        update();
    });
    m_builderTimer->setObjectName(QStringLiteral("timer2005"));
    // Single shot: OnBuilderTimer starts it again after its pass, so a slow pass cannot pile up
    // timeouts.
    m_builderTimer->setSingleShot(true);
    connect(m_builderTimer, &QTimer::timeout, this, &CViewThumbnail::OnBuilderTimer);
    // The builder yields while the left button is held, wherever it was pressed.
    qApp->installEventFilter(this);
}

// Shared by all panes, since each one filters the whole application's events and a press in any
// window has to hold back building in each pane.
bool CViewThumbnail::s_leftHeld = false;

// Only watches and never consumes an event itself; the base class decides the result.
bool CViewThumbnail::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // An application-wide filter also sees the event on its way to the native window object;
        // only the delivery to a widget counts. On a release, buttons() no longer contains the
        // released button, so the flag falls to false.
        if (watched->isWidgetType())
            s_leftHeld = mouse->buttons() & Qt::LeftButton;
    } else if (event->type() == QEvent::Drop) {
        // A drag takes the release of the button that started it: no widget sees that release,
        // and a drop means the button is up again.
        s_leftHeld = false;
    }
    return CView::eventFilter(watched, event);
}

CViewThumbnail::~CViewThumbnail() {
    // From here on a drop that carries this id is refused, because AcceptedEffect no longer finds
    // the pane.
    pagedrag::UnregisterPane(m_dragPaneId);
    StopBuilder();
    DeleteEntries();
    // The document's pointer is cleared only if it still names this pane, so a pane registered
    // later is left alone.
    if (m_pDoc && m_pDoc->m_pThumbnailPane == this)
        m_pDoc->m_pThumbnailPane = nullptr;
}

// Null before OnInitialUpdate, without a document, or while the document has no page view; callers
// test it.
CViewTIFF* CViewThumbnail::View() const {
    return m_pDoc ? m_pDoc->m_pView : nullptr;
}

// The page view's size comes first; the host's setting serves only while there is no view.
QSize CViewThumbnail::ThumbSize() const {
    if (CViewTIFF* view = View())
        return view->m_thumbSize;
    return DocPartsHost().ThumbnailSize();
}

// Null for an index out of range. Handlers that compute an index from a control id rely on this
// instead of checking the range themselves.
thumbInfoRec* CViewThumbnail::Entry(int index) const {
    if (index < 0 || size_t(index) >= m_thumbs.size())
        return nullptr;
    return m_thumbs[size_t(index)].get();
}

// The slot is in content coordinates, without the scroll offset; users subtract ScrollY(). With
// 128-pixel thumbnails a slot repeats every 168 pixels, so index 2 begins at 24 + 2 * 168 = 360.
// The 40 pixels between slots hold the page number and the insertion mark.
QRect CViewThumbnail::SlotRect(int index) const {
    const QSize s = ThumbSize();
    return QRect(16, 24 + index * (s.height() + 40), s.width(), s.height());
}

int CViewThumbnail::ContentHeight() const {
    return (ThumbSize().height() + 40) * int(m_thumbs.size()) + 24;
}

QRect CViewThumbnail::ClientArea() const {
    return QRect(0, 0, width() - (m_vbar->isVisible() ? m_vbar->width() : 0), height());
}

int CViewThumbnail::ScrollY() const {
    return m_vbar->value();
}

void CViewThumbnail::SetScrollY(int y) {
    m_vbar->setValue(y);
}

// Compares in content coordinates by shifting the client area down by the scroll position. A slot
// that shows even partly counts as visible.
bool CViewThumbnail::IsThumbVisible(int index) const {
    if (index < 0 || size_t(index) >= m_thumbs.size())
        return false;
    return SlotRect(index).intersects(ClientArea().translated(0, ScrollY()));
}

// ---------------------------------------------------------------- entries

void CViewThumbnail::OnInitialUpdate() {
    m_pDoc = qobject_cast<CRQ9TIFFDoc*>(GetDocument());
    if (!m_pDoc)
        return;
    // Registered before the entries are made, so that the document can already reach the pane.
    m_pDoc->m_pThumbnailPane = this;
    ResetEntries();
}

void CViewThumbnail::DeleteEntries() {
    // A drop during a drag started from a thumbnail rebuilds the entries while that control is
    // still in its mouse handler: the controls go away once control is back in the event loop.
    for (auto& e : m_thumbs) {
        if (e->pThumb) {
            e->pThumb->hide();
            e->pThumb->deleteLater();
        }
    }
    m_thumbs.clear();
}

// Rebuilds the entries from the document's page count. The builder is stopped first, so a pass in
// progress ends its loop and does not go on with entries that are being replaced.
void CViewThumbnail::ResetEntries() {
    if (!m_pDoc)
        return;
    StopBuilder();
    DeleteEntries();
    const int count = m_pDoc->m_pageCount;
    for (int i = 0; i < count; ++i) {
        auto e = std::make_unique<thumbInfoRec>();
        e->pageIndex = i;
        e->docPath = m_pDoc->m_workFile;
        // pageIndex counts from 0, the document's current page from 1.
        e->isCurrent = i + 1 == m_pDoc->m_currentPage ? 1 : 0;
        m_thumbs.push_back(std::move(e));
    }
    // The inner max keeps the upper bound at 0 for a document without pages; std::clamp must not
    // get an upper bound below the lower one.
    m_anchor = std::clamp(m_anchor, 0, std::max(0, count - 1));
    // The layout needs the full list, since the content height and the scroll range follow from
    // the number of entries.
    RecalcLayout();
    for (auto& e : m_thumbs)
        CreateThumb(*e);
    StartBuilder();
    update();
}

// Does nothing when the control exists or its slot is out of view, so it can be called for any
// entry. On a failed allocation the entry stays without a control, which the other methods allow
// for.
void CViewThumbnail::CreateThumb(thumbInfoRec& entry) {
    if (entry.pThumb || !IsThumbVisible(entry.pageIndex))
        return;
    CRQ9Thumb* thumb = new (std::nothrow) CRQ9Thumb(this);
    if (!thumb) {
        AppMessageBox(QStringLiteral("memory error"), MB_OK | MB_ICONERROR);
        return;
    }
    // The id carries the page index: the handlers get it back by subtracting kFirstId.
    thumb->m_id = kFirstId + entry.pageIndex;
    thumb->setObjectName(QStringLiteral("thumb%1").arg(thumb->m_id));
    thumb->resize(ThumbSize());
    connect(thumb, &CRQ9Thumb::lButtonDown, this, &CViewThumbnail::OnThumbLButtonDown);
    connect(thumb, &CRQ9Thumb::lButtonUp, this, &CViewThumbnail::OnThumbLButtonUp);
    connect(thumb, &CRQ9Thumb::mouseMoved, this, &CViewThumbnail::OnThumbMouseMove);
    connect(thumb, &CRQ9Thumb::rButtonUp, this, &CViewThumbnail::OnThumbRButtonUp);
    connect(thumb, &CRQ9Thumb::painted, this, [this](int id, QPainter* p) { OnThumbPaint(id, *p); });
    // Stored before PlaceThumb is called: PlaceThumb calls back here when the control is null, and
    // this assignment ends that mutual call.
    entry.pThumb = thumb;
    PlaceThumb(entry);
}

// Moves the control to its slot in window coordinates, making it first if needed. Entries out of
// view are left untouched; deleting their controls is the builder's work.
void CViewThumbnail::PlaceThumb(thumbInfoRec& entry) {
    if (!IsThumbVisible(entry.pageIndex))
        return;
    if (!entry.pThumb) {
        CreateThumb(entry);
        return;
    }
    entry.pThumb->setGeometry(SlotRect(entry.pageIndex).translated(0, -ScrollY()));
    entry.pThumb->show();
}

// Entries out of view are marked as placed too, though they got no control. Whoever scrolls,
// resizes or drops controls therefore has to clear isPlaced, or a page coming into view would stay
// without one.
void CViewThumbnail::PlaceThumbs() {
    for (auto& e : m_thumbs) {
        if (e->isPlaced)
            continue;
        PlaceThumb(*e);
        e->isPlaced = 1;
    }
}

// Needs the final number of entries and the final thumbnail size. It clears the placed marks
// itself only when the grid has changed; resizeEvent and SetThumbSize clear them beforehand.
void CViewThumbnail::RecalcLayout() {
    m_columns = 1;
    m_rows = int(m_thumbs.size());
    const QSize s = ThumbSize();
    const int content = ContentHeight();
    m_scrollNeeded = height() < content ? 1 : 0;
    m_vbar->setVisible(m_scrollNeeded != 0);
    const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    m_vbar->setGeometry(width() - barWidth, 0, barWidth, height());
    // A shorter content can make the scroll bar reduce its value here, which places the controls
    // through the valueChanged connection before the call at the end.
    m_vbar->setRange(0, std::max(0, content - height()));
    // One step is one slot including its gap, so a step moves the column by exactly one page.
    m_vbar->setSingleStep(s.height() + 40);
    m_vbar->setPageStep(s.height() + 40);
    if (m_columns != m_lastColumns || m_rows != m_lastRows) {
        for (auto& e : m_thumbs)
            e->isPlaced = 0;
        m_lastColumns = m_columns;
        m_lastRows = m_rows;
    }
    PlaceThumbs();
}

void CViewThumbnail::resizeEvent(QResizeEvent* event) {
    CView::resizeEvent(event);
    for (auto& e : m_thumbs)
        e->isPlaced = 0;
    RecalcLayout();
}

// ---------------------------------------------------------------- builder

void CViewThumbnail::StartBuilder() {
    m_builderStopped = 0;
    m_builderTimer->start(10);
}

// Also reaches into a running pass: the loop in UpdateThumbnails tests the flag before each entry,
// and OnBuilderTimer then does not start the timer again.
void CViewThumbnail::StopBuilder() {
    if (m_builderStopped)
        return;
    m_builderStopped = 1;
    m_builderTimer->stop();
}

// The first pass comes 10 ms after StartBuilder, the following ones 200 ms after the end of the
// pass before. They go on when nothing is left to build, since scrolling gives them new work
// without any signal.
void CViewThumbnail::OnBuilderTimer() {
    UpdateThumbnails();
    if (!m_builderStopped)
        m_builderTimer->start(200);
}

// One pass over the entries: builds the visible ones not yet built and deletes the controls of
// those out of view. Work is passed to BuildThumb and DropThumb through m_workIndex.
void CViewThumbnail::UpdateThumbnails() {
    if (!m_pDoc)
        return;
    m_pDoc->StepOpenProgress();
    bool yielded = false;
    for (size_t i = 0; i < m_thumbs.size() && !m_builderStopped; ++i) {
        // Asked before each entry, so a click or drag waits for one thumbnail at most. The stop
        // request is used up here and holds back a single pass; the next one starts again from the
        // first entry and skips what is already built.
        if (s_leftHeld || (QGuiApplication::mouseButtons() & Qt::LeftButton) || m_stopPass) {
            m_stopPass = 0;
            yielded = true;
            break;
        }
        thumbInfoRec& e = *m_thumbs[i];
        const bool visible = IsThumbVisible(int(i));
        if (visible && !e.isBuilt) {
            m_building = 1;
            m_workIndex = int(i);
            BuildThumb();
        } else if (!visible && e.pThumb) {
            m_building = 1;
            m_workIndex = int(i);
            DropThumb();
        }
    }
    // A pass that gave way is not counted and leaves the open progress dialog up; a later pass
    // that runs through closes it.
    if (yielded)
        return;
    ++m_completedPasses;
    if (m_pDoc->m_pOpenProgressDlg)
        m_pDoc->CloseOpenProgress();
}

// While the document has thumbnails switched off the entry stays unbuilt, so later passes try it
// again and pick it up once they are switched on.
void CViewThumbnail::BuildThumb() {
    thumbInfoRec* e = Entry(m_workIndex);
    if (!e || !m_pDoc || !m_pDoc->m_showThumbnails) {
        m_building = 0;
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    if (!e->pThumb)
        CreateThumb(*e);
    if (e->pThumb) {
        // Build takes the page number counted from 1.
        e->pThumb->Build(e->docPath, e->pageIndex + 1);
        e->isBuilt = 1;
    }
    QApplication::restoreOverrideCursor();
    m_building = 0;
}

void CViewThumbnail::DropThumb() {
    if (thumbInfoRec* e = Entry(m_workIndex)) {
        delete e->pThumb; // deletes its cache file
        e->pThumb = nullptr;
        e->isBuilt = 0;
        // With the mark cleared, the next PlaceThumbs makes and places a new control if the slot
        // is in view.
        e->isPlaced = 0;
    }
    m_building = 0;
}

void CViewThumbnail::RefreshCurrentThumb() {
    for (auto& e : m_thumbs) {
        if (!e->isCurrent)
            continue;
        if (!IsThumbVisible(e->pageIndex))
            return;
        if (!e->pThumb)
            CreateThumb(*e);
        // Makes a pass in progress give way at its next entry; if none is running, the next one
        // gives way at once and building resumes 200 ms later.
        m_stopPass = 1;
        // Queued, not painted at once: a synchronous paint would also paint the image view's
        // pending area in the middle of a zoom or scroll, rendering the page twice.
        if (e->pThumb)
            e->pThumb->update();
        return;
    }
}

void CViewThumbnail::ScrollToCurrent() {
    if (m_scrollNeeded && m_pDoc) {
        const int h = DocPartsHost().ThumbnailSize().height();
        // Puts the current page one thumbnail below the top, so that the page before it shows as
        // well. For page 5 at height 128 the value is 4 * 168 - 128 - 24 = 520, and the slot,
        // which begins at 696, appears at 176. For page 1 the value is negative and the scroll bar
        // holds it at 0.
        SetScrollY((m_pDoc->m_currentPage - 1) * (h + 40) - h - 24);
    }
    update();
}

void CViewThumbnail::ClearSelection() {
    for (auto& e : m_thumbs)
        e->isSelected = 0;
    update();
}

// Drops each control instead of resizing it, because the picture has to be rendered again. The new
// size is stored first, as RecalcLayout reads it through ThumbSize.
void CViewThumbnail::SetThumbSize(int size) {
    StopBuilder();
    if (CViewTIFF* view = View())
        view->m_thumbSize = QSize(size, size);
    if (IImageDocHost* host = ImageDocHost())
        host->SetThumbnailSize(QSize(size, size));
    for (size_t i = 0; i < m_thumbs.size(); ++i) {
        m_workIndex = int(i);
        DropThumb();
    }
    RecalcLayout();
    StartBuilder();
    update();
}

void CViewThumbnail::OnUpdate(CView* sender, qintptr, QObject*) {
    if (sender == this || !m_pDoc)
        return;
    // The entries follow the page count whenever it changed.
    if (m_thumbs.size() != size_t(m_pDoc->m_pageCount)) {
        ResetEntries();
        return;
    }
    if (m_thumbs.empty())
        return;
    // The thumbnails paint the visible-area frame of the current page themselves: the one that
    // stops being current and the new one repaint, which the pane's own repaint does not do.
    for (auto& e : m_thumbs) {
        const int current = e->pageIndex + 1 == m_pDoc->m_currentPage ? 1 : 0;
        if (e->isCurrent == current)
            continue;
        e->isCurrent = current;
        if (e->pThumb)
            e->pThumb->update();
    }
    update();
}

void CViewThumbnail::OnActivateView(bool active) {
    if (!active)
        return;
    update();
    if (CViewTIFF* view = View())
        view->SyncToolbar();
}

void CViewThumbnail::focusInEvent(QFocusEvent* event) {
    CView::focusInEvent(event);
    OnActivateView(true);
}

// ---------------------------------------------------------------- painting

void CViewThumbnail::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPalette pal = palette();
    p.fillRect(rect(), pal.color(QPalette::Button));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9.6);
    p.setFont(font);
    const int scroll = ScrollY();
    for (size_t i = 0; i < m_thumbs.size(); ++i) {
        if (!IsThumbVisible(int(i)))
            continue;
        const thumbInfoRec& e = *m_thumbs[i];
        const QRect slot = SlotRect(int(i)).translated(0, -scroll);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        // Qt draws the right and bottom lines of a one-pixel outline one pixel beyond the
        // rectangle. Adjusting by -2 and +1 thus puts the frame 2 pixels outside the slot on all
        // four sides; the other frames follow the same rule.
        p.drawRect(slot.adjusted(-2, -2, 1, 1));
        const QRect etched = slot.adjusted(-12, -12, 11, 11);
        p.setPen(pal.color(QPalette::Dark));
        p.drawRect(etched);
        p.setPen(pal.color(QPalette::Light));
        // The light frame, shifted by one pixel against the dark one, gives the etched look.
        p.drawRect(etched.adjusted(1, 1, 1, 1));
        const QRect label(slot.left() + 2, slot.top() - 20, slot.width() - 2, 20);
        const QString number = QString::asprintf("  %d  ", int(i) + 1);
        const QRect textRect = p.fontMetrics().boundingRect(label, Qt::AlignLeft | Qt::AlignVCenter, number);
        p.fillRect(textRect, e.isSelected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Button));
        p.setPen(e.isSelected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText));
        p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, number);
        if (e.isCurrent) {
            p.setPen(QPen(Qt::black, 1));
            // Three outlines next to each other make a solid frame 3 pixels thick, between the
            // thin frame and the etched one.
            for (int g : {4, 5, 6})
                p.drawRect(slot.adjusted(-g, -g, g - 1, g - 1));
        }
    }
    // The mark counts from 1 and 0 means none. With 3 pages, marks 1 to 3 stand before that page
    // and 4 stands below the last one.
    if (m_insertMark > 0 && !m_thumbs.empty()) {
        // The insertion mark: a line with a wedge at each end, above the page it stands before
        // or below the last page.
        const int count = int(m_thumbs.size());
        const bool after = m_insertMark > count;
        const QRect slot = SlotRect(after ? count - 1 : m_insertMark - 1).translated(0, -scroll);
        const int y = after ? slot.bottom() + 20 : slot.top() - 20;
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(Qt::black, 2));
        p.drawLine(slot.left() - 10, y, slot.right() + 10, y);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        const int l = slot.left(), r = slot.right();
        p.drawPolygon(QPolygon(
            {QPoint(l - 13, y - 4), QPoint(l - 13, y + 3), QPoint(l - 10, y), QPoint(l - 10, y - 1)}));
        p.drawPolygon(QPolygon(
            {QPoint(r + 13, y - 4), QPoint(r + 13, y + 3), QPoint(r + 10, y), QPoint(r + 10, y - 1)}));
    }
}

// ---------------------------------------------------------------- page drag and drop

bool CViewThumbnail::BeginPageDrag(int index, const QPoint& pos, Qt::MouseButtons buttons) {
    thumbInfoRec* pressed = Entry(index);
    if (!pressed || !m_pDoc || !(buttons & Qt::LeftButton))
        return false;
    // The pointer has to move a quarter of the thumbnail's width along either axis. At 128 pixels
    // a move of 31 both ways is still a click, 32 one way starts the drag.
    const int t = ThumbSize().width() / 4;
    if (std::abs(pos.x() - m_pressPoint.x()) < t && std::abs(pos.y() - m_pressPoint.y()) < t)
        return false;
    pagedrag::pageDragRecord record;
    record.processId = QCoreApplication::applicationPid();
    record.paneId = m_dragPaneId;
    record.workFile = m_pDoc->m_workFile;
    int n = 0;
    for (const auto& e : m_thumbs) {
        // One flag per page of the document, in page order, so the receiver can read the page
        // numbers from the positions.
        record.flags.push_back(e->isSelected);
        n += e->isSelected ? 1 : 0;
    }
    auto* data = new QMimeData;
    data->setData(pagedrag::MimeType(), pagedrag::Encode(record));
    // The drag owns the data and the image and frees both when it ends, dropped or not.
    QDrag drag(this);
    drag.setMimeData(data);
    if (pressed->pThumb && !pressed->pThumb->m_pScaled.isNull()) {
        const QImage image = pagedrag::WithCountBadge(pressed->pThumb->m_pScaled.copy(), n);
        drag.setPixmap(QPixmap::fromImage(image));
        drag.setHotSpot(QPoint(image.width() / 2, image.height() / 2));
    }
    // Cleared before the drag, which runs its own event loop, so that a mouse move handled
    // meanwhile does not start a second one. A drop can also rebuild the entries in that time, so
    // the pressed entry must not be used from here on.
    m_dragPending = 0;
    if (m_dragRunner)
        m_dragRunner(drag);
    else
        drag.exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    // Dropped anywhere or cancelled, the drag has ended with the button up; its release went to
    // the drag, not to the program's widgets.
    s_leftHeld = false;
    m_panning = 0;
    return true;
}

bool CViewThumbnail::AcceptsDrops() const {
    return m_pDoc && m_pDoc->GetSourceType() != 3 && m_pDoc->m_editable;
}

// Returns 2 for a move (pages dragged within this pane), 1 for a copy (pages of another pane, or
// image files) and 0 for a refusal. The event handlers turn this into Qt's drop action.
int CViewThumbnail::AcceptedEffect(const QMimeData* data) const {
    if (!data)
        return 0;
    if (data->hasFormat(pagedrag::MimeType())) {
        pagedrag::pageDragRecord record;
        // Only drags of this process from a pane that still exists are taken.
        if (!pagedrag::Decode(data->data(pagedrag::MimeType()), record) ||
            record.processId != QCoreApplication::applicationPid() || !pagedrag::FindPane(record.paneId))
            return 0;
        return record.paneId == m_dragPaneId ? 2 : 1;
    }
    if (data->hasUrls() && pagedrag::AnySupportedFile(data->urls()))
        return 1;
    return 0;
}

int CViewThumbnail::DropPosition(const QPoint& point, bool* before) const {
    return pagedrag::DropPosition(point, ThumbSize(), int(m_thumbs.size()), ScrollY(), ClientArea().bottom(),
                                  before);
}

void CViewThumbnail::ShowInsertMark(int position) {
    EraseInsertMarks(position);
    m_insertMark = position;
    update();
}

void CViewThumbnail::EraseInsertMarks(int position) {
    if (m_insertMark != position) {
        m_insertMark = 0;
        update();
    }
}

int CViewThumbnail::OnDragEnter(const QMimeData* data, const QPoint& point) {
    if (!AcceptsDrops())
        return 0;
    const int effect = AcceptedEffect(data);
    if (effect == 0)
        return 0;
    const int p = DropPosition(point);
    if (p > 0)
        ShowInsertMark(p);
    return effect;
}

int CViewThumbnail::OnDragOver(const QMimeData* data, const QPoint& point) {
    if (!AcceptsDrops())
        return 0;
    const int effect = AcceptedEffect(data);
    if (effect == 0)
        return 0;
    // Near the top or bottom edge the pane scrolls.
    const QRect client = ClientArea();
    // Scrolling comes before the position is worked out, so the mark fits what is then shown. The
    // scroll bar stops at both ends by itself.
    if (point.y() < 16)
        SetScrollY(ScrollY() - 16);
    else if (point.y() > client.bottom() - 16)
        SetScrollY(ScrollY() + 16);
    const int p = DropPosition(point);
    if (p > 0)
        ShowInsertMark(p);
    return effect;
}

void CViewThumbnail::OnDragLeave() {
    EraseInsertMarks(0);
}

int CViewThumbnail::OnDrop(const QMimeData* data, const QPoint& point) {
    m_panning = 0;
    EraseInsertMarks(0);
    if (!AcceptsDrops() || !data)
        return 0;
    const int effect = AcceptedEffect(data);
    if (effect == 0)
        return 0;
    // No return may be put between here and the restore below, or the wait cursor would stay.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    int result = 0;
    if (data->hasFormat(pagedrag::MimeType())) {
        pagedrag::pageDragRecord record;
        if (pagedrag::Decode(data->data(pagedrag::MimeType()), record))
            result = DropPages(record, point, effect);
    } else {
        result = DropFiles(point, data->urls());
    }
    QApplication::restoreOverrideCursor();
    return result;
}

int CViewThumbnail::DropPages(const pagedrag::pageDragRecord& record, const QPoint& point, int effect) {
    const int p = DropPosition(point);
    CViewTIFF* view = View();
    if (p <= 0 || !view)
        return 0;
    // The position counts from 1, like the insertion mark: p is the page to insert before, or one
    // more than the page count for the end.
    pageDropRequest request{record.workFile, p, record.flags};
    // For a drop at the end this can lie one past the last index; ResetEntries brings it back into
    // range, and a range selection only compares against it.
    m_anchor = p - 1;
    ClearSelection();
    if (effect == 2)
        view->MovePages(request);
    else
        view->CopyPages(request);
    return 1;
}

int CViewThumbnail::DropFiles(const QPoint& point, const QList<QUrl>& files) {
    const int p = DropPosition(point);
    CViewTIFF* view = View();
    if (p < 1 || !view)
        return 0;
    // Every file goes in at the same position, in the order the drop lists them.
    for (const QUrl& url : files) {
        if (url.isLocalFile() && IsSupportedImageFile(url.toLocalFile()))
            view->InsertFile(url.toLocalFile(), p);
    }
    ScrollToCurrent();
    return 1;
}

void CViewThumbnail::dragEnterEvent(QDragEnterEvent* event) {
    const int effect = OnDragEnter(event->mimeData(), event->position().toPoint());
    if (effect == 0) {
        event->ignore();
        return;
    }
    event->setDropAction(effect == 2 ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void CViewThumbnail::dragMoveEvent(QDragMoveEvent* event) {
    const int effect = OnDragOver(event->mimeData(), event->position().toPoint());
    if (effect == 0) {
        event->ignore();
        return;
    }
    event->setDropAction(effect == 2 ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

void CViewThumbnail::dragLeaveEvent(QDragLeaveEvent* event) {
    OnDragLeave();
    event->accept();
}

void CViewThumbnail::dropEvent(QDropEvent* event) {
    const int effect = AcceptsDrops() ? AcceptedEffect(event->mimeData()) : 0;
    if (effect == 0 || OnDrop(event->mimeData(), event->position().toPoint()) == 0) {
        event->ignore();
        return;
    }
    event->setDropAction(effect == 2 ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
}

// Runs inside the control's own painting; the painter belongs to that paint event and must not be
// kept. Only the current page gets the red frame.
void CViewThumbnail::OnThumbPaint(int id, QPainter& painter) {
    thumbInfoRec* e = Entry(id - kFirstId);
    if (!e || !e->isCurrent || !e->pThumb)
        return;
    CViewTIFF* view = View();
    if (!view)
        return;
    // Kept for the mouse handlers, which test whether the pointer is inside the frame. It is as
    // recent as the last painting of the control, so scrolling the page view has to be followed by
    // an update of the current thumbnail.
    e->viewFrame = e->pThumb->MapViewArea(view->GetVisiblePageRect());
    painter.setPen(QPen(Qt::red, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(e->viewFrame.left(), e->viewFrame.top()),
                           QPoint(e->viewFrame.right(), e->viewFrame.bottom())));
}

// ---------------------------------------------------------------- mouse

void CViewThumbnail::SelectThumb(int index, Qt::KeyboardModifiers mods) {
    const bool toggle = mods & Qt::ControlModifier;
    const bool range = !toggle && (mods & Qt::ShiftModifier);
    thumbInfoRec* e = Entry(index);
    if (!toggle && !range) {
        if (!e) {
            ClearSelection();
            return;
        }
        // A plain click on a page that is already selected keeps the others selected, so that
        // several pages can be picked up together for a drag.
        if (!e->isSelected)
            for (auto& t : m_thumbs)
                t->isSelected = 0;
        e->isSelected = 1;
        m_anchor = index;
    } else if (toggle) {
        if (!e)
            return;
        e->isSelected = e->isSelected ? 0 : 1;
        if (e->isSelected)
            m_anchor = index;
    } else {
        if (!e)
            return;
        const int lo = std::min(m_anchor, index), hi = std::max(m_anchor, index);
        for (size_t i = 0; i < m_thumbs.size(); ++i)
            m_thumbs[i]->isSelected = int(i) >= lo && int(i) <= hi ? 1 : 0;
    }
    update();
}

// A press on the current page, or with Shift or Ctrl, selects and may begin a pan or drag. A plain
// press on another page only goes there, so dragging that page takes a second press.
void CViewThumbnail::OnThumbLButtonDown(int id, const QPoint& pos, Qt::KeyboardModifiers mods) {
    const int index = id - kFirstId;
    thumbInfoRec* e = Entry(index);
    if (!e || !m_pDoc)
        return;
    if ((mods & (Qt::ShiftModifier | Qt::ControlModifier)) || e->isCurrent) {
        SelectThumb(index, mods);
        m_panning = 0;
        m_lastPoint = pos;
        m_pressPoint = pos;
        if (e->viewFrame.contains(pos)) {
            // Both are armed here; the first mouse move decides by the zoom which of them it is.
            m_panning = 1;
            m_dragPending = 1;
            if (e->pThumb)
                e->pThumb->setCursor(ViewCursor(317));
        } else if (e->pThumb) {
            e->pThumb->setCursor(Qt::ArrowCursor);
        }
    } else {
        if (index + 1 != m_pDoc->m_currentPage) {
            if (CViewTIFF* view = View())
                view->GoToPage(index + 1); // a page that cannot be loaded leaves the current one
            else
                m_pDoc->m_currentPage = uint16_t(index + 1);
        }
        // The page is read back from the document, not taken from the click, so the selection
        // stays on the old page when the change failed.
        SelectThumb(m_pDoc->m_currentPage - 1, mods);
    }
    m_lastClickedId = id;
}

void CViewThumbnail::OnThumbLButtonUp(int id, const QPoint& pos) {
    m_panning = 0;
    m_lastPoint = pos;
    if (thumbInfoRec* e = Entry(id - kFirstId); e && e->pThumb)
        e->pThumb->setCursor(e->viewFrame.contains(pos) ? ViewCursor(318) : QCursor(Qt::ArrowCursor));
    m_lastClickedId = id;
    m_dragPending = 0;
}

void CViewThumbnail::OnThumbMouseMove(int id, const QPoint& pos, Qt::MouseButtons buttons) {
    thumbInfoRec* e = Entry(id - kFirstId);
    if (!e)
        return;
    // With the button up a press left over must not start a drag, for instance when the release
    // went elsewhere.
    if (!(buttons & Qt::LeftButton))
        m_dragPending = 0;
    // At the whole-page zoom a press in the view frame starts a page drag; zoomed in it pans.
    if (m_dragPending && View() && View()->m_zoomPercent == 0) {
        BeginPageDrag(id - kFirstId, pos, buttons);
        return;
    }
    if (!m_panning) {
        // The frame of a page that was current before keeps its last value, so the hand cursor
        // needs the isCurrent test as well.
        if (e->pThumb)
            e->pThumb->setCursor(e->isCurrent && e->viewFrame.contains(pos) ? ViewCursor(318)
                                                                            : QCursor(Qt::ArrowCursor));
        return;
    }
    if (e->pThumb)
        e->pThumb->setCursor(ViewCursor(317));
    CViewTIFF* view = View();
    if (view && e->pThumb && m_pDoc) {
        const QPoint a = m_lastPoint - pos;
        const int z = view->m_zoomPercent;
        int64_t W = 1, H = 1;
        m_pDoc->GetBitmapSize(W, H);
        const QSize viewed = view->ViewedPageSize();
        W = viewed.width();
        H = viewed.height();
        // At least 1, to keep the divisions below from dividing by zero while the thumbnail has no
        // picture yet.
        const int tw = std::max(1, e->pThumb->m_drawRect.width());
        const int th = std::max(1, e->pThumb->m_drawRect.height());
        const int64_t pw = int64_t(z) * W / 100, ph = int64_t(z) * H / 100;
        // Scales thumbnail pixels up to pixels of the zoomed page. At 200 % a page 1000 wide is
        // 2000 window pixels; on a picture 100 wide, a drag of 3 pixels to the left gives 60, and
        // the page view scrolls left by 60.
        const int sx = int(double(pw) / tw * a.x() + 0.5);
        const int sy = int(double(ph) / th * a.y() + 0.5);
        if (z != 0) {
            const QPoint s = view->ScrollPosition();
            // A direction without a scroll bar shows the page in full and keeps its position.
            view->SetScrollPosition(view->HasHorizontalBar() ? s.x() - sx : s.x(),
                                    view->HasVerticalBar() ? s.y() - sy : s.y());
            // Repaints the red frame at its new place, since OnThumbPaint works it out from the
            // visible page area.
            e->pThumb->update();
        }
    }
    m_lastPoint = pos;
}

// The clicked id is kept for command 32815, which runs later from the menu and has no other way to
// know the page.
void CViewThumbnail::OnThumbRButtonUp(int id, const QPoint&) {
    m_lastClickedId = id;
    // Built at the first use and then kept; only the enabled and checked states are set again each
    // time it opens.
    if (!m_menu) {
        m_menu = new QMenu(this);
        m_menu->setObjectName(QStringLiteral("menu318"));
        for (int cmd : {32804, 32805, 32806, 0, 32874, 0, 32815}) {
            if (cmd == 0) {
                m_menu->addSeparator();
                continue;
            }
            QAction* a = m_menu->addAction(ImageMenuText(cmd));
            a->setData(cmd);
            connect(a, &QAction::triggered, this, [this, cmd] { OnCommand(cmd); });
        }
    }
    for (QAction* a : m_menu->actions()) {
        bool enabled = false, checked = false;
        // UpdateCommand does not decide 32815, so that item is skipped here and stays enabled.
        if (a->isSeparator() || !UpdateCommand(a->data().toInt(), enabled, checked))
            continue;
        a->setEnabled(enabled);
        a->setCheckable(checked || a->data().toInt() != 32815);
        a->setChecked(checked);
    }
    m_menu->popup(QCursor::pos());
}

void CViewThumbnail::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        m_panning = 0;
        // A plain press on the pane beside the thumbnails clears the selection; with Ctrl or Shift
        // it is kept, so a missed click does not lose it.
        if (!(event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier)))
            ClearSelection();
        update();
    }
    CView::mousePressEvent(event);
}

void CViewThumbnail::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        m_dragPending = 0;
    CView::mouseReleaseEvent(event);
}

void CViewThumbnail::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    const int step = ThumbSize().height() + 40;
    if (!(event->modifiers() & Qt::ShiftModifier) && m_vbar->isVisible() && delta != 0) {
        const int lines = int(std::lround(-double(delta) * QApplication::wheelScrollLines() / 120.0));
        int by = lines * step;
        if (lines == -1)
            by = delta > 0 ? -step : step;
        by = std::min(by, m_vbar->pageStep() * 1 + step);
        SetScrollY(ScrollY() + by);
        update();
    }
    event->accept();
}

void CViewThumbnail::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    const bool keypad = event->modifiers() & Qt::KeypadModifier;
    if (CViewTIFF* view = View()) {
        // These keys belong to the page view even while the pane has the focus. They are sent on
        // as a new event with the same modifiers, so the view can still tell a key combination
        // from the plain key.
        if ((keypad && (key == Qt::Key_Plus || key == Qt::Key_Minus)) || key == Qt::Key_Up ||
            key == Qt::Key_Down || key == Qt::Key_A) {
            QKeyEvent forwarded(QEvent::KeyPress, key, event->modifiers(), event->text());
            QApplication::sendEvent(view->PageArea(), &forwarded);
            return;
        }
    }
    CView::keyPressEvent(event);
}

// ---------------------------------------------------------------- commands

bool CViewThumbnail::OnCommand(int id) {
    switch (id) {
    case 32804:
    case 32805:
    case 32806:
        // Gives 64, 128 and 192 pixels for the three commands; UpdateCommand uses the same formula
        // to check the active one.
        SetThumbSize(64 * (id - 32803));
        return true;
    case 32874:
        if (IImageDocHost* host = ImageDocHost())
            host->SetDisplayHighResThumb(!host->DisplayHighResThumb());
        // Setting the same size again drops the controls and starts the builder, which renders the
        // visible pages anew under the changed setting.
        SetThumbSize(ThumbSize().width());
        return true;
    case 32815:
        // Control ids and page numbers differ by 9999, so id 10004 stands for page 5. Nothing
        // happens if that page is already the current one, and the range test below rejects an id
        // left from a page that no longer exists.
        if (m_pDoc && m_lastClickedId != m_pDoc->m_currentPage + 9999) {
            const int page = m_lastClickedId - 9999;
            if (page >= 1 && page <= m_pDoc->m_pageCount) {
                m_pDoc->m_currentPage = uint16_t(page);
                if (CViewTIFF* view = View())
                    view->GoToPage(page);
            }
        }
        return true;
    default:
        return false;
    }
}

// Returns false for a command the pane does not decide, with both results false. The order of the
// branches matters: the last range covers many of the ids above it and would tie them all to the
// editable flag.
bool CViewThumbnail::UpdateCommand(int id, bool& enabled, bool& checked) const {
    checked = false;
    enabled = false;
    if (!m_pDoc)
        return false;
    const bool editable = m_pDoc->m_editable != 0;
    const int pages = m_pDoc->m_pageCount;
    CViewTIFF* view = View();
    const bool region = view && view->Selection();
    if (id == 32807) {
        enabled = editable;
    } else if (id == 32808 || id == 32809) {
        enabled = editable && pages > 1;
    } else if (id == 57634 || id == 57635 || id == 57643 || id == 32810) {
        enabled = editable && region;
    } else if (id == 57637) {
        // Paste needs a region in the page view as well as a picture on the clipboard.
        enabled = region && QApplication::clipboard() && !QApplication::clipboard()->image().isNull();
    } else if (id == 57607 || id == 57609) {
        enabled = true;
    } else if (id >= 32206 && id <= 32210) {
        enabled = pages > 1;
    } else if (id == 32205 || (id >= 32100 && id <= 32105)) {
        enabled = true;
    } else if (id >= 32804 && id <= 32806) {
        enabled = true;
        checked = ThumbSize().width() == 64 * (id - 32803);
    } else if (id == 32802 || id == 32803) {
        enabled = true;
        checked =
            view && view->m_paintMode == (id == 32802 ? CViewTIFF::PaintThinLine : CViewTIFF::PaintGrey);
    } else if ((id >= 32300 && id <= 32306) || id == 32811 || id == 32812) {
        enabled = view && view->UpdateEditCommand(id);
    } else if (id == 32874) {
        enabled = true;
        IImageDocHost* host = ImageDocHost();
        checked = host && host->DisplayHighResThumb();
    } else if (id >= 32200 && id <= 32812) {
        enabled = editable;
    } else {
        return false;
    }
    return true;
}
