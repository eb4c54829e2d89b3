/*
 * Shows a document's pages as a scrolling column of thumbnails, marks the current one and lets the
 * user pan the page window by dragging a red frame over it. Records are indexed by zero-based
 * page, while thumbnail windows and pictures are made when a page comes into view and then kept
 * until a size change or rebuild. Layout sets the scroll range and places windows, loading fills
 * them with pictures, and painting loads whatever visible picture is still absent. Signals from a
 * thumbnail carry an id that leads back to its record. OnInitialUpdate must build the records
 * before a page can be selected.
 */
#include "viewer/CThumbnailView.h"

#include "imaging/TiffReadLease.h"

#include "platform/MessageBox.h"
#include "platform/WaitCursor.h"
#include "viewer/CImageFileView.h"
#include "viewer/CImgViewer.h"
#include "viewer/CThumb.h"
#include "viewer/ViewerHost.h"
#include "viewer/WheelScroll.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <qdrawutil.h>

namespace {

// A thumbnail's control id is this base plus its zero-based page index, so id 10002 belongs to
// page 3; Record() reverses the sum.
constexpr int kThumbIdBase = 10000;
constexpr int kLeft = 16;
constexpr int kTop = 24;

// The hot spot (12, 12) applies to the loaded picture; without the resource a standard Qt hand
// stands in, closed for 317 and open for any other id.
QCursor HandCursor(int id) {
    const QPixmap pixmap(QStringLiteral(":/cursors/%1.png").arg(id));
    if (pixmap.isNull())
        return QCursor(id == 317 ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
    return QCursor(pixmap, 12, 12);
}

} // namespace

// Returns a reference to one function shared by all views, so a caller can replace the mouse test
// that LoadVisibleThumbs polls between pages.
std::function<bool()>& CThumbnailView::LeftButtonDown() {
    static std::function<bool()> probe = [] {
        return (QGuiApplication::mouseButtons() & Qt::LeftButton) != 0;
    };
    return probe;
}

CThumbnailView::CThumbnailView(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("thumbnailView"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFocusPolicy(Qt::ClickFocus);
    // Qt erases nothing before a paint, so paintEvent has to cover every pixel; it does so by
    // copying a buffer of the full viewport size.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    // Before every scroll-bar action the pictures at the old position are built.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CThumbnailView::OnScrollAction);
}

// The thumbnails are deleted here, ahead of the viewport that is their parent; a deleted child
// leaves its parent's list, so Qt does not delete it again.
CThumbnailView::~CThumbnailView() {
    m_stopLoading = 1;
    m_shown = 0;
    DeleteAllThumbs();
}

CImgViewer* CThumbnailView::PageWindow() const {
    return m_pImageView ? &m_pImageView->PageWindow() : nullptr;
}

// Gives 0 without a page window, a kind for which OnCommand leaves the high-resolution setting
// alone.
int CThumbnailView::HostKind() const {
    const CImgViewer* page = PageWindow();
    return page ? page->m_hostKind : 0;
}

int CThumbnailView::ScrollY() const {
    return verticalScrollBar()->value();
}

// The rectangle is in column coordinates, which ignore scrolling; subtract ScrollY() to get a
// position in the viewport. The first thumbnail starts at (16, 24).
QRect CThumbnailView::ThumbRect(int index) const {
    return QRect(kLeft, kTop + index * Step(), m_thumbWidth, m_thumbHeight);
}

// Shifts the client area into column coordinates instead of moving the thumbnail. A partly visible
// thumbnail counts as visible.
bool CThumbnailView::IsThumbVisible(int index) const {
    const QRect client(0, ScrollY(), viewport()->width(), viewport()->height());
    return ThumbRect(index).intersects(client);
}

// Returns null for an id outside the current records, so the signal handlers must test the result
// before using it.
CThumbnailView::CThumbInfoRec* CThumbnailView::Record(int id) {
    const int i = id - kThumbIdBase;
    return i >= 0 && i < int(m_thumbInfos.size()) ? m_thumbInfos[size_t(i)] : nullptr;
}

void CThumbnailView::DeleteAllThumbs() {
    for (CThumbInfoRec* rec : m_thumbInfos) {
        delete rec->m_pThumb; // deletes its cache file
        delete rec;
    }
    m_thumbInfos.clear();
}

// Makes one record per page, in page order, so a record's position in the list equals its
// m_pageIndex. LoadThumb and the id arithmetic depend on that. Without an image view the list ends
// up empty.
void CThumbnailView::RebuildThumbs() {
    DeleteAllThumbs();
    const int n = m_pImageView ? m_pImageView->m_pageCount : 0;
    int current = m_pImageView ? m_pImageView->m_currentPage : 1;
    // A page number of zero or less marks the first page as current.
    if (current <= 0)
        current = 1;
    for (int i = 0; i < n; ++i) {
        auto* rec = new CThumbInfoRec;
        rec->m_isCurrent = i + 1 == current ? 1 : 0;
        rec->m_path = m_pImageView->m_workPath;
        rec->m_pageIndex = i;
        CreateThumbWindow(*rec);
        m_thumbInfos.push_back(rec);
        m_rows = int(m_thumbInfos.size());
    }
    RecalcLayout();
}

// Does nothing when the window exists or the page is out of view, so callers must check m_pThumb
// afterwards. It also stays null when memory runs out.
void CThumbnailView::CreateThumbWindow(CThumbInfoRec& rec) {
    if (rec.m_pThumb || !IsThumbVisible(rec.m_pageIndex))
        return;
    CThumb* thumb = nullptr;
    try {
        thumb = new CThumb(viewport());
    } catch (const std::bad_alloc&) {
        AppMessageBox(QStringLiteral("memory error"), MB_OK);
        return;
    }
    thumb->m_hostKind = HostKind();
    thumb->setGeometry(0, 0, m_thumbWidth, m_thumbHeight);
    // Kept hidden until PlaceThumbWindow has moved it, so it does not appear in the viewport's
    // corner first.
    thumb->hide();
    connect(thumb, &CThumb::thumbnailLButtonDown, this, &CThumbnailView::OnThumbLButtonDown);
    connect(thumb, &CThumb::thumbnailLButtonUp, this, &CThumbnailView::OnThumbLButtonUp);
    connect(thumb, &CThumb::thumbnailMouseMove, this, &CThumbnailView::OnThumbMouseMove);
    connect(thumb, &CThumb::thumbnailRButtonUp, this, &CThumbnailView::OnThumbRButtonUp);
    connect(thumb, &CThumb::thumbnailPaint, this, &CThumbnailView::OnThumbPaint);
    // Must be set before PlaceThumbWindow is called: that method calls back here when m_pThumb is
    // null, and the two would call each other without end.
    rec.m_pThumb = thumb;
    thumb->m_controlId = kThumbIdBase + rec.m_pageIndex;
    PlaceThumbWindow(rec);
}

void CThumbnailView::PlaceThumbWindow(CThumbInfoRec& rec) {
    if (!IsThumbVisible(rec.m_pageIndex))
        return;
    if (!rec.m_pThumb) {
        CreateThumbWindow(rec); // places it
        return;
    }
    // Column coordinates become viewport coordinates, because the window is a child of the
    // viewport.
    const QRect r = ThumbRect(rec.m_pageIndex).translated(0, -ScrollY());
    rec.m_pThumb->setGeometry(r);
    rec.m_pThumb->show();
}

// Keeps the record but clears both flags, so the next layout places a new window and the next load
// builds its picture again. Deleting the window also removes its cache file.
void CThumbnailView::DestroyThumbWindow(CThumbInfoRec& rec) {
    delete rec.m_pThumb;
    rec.m_pThumb = nullptr;
    rec.m_isLoaded = 0;
    rec.m_isPlaced = 0;
}

// Sets the scroll range before placing windows, since a smaller range can change the scroll
// position that placement uses.
void CThumbnailView::RecalcLayout() {
    m_rows = int(m_thumbInfos.size());
    const int total = Step() * m_rows + kTop;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, total - viewport()->height()));
    bar->setPageStep(Step());
    bar->setSingleStep(Step());
    // A changed row count makes every record due for placement again; otherwise windows already
    // placed are left where they are.
    if (m_rows != m_prevRows) {
        for (CThumbInfoRec* rec : m_thumbInfos)
            rec->m_isPlaced = 0;
        m_prevRows = m_rows;
    }
    for (CThumbInfoRec* rec : m_thumbInfos) {
        if (!rec->m_isPlaced) {
            PlaceThumbWindow(*rec);
            // Set even when the page is out of view and got no window; LoadThumb creates that
            // window once the page is visible.
            rec->m_isPlaced = 1;
        }
    }
    m_needsVScroll = total > viewport()->height() ? 1 : 0;
}

// Builds absent pictures from top to bottom and can stop between two pages. What it leaves undone
// is picked up by paintEvent.
void CThumbnailView::LoadVisibleThumbs() {
    // The file stays open from one page's picture to the next.
    CTiffReadLease::Scope keepOpen;
    for (int i = 0; i < int(m_thumbInfos.size()) && !m_stopLoading; ++i) {
        // A held left button ends the pass so that dragging stays responsive. m_stopOnce ends one
        // pass and is then used up, unlike m_stopLoading, which blocks passes until it is cleared.
        if (LeftButtonDown()() || m_stopOnce) {
            m_stopOnce = 0;
            break;
        }
        if (IsThumbVisible(i) && !m_thumbInfos[size_t(i)]->m_isLoaded)
            LoadThumb(i);
    }
}

void CThumbnailView::LoadThumb(int index) {
    if (index < 0 || index >= int(m_thumbInfos.size()))
        return;
    CWaitCursor wait;
    CThumbInfoRec& rec = *m_thumbInfos[size_t(index)];
    if (!rec.m_pThumb)
        CreateThumbWindow(rec);
    // With no window, because the page is out of view or memory ran out, the record stays unloaded
    // and a later paint tries again.
    if (!rec.m_pThumb)
        return;
    try {
        BuildThumbnailCache(rec.m_path, *rec.m_pThumb, index + 1);
    } catch (...) {
        // A picture that fails stays empty; the record still counts as loaded.
    }
    // Without this a page that cannot be read would be tried again at each paint.
    rec.m_isLoaded = 1;
}

// Repaints the current thumbnail, which makes OnThumbPaint recompute the red frame from the page
// window's position. Does nothing until SetThumbSize has set m_shown.
void CThumbnailView::RefreshCurrentThumb() {
    if (!m_shown || m_thumbInfos.empty())
        return;
    const int n = m_pImageView ? m_pImageView->m_pageCount : 0;
    for (int i = 0; i < n && i < int(m_thumbInfos.size()); ++i) {
        CThumbInfoRec& rec = *m_thumbInfos[size_t(i)];
        if (!rec.m_isCurrent)
            continue;
        if (!IsThumbVisible(i))
            return;
        if (!rec.m_pThumb)
            CreateThumbWindow(rec);
        m_stopOnce = 1;
        if (rec.m_pThumb)
            rec.m_pThumb->update();
        return;
    }
}

// Moves the single current mark and then turns the page window to that page. An index out of range
// leaves the old mark in place.
void CThumbnailView::SelectThumb(int index) {
    if (index < 0 || index >= int(m_thumbInfos.size()))
        return;
    // Stopping at the first marked record is enough, because at most one is marked at a time.
    for (CThumbInfoRec* rec : m_thumbInfos) {
        if (rec->m_isCurrent) {
            rec->m_isCurrent = 0;
            break;
        }
    }
    m_thumbInfos[size_t(index)]->m_isCurrent = 1;
    viewport()->update();
    if (m_pImageView)
        m_pImageView->GoToPage(index + 1);
}

// An update sent by this view only repaints. Any other sender, null included, makes the view adopt
// the image view's page and scroll to it.
void CThumbnailView::OnUpdate(const QObject* sender) {
    if (sender != this && !m_thumbInfos.empty() && m_pImageView) {
        SelectThumb(m_pImageView->m_currentPage - 1);
        ScrollToCurrent();
    }
    viewport()->update();
}

// Goes through the full update only when the mark is not on the image view's page, so mere
// scrolling of the page does not move the column.
void CThumbnailView::FollowView() {
    if (m_pImageView) {
        const int p = m_pImageView->m_currentPage;
        if (p >= 1 && p <= int(m_thumbInfos.size()) && !m_thumbInfos[size_t(p - 1)]->m_isCurrent)
            OnUpdate(m_pImageView);
    }
    RefreshCurrentThumb();
}

void CThumbnailView::OnInitialUpdate() {
    RebuildThumbs();
    OnUpdate(nullptr);
}

void CThumbnailView::ScrollToCurrent() {
    if (!m_needsVScroll || !m_pImageView)
        return;
    // Leaves room for the previous thumbnail: unless the bar limits the value, the current one
    // starts m_thumbHeight + 48 pixels below the viewport's top, 112 for a height of 64. Page 1
    // gives a negative value, which becomes 0.
    const int y = (m_pImageView->m_currentPage - 1) * Step() - m_thumbHeight - kTop;
    verticalScrollBar()->setValue(y); // the bar limits it to 0 .. its maximum
}

void CThumbnailView::RotateCurrentThumb(int degrees) {
    if (!m_pImageView)
        return;
    const int p = m_pImageView->m_currentPage;
    if (p >= 1 && p <= int(m_thumbInfos.size()) && m_thumbInfos[size_t(p - 1)]->m_pThumb)
        m_thumbInfos[size_t(p - 1)]->m_pThumb->Rotate(degrees);
}

// Discards the windows and pictures but keeps the records, then lays out and loads again. Calling
// it with the present size is how a changed resolution setting takes effect.
void CThumbnailView::SetThumbSize(int width, int height) {
    // Blocks loading while windows are torn down; it must be cleared again before
    // LoadVisibleThumbs, which would otherwise do nothing.
    m_stopLoading = 1;
    m_thumbWidth = width;
    m_thumbHeight = height;
    for (CThumbInfoRec* rec : m_thumbInfos) {
        try {
            DestroyThumbWindow(*rec);
        } catch (...) {
            // that record stays as it was
        }
    }
    RecalcLayout();
    m_stopLoading = 0;
    m_shown = 1;
    LoadVisibleThumbs();
    viewport()->update();
}

bool CThumbnailView::IsCommandChecked(int id) const {
    switch (id) {
    case ID_SIZE_SMALL:
        return m_thumbWidth == 64;
    case ID_SIZE_MEDIUM:
        return m_thumbWidth == 128;
    case ID_SIZE_LARGE:
        return m_thumbWidth == 192;
    case ID_HIGH_RES_THUMB:
        return ViewerHost().DisplayHighResThumb(HostKind());
    default:
        return false;
    }
}

bool CThumbnailView::OnCommand(int id) {
    switch (id) {
    case ID_SHOW_PAGE:
        // Acts on the thumbnail last clicked, which need not be the current one.
        SelectThumb(m_lastThumbId - kThumbIdBase);
        return true;
    case ID_SIZE_SMALL:
        SetThumbSize(64, 64);
        return true;
    case ID_SIZE_MEDIUM:
        SetThumbSize(128, 128);
        return true;
    case ID_SIZE_LARGE:
        SetThumbSize(192, 192);
        return true;
    case ID_HIGH_RES_THUMB: {
        const int kind = HostKind();
        // For other kinds the command counts as handled but changes nothing.
        if (kind == 1 || kind == 2) {
            IViewerHost& host = ViewerHost();
            host.SetDisplayHighResThumb(kind, !host.DisplayHighResThumb(kind));
            SetThumbSize(m_thumbWidth, m_thumbHeight);
        }
        return true;
    }
    default:
        return false;
    }
}

// The caller owns the menu although it has a parent. Each entry runs OnCommand with its own id,
// and the check marks are those at the time of building.
std::unique_ptr<QMenu> CThumbnailView::BuildContextMenu() {
    auto menu = std::make_unique<QMenu>(this);
    menu->setObjectName(QStringLiteral("menu318"));
    auto add = [this](QMenu* m, const QString& text, int id) {
        QAction* a = m->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return a;
    };
    add(menu.get(), QStringLiteral("このページを表示"), ID_SHOW_PAGE);
    menu->addSeparator();
    QMenu* sizes = menu->addMenu(QStringLiteral("サムネイルサイズ"));
    const int ids[] = {ID_SIZE_SMALL, ID_SIZE_MEDIUM, ID_SIZE_LARGE};
    const QString texts[] = {QStringLiteral("小"), QStringLiteral("中"), QStringLiteral("大")};
    for (int i = 0; i < 3; ++i) {
        QAction* a = add(sizes, texts[i], ids[i]);
        a->setCheckable(true);
        a->setChecked(IsCommandChecked(ids[i]));
    }
    menu->addSeparator();
    QAction* highRes = add(menu.get(), QStringLiteral("高解像度表示"), ID_HIGH_RES_THUMB);
    highRes->setCheckable(true);
    const int kind = HostKind();
    highRes->setChecked((kind == 1 || kind == 2) && IsCommandChecked(ID_HIGH_RES_THUMB));
    return menu;
}

// Turns a mouse movement on the thumbnail into a scroll of the page window, using the ratio of the
// zoomed page to the drawn picture. At zoom 50 a page 2000 wide is 1000 wide; drawn 100 wide, a dx
// of 3 becomes 30.
void CThumbnailView::PanPageView(const QRect& drawnRect, int dx, int dy) {
    CImgViewer* page = PageWindow();
    if (!page || drawnRect.width() <= 0 || drawnRect.height() <= 0)
        return;
    const QSize shown = page->GetOrientedSize();
    const int z = page->m_zoomLevel;
    const int64_t sx = int64_t(z) * shown.width() / 100;
    const int64_t sy = int64_t(z) * shown.height() / 100;
    const int ddx = int(double(sx) / double(drawnRect.width()) * dx + 0.5);
    const int ddy = int(double(sy) / double(drawnRect.height()) * dy + 0.5);
    if (z == 0)
        return;
    // Through the page window's one clamping scroll method, so the bars and the picture agree.
    const QPoint pos = page->ScrollPosition();
    // The movement is anchor minus pointer, so dragging right gives a negative dx; subtracting it
    // raises the scroll position and the frame follows the mouse.
    page->SetScrollPosition(pos.x() - ddx, pos.y() - ddy);
    page->viewport()->update();
}

void CThumbnailView::OnThumbLButtonDown(int id, QPoint point) {
    CThumbInfoRec* rec = Record(id);
    if (!rec)
        return;
    emit activated();
    // The first press on another thumbnail only selects its page; panning needs a further press
    // once it is current.
    if (!rec->m_isCurrent) {
        m_lastThumbId = id;
        SelectThumb(id - kThumbIdBase);
        return;
    }
    m_mouseMode = 0;
    m_anchor = point;
    // The frame and the point are both in the thumbnail's client coordinates. Mode 1 pans; mode 2
    // is a press outside the frame, which neither pans nor changes the cursor until the release
    // sets mode 0.
    if (rec->m_frameRect.contains(point) && m_pImageView && m_pImageView->m_zoomPercent != 0) {
        m_mouseMode = 1;
        if (rec->m_pThumb)
            rec->m_pThumb->setCursor(HandCursor(317));
    } else {
        m_mouseMode = 2;
        if (rec->m_pThumb)
            rec->m_pThumb->setCursor(Qt::ArrowCursor);
    }
    m_lastThumbId = id;
}

void CThumbnailView::OnThumbMouseMove(int id, QPoint point) {
    CThumbInfoRec* rec = Record(id);
    if (!rec)
        return;
    if (m_mouseMode == 1) {
        if (rec->m_pThumb) {
            rec->m_pThumb->setCursor(HandCursor(317));
            const QPoint delta = m_anchor - point;
            PanPageView(rec->m_pThumb->m_drawnRect, delta.x(), delta.y());
            rec->m_pThumb->repaint(); // the red rectangle follows at once
        }
        // Moving the anchor along makes each event pan by the distance since the previous one, not
        // since the press.
        m_anchor = point;
    } else if (m_mouseMode == 0 && rec->m_pThumb) {
        const bool over = rec->m_isCurrent && rec->m_frameRect.contains(point);
        rec->m_pThumb->setCursor(over ? HandCursor(318) : QCursor(Qt::ArrowCursor));
    }
}

void CThumbnailView::OnThumbLButtonUp(int id, QPoint point) {
    m_mouseMode = 0;
    m_anchor = point;
    if (CThumbInfoRec* rec = Record(id); rec && rec->m_pThumb)
        rec->m_pThumb->setCursor(rec->m_frameRect.contains(point) ? HandCursor(318)
                                                                  : QCursor(Qt::ArrowCursor));
    m_lastThumbId = id;
}

void CThumbnailView::OnThumbRButtonUp(int id, QPoint) {
    // Stored before the menu opens, so that its show-page entry applies to the thumbnail under the
    // mouse.
    m_lastThumbId = id;
    const QPoint at = QCursor::pos();
    std::unique_ptr<QMenu> menu = BuildContextMenu();
    menu->exec(at);
}

// Called from within the thumbnail's own paint, after its picture is drawn. The frame marks the
// part of the page the page window shows, and only the current thumbnail gets one.
void CThumbnailView::OnThumbPaint(int id, QPainter* painter) {
    try {
        CThumbInfoRec* rec = Record(id);
        if (!rec || !rec->m_isCurrent || !rec->m_pThumb || !m_pImageView)
            return;
        CImgViewer* page = PageWindow();
        if (!page || page->viewport()->width() <= 0 || page->viewport()->height() <= 0)
            return;
        QRect area;
        if (!m_pImageView->GetViewArea(&area))
            return;
        // Kept for the mouse handlers, which test presses and hovering against the frame as last
        // drawn.
        rec->m_frameRect = rec->m_pThumb->MapPageRect(area);
        painter->save();
        painter->setPen(QPen(QColor(255, 0, 0), 2));
        painter->setBrush(Qt::NoBrush);
        // One pixel is taken off because drawRect with a pen draws its right and bottom edges one
        // pixel beyond the rectangle's own size.
        painter->drawRect(rec->m_frameRect.adjusted(0, 0, -1, -1));
        painter->restore();
    } catch (...) {
        // nothing drawn
    }
}

// The bar reports the action before its value changes, so ScrollY() still gives the old position
// here. Pictures for the new position are made by paintEvent.
void CThumbnailView::OnScrollAction(int) {
    LoadVisibleThumbs();
    viewport()->update();
}

void CThumbnailView::scrollContentsBy(int dx, int dy) {
    // The thumbnail windows move with the column.
    viewport()->scroll(dx, dy);
}

void CThumbnailView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The scroll range depends on the viewport's height. Pages uncovered by a larger viewport get
    // their windows when paintEvent loads them.
    RecalcLayout();
}

void CThumbnailView::wheelEvent(QWheelEvent* event) {
    // Accepted even when nothing scrolls, so the wheel does not go on to a parent widget.
    event->accept();
    const int delta = event->angleDelta().y();
    if (delta == 0 || (event->modifiers() & Qt::ShiftModifier) || verticalScrollBar()->maximum() <= 0)
        return;
    QScrollBar* bar = verticalScrollBar();
    const int before = bar->value();
    bar->setValue(before + WheelScrollAmount(delta, QApplication::wheelScrollLines(), Step(), Step()));
    if (bar->value() != before)
        viewport()->update();
}

void CThumbnailView::mousePressEvent(QMouseEvent* event) {
    emit activated();
    QAbstractScrollArea::mousePressEvent(event);
}

void CThumbnailView::focusInEvent(QFocusEvent* event) {
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

// Draws only the surroundings of the thumbnails, since the child windows cover the pictures' own
// area. It can take long, because absent pictures are built during the paint.
void CThumbnailView::paintEvent(QPaintEvent*) {
    const QColor face = palette().color(QPalette::Button);
    QImage buffer(viewport()->size(), QImage::Format_RGB32);
    buffer.fill(face);
    {
        QPainter p(&buffer);
        QFont font(QStringLiteral("Arial"));
        font.setPointSizeF(9.6);
        p.setFont(font);
        const int scroll = ScrollY();
        for (int i = 0; i < int(m_thumbInfos.size()); ++i) {
            if (!IsThumbVisible(i))
                continue;
            CThumbInfoRec& rec = *m_thumbInfos[size_t(i)];
            const QRect r = ThumbRect(i).translated(0, -scroll);
            p.setPen(Qt::black);
            p.setBrush(Qt::NoBrush);
            // Leaves a gap of one pixel around the window: a thumbnail covering x 16 to 79 gets
            // its lines at 14 and 81.
            p.drawRect(r.adjusted(-2, -2, 1, 1));
            qDrawShadeRect(&p, r.adjusted(-12, -12, 11, 11), palette(), true, 1);
            p.setBackgroundMode(Qt::OpaqueMode);
            p.setBackground(face);
            p.setPen(Qt::black);
            // The page number, counted from 1, takes the 20 pixels above the thumbnail; kTop
            // leaves room for it over the first one.
            p.drawText(QRect(r.left() + 2, r.top() - 20, r.width() - 2, 20), Qt::AlignLeft | Qt::AlignTop,
                       QString::number(rec.m_pageIndex + 1));
            p.setBackgroundMode(Qt::TransparentMode);
            // Catches pages that came into view by wheel or by ScrollToCurrent, and those a
            // stopped loading pass skipped.
            if (!rec.m_isLoaded)
                LoadThumb(i);
            if (rec.m_isCurrent) {
                p.drawRect(r.adjusted(-2, -2, 1, 1));
                // Together with the line inside it, this makes the current page's border two
                // pixels thick.
                p.drawRect(r.adjusted(-3, -3, 2, 2));
            }
        }
    }
    QPainter(viewport()).drawImage(0, 0, buffer);
}
