/*
 * Shows the current page of an image document in a scroll area and turns mouse, keyboard, menu and
 * toolbar input into zooming, page changes, selections and edits. Events enter through eventFilter
 * and commands through OnCommand, which passes ids it does not know to m_pages and m_edits.
 * m_zoomPercent, where 0 means fit, and m_viewScale govern the layout and the mapping between
 * window and page. Painting goes through a cached frame, so code that changes the page's pixels
 * must raise m_generation. Edits follow a fixed order: SaveUndoCopy, change the bitmap,
 * CommitPageEdit, RefreshCurrentThumbnail.
 */
#include "imagedoc/ViewTIFF.h"

#include "docparts/CProgDlg.h"
#include "docparts/DocPartsHost.h"
#include "docparts/ViewCursor.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ImageMenus.h"
#include "imagedoc/ImagePrintRun.h"
#include "imagedoc/ImagePrinter.h"
#include "imagedoc/ImageSubmission.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/DisplayReduction.h"
#include "imaging/RegionOps.h"
#include "platform/ChildFrameBase.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "viewer/CImageFrameWnd.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(128, 150, 192);
// An edited page could not be written into the working copy: the edit is not kept.
constexpr int kMsgEditNotKept = 2043;

// Runs a wait cursor for the life of the object.
struct WaitCursor {
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Finds the button whose data holds the command id; a null bar or an unknown id gives null, so
// callers test the result.
QAction* ActionOf(QToolBar* bar, int id) {
    if (!bar)
        return nullptr;
    for (QAction* a : bar->actions())
        if (a->data().toInt() == id)
            return a;
    return nullptr;
}

// The zoom combo's number: the text's leading decimal integer (sign allowed), kept as a 16-bit
// number; 0 when the text starts with no number.
short ZoomBoxNumber(const QString& text) {
    QString t = text.trimmed();
    t.remove(QStringLiteral("%%"));
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        negative = t[i++] == QLatin1Char('-');
    long long value = 0;
    // The cap keeps a long row of digits from overflowing. Its low 16 bits are zero, so a number
    // that reaches it comes out as 0. The loop ends at the first character that is no digit, which
    // makes "75%" give 75.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i)
        value = std::min<long long>(value * 10 + (t[i].unicode() - '0'), 1LL << 40);
    return static_cast<short>(negative ? -value : value);
}

} // namespace

CViewTIFF::CViewTIFF(CDocument* document, QWidget* parent)
    : CView(document, parent), m_area(new QAbstractScrollArea(this)), m_startTimer(new QTimer(this)),
      m_antsTimer(new QTimer(this)), m_idleTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("CViewTIFF"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_area);
    m_area->setObjectName(QStringLiteral("pageArea"));
    m_area->setFrameShape(QFrame::NoFrame);
    m_area->setFocusPolicy(Qt::StrongFocus);
    m_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_area->viewport()->setMouseTracking(true);
    // Mouse, paint, resize and drop events go to the viewport and key events to the area itself,
    // so the filter is installed on both.
    m_area->viewport()->installEventFilter(this);
    m_area->viewport()->setAcceptDrops(true);
    m_area->installEventFilter(this);
    m_area->viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusProxy(m_area);
    for (QScrollBar* bar : {m_area->horizontalScrollBar(), m_area->verticalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            // Setting the ranges in LayoutScrollBars can move the bars' values. Reacting then
            // would use a half-finished layout; UpdateScrollAmounts repaints once the layout is
            // complete.
            if (m_inLayout)
                return;
            m_area->viewport()->update();
            if (CViewThumbnail* pane = Pane())
                pane->RefreshCurrentThumb();
        });
    }

    IImageDocHost* host = ImageDocHost();
    m_paintMode = host && host->DisplayMode() != 0 ? PaintThinLine : PaintGrey;
    m_thumbSize = DocPartsHost().ThumbnailSize();

    m_startTimer->setObjectName(QStringLiteral("timer100"));
    m_startTimer->setSingleShot(true);
    connect(m_startTimer, &QTimer::timeout, this, &CViewTIFF::OnStartTimer);
    m_antsTimer->setObjectName(QStringLiteral("timer500"));
    connect(m_antsTimer, &QTimer::timeout, this, &CViewTIFF::OnAntsTimer);
    m_idleTimer->setObjectName(QStringLiteral("timer10000"));
    m_idleTimer->setSingleShot(true);

    // The deskew menus' choices run as commands of the view.
    m_edits = std::make_unique<CImageViewEdits>(*this);
    m_pages = std::make_unique<CImageViewPages>(*this);
    // Menus emit commandRequested with the chosen id, and this connection brings it back into
    // OnCommand like a toolbar command.
    connect(this, &CViewTIFF::commandRequested, this, [this](int id) { OnCommand(id); });
}

CViewTIFF::~CViewTIFF() {
    if (!m_undoFile.isEmpty())
        QFile::remove(m_undoFile);
    // The document may already point to another view; the pointer is cleared just when it still
    // names this one.
    if (m_pDoc && m_pDoc->m_pView == this)
        m_pDoc->m_pView = nullptr;
}

CViewThumbnail* CViewTIFF::Pane() const {
    return m_pDoc ? qobject_cast<CViewThumbnail*>(m_pDoc->m_pThumbnailPane) : nullptr;
}

QToolBar* CViewTIFF::ToolBar() const {
    // The toolbar is shared by the documents and shows the active one: a view whose window is
    // not the active one (a drop or a page change in a window behind) leaves it alone.
    for (const QWidget* w = this; w; w = w->parentWidget()) {
        if (const auto* window = qobject_cast<const QMdiSubWindow*>(w)) {
            const QMdiArea* area = window->mdiArea();
            if (area && area->activeSubWindow() && area->activeSubWindow() != window)
                return nullptr;
            break;
        }
    }
    IImageDocHost* host = ImageDocHost();
    return host ? host->ImageToolBar() : nullptr;
}
QComboBox* CViewTIFF::ZoomBox() const {
    QToolBar* bar = ToolBar();
    return bar ? bar->findChild<QComboBox*>(QStringLiteral("zoomBox")) : nullptr;
}
QLineEdit* CViewTIFF::PageBox() const {
    QToolBar* bar = ToolBar();
    return bar ? bar->findChild<QLineEdit*>(QStringLiteral("pageBox")) : nullptr;
}
QComboBox* CViewTIFF::DespeckleBox() const {
    QToolBar* bar = ToolBar();
    return bar ? bar->findChild<QComboBox*>(QStringLiteral("despeckleSizeBox")) : nullptr;
}

void CViewTIFF::SetPageBoxNumber(int page) {
    if (QLineEdit* box = PageBox())
        box->setText(QString::number(page));
}

void CViewTIFF::ConnectPageBox() {
    IImageDocHost* host = ImageDocHost();
    // The bar is taken from the host and not from ToolBar(), which gives null while another
    // document's window is active and would leave this view unconnected for good.
    QToolBar* bar = host ? host->ImageToolBar() : nullptr;
    auto* box = bar ? bar->findChild<QLineEdit*>(QStringLiteral("pageBox")) : nullptr;
    if (!box)
        return;
    // The box is shared by every document and comes with Enter and with the loss of the focus
    // (a Tab, a click elsewhere), as a spin box takes its value. Only the view of the active
    // window takes it, and none while an image frame has the toolbar for its own page.
    connect(box, &QLineEdit::editingFinished, this, [this, box] {
        // PageBox() gives null in a view whose window is not the active one, so the comparison
        // also filters out the views behind.
        if (PageBox() == box && !CImageFrameWnd::ToolbarFrame())
            OnCommand(32208);
    });
}

bool CViewTIFF::Editable() const {
    return m_pDoc && m_pDoc->m_editable != 0;
}

// ---------------------------------------------------------------- start-up and pages

void CViewTIFF::OnInitialUpdate() {
    m_pDoc = qobject_cast<CRQ9TIFFDoc*>(GetDocument());
    if (!m_pDoc)
        return;
    m_pDoc->m_pView = this;
    // A 1 x 1 extent gives the scroll bars a valid state until LoadPage knows the real size.
    SetPageScrollSizes(1, 1);
    ConnectPageBox();
    SetPageBoxNumber(1);
    InitPage();
    // InitPage can leave m_closePending set. The timer lets OnStartTimer close the window from the
    // event loop and not in the middle of its own set-up.
    m_startTimer->start(1);
    m_idleTimer->start(10000);
    // The selection frames' timer starts with the first frame painted (PaintPage).
}

// Loads and fits the first page, brings the current page into line with the thumbnail pane,
// reserves the undo file and then starts the pane's builder. A failed load ends it early with
// m_closePending set, before the undo file or the builder exist.
void CViewTIFF::InitPage() {
    m_initialising = 1;
    auto stepProgress = [this] { m_pDoc->StepOpenProgress(); };
    stepProgress();
    ReloadCurrentPage();
    stepProgress();
    if (m_pageLoadFailed) {
        m_closePending = 1;
        m_pDoc->CloseOpenProgress();
        m_initialising = 0;
        return;
    }
    m_firstLoad = 0;
    UpdateTitle();
    if (CViewThumbnail* pane = Pane(); pane && !pane->Entries().empty()) {
        const int count = int(pane->Entries().size());
        if (m_pDoc->m_currentPage == 0)
            m_pDoc->m_currentPage = 1;
        // The pane can hold fewer entries than the current page number asks for; the view then
        // moves to the last entry and has to load that page anew.
        if (m_pDoc->m_currentPage > count) {
            m_pDoc->m_currentPage = uint16_t(count);
            pane->Entry(count - 1)->isCurrent = 1;
            ReloadCurrentPage();
            UpdateTitle();
        } else if (thumbInfoRec* e = pane->Entry(m_pDoc->m_currentPage - 1)) {
            e->isCurrent = 1;
        }
    }
    // The undo file's name is taken by creating the file exclusively; the file stays (empty)
    // until the first edit writes the page into it, so no other file can take the name.
    if (m_undoFile.isEmpty() && !m_pDoc->m_workDir.isEmpty()) {
        QTemporaryFile undo(QDir(m_pDoc->m_workDir).filePath(QStringLiteral("vl2undoXXXXXX.tif")));
        // The file must stay after this local object is gone; the view's destructor deletes it.
        undo.setAutoRemove(false);
        if (undo.open()) {
            m_undoFile = undo.fileName();
            undo.close();
        }
    }
    m_mouseTool = ToolHand;
    SyncToolbar();
    // The builder starts last, when the first page is already laid out and the current entry is
    // marked.
    if (CViewThumbnail* pane = Pane())
        pane->StartBuilder();
    m_initialising = 0;
}

// Makes a page current and lays it out to fit, without changing m_zoomPercent; ShowPage and
// ReloadCurrentPage follow it with ZoomToFit. Numbers outside 1 to the page count are ignored. On
// failure m_pageLoadFailed is set and the rest of the view is left alone.
void CViewTIFF::LoadPage(int page) {
    if (!m_pDoc || page <= 0 || page > m_pDoc->m_pageCount)
        return;
    // Reloading the same page keeps the regions, which CommitPageEdit relies on when it falls back
    // to the stored page.
    if (page != m_pDoc->m_currentPage)
        ClearSelection();
    const uint16_t shown = m_pDoc->m_currentPage;
    // LoadCurrentPage takes no page number, so the document's current page has to be set before
    // the call; the old number is kept for the way back.
    m_pDoc->m_currentPage = uint16_t(page);
    WaitCursor wait;
    m_pageLoadFailed = 0;
    if (!m_pDoc->LoadCurrentPage()) {
        m_pageLoadFailed = 1;
        // While the page on screen is still held, it stays the current page: the page number,
        // the thumbnails and the page commands go on describing what is shown.
        if (m_pDoc->m_bitmap.IsAllocated() && shown >= 1 && shown <= m_pDoc->m_pageCount)
            m_pDoc->m_currentPage = shown;
        return;
    }
    // The new page may sit in the same bitmap object as the old one. Without a new generation the
    // cached frame would pass for current.
    ++m_generation;
    const QSize size = ViewedPageSize();
    SetPageScrollSizes(size.width(), size.height());
    FitLayout();
    SetPageBoxNumber(page);
    NotifyToolbar();
    m_pDoc->UpdateAllViews(this);
    if (CViewThumbnail* pane = Pane()) {
        // The pane's former selection is dropped first, so the page now shown is the one marked.
        pane->ClearSelection();
        if (thumbInfoRec* e = pane->Entry(page - 1))
            e->isSelected = 1;
        pane->ScrollToCurrent();
    }
    UpdateTitle();
}

void CViewTIFF::ReloadCurrentPage() {
    WaitCursor wait;
    if (m_pDoc)
        LoadPage(m_pDoc->m_currentPage);
    ZoomToFit();
}

void CViewTIFF::GoToPage(int page) {
    ShowPage(page);
}

void CViewTIFF::ShowPage(int page) {
    ClearSelection();
    LoadPage(page);
    ZoomToFit();
}

// Clears the deskew line, the drawn regions, the combined selection and the bitmap's own region
// together, as they describe the same page. Undo is withdrawn as well, because the undo file holds
// a copy of the page that was edited.
void CViewTIFF::ClearSelection() {
    m_skewLineState = 0;
    m_skewLine = QRect();
    m_regions.clear();
    m_selection.reset();
    if (m_pDoc)
        m_pDoc->m_bitmap.FreeRegion();
    m_undoAvailable = 0;
    m_area->viewport()->update();
}

QSize CViewTIFF::ViewedPageSize() const {
    // The 1 x 1 answer without a bitmap keeps FitLayout from dividing by zero.
    if (!m_pDoc || !m_pDoc->m_bitmap.IsAllocated())
        return QSize(1, 1);
    const CPageBitmap& b = m_pDoc->m_bitmap;
    const int w = int(std::min<int64_t>(b.Width(), INT32_MAX));
    const int h = int(std::min<int64_t>(b.Height(), INT32_MAX));
    // The bitmap keeps its stored orientation, so a quarter-turned page swaps the sides for layout
    // and mouse mapping.
    return b.IsQuarterTurned() ? QSize(h, w) : QSize(w, h);
}

// ---------------------------------------------------------------- zoom model

QSize CViewTIFF::FullViewportSize() const {
    // This is the size the viewport has without scroll bars. Measuring the current viewport
    // instead would let a visible bar influence whether it is needed.
    return m_area->maximumViewportSize();
}

void CViewTIFF::SetExtent(const QSize& extent) {
    m_extent = QSize(std::max(1, extent.width()), std::max(1, extent.height()));
    LayoutScrollBars();
}

// Each bar takes room from the other direction, so the need for both is worked out twice. With 800
// x 600, bars 20 wide and an extent of 790 x 610, the height needs a vertical bar; that leaves 780
// of width, so the horizontal bar is needed too.
void CViewTIFF::LayoutScrollBars() {
    const QSize full = FullViewportSize();
    const int ext = m_area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_area);
    bool h = m_extent.width() > full.width();
    bool v = m_extent.height() > full.height() - (h ? ext : 0);
    h = m_extent.width() > full.width() - (v ? ext : 0);
    v = m_extent.height() > full.height() - (h ? ext : 0);
    m_inLayout = true;
    m_hBar = h;
    m_vBar = v;
    m_area->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    m_area->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    const QSize view(full.width() - (v ? ext : 0), full.height() - (h ? ext : 0));
    QScrollBar* hb = m_area->horizontalScrollBar();
    QScrollBar* vb = m_area->verticalScrollBar();
    // The range ends where the far edge of the extent meets the edge of the remaining view; a
    // hidden bar gets range 0, which also returns its value to 0.
    hb->setRange(0, h ? std::max(0, m_extent.width() - view.width()) : 0);
    vb->setRange(0, v ? std::max(0, m_extent.height() - view.height()) : 0);
    m_inLayout = false;
    UpdateScrollAmounts();
}

// Keeps the page's pixel size for later zooming and shows it at full size until a zoom or fit sets
// a new extent.
void CViewTIFF::SetPageScrollSizes(int width, int height) {
    m_pageSize = QSize(std::max(1, width), std::max(1, height));
    SetExtent(m_pageSize);
}

void CViewTIFF::UpdateScrollAmounts() {
    // The page step is a tenth of the extent, the line step a tenth of that.
    QScrollBar* hb = m_area->horizontalScrollBar();
    QScrollBar* vb = m_area->verticalScrollBar();
    // An extent 2480 wide gives a page step of 248 and a line step of 24; tiny extents still get
    // steps of 1.
    const int pageX = std::max(1, m_extent.width() / 10), pageY = std::max(1, m_extent.height() / 10);
    hb->setPageStep(pageX);
    vb->setPageStep(pageY);
    hb->setSingleStep(std::max(1, pageX / 10));
    vb->setSingleStep(std::max(1, pageY / 10));
    m_area->viewport()->update();
}

QPoint CViewTIFF::ScrollPosition() const {
    return QPoint(m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value());
}

void CViewTIFF::SetScrollPosition(int x, int y) {
    m_area->horizontalScrollBar()->setValue(x);
    m_area->verticalScrollBar()->setValue(y);
}

QPoint CViewTIFF::WindowToPage(const QPoint& window) const {
    const QPoint s = ScrollPosition();
    // floor is used because truncation would pull points just outside the page onto its first
    // pixel: at scale 0.75, unscrolled, window x -1 gives -2 and not -1.
    return QPoint(int(std::floor((window.x() + s.x()) / m_viewScale)),
                  int(std::floor((window.y() + s.y()) / m_viewScale)));
}

QPoint CViewTIFF::PageToWindow(const QPoint& page) const {
    const QPoint s = ScrollPosition();
    return QPoint(int(page.x() * m_viewScale) - s.x(), int(page.y() * m_viewScale) - s.y());
}

QRect CViewTIFF::PageWindowRect() const {
    const QSize page = ViewedPageSize();
    const QPoint s = ScrollPosition();
    return QRect(-s.x(), -s.y(), int(page.width() * m_viewScale), int(page.height() * m_viewScale));
}

QRect CViewTIFF::GetVisiblePageRect() const {
    const QSize page = ViewedPageSize();
    const QSize vp = m_area->viewport()->size();
    const QPoint s = ScrollPosition();
    const double l = s.x() / m_viewScale, t = s.y() / m_viewScale;
    const double r = (s.x() + vp.width()) / m_viewScale, b = (s.y() + vp.height()) / m_viewScale;
    QRect rect;
    // The right and bottom values are exclusive, so width() and height() of this rectangle come
    // out one too large; take differences of the edges instead.
    rect.setCoords(int(std::max(0.0, l)), int(std::max(0.0, t)), int(std::min<double>(page.width(), r)),
                   int(std::min<double>(page.height(), b)));
    return rect; // left/top/right/bottom as corners (right and bottom exclusive edges)
}

void CViewTIFF::ScrollCentreTo(const QPointF& pagePoint) {
    const QSize vp = m_area->viewport()->size();
    // Targets outside the range are limited by the scroll bars, so near a page edge the point ends
    // up off centre.
    SetScrollPosition(int(pagePoint.x() * m_viewScale - vp.width() / 2.0),
                      int(pagePoint.y() * m_viewScale - vp.height() / 2.0));
}

// Takes the smaller of the two ratios so that the whole page is visible. A page of 2480 x 3508 in
// 800 x 600 gives the smaller of 0.323 and 0.171. m_zoomPercent is left alone, and ZoomToFit is
// the call that also enters fit mode.
void CViewTIFF::FitLayout() {
    const QSize page = ViewedPageSize();
    const QSize client = FullViewportSize();
    m_viewScale = std::min(double(client.width()) / page.width(), double(client.height()) / page.height());
    // A window without area would give scale 0, and the mapping from window to page divides by the
    // scale.
    if (m_viewScale <= 0)
        m_viewScale = 1.0 / std::max(page.width(), page.height());
    SetExtent(QSize(int(page.width() * m_viewScale), int(page.height() * m_viewScale)));
    m_area->viewport()->update();
}

void CViewTIFF::ZoomToFit() {
    m_zoomPercent = 0;
    if (QComboBox* box = ZoomBox()) {
        // Without the blocker the change of index could come back from the box as a new zoom
        // choice.
        const QSignalBlocker block(box);
        box->setCurrentIndex(0);
    }
    FitLayout();
    NotifyToolbar();
}

void CViewTIFF::ApplyZoomKeepCentre() {
    // The centre has to be read before the scale changes, since the visible rectangle is computed
    // from the current scale and scroll position.
    const QRect vis = GetVisiblePageRect();
    const QPointF centre((vis.left() + vis.right()) / 2.0, (vis.top() + vis.bottom()) / 2.0);
    m_viewScale = m_zoomPercent / 100.0;
    SetExtent(QSize(int(m_pageSize.width() * m_viewScale), int(m_pageSize.height() * m_viewScale)));
    ScrollCentreTo(centre);
}

// Writes the zoom into the combo box and then lays the page out by it. The box may be missing, as
// it is for a window behind, and the layout still happens.
void CViewTIFF::ApplyZoomPercent() {
    if (QComboBox* box = ZoomBox()) {
        const QSignalBlocker block(box);
        if (m_zoomPercent == 0)
            box->setCurrentIndex(0);
        else
            box->setEditText(QString::asprintf("%d%%", int(m_zoomPercent)));
    }
    NotifyToolbar();
    if (m_zoomPercent == 0) {
        FitLayout();
        return;
    }
    ApplyZoomKeepCentre();
}

void CViewTIFF::SetZoomPercent(int percent) {
    m_zoomPercent = short(percent);
    if (m_zoomPercent != 0)
        ApplyZoomPercent();
    else
        ZoomToFit();
    if (CViewThumbnail* pane = Pane())
        pane->RefreshCurrentThumb();
}

// Steps up by 5 % to at most 100 %, and returns to fit mode when the result still shows the whole
// page.
void CViewTIFF::ZoomIn() {
    if (m_zoomPercent == 0) {
        // The first step of 5 % at which the page no longer fits, or 100 %.
        m_zoomPercent = 5;
        // Each pass lays the page out to learn whether bars appear. If 3508 rows fit a height of
        // 600 at 17.1 %, then 5, 10 and 15 % still fit and 20 % is the first that does not. A page
        // that fits even at 100 % leaves the loop there and is set back to fit below.
        for (;;) {
            ApplyZoomKeepCentre();
            if (ShowsScrollBar())
                break;
            m_zoomPercent = short(m_zoomPercent + 5);
            if (m_zoomPercent >= 100) {
                m_zoomPercent = 100;
                break;
            }
        }
    } else if (m_zoomPercent < 100) {
        // The limit counts for zooms off the 5 % grid: 98 goes to 100 and not to 103.
        m_zoomPercent = short(std::min(100, m_zoomPercent + 5));
        ApplyZoomKeepCentre();
    }
    SetZoomPercent(m_zoomPercent);
    if (ShowsScrollBar())
        ApplyZoomPercent();
    else
        ZoomToFit();
}

// Lowers the zoom by 5 %, and at 5 % or less goes to fit mode. In fit mode there is nothing to
// lower and SettleZoom merely fits the page again.
void CViewTIFF::ZoomOut() {
    if (m_zoomPercent > 0) {
        m_zoomPercent = short(m_zoomPercent - 5);
        if (m_zoomPercent <= 0) {
            m_zoomPercent = 0;
            ZoomToFit();
            return;
        }
        ApplyZoomKeepCentre();
    }
    SettleZoom();
}

// Applies m_zoomPercent after a command has set it, then falls back to fit mode when no scroll bar
// is left. Callers set the percentage first.
void CViewTIFF::SettleZoom() {
    if (m_zoomPercent != 0)
        ApplyZoomPercent();
    else
        ZoomToFit();
    if (CViewThumbnail* pane = Pane())
        pane->RefreshCurrentThumb();
    // A zoom at which the whole page fits is not kept.
    if (!ShowsScrollBar())
        ZoomToFit();
}

void CViewTIFF::ZoomToRect(const QRect& rect) {
    const QRect r = rect.normalized();
    const QPointF centre(r.left() + r.width() / 2.0, r.top() + r.height() / 2.0);
    // A band under 10 window pixels on its longer side counts as a click and zooms in one step. At
    // scale 0.2, a band of 40 x 30 page pixels is 8 pixels long and falls under this.
    if (std::max(r.width(), r.height()) * m_viewScale < 10 || r.width() <= 0 || r.height() <= 0) {
        ZoomIn();
        return;
    }
    const QSize client = m_area->viewport()->size();
    float scale = std::min(float(client.width() + 1) / float(r.width()),
                           float(client.height() + 1) / float(r.height()));
    // Full size is the upper limit, so a small rectangle is centred and not enlarged beyond 100 %.
    scale = std::min(scale, 1.0f);
    m_viewScale = scale;
    // The percentage is truncated, and ApplyZoomPercent below sets the scale again from it: 0.347
    // becomes 34 % and a scale of 0.34 around the same centre. A scale under 1 % becomes 0 and
    // fits the page.
    m_zoomPercent = short(scale * 100);
    SetExtent(QSize(int(m_pageSize.width() * m_viewScale), int(m_pageSize.height() * m_viewScale)));
    ScrollCentreTo(centre);
    ApplyZoomPercent();
    if (CViewThumbnail* pane = Pane())
        pane->RefreshCurrentThumb();
}

void CViewTIFF::OnZoomBoxText(const QString& text) {
    short percent = ZoomBoxNumber(text);
    if (percent > 100)
        percent = 100;
    // A negative number fits the page, as 0 and a text without a number do.
    if (percent < 0)
        percent = 0;
    m_zoomPercent = percent;
    SettleZoom();
}

void CViewTIFF::OnPageBoxText(const QString& text) {
    if (!m_pDoc)
        return;
    bool ok = false;
    long long n = text.trimmed().toLongLong(&ok);
    if (!ok)
        n = 0;
    // Numbers are limited to the document: in 12 pages, 99 opens page 12, and 0 or text that is no
    // number opens page 1.
    n = std::clamp<long long>(n, 1, std::max<int>(1, m_pDoc->m_pageCount));
    // For the page already shown the box is just rewritten, which corrects the typed text without
    // a reload and keeps the selection.
    if (n == m_pDoc->m_currentPage) {
        SetPageBoxNumber(int(n));
        return;
    }
    ShowPage(int(n));
}

// ---------------------------------------------------------------- title and toolbar

void CViewTIFF::UpdateTitle() {
    if (!m_pDoc)
        return;
    // The resolution is a divisor below, so a page without one is given 400, and the value is kept
    // in the document.
    if (m_pDoc->m_dpi == 0)
        m_pDoc->m_dpi = 400;
    const int dpi = m_pDoc->m_dpi;
    const CPageBitmap& b = m_pDoc->m_bitmap;
    const double w = b.IsAllocated() ? double(b.Width()) : double(m_pDoc->m_width);
    const double h = b.IsAllocated() ? double(b.Height()) : double(m_pDoc->m_height);
    QString colour;
    switch (m_pDoc->m_bitsPerPixel) {
    case 1:
        colour = LoadResString(606);
        break;
    case 8:
        colour = b.IsAllocated() && b.BitsPerPixel() == 8 && b.GreyPaletteKind() != 0 ? LoadResString(608)
                                                                                      : LoadResString(607);
        break;
    case 24:
        colour = LoadResString(609);
        break;
    default:
        break;
    }
    QString title = m_pDoc->DisplayName() +
                    QString::asprintf(" (%.1f x %.1fmm)@%ddpi ", w * 25.4 / dpi, h * 25.4 / dpi, dpi) +
                    colour + QString::asprintf(" %dpage", int(m_pDoc->m_pageCount));
    if (!m_pDoc->m_editable)
        title += LoadResString(1012);
    m_pDoc->SetTitle(title);
}

// Brings the shared toolbar into line with this view when it is activated or one of its settings
// changes. It also lays the page out again through ApplyZoomPercent, so it is more than a repaint
// of buttons.
void CViewTIFF::SyncToolbar() {
    QToolBar* bar = ToolBar();
    ApplyZoomPercent();
    if (m_pDoc)
        SetPageBoxNumber(m_pDoc->m_currentPage);
    // A level past the end of the list is skipped, which keeps the box's present choice.
    if (QComboBox* box = DespeckleBox(); box && m_despeckleLevel < box->count())
        box->setCurrentIndex(m_despeckleLevel);
    // The hatch and stamp buttons show the document's pattern and colour.
    if (m_pDoc) {
        if (QAction* a = ActionOf(bar, 32307))
            a->setProperty("imageIndex", 37 + m_pDoc->m_hatchPattern);
        if (QAction* a = ActionOf(bar, 32826))
            a->setProperty("imageIndex", 43 + m_pDoc->m_stampColor);
    }
    if (bar)
        bar->update();
    // The buttons' enabled and checked states come from the commands' own rules.
    NotifyToolbar();
}

void CViewTIFF::NotifyToolbar() {
    if (IImageDocHost* host = ImageDocHost())
        host->ToolbarStateChanged();
}

void CViewTIFF::OnActivateView(bool active) {
    if (!active)
        return;
    if (CViewThumbnail* pane = Pane())
        pane->update();
    if (m_pDoc)
        SyncToolbar();
}

// Writes the edited page into the working copy and rebuilds what depends on its pixels. Callers
// have already changed the bitmap and, for undo, called SaveUndoCopy.
void CViewTIFF::CommitPageEdit() {
    if (!m_pDoc)
        return;
    m_committing = 1;
    if (!m_pDoc->SaveCurrentPage(kMsgEditNotKept)) {
        // The working copy still holds the page as it was before the edit (a full work folder):
        // the view shows that page again rather than an edit that would vanish with the next page
        // change, and there is nothing to undo.
        m_undoAvailable = 0;
        LoadPage(m_pDoc->m_currentPage);
    }
    // The region is freed and made again from m_regions, because the bitmap may have been edited
    // or reloaded; the user's selection thus stays after the edit.
    m_pDoc->m_bitmap.FreeRegion();
    ++m_generation;
    ApplySelectionToBitmap();
    UpdateTitle();
    m_committing = 0;
}

void CViewTIFF::RefreshCurrentThumbnail() {
    CViewThumbnail* pane = Pane();
    if (!pane || !m_pDoc)
        return;
    // The pane counts from 0 and the document from 1; BuildThumb gets no argument, so the index
    // must be set first.
    pane->m_workIndex = m_pDoc->m_currentPage - 1;
    pane->BuildThumb();
}

void CViewTIFF::OnFilePrint() {
    ++m_printRequests;
    if (IImageDocHost* host = ImageDocHost(); host && host->DirectPrint())
        m_lastPrinterName = host->DirectPrintPrinterName();
    CImagePrintRun::FilePrint(*this);
}

void CViewTIFF::OnFilePrintPreview() {
    CImagePrintRun::FilePrintPreview(*this);
}

QString CViewTIFF::PrintMenuText() const {
    // The print entry reads differently while the regions form a printable selection.
    return LoadResString(CImagePrinter::HasPrintableSelection(m_regions) ? 308 : 307);
}

void CViewTIFF::OnLprPrint() {
    SubmitToOutput(true);
}

void CViewTIFF::OnSimpleColorCopy() {
    SubmitToOutput(false);
}

// Both output commands share this path and differ in the lprPrint flag alone. The request
// describes the working copy, so committed edits are included.
void CViewTIFF::SubmitToOutput(bool lprPrint) {
    if (!m_pDoc)
        return;
    CImageSubmission::Request request;
    request.lprPrint = lprPrint;
    request.workFile = m_pDoc->m_workFile;
    request.sourcePath = m_pDoc->m_sourcePath;
    request.pageCount = m_pDoc->m_pageCount;
    request.currentPage = m_pDoc->m_currentPage;
    request.parent = this;
    CImageSubmission::Submit(request);
}

// ---------------------------------------------------------------- commands

bool CViewTIFF::OnCommand(int id) {
    // The return value tells whether the id was handled, not whether anything changed: "next page"
    // on the last page does nothing and still gives true.
    if (!m_pDoc)
        return false;
    const int pages = m_pDoc->m_pageCount;
    const int current = m_pDoc->m_currentPage;
    switch (id) {
    case 32100:
        m_zoomPercent = 0;
        ZoomToFit();
        if (CViewThumbnail* pane = Pane())
            pane->RefreshCurrentThumb();
        return true;
    case 32101:
    case 32102:
    case 32103:
    case 32104:
    case 32105: {
        static const short steps[] = {10, 25, 50, 75, 100};
        // The id is the index into the steps: 32103 is entry 2, which is 50 %.
        m_zoomPercent = steps[id - 32101];
        SettleZoom();
        return true;
    }
    case 32205:
        OnZoomBoxText(ZoomBox() ? ZoomBox()->currentText() : QString());
        return true;
    case 32206:
        if (current != 1)
            ShowPage(1);
        return true;
    case 32207:
        if (current != 1)
            ShowPage(current - 1);
        return true;
    case 32209:
        if (current < pages)
            ShowPage(current + 1);
        return true;
    case 32210:
        if (current != pages)
            ShowPage(pages);
        return true;
    case 32208:
        OnPageBoxText(PageBox() ? PageBox()->text() : QString());
        return true;
    case 32200:
    case 32201:
    case 32202:
        m_mouseTool = id - 32200;
        SyncToolbar();
        UpdateCursor(QApplication::keyboardModifiers());
        return true;
    case 32203:
        ZoomIn();
        return true;
    case 32204:
        ZoomOut();
        return true;
    case 32106:
        // This mode lasts for one drag; MouseRelease switches it off and zooms to the band.
        m_zoomRect = QRect();
        m_zoomRectMode = 1;
        UpdateCursor(QApplication::keyboardModifiers());
        return true;
    case 32304: {
        QMenu menu(this);
        for (int item : {32811, 32812})
            menu.addAction(ImageMenuText(item))->setData(item);
        if (QAction* chosen = menu.exec(QCursor::pos()))
            emit commandRequested(chosen->data().toInt());
        return true;
    }
    case 32306:
        // A box without a choice reports -1, which is taken as level 0.
        if (QComboBox* box = DespeckleBox())
            m_despeckleLevel = std::max(0, box->currentIndex());
        return true;
    case 32835:
    case 32836:
    case 32837:
    case 32838:
    case 32839:
    case 32840:
        m_pDoc->m_hatchPattern = id - 32835;
        SyncToolbar();
        return true;
    case 32841:
    case 32843:
    case 32845:
        // The colour ids go up in steps of two, so 32841, 32843 and 32845 give 0, 1 and 2.
        m_pDoc->m_stampColor = (id - 32841) / 2;
        SyncToolbar();
        return true;
    case 32802:
    case 32803:
        m_paintMode = id == 32802 ? PaintThinLine : PaintGrey;
        m_area->viewport()->update();
        return true;
    case 32872:
        if (IImageDocHost* host = ImageDocHost())
            host->SetDisplayHighRes(!host->DisplayHighRes());
        m_area->viewport()->update();
        return true;
    case 32804:
    case 32805:
    case 32806:
    case 32815:
    case 32874:
        // The pane handles these itself when there is one. Without it, the high-resolution switch
        // for thumbnails is still toggled here, while the others are reported as not handled.
        if (CViewThumbnail* pane = Pane())
            return pane->OnCommand(id);
        if (id == 32874) {
            if (IImageDocHost* host = ImageDocHost())
                host->SetDisplayHighResThumb(!host->DisplayHighResThumb());
            return true;
        }
        return false;
    case 57634:
        OnCopy();
        return true;
    case 57635:
        OnCut();
        return true;
    case 32810:
        OnDeleteSelection();
        return true;
    default:
        // m_edits is asked just when m_pages does not take the id.
        return m_pages->OnCommand(id) || m_edits->OnCommand(id);
    }
}

// Decides by page size and colour depth whether an edit can run; a document that is not editable
// refuses them all. Some commands limit both sides to 65500 pixels and others the width alone, and
// three also need a one-bit or red and black page.
bool CViewTIFF::UpdateEditCommand(int id) const {
    if (!Editable())
        return false;
    const CPageBitmap& b = m_pDoc->m_bitmap;
    const int64_t w = b.IsAllocated() ? b.Width() : m_pDoc->m_width;
    const int64_t h = b.IsAllocated() ? b.Height() : m_pDoc->m_height;
    const bool monoOrRedBlack = m_pDoc->m_bitsPerPixel == 1 || m_pDoc->IsRedBlackPage();
    switch (id) {
    case 32300:
    case 32301:
        return w <= 65500 && h <= 65500;
    case 32302:
        return true;
    case 32303:
    case 32305:
    case 32306:
        return w <= 65500 && monoOrRedBlack;
    case 32304:
    case 32811:
    case 32812:
        return w <= 65500;
    default:
        return false;
    }
}

// Returns whether the id is known here and gives the state through the references. checked starts
// as false, so cases that do not set it describe plain buttons.
bool CViewTIFF::UpdateCommand(int id, bool& enabled, bool& checked) const {
    checked = false;
    if (!m_pDoc) {
        enabled = false;
        return false;
    }
    const int pages = m_pDoc->m_pageCount;
    const int current = m_pDoc->m_currentPage;
    const bool editable = Editable();
    const bool region = m_selection.has_value();
    IImageDocHost* host = ImageDocHost();
    switch (id) {
    case 32300:
    case 32301:
    case 32302:
    case 32303:
    case 32304:
    case 32305:
    case 32306:
    case 32811:
    case 32812:
        enabled = UpdateEditCommand(id);
        return true;
    case 32206:
    case 32207:
        enabled = pages > 1 && current > 1;
        return true;
    case 32209:
    case 32210:
        enabled = pages > 1 && current != pages;
        return true;
    case 32208:
        enabled = pages > 1;
        return true;
    case 32203:
        // Fit mode is 0 and so leaves zooming in enabled, whatever scale the fit has.
        enabled = m_zoomPercent < 100;
        return true;
    case 32204:
        enabled = ShowsScrollBar();
        return true;
    case 32205:
    case 32106:
    case 32100:
    case 32101:
    case 32102:
    case 32103:
    case 32104:
    case 32105:
    case 32815:
        enabled = true;
        return true;
    case 32200:
    case 32201:
    case 32202:
        enabled = true;
        checked = m_mouseTool == id - 32200;
        return true;
    case 32807:
        enabled = editable && m_pDoc->GetSourceType() != 3;
        return true;
    case 32808:
    case 32809:
        enabled = editable && pages > 1;
        return true;
    case 32307:
        enabled = editable && region;
        return true;
    case 32826:
    case 32827:
    case 32870:
        enabled = editable;
        return true;
    case 32835:
    case 32836:
    case 32837:
    case 32838:
    case 32839:
    case 32840:
        enabled = true;
        checked = m_pDoc->m_hatchPattern == id - 32835;
        return true;
    case 32841:
    case 32843:
    case 32845:
        enabled = true;
        checked = m_pDoc->m_stampColor == (id - 32841) / 2;
        return true;
    case 57643:
        // Undo is offered for a backup of all pages as well as for the single page copy.
        enabled = !m_allPagesBackup.isEmpty() || m_undoAvailable;
        return true;
    case 57634:
    case 57635:
    case 32810:
        enabled = editable && region;
        return true;
    case 32802:
        enabled = true;
        checked = m_paintMode == PaintThinLine;
        return true;
    case 32803:
        enabled = true;
        checked = m_paintMode == PaintGrey;
        return true;
    case 32872:
        enabled = true;
        // Without a host the answer is true, the same default that RenderFrame uses.
        checked = host ? host->DisplayHighRes() : true;
        return true;
    case 32874:
        enabled = true;
        checked = host && host->DisplayHighResThumb();
        return true;
    case 32804:
    case 32805:
    case 32806:
        enabled = true;
        // The ids stand for widths of 64, 128 and 192: 32805 gives 64 * 2 = 128.
        checked = m_thumbSize.width() == 64 * (id - 32803);
        return true;
    case 32310:
        enabled = true;
        checked = m_pDoc->m_showThumbnails != 0;
        return true;
    default:
        enabled = false;
        return m_edits->UpdateCommand(id, enabled);
    }
}

// ---------------------------------------------------------------- painting

void CViewTIFF::RenderFrame() {
    // Makes m_frame match the current scale, scroll position, window size and page, and returns at
    // once when it already does. Selection frames and other overlays are drawn later by PaintPage,
    // so moving them does not cost a new rendering.
    const QSize size = m_area->viewport()->size();
    IImageDocHost* host = ImageDocHost();
    const bool resample = host ? host->DisplayHighRes() : true;
    const CPageBitmap* bitmap = m_pDoc && m_pDoc->m_bitmap.IsAllocated() ? &m_pDoc->m_bitmap : nullptr;
    if (m_zoomPercent == 0 && bitmap) {
        // Fit mode follows the window's size.
        const QSize page = ViewedPageSize();
        m_viewScale = std::min(double(size.width()) / page.width(), double(size.height()) / page.height());
    }
    // The key holds what the picture depends on. m_generation stands for the pixels, since an edit
    // changes them while the bitmap's address stays the same.
    const FrameKey key{m_viewScale, ScrollPosition(), size, bitmap, m_generation, m_paintMode, resample};
    if (key == m_frameKey && !m_frame.isNull())
        return;
    // The old picture is released before the new one is allocated, so the two do not need memory
    // at the same time.
    m_frame = QImage();
    m_frame = QImage(size, QImage::Format_RGB32);
    if (m_frame.isNull())
        return; // no memory for the picture: the window shows its background only
    m_frame.fill(kBackground);
    if (bitmap) {
        DisplayView view;
        view.scale = m_viewScale;
        view.originX = key.scroll.x();
        view.originY = key.scroll.y();
        view.thinLine = m_paintMode == PaintThinLine;
        view.resample = resample;
        view.gamma = bitmap->BitsPerPixel() > 1 && view.thinLine ? 0.30 : 1.00;
        int factor = 1;
        if (const CPageBitmap* reduced = ReducedCopy(*bitmap, m_viewScale, view.thinLine, resample, factor)) {
            // The copy is already smaller by factor, so the rest of the reduction is scale *
            // factor: at 0.1 the factor is 8 and the copy is drawn at 0.8. The origin is in window
            // pixels and stays unchanged.
            view.scale = m_viewScale * factor;
            RenderDisplayReduction(*reduced, view, m_frame, m_frame.rect());
            ++m_reducedRenderCount;
        } else {
            RenderDisplayReduction(*bitmap, view, m_frame, m_frame.rect());
        }
        ++m_renderCount;
    }
    m_frameKey = key;
}

// Gives a smaller copy of a large page to draw from, or null when the page itself should be drawn.
// The copy is kept in m_reduced, so scrolling at the same factor reuses it.
const CPageBitmap* CViewTIFF::ReducedCopy(const CPageBitmap& page, double scale, bool thinLine, bool resample,
                                          int& factor) {
    // Only large pages shown at a quarter or less: a whole page read per paint would be slow.
    constexpr int64_t kLargePage = 16LL << 20;    // pixels
    constexpr int64_t kMaxCopyBytes = 96LL << 20; // memory the copy may take
    if (scale <= 0 || scale > 0.25 || page.Width() * page.Height() < kLargePage)
        return nullptr;
    factor = 4;
    // Finds the largest power of two, from 4 up, that does not shrink further than the display
    // does: at scale 0.1 the limit is 10, so 4 grows to 8 and 16 is too much.
    while (factor * 2 <= 1.0 / scale && factor < (1 << 20))
        factor *= 2;
    const int bpp = page.BitsPerPixel() == 1 ? (thinLine ? 1 : 8) : 24;
    const int64_t bytes =
        CPageBitmap::StrideFor(page.Width() / factor + 1, bpp) * (page.Height() / factor + 1);
    if (bytes > kMaxCopyBytes)
        return nullptr;
    // Thin-line drawing is part of the key for one-bit pages alone, so switching it on a colour
    // page does not force a new copy.
    const ReducedKey key{&page, m_generation, factor, page.BitsPerPixel() == 1 && thinLine, resample};
    if (!(key == m_reducedKey) || !m_reduced.IsAllocated()) {
        // The key is emptied before the build. If that fails, m_reduced cannot pass for a valid
        // copy at the next paint.
        m_reducedKey = ReducedKey();
        if (!MakeDisplayReducedCopy(page, factor, thinLine, resample, m_reduced))
            return nullptr; // no memory for it: drawn from the page
        m_reducedKey = key;
    }
    return &m_reduced;
}

void CViewTIFF::PaintPage(QPaintEvent* event) {
    QPainter p(m_area->viewport());
    RenderFrame();
    if (m_frame.isNull())
        p.fillRect(event->rect(), kBackground);
    else
        p.drawImage(event->rect(), m_frame, event->rect());
    DrawSelectionFrames(p);
    // The frames move while a selection is shown.
    if (m_selection && !m_antsTimer->isActive())
        m_antsTimer->start(500);
    DrawSkewLine(p);
    if (m_zoomRectMode && m_dragging) {
        // The band is stored in page coordinates as start and current point, and may run up or
        // left until normalized.
        const QRect band(PageToWindow(m_zoomRect.topLeft()), PageToWindow(m_zoomRect.bottomRight()));
        p.setPen(QPen(Qt::black, 1, Qt::DotLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(band.normalized());
    }
}

void CViewTIFF::DrawSelectionFrames(QPainter& p) {
    std::vector<std::vector<QPoint>> open;
    const QPainterPath outline = SelectionOutline(
        m_regions, [this](const QPoint& pt) { return PageToWindow(pt); }, PageWindowRect(), &open);
    DrawSelectionOutline(p, outline, open, m_antsPhase);
}

void CViewTIFF::DrawSkewLine(QPainter& p) {
    if (m_skewLineState == 0)
        return;
    // m_skewLine serves as a pair of end points and not as an area: left and top are the start,
    // right and bottom the moving end, in whatever direction the line was drawn.
    const QPoint a(m_skewLine.left(), m_skewLine.top());
    const QPoint b(m_skewLine.right(), m_skewLine.bottom());
    if (SpannedRect(a, b).isEmpty())
        return; // level, upright or a point: nothing to show
    p.setPen(QPen(QColor(0, 0, 255), 1));
    p.drawLine(PageToWindow(a), PageToWindow(b));
}

void CViewTIFF::OnAntsTimer() {
    // Nothing to animate without a selection: the timer rests until a frame is painted again.
    if (!m_selection) {
        m_antsTimer->stop();
        return;
    }
    if (m_zoomRectMode)
        return;
    // The phase runs from 0 to 7 and starts over. It moves on while the left button is held, but
    // the repaint is skipped then.
    m_antsPhase = (m_antsPhase + 1) % 8;
    if ((QApplication::mouseButtons() & Qt::LeftButton) || !m_selection)
        return;
    // Just the area of the frames is repainted, and the cached page picture beneath them is
    // reused.
    m_area->viewport()->update(
        SelectionFrameArea(m_regions, [this](const QPoint& pt) { return PageToWindow(pt); }));
}

void CViewTIFF::OnStartTimer() {
    // Does nothing after a normal start; InitPage sets the flag when the first page fails to load.
    if (!m_closePending)
        return;
    // The first page could not be loaded: the document window closes.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget())
        if (auto* frame = qobject_cast<CChildFrameBase*>(w)) {
            frame->close();
            return;
        }
    if (m_pDoc)
        m_pDoc->OnCloseDocument();
}

// ---------------------------------------------------------------- events

bool CViewTIFF::eventFilter(QObject* watched, QEvent* event) {
    // True keeps an event from the scroll area's own handling, which is why painting, mouse, wheel
    // and drops end here. Resize returns false so that the area still handles it.
    if (watched == m_area->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDragMoveEvent*>(event);
            if (CImageViewPages::AcceptsFileDrop(drag->mimeData())) {
                drag->setDropAction(Qt::CopyAction);
                drag->accept();
            } else {
                drag->ignore();
            }
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            if (drop->mimeData() && drop->mimeData()->hasUrls())
                CImageViewPages::OpenDroppedFiles(drop->mimeData()->urls());
            drop->setDropAction(Qt::IgnoreAction); // no effect goes back to the source
            drop->accept();
            return true;
        }
        case QEvent::Paint:
            PaintPage(static_cast<QPaintEvent*>(event));
            return true;
        case QEvent::Resize:
            // In fit mode the scale follows the window; at a fixed zoom the scale stays and the
            // bars alone are worked out anew.
            if (m_zoomPercent == 0)
                FitLayout();
            else
                LayoutScrollBars();
            return false;
        case QEvent::MouseButtonPress:
            MousePress(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseMove:
            MouseMove(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::MouseButtonRelease:
            MouseRelease(static_cast<QMouseEvent*>(event));
            return true;
        case QEvent::Wheel:
            Wheel(static_cast<QWheelEvent*>(event));
            return true;
        case QEvent::ContextMenu: {
            // The menu is built once and kept; the enabled states are worked out afresh below
            // whenever it opens.
            if (!m_contextMenu) {
                m_contextMenu = new QMenu(this);
                m_contextMenu->setObjectName(QStringLiteral("menu316"));
                for (int id : {57635, 57634, 0, 32100, 32203, 32204}) {
                    if (id == 0) {
                        m_contextMenu->addSeparator();
                        continue;
                    }
                    QAction* a = m_contextMenu->addAction(ImageMenuText(id));
                    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
                    a->setData(id);
                }
            }
            for (QAction* a : m_contextMenu->actions()) {
                bool enabled = false, checked = false;
                if (!a->isSeparator() && UpdateCommand(a->data().toInt(), enabled, checked))
                    a->setEnabled(enabled);
            }
            m_contextMenu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
            return true;
        }
        default:
            return false;
        }
    }
    if (watched == m_area && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Releases matter as well as presses, because letting go of Shift or Ctrl changes the
        // selection cursor back.
        UpdateCursor(key->modifiers());
        if (event->type() == QEvent::KeyPress)
            return HandleKey(key->key(), key->modifiers());
    }
    return false;
}

// Returns true for keys it uses up. Up and Down turn pages instead of scrolling, and plus and
// minus zoom from the keypad alone, so on the main keys they go on to the area.
bool CViewTIFF::HandleKey(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers & Qt::KeypadModifier;
    switch (key) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        OnDeleteSelection();
        return true;
    case Qt::Key_Plus:
        if (!keypad)
            return false;
        ZoomIn();
        return true;
    case Qt::Key_Minus:
        if (!keypad)
            return false;
        ZoomOut();
        return true;
    case Qt::Key_Up:
        OnCommand(32207);
        return true;
    case Qt::Key_Down:
        OnCommand(32209);
        return true;
    case Qt::Key_A:
        SelectAll();
        return true;
    default:
        return false;
    }
}

// Deskew line and zoom band come first, then the hand, then the Shift and Ctrl cursors. Those two
// need an existing region, as the modifiers have nothing to act on without one.
void CViewTIFF::UpdateCursor(Qt::KeyboardModifiers mods) {
    int id = 401;
    if (m_skewLineState != 0 || m_zoomRectMode)
        id = 401;
    else if (m_mouseTool == ToolHand)
        id = m_dragging ? 317 : 318;
    else if (!m_regions.empty() && (mods & Qt::ShiftModifier))
        id = 403;
    else if (!m_regions.empty() && (mods & Qt::ControlModifier))
        id = 402;
    m_area->viewport()->setCursor(ViewCursor(id));
}

// Removes the combined selection but keeps m_regions, from which ApplySelectionToBitmap builds it
// again.
void CViewTIFF::DropBitmapRegion() {
    m_selection.reset();
    if (m_pDoc)
        m_pDoc->m_bitmap.FreeRegion();
}

// Starts a drag with the left button. A pending deskew line takes precedence over the zoom band,
// that over the hand tool, and the selection tools come last; MouseMove and MouseRelease test in
// the same order, so a change here has to be made in all three.
void CViewTIFF::MousePress(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pagePoint = WindowToPage(event->position().toPoint());
    const Qt::KeyboardModifiers mods = event->modifiers();
    if (m_skewLineState == 2)
        return;
    if (m_skewLineState == 1)
        return; // the line starts at the release
    if (m_zoomRectMode) {
        m_dragging = 1;
        m_zoomRect = QRect(pagePoint, pagePoint);
        return;
    }
    if (m_mouseTool == ToolHand) {
        m_dragging = 1;
        m_lastMousePoint = event->position().toPoint();
        UpdateCursor(mods);
        return;
    }
    m_dragging = 1;
    // A press without Shift or Ctrl begins a new selection; with one of them the earlier regions
    // stay and are combined with the new one.
    if (!(mods & (Qt::ShiftModifier | Qt::ControlModifier)))
        m_regions.clear();
    auto rec = std::make_unique<rgnRec>();
    rec->isRectangle = m_mouseTool == ToolRectangle ? 1 : 0;
    // Ctrl subtracts from what is already selected. With no earlier region there is nothing to
    // subtract from, so the new one adds.
    rec->additive = (mods & Qt::ControlModifier) && !m_regions.empty() ? 0 : 1;
    if (rec->isRectangle)
        rec->rect.setCoords(pagePoint.x(), pagePoint.y(), pagePoint.x(), pagePoint.y());
    else
        rec->points.push_back(pagePoint);
    m_regions.push_back(std::move(rec));
    // The old combined selection no longer fits the regions; it is built again at the release.
    DropBitmapRegion();
    m_area->viewport()->update();
}

// Moves whatever MousePress started. The deskew line is handled before the test of m_dragging,
// because it follows the mouse with no button held.
void CViewTIFF::MouseMove(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QPoint pagePoint = WindowToPage(pos);
    if (m_skewLineState == 2) {
        m_skewLine.setRight(pagePoint.x());
        m_skewLine.setBottom(pagePoint.y());
        m_area->viewport()->update();
        return;
    }
    if (m_skewLineState == 1) {
        m_area->viewport()->update();
        return;
    }
    UpdateCursor(event->modifiers());
    if (!m_dragging)
        return;
    if (m_zoomRectMode) {
        m_zoomRect.setBottomRight(pagePoint);
        m_area->viewport()->update();
        return;
    }
    if (m_mouseTool == ToolHand) {
        // In fit mode the whole page is visible and there is nothing to pan. Otherwise the page
        // follows the hand: moving from x 100 to 90 at scroll 50 gives scroll 60.
        if (m_zoomPercent != 0) {
            const QPoint s = ScrollPosition();
            SetScrollPosition(m_lastMousePoint.x() + s.x() - pos.x(), m_lastMousePoint.y() + s.y() - pos.y());
        }
        m_lastMousePoint = pos;
        if (CViewThumbnail* pane = Pane())
            pane->RefreshCurrentThumb();
        return;
    }
    if (m_regions.empty())
        return;
    rgnRec& last = *m_regions.back();
    // The start stays in left and top while right and bottom follow the mouse, so the rectangle
    // may be inside out until MouseRelease puts it in order.
    if (last.isRectangle) {
        last.rect.setRight(pagePoint.x());
        last.rect.setBottom(pagePoint.y());
    } else {
        last.points.push_back(pagePoint);
    }
    m_area->viewport()->update();
}

// Finishes the drag. For a deskew line, the first release sets its start and goes from state 1 to
// 2, and the second sets its end and offers the menu of commands.
void CViewTIFF::MouseRelease(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint pagePoint = WindowToPage(event->position().toPoint());
    if (m_skewLineState == 1) {
        m_skewLine.setCoords(pagePoint.x(), pagePoint.y(), pagePoint.x(), pagePoint.y());
        m_skewLineState = 2;
        m_area->viewport()->update();
        return;
    }
    if (m_skewLineState == 2) {
        m_skewLine.setRight(pagePoint.x());
        m_skewLine.setBottom(pagePoint.y());
        m_area->viewport()->update();
        QMenu menu(this);
        for (int item : {32817, 32816})
            menu.addAction(ImageMenuText(item))->setData(item);
        if (QAction* chosen = menu.exec(QCursor::pos()))
            emit commandRequested(chosen->data().toInt());
        return;
    }
    if (m_zoomRectMode && m_dragging) {
        m_zoomRect.setBottomRight(pagePoint);
        const QRect band = m_zoomRect;
        // Both flags are cleared before zooming, so that the repaint no longer draws the band.
        m_zoomRectMode = 0;
        m_dragging = 0;
        ZoomToRect(QRect(band.topLeft(), band.bottomRight()).normalized());
        UpdateCursor(event->modifiers());
        return;
    }
    if (!m_dragging)
        return;
    m_dragging = 0;
    if (m_mouseTool == ToolHand) {
        UpdateCursor(event->modifiers());
        return;
    }
    if (m_regions.empty())
        return;
    const QSize page = ViewedPageSize();
    const QRect pageRect(QPoint(0, 0), page);
    rgnRec& last = *m_regions.back();
    if (last.isRectangle) {
        // The rectangle is put in order and cut to the page; one wholly outside, or without area,
        // is dropped.
        const QRect r =
            SpannedRect(QPoint(last.rect.left(), last.rect.top()), pagePoint).intersected(pageRect);
        if (r.isEmpty())
            m_regions.pop_back();
        else
            last.rect.setCoords(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
    } else {
        if (pageRect.contains(pagePoint))
            last.points.push_back(pagePoint);
        // OutlineEnd closes this outline in the point list. Together with it at least 4 entries
        // are needed, that is three real points, as fewer enclose no area.
        last.points.push_back(OutlineEnd());
        if (last.points.size() < 4)
            m_regions.pop_back();
    }
    // Runs even when the new region was dropped, since MousePress has already removed the combined
    // selection of the earlier ones.
    ApplySelectionToBitmap();
    m_area->viewport()->update();
}

void CViewTIFF::Wheel(QWheelEvent* event) {
    // Some devices or modifiers deliver the turn on the horizontal axis, so that one is used when
    // the vertical is 0.
    const int delta = event->angleDelta().y() ? event->angleDelta().y() : event->angleDelta().x();
    if (event->modifiers() & Qt::ControlModifier) {
        // The zoom moves by 5 within 1 to 100. The lower limit is 1 because 0 would mean fit; a
        // zoom at which the page fits is turned into fit mode just below.
        const int zoom = delta > 0 ? std::min(m_zoomPercent + 5, 100) : std::max(m_zoomPercent - 5, 1);
        SetZoomPercent(zoom);
        if (ShowsScrollBar())
            ApplyZoomPercent();
        else
            ZoomToFit();
    } else if (m_zoomPercent != 0) {
        const QPoint s = ScrollPosition();
        if (event->modifiers() & Qt::ShiftModifier) {
            if (m_hBar)
                SetScrollPosition(s.x() - delta, s.y());
        } else if (m_vBar) {
            SetScrollPosition(s.x(), s.y() - delta);
        }
    }
    if (CViewThumbnail* pane = Pane())
        pane->RefreshCurrentThumb();
    event->accept();
}

// ---------------------------------------------------------------- selection

void CViewTIFF::ApplySelectionToBitmap() {
    // m_regions is the source and m_selection is derived from it. The bitmap receives just the
    // bounding rectangle, so code that needs the exact shape has to use m_selection. An empty
    // result is stored as no selection.
    m_selection = CombineRegions(m_regions);
    if (!m_pDoc)
        return;
    if (m_selection && !m_selection->IsEmpty())
        m_pDoc->m_bitmap.SetRegionRect(m_selection->Bounds());
    else {
        m_selection.reset();
        m_pDoc->m_bitmap.FreeRegion();
    }
}

void CViewTIFF::SelectAll() {
    m_regions.clear();
    auto rec = std::make_unique<rgnRec>();
    const QSize page = ViewedPageSize();
    rec->rect.setCoords(0, 0, page.width(), page.height());
    m_regions.push_back(std::move(rec));
    ApplySelectionToBitmap();
    m_area->viewport()->update();
}

// Needs a document and a selection, which the callers check. It shows no message itself; false
// leaves that to them.
bool CViewTIFF::CopySelectionToClipboard() {
    CPageBitmap copy;
    if (CopyRegion(m_pDoc->m_bitmap, *m_selection, copy) != ImgOk)
        return false;
    const QImage image = ViewedImage(copy);
    if (image.isNull())
        return false;
    // The clipboard is cleared once the new image exists, so a failed copy leaves its former
    // content in place.
    QApplication::clipboard()->clear();
    QApplication::clipboard()->setImage(image);
    return true;
}

void CViewTIFF::OnCopy() {
    if (!Editable() || !m_selection)
        return;
    WaitCursor wait;
    if (!CopySelectionToClipboard())
        AppMessageBoxId(2006, MB_OK | MB_ICONERROR);
}

void CViewTIFF::OnCut() {
    WhitenSelection(true);
}

void CViewTIFF::OnDeleteSelection() {
    WhitenSelection(false);
}

// Cut and delete share this path. The undo copy comes first, so that a failure stops before a
// pixel has changed, and the clipboard copy precedes the fill, which would otherwise put white on
// the clipboard.
void CViewTIFF::WhitenSelection(bool toClipboard) {
    if (!Editable() || !m_selection)
        return;
    WaitCursor wait;
    if (!SaveUndoCopy())
        return;
    if (toClipboard && !CopySelectionToClipboard()) {
        AppMessageBoxId(2006, MB_OK | MB_ICONERROR);
        return;
    }
    FillRegionWhite(m_pDoc->m_bitmap, *m_selection);
    // The fill changes the bitmap in place, and the cached frame notices it through the new
    // generation alone.
    ++m_generation;
    m_area->viewport()->update();
    CommitPageEdit();
    // Rebuilt after the commit, when the outcome of saving the page is settled.
    RefreshCurrentThumbnail();
}

// Saves the page as it is before an edit and returns 0 after telling the user when that fails;
// callers must then leave the page alone. There is one undo step: the file is overwritten by the
// next edit, and a backup of all pages is given up.
int CViewTIFF::SaveUndoCopy() {
    if (!m_pDoc)
        return 0;
    DropAllPagesUndo();
    // The name is empty when InitPage could not create the undo file, and edits that depend on it
    // are then refused here.
    if (m_undoFile.isEmpty() || !m_pDoc->SavePageCopy(m_undoFile)) {
        AppMessageBoxId(2003, MB_OK | MB_ICONERROR);
        return 0;
    }
    m_undoAvailable = 1;
    m_pDoc->SetModifiedFlag(true);
    return 1;
}

void CViewTIFF::DropAllPagesUndo() {
    if (m_allPagesBackup.isEmpty())
        return;
    QFile::remove(m_allPagesBackup);
    // Emptying the name also tells UpdateCommand that undo for all pages is gone.
    m_allPagesBackup.clear();
}
