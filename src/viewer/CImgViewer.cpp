/*
 * Shows one page bitmap in a scroll area and lets the user zoom, select, copy and edit it. Loading
 * or editing changes m_bitmap under m_lock and raises m_generation; the next paint compares that
 * with the key of its cached picture and renders anew. Shapes drawn with the mouse collect in
 * m_regions in page coordinates, and ApplyRegions combines them into m_selection, which the
 * clipboard and edit methods work on. Zoom level 0 means fit to the window, other levels are
 * percentages, and m_zoomScale holds the factor in use. Methods call each other while holding
 * m_lock, so it has to be a recursive mutex.
 */
#include "viewer/CImgViewer.h"

#include "base/FileUtils.h"
#include "docparts/BusyProgress.h"
#include "docparts/DocPartsHost.h"
#include "docparts/ViewCursor.h"
#include "formats/ImageFileOps.h"
#include "formats/RedBlackPlanes.h"
#include "imaging/ColourResolution.h"
#include "imaging/DisplayReduction.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageEditOps.h"
#include "imaging/RegionOps.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "viewer/DrawDottedFrame.h"
#include "viewer/PageEditTools.h"
#include "viewer/ViewerHost.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace {

const QColor kBackground(128, 150, 192);
constexpr int kZoomStep = 5;
constexpr int kAngleText = 2007;
constexpr int kMsgNoDiskSpace = 2003;
constexpr int kMsgNoEditMemory = 2006;

void ShowNoMemory() {
    AppMessageBoxId(kMsgNoEditMemory, MB_OK | MB_ICONERROR);
}

// Temporary files of one edit, deleted when the edit ends (the reserved base names too).
class EditFiles {
public:
    // Runs on every return path of an edit. Names that were reserved but not written are listed as
    // well; removing a missing file just fails quietly.
    ~EditFiles() {
        for (const QString& f : m_files)
            QFile::remove(f);
    }
    // A new name in the work folder with the suffix; empty when none could be made.
    QString New(const QString& suffix) {
        const QString base = CreateWorkTempFile();
        if (base.isEmpty())
            return {};
        // Three names are listed per call: with base X and suffix .despeck.tif they are X,
        // X.despeck.tif and X.despeck.tif.dst.tif.
        m_files << base << base + suffix << base + suffix + QStringLiteral(".dst.tif");
        return base + suffix;
    }

private:
    QStringList m_files;
};

// MulDiv of the page size by a zoom percent (rounded).
int ZoomedLength(int64_t length, int percent) {
    // Adding 50 before the division rounds to nearest: 2481 at 33 percent is 81873, plus 50 is
    // 81923, which gives 819. The product is formed in 64 bits and capped to fit an int.
    return int(std::min<int64_t>((length * percent + 50) / 100, INT32_MAX));
}

// A selection rectangle record holds its two corners as drawn (right and bottom exclusive); this
// is the rectangle they span, empty when the corners share a row or a column.
QRect Spanned(const QRect& corners) {
    // Corners may come in either order after a drag up or to the left: (10, 20) and (4, 26) give
    // left 4, top 20, width 6, height 6.
    const int l = std::min(corners.left(), corners.right()), r = std::max(corners.left(), corners.right());
    const int t = std::min(corners.top(), corners.bottom()), b = std::max(corners.top(), corners.bottom());
    return QRect(l, t, r - l, b - t);
}
// setCoords stores the corners as given, so a drag that runs backwards keeps its anchor in the
// first corner. Read such a record through Spanned, because QRect's own width counts the last
// column in and comes out one too large.
QRect Corners(const QPoint& a, const QPoint& b) {
    QRect r;
    r.setCoords(a.x(), a.y(), b.x(), b.y());
    return r;
}
QRect CornersOf(const QRect& spanned) {
    // The inverse of Spanned: left 4, top 20, width 6, height 6 becomes the corners (4, 20) and
    // (10, 26).
    return Corners(spanned.topLeft(), spanned.topLeft() + QPoint(spanned.width(), spanned.height()));
}

// The view perspective after turning the view of a page by a quarter clockwise.
int TurnedQuarter(int perspective) {
    // A page of 2 x 3 pixels: the perspective p' shows at (u', v') what p showed at the pixel
    // that moves there, (v', H - 1 - u') with the old viewed height H.
    const int64_t w = 2, h = 3;
    // From perspective 5 up the page is seen on its side, so this one shows 3 wide and 2 high and
    // its viewed height is the stored width.
    const bool turned = perspective >= 5;
    const int64_t oldH = turned ? w : h;
    // Tries the eight perspectives and takes the first that agrees on all six pixels. Unequal
    // sides keep a turned view from passing for an unturned one. A perspective without a match is
    // returned unchanged.
    for (int candidate = 1; candidate <= 8; ++candidate) {
        bool same = true;
        const int64_t newW = oldH, newH = turned ? h : w;
        for (int64_t v = 0; v < newH && same; ++v) {
            for (int64_t u = 0; u < newW && same; ++u) {
                int64_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
                ViewToStored(candidate, u, v, w, h, c1, r1);
                // For the new top left pixel, u and v are 0 and the old view is read at column 0
                // of its last row: a clockwise turn brings the bottom left corner to the top left.
                ViewToStored(perspective, v, oldH - 1 - u, w, h, c2, r2);
                same = c1 == c2 && r1 == r2;
            }
        }
        if (same)
            return candidate;
    }
    return perspective;
}

} // namespace

CImgViewer::CImgViewer(QWidget* parent)
    : QAbstractScrollArea(parent), m_outlineTimer(new QTimer(this)), m_deskewMenu(new QMenu(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held: the second end of the deskew line follows the mouse
    // between two clicks, and the cursor depends on the modifier keys.
    viewport()->setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_paintMode = ViewerHost().DisplayMode() ? PaintThinLine : PaintGrey;
    m_outlineTimer->setObjectName(QStringLiteral("timer500"));
    connect(m_outlineTimer, &QTimer::timeout, this, &CImgViewer::OnOutlineTimer);
    m_deskewMenu->setObjectName(QStringLiteral("menu319"));
    // The menu entries just report the choice to the parent. The line stays on the page until
    // EndDeskewLine runs, which DeskewByLine also calls.
    connect(m_deskewMenu->addAction(QStringLiteral("キャンセル")), &QAction::triggered, this,
            [this] { emit commandToParent(kMenuCancel); });
    connect(m_deskewMenu->addAction(QStringLiteral("実行")), &QAction::triggered, this,
            [this] { emit commandToParent(kMenuExecute); });
    UpdateCursor(Qt::NoModifier);
}

CImgViewer::~CImgViewer() = default;

// ---------------------------------------------------------------- page

bool CImgViewer::HasBitmap() const {
    std::lock_guard lock(m_lock);
    return m_bitmap.IsAllocated();
}

// Size of the page as viewed: width and height change places when the view is turned by a quarter.
// Without a bitmap it is 0 x 0, which the layout code takes as a page that needs no scroll bars.
QSize CImgViewer::GetOrientedSize() const {
    std::lock_guard lock(m_lock);
    if (!m_bitmap.IsAllocated())
        return QSize(0, 0);
    const int64_t w = m_bitmap.IsQuarterTurned() ? m_bitmap.Height() : m_bitmap.Width();
    const int64_t h = m_bitmap.IsQuarterTurned() ? m_bitmap.Width() : m_bitmap.Height();
    return QSize(int(std::min<int64_t>(w, INT32_MAX)), int(std::min<int64_t>(h, INT32_MAX)));
}

// Tells colour palette pages from grey ones, which also have 8 bits per pixel. IsGreyPage is the
// counterpart, but it takes no lock itself.
bool CImgViewer::IsPaletteColor() const {
    std::lock_guard lock(m_lock);
    return m_bitmap.IsAllocated() && m_bitmap.BitsPerPixel() == 8 && m_bitmap.GreyPaletteKind() == 0;
}

void CImgViewer::DeleteRegions() {
    m_regions.clear();
}

// m_regions holds the shapes as drawn and m_selection what they combine to. Both go together, or a
// later ApplyRegions would bring the old selection back.
void CImgViewer::DropSelection() {
    std::lock_guard lock(m_lock);
    DeleteRegions();
    m_selection.reset();
}

// The generation is part of the key of the rendered frame. A repaint without raising it would show
// the cached picture of the old pixels.
void CImgViewer::BitmapChanged() {
    ++m_generation;
    viewport()->update();
}

void CImgViewer::OnLoadRow(int64_t row) {
    OnKitLoadLines(row);
    // The file-name tool's control follows page loads too.
    if (row > 0 && row % 1000 == 0) {
        if (auto* tool = qobject_cast<QProgressBar*>(DocPartsHost().ToolProgressControl().data())) {
            tool->setValue(int(row - 1));
            tool->repaint();
        }
    }
}

bool CImgViewer::LoadPage() {
    // Held for the whole load, so other users of the bitmap wait until the page is complete or
    // freed.
    std::lock_guard lock(m_lock);
    CImageFileInfo info;
    // The failure code stays in m_loadResult, where it can still be read after this method has
    // returned false.
    m_loadResult = ReadImageFileInfo(m_filePath, m_page, false, info);
    if (m_loadResult != ImgOk)
        return false;
    m_width = info.width;
    m_height = info.height;
    m_xResolution = int(info.xResolution);
    m_bitsPerPixel = info.bitsPerPixel;
    m_bitmap.Free();
    ++m_generation;
    // A page whose data cannot describe its rows, or whose data is damaged, is refused before its
    // bitmap is allocated (a Group 4 page that does not decode would otherwise show as blank).
    m_loadResult = m_pageCheck.Judge(m_filePath, m_page);
    if (m_loadResult != ImgOk)
        return false;
    busyProgressRec busy;
    BeginBusyProgress(m_progressProvider ? m_progressProvider() : nullptr, busy,
                      int(std::min<int64_t>(m_height, INT32_MAX)), 0);
    int r = CImageCodec::LoadPage(m_filePath, m_page, 0, LoadNormal, m_bitmap,
                                  [this](int64_t row) { OnLoadRow(row); });
    // A one-bit page that fails the normal load gets a second try in the tolerant mode, which
    // reports no rows. Pages of other depths fail at once.
    if (r != ImgOk && info.bitsPerPixel == 1)
        r = CImageCodec::LoadPage(m_filePath, m_page, 0, LoadTolerantA, m_bitmap);
    FinishBusyProgress(busy);
    EndBusyProgress(busy);
    m_loadResult = r;
    if (r != ImgOk)
        m_bitmap.Free(); // a page that could not be had whole is not shown in part
    return r == ImgOk;
}

bool CImgViewer::OpenPage(const QString& path, int page) {
    // The shapes are in the coordinates of the page being left, so they must go before the new one
    // is loaded.
    DropSelection();
    m_filePath = path;
    m_page = page;
    const bool loaded = LoadPage();
    if (loaded) {
        if (m_zoomLevel == 0) {
            ComputeFitScale();
        } else {
            m_zoomScale = m_zoomLevel / 100.0;
            // Read before ApplyLayout, whose new ranges may already cut the bar values.
            // SetScrollPosition then limits the old position to the new page.
            const QPoint keep = ScrollPosition();
            ApplyLayout(ComputeLayout(m_zoomLevel));
            SetScrollPosition(keep.x(), keep.y());
        }
    } else {
        ApplyLayout(Layout{});
    }
    viewport()->update();
    return loaded;
}

// Shows an image that does not come from a file, at 100 percent. The bitmap held before is
// replaced even when the conversion fails, and the method then returns false without new scroll
// ranges.
bool CImgViewer::SetBitmap(const QImage& image) {
    DropSelection();
    m_zoomScale = 1.0;
    m_zoomLevel = 100;
    {
        std::lock_guard lock(m_lock);
        m_width = image.width();
        m_height = image.height();
        // The depth is judged from the QImage: 1 for one-bit images, 8 for other grey ones and 24
        // for the rest.
        m_bitsPerPixel = image.depth() == 1 ? 1 : image.isGrayscale() ? 8 : 24;
        m_xResolution = 96;
        CPageBitmap converted;
        const bool ok = BitmapFromImage(image, converted);
        m_bitmap = std::move(converted);
        ++m_generation;
        if (!ok) {
            viewport()->update();
            return false;
        }
    }
    UpdateScrollRanges();
    viewport()->update();
    return true;
}

// Turns only the view; the stored pixels stay as they are until an edit such as RotateBitmap bakes
// the perspective in.
void CImgViewer::RotatePerspective(int degrees) {
    {
        std::lock_guard lock(m_lock);
        if (!m_bitmap.IsAllocated())
            return;
        int p = m_bitmap.ViewPerspective();
        // Brings the turn to 0 to 3 quarters clockwise: -90 gives -1, then 3, and 450 gives 5,
        // then 1. Degrees between quarters are cut off, so 135 counts as one quarter.
        for (int quarter = 0; quarter < ((degrees / 90) % 4 + 4) % 4; ++quarter)
            p = TurnedQuarter(p);
        m_bitmap.SetViewPerspective(p);
        ++m_generation;
    }
    if (m_zoomLevel == 0)
        ComputeFitScale();
    UpdateScrollRanges();
    viewport()->update();
}

// ---------------------------------------------------------------- zoom and scrolling

int CImgViewer::BarExtent() const {
    return style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

// The room with no scroll bars shown. ComputeLayout starts from this and not from the viewport,
// whose size already depends on the bars of the last layout.
QSize CImgViewer::FullSize() const {
    return contentsRect().size();
}

// Works out bars, ranges and steps without touching the widget. Percent 0 gives a page size of 0
// and therefore no bars.
CImgViewer::Layout CImgViewer::ComputeLayout(int percent) const {
    Layout l;
    const QSize full = FullSize();
    const QSize page = GetOrientedSize();
    const int W = percent ? ZoomedLength(page.width(), percent) : 0;
    const int H = percent ? ZoomedLength(page.height(), percent) : 0;
    const int ext = BarExtent();
    int w = full.width(), h = full.height();
    // One bar takes room from the other direction and can force the second bar. With a room of 800
    // x 600, bars of 17 and a zoomed page of 1000 x 590, the horizontal bar leaves 583 rows, fewer
    // than 590, so the vertical bar comes too. The view is then 783 x 583 and the scroll ranges
    // are 217 and 7.
    if (w < W) {
        h -= ext, l.hBar = true;
        if (h < H)
            w -= ext, l.vBar = true;
    } else if (h < H) {
        w -= ext, l.vBar = true;
        if (w < W)
            h -= ext, l.hBar = true;
    }
    l.viewWidth = std::max(w, 0);
    l.viewHeight = std::max(h, 0);
    l.maxX = std::max(W - l.viewWidth, 0);
    l.maxY = std::max(H - l.viewHeight, 0);
    l.stepX = std::max(l.viewWidth / 10, 1);
    l.stepY = std::max(l.viewHeight / 10, 1);
    l.hBar = l.maxX > 0;
    l.vBar = l.maxY > 0;
    return l;
}

void CImgViewer::ApplyLayout(const Layout& l) {
    // Showing or hiding a bar resizes the viewport and a new range can move its value. The flag
    // keeps resizeEvent from laying out again and scrollContentsBy from announcing a scroll.
    m_inLayout = true;
    m_viewWidth = l.viewWidth;
    m_viewHeight = l.viewHeight;
    m_maxScrollX = l.maxX;
    m_maxScrollY = l.maxY;
    m_lineStepX = l.stepX;
    m_lineStepY = l.stepY;
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    h->setRange(0, l.maxX);
    h->setSingleStep(l.stepX);
    // A page step leaves one line step of the old view in sight: with a view of 783 and a step of
    // 78 it is 705.
    h->setPageStep(std::max(l.stepX, l.viewWidth - l.stepX));
    v->setRange(0, l.maxY);
    v->setSingleStep(l.stepY);
    v->setPageStep(std::max(l.stepY, l.viewHeight - l.stepY));
    m_hBarShown = l.hBar;
    m_vBarShown = l.vBar;
    setHorizontalScrollBarPolicy(l.hBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(l.vBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Cleared without regard to its earlier value, so a caller that needs the guard for longer
    // must set it again, as SetZoom does.
    m_inLayout = false;
}

QPoint CImgViewer::ScrollPosition() const {
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Limits to the ranges of the last ApplyLayout, so a new layout has to be applied before its
// position is set.
void CImgViewer::SetScrollPosition(int x, int y) {
    horizontalScrollBar()->setValue(std::clamp(x, 0, m_maxScrollX));
    verticalScrollBar()->setValue(std::clamp(y, 0, m_maxScrollY));
}

// Takes the smaller of the two ratios so that the whole page fits. Small pages are enlarged: 400 x
// 300 in a window of 800 x 600 gives 2.0. Without a page the old scale stays.
void CImgViewer::ComputeFitScale() {
    const QSize page = GetOrientedSize();
    if (page.width() > 0 && page.height() > 0) {
        const QSize client = viewport()->size();
        m_zoomScale =
            std::min(double(client.width()) / page.width(), double(client.height()) / page.height());
    }
    viewport()->update();
}

// Changes the zoom level; 0 means fit. With keepPosition the caller places the view itself
// afterwards. The same level returns at once, without a new layout or repaint.
void CImgViewer::SetZoom(int percent, bool keepPosition) {
    if (percent == m_zoomLevel)
        return;
    const int old = m_zoomLevel;
    const QPoint oldPos = ScrollPosition();
    const bool hadH = m_hBarShown, hadV = m_vBarShown;
    m_zoomLevel = percent;
    if (percent == 0)
        ApplyLayout(Layout{}); // no bars before the fit, so the fit takes the whole window
    const Layout l = ComputeLayout(percent);
    const QSize page = GetOrientedSize();
    // Fit mode has no percentage to compute an old size from, so 1 stands in. Its old range is
    // then 0 and the new position comes from the other rules below.
    const int oldW = old ? ZoomedLength(page.width(), old) : 1;
    const int oldH = old ? ZoomedLength(page.height(), old) : 1;
    int x = 0, y = 0;
    if (!keepPosition) {
        const int oldMaxX = std::max(oldW - l.viewWidth, 0), oldMaxY = std::max(oldH - l.viewHeight, 0);
        // A direction that had a bar keeps its relative position: 100 of 217 at 100 percent
        // becomes 560 of 1217 at 200 percent. One that had no bar starts in the middle of its new
        // range, and the test for 0 avoids a division by zero.
        x = hadH ? (oldMaxX ? int(double(oldPos.x()) / oldMaxX * l.maxX) : 0) : l.maxX / 2;
        y = hadV ? (oldMaxY ? int(double(oldPos.y()) / oldMaxY * l.maxY) : 0) : l.maxY / 2;
    }
    m_inLayout = true;
    ApplyLayout(l);
    // ApplyLayout has just cleared the flag. It is set again so that SetScrollPosition below does
    // not emit scrolledBy.
    m_inLayout = true;
    if (percent == 0)
        ComputeFitScale();
    else
        m_zoomScale = percent / 100.0;
    if (!keepPosition)
        SetScrollPosition(x, y);
    m_inLayout = false;
    viewport()->update();
}

void CImgViewer::UpdateScrollRanges() {
    ApplyLayout(ComputeLayout(m_zoomLevel));
}

void CImgViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // This resize comes from the bars changing inside ApplyLayout; whoever started that layout
    // finishes the work.
    if (m_inLayout)
        return;
    if (m_zoomLevel == 0) {
        ComputeFitScale();
        return;
    }
    const QPoint keep = ScrollPosition();
    ApplyLayout(ComputeLayout(m_zoomLevel));
    SetScrollPosition(keep.x(), keep.y());
}

// Moves no pixels. The picture is rendered for one scroll position, so the whole viewport is
// painted again. Scrolling done by the layout code is not announced.
void CImgViewer::scrollContentsBy(int, int) {
    viewport()->update();
    if (!m_inLayout)
        emit scrolledBy();
}

QRect CImgViewer::GetVisibleRect() const {
    const QSize page = GetOrientedSize();
    if (m_zoomLevel == 0)
        return QRect(QPoint(0, 0), page);
    const QPoint pos = ScrollPosition();
    const QSize client = viewport()->size();
    // Scroll position and window size are divided by the scale: at 0.5 a scroll of 300 starts at
    // page column 600, and a window of 800 shows 1600 columns unless the page is narrower.
    return QRect(int(pos.x() / m_zoomScale), int(pos.y() / m_zoomScale),
                 std::min(int(client.width() / m_zoomScale), page.width()),
                 std::min(int(client.height() / m_zoomScale), page.height()));
}

// Client point 50 with a scroll of 150 at scale 0.5 is page column 400. The result is not limited
// to the page, so callers must clip it where that matters.
QPoint CImgViewer::ClientToPage(const QPoint& c) const {
    const QPoint pos = ScrollPosition();
    return QPoint(int((c.x() + pos.x()) / m_zoomScale), int((c.y() + pos.y()) / m_zoomScale));
}

QRect CImgViewer::ClientRectToPage(const QRect& c) const {
    QRect r;
    const QPoint a = ClientToPage(QPoint(c.left(), c.top()));
    const QPoint b = ClientToPage(QPoint(c.left() + c.width(), c.top() + c.height()));
    // The exclusive corner is mapped first and 1 is then taken off, because QRect stores its last
    // column and row. At scale 0.5 without scroll, left 10 and width 20 become page columns 20 to
    // 59.
    r.setCoords(a.x(), a.y(), b.x() - 1, b.y() - 1);
    return r;
}

// Fractions are cut off in both directions, so a round trip can lose pixels: at scale 0.5 page
// column 401 maps to 200 and comes back as 400.
QPoint CImgViewer::PageToClient(const QPoint& p) const {
    const QPoint pos = ScrollPosition();
    return QPoint(int(p.x() * m_zoomScale - pos.x()), int(p.y() * m_zoomScale - pos.y()));
}

// The page's area in client coordinates. Left and top turn negative once the page is scrolled.
QRect CImgViewer::PageWindowRect() const {
    const QSize page = GetOrientedSize();
    const QPoint pos = ScrollPosition();
    return QRect(-pos.x(), -pos.y(), int(page.width() * m_zoomScale), int(page.height() * m_zoomScale));
}

void CImgViewer::wheelEvent(QWheelEvent* event) {
    const int d = event->angleDelta().y();
    if (event->modifiers() & Qt::ControlModifier) {
        // Ctrl with the wheel changes the zoom in steps of kZoomStep, kept between 1 and 100
        // percent. When the page then needs no bars, the viewer goes over to fit.
        const int zoom =
            d > 0 ? std::min(m_zoomLevel + kZoomStep, 100) : std::max(m_zoomLevel - kZoomStep, 1);
        SetZoom(zoom, false);
        if (!m_hBarShown && !m_vBarShown)
            SetZoom(0, false);
    } else if (m_zoomLevel != 0) {
        const QPoint pos = ScrollPosition();
        if (event->modifiers() & Qt::ShiftModifier) {
            // Some platforms report Shift with the wheel as a sideways delta, so x is used when y
            // is 0. The delta is subtracted because a positive one means towards the start of the
            // page.
            if (m_hBarShown)
                SetScrollPosition(pos.x() - (d ? d : event->angleDelta().x()), pos.y());
        } else if (m_vBarShown) {
            SetScrollPosition(pos.x(), pos.y() - d);
        }
    }
    event->accept();
}

// ---------------------------------------------------------------- painting

void CImgViewer::RenderFrame() {
    // The key gathers what the picture depends on, so paints that just move the outline reuse
    // m_frame. A new setting that changes the picture must join the key. The caller holds m_lock,
    // since the bitmap is read here.
    const FrameKey key{m_zoomScale,  ScrollPosition(), viewport()->size(),
                       m_generation, m_paintMode,      ViewerHost().DisplayHighRes(m_hostKind)};
    if (key == m_frameKey && !m_frame.isNull())
        return;
    m_frame = QImage(viewport()->size(), QImage::Format_RGB32);
    m_frame.fill(kBackground);
    if (m_bitmap.IsAllocated()) {
        DisplayView view;
        view.scale = m_zoomScale;
        view.originX = key.scroll.x();
        view.originY = key.scroll.y();
        view.thinLine = m_paintMode == PaintThinLine;
        view.resample = key.resample;
        // The gamma differs from 1.00 only in thin-line mode and for pages of more than one bit
        // per pixel.
        view.gamma = m_bitmap.BitsPerPixel() > 1 && view.thinLine ? 0.30 : 1.00;
        RenderDisplayReduction(m_bitmap, view, m_frame, m_frame.rect());
    }
    m_frameKey = key;
}

void CImgViewer::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    // This branch ends before m_lock is taken, so a paint during a scanner call does not wait for
    // it.
    if (ViewerHost().InScannerCall()) {
        // Nothing new is rendered; the window keeps its last picture until the flag is clear.
        m_heldOff = true;
        KeepOutlineTimer();
        p.fillRect(event->rect(), kBackground);
        p.drawImage(0, 0, m_frame);
        return;
    }
    m_heldOff = false;
    std::lock_guard lock(m_lock);
    RenderFrame();
    p.drawImage(0, 0, m_frame); // clipped to the area being painted

    std::vector<std::vector<QPoint>> open;
    // The shapes stay in page coordinates and are mapped at each paint, so the outline follows
    // zoom and scroll without being updated.
    const QPainterPath outline = SelectionOutline(
        m_regions, [this](const QPoint& pt) { return PageToClient(pt); }, PageWindowRect(), &open);
    DrawSelectionOutline(p, outline, open, m_antsPhase);
    if (m_lineState != 0 && m_line[0] != m_line[2] && m_line[1] != m_line[3]) {
        p.setPen(QPen(QColor(0, 0, 255), 1));
        p.drawLine(PageToClient(QPoint(m_line[0], m_line[1])), PageToClient(QPoint(m_line[2], m_line[3])));
    }
    if (m_zoomRectArmed && m_dragging)
        DrawDottedFrame(p, Spanned(m_zoomRect));
    KeepOutlineTimer();
}

// Starting a running timer would begin its interval anew, and frequent paints could then hold off
// the tick; hence the test for isActive.
void CImgViewer::KeepOutlineTimer() {
    // The timer moves the selection's outline and makes up a paint held off during a scanner
    // call; with neither, it rests (OnOutlineTimer stops it) until a paint needs it again.
    if ((m_heldOff || m_selection) && !m_outlineTimer->isActive())
        m_outlineTimer->start(kOutlineTimerMs);
}

void CImgViewer::OnOutlineTimer() {
    // paintEvent clears m_heldOff, not this method, so the timer keeps asking until a paint has
    // really been done.
    if (m_heldOff && !ViewerHost().InScannerCall())
        viewport()->update(); // the paint held off during the scanner call is made up
    if (!m_heldOff && !m_selection) {
        m_outlineTimer->stop();
        return;
    }
    if (m_zoomRectArmed)
        return;
    // The phase runs from 0 to 7 and shifts the dashes of the outline. While the left button is
    // down no repaint is asked for here, as the drag itself repaints.
    m_antsPhase = (m_antsPhase + 1) % 8;
    if ((QApplication::mouseButtons() & Qt::LeftButton) || !m_selection)
        return;
    viewport()->update(SelectionFrameArea(m_regions, [this](const QPoint& pt) { return PageToClient(pt); }));
}

// ---------------------------------------------------------------- selection

void CImgViewer::ApplyRegions() {
    // Combines the whole list anew each time, because shapes may add or subtract and a dropped
    // shape must leave no trace in the result.
    std::lock_guard lock(m_lock);
    m_selection = CombineRegions(m_regions);
}

void CImgViewer::SelectAll() {
    {
        std::lock_guard lock(m_lock);
        DeleteRegions();
        auto rec = std::make_unique<rgnRec>();
        // The record needs exclusive corners: a page of 2481 x 3508 becomes (0, 0) and (2481,
        // 3508).
        rec->rect = CornersOf(QRect(QPoint(0, 0), GetOrientedSize()));
        m_regions.push_back(std::move(rec));
        m_selection.reset();
    }
    ApplyRegions();
    viewport()->update();
}

// Arms a single zoom drag. The left button's release after it disarms the mode again and calls
// ZoomToSelection.
void CImgViewer::ArmZoomRect() {
    m_zoomRectArmed = 1;
    viewport()->setCursor(Qt::CrossCursor);
}

// m_lineState is 0 when idle, 1 while waiting for the first point and 2 while the second end
// follows the mouse. mouseReleaseEvent moves it from 1 to 2.
void CImgViewer::ArmDeskewLine() {
    m_lineState = 1;
    UpdateCursor(Qt::NoModifier);
}

void CImgViewer::EndDeskewLine() {
    m_lineState = 0;
    std::fill(std::begin(m_line), std::end(m_line), 0);
    UpdateCursor(Qt::NoModifier);
    viewport()->update();
}

// Zooms so that a rectangle in client coordinates fills the window, but not above 100 percent. At
// scale 0.25 a band of 400 x 200 in a window of 800 x 600 gives the smaller of 2 and 3, times
// 0.25, so 50 percent.
int CImgViewer::ZoomToSelection(const QRect& windowRect) {
    QRect r = windowRect.normalized().intersected(viewport()->rect());
    if (r.isEmpty())
        r = QRect();
    const int ext = BarExtent();
    const QSize client = viewport()->size();
    const int availW = client.width() - (m_vBarShown ? ext : 0);
    const int availH = client.height() - (m_hBarShown ? ext : 0);
    // A click spans no rectangle: the page is shown at 100 %.
    double factor = 1.0;
    if (r.width() > 0 && r.height() > 0)
        factor =
            std::min(1.0, std::min(double(availW) / r.width(), double(availH) / r.height()) * m_zoomScale);
    // The centre must be taken in page coordinates before m_zoomScale changes, because
    // ClientToPage uses the current scale and scroll position.
    const QPoint centre = ClientToPage(QPoint(r.left() + r.width() / 2, r.top() + r.height() / 2));
    const bool hadV = m_vBarShown, hadH = m_hBarShown;
    m_zoomScale = factor;
    // Levels are whole percentages, so a factor of 0.507 becomes level 50. The position is kept
    // here because it is set from the centre below.
    SetZoom(int(factor * 100), true);
    const QSize now = viewport()->size();
    const int x = int(centre.x() * factor) - now.width() / 2 - (hadV ? ext : 0);
    const int y = int(centre.y() * factor) - now.height() / 2 - (hadH ? ext : 0);
    SetScrollPosition(x, y);
    viewport()->update();
    emit viewAreaChanged(m_zoomLevel);
    return 1;
}

void CImgViewer::UpdateCursor(Qt::KeyboardModifiers mods) {
    // Picks by priority: an armed line or zoom band comes first, then the scroll tool, then the
    // modifier keys. Shift and Ctrl change the cursor only when a shape exists that can be added
    // to or cut from.
    int id = 401;
    if (m_lineState != 0 || m_zoomRectArmed) {
        id = 401;
    } else if (m_tool == ToolScroll) {
        id = m_dragging ? 317 : 318;
    } else if (!m_regions.empty() && (mods & Qt::ShiftModifier)) {
        id = 403;
    } else if (!m_regions.empty() && (mods & Qt::ControlModifier)) {
        id = 402;
    }
    if (m_zoomRectArmed)
        viewport()->setCursor(Qt::CrossCursor);
    else
        viewport()->setCursor(ViewCursor(id));
}

void CImgViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // The points of the deskew line are taken when the button is released, so a press must not
    // begin a shape or a scroll.
    if (m_lineState == 2 || m_lineState == 1)
        return;
    const QPoint pos = event->position().toPoint();
    if (m_zoomRectArmed) {
        m_dragging = 1;
        m_zoomRect = Corners(pos, pos);
    } else if (m_tool == ToolScroll) {
        m_dragging = 1;
        m_dragAnchor = pos;
        UpdateCursor(event->modifiers());
    } else {
        m_dragging = 1;
        const QPoint p = ClientToPage(pos);
        const bool shift = event->modifiers() & Qt::ShiftModifier;
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        std::lock_guard lock(m_lock);
        // A plain press starts a new selection, Shift adds a shape to the present ones and Ctrl
        // subtracts one.
        if (!shift && !ctrl)
            DeleteRegions();
        auto rec = std::make_unique<rgnRec>();
        rec->isRectangle = m_tool == ToolRectangle ? 1 : 0;
        // The first shape adds even with Ctrl held, since there is nothing yet to subtract from.
        rec->additive = m_regions.empty() || !ctrl ? 1 : 0;
        rec->rect = Corners(p, p);
        if (!rec->isRectangle)
            rec->points.push_back(p);
        m_regions.push_back(std::move(rec));
        // No combined selection exists during the drag, so the clipboard commands find nothing to
        // work on until the release combines the shapes again.
        m_selection.reset();
        viewport()->update();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CImgViewer::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    if (m_lineState == 2) {
        const QPoint p = ClientToPage(pos);
        m_line[2] = p.x();
        m_line[3] = p.y();
        // Rows grow downwards, so a line that falls to the right has a positive angle: from (100,
        // 100) to (300, 110) it reads 2.86.
        const double angle =
            std::atan2(double(m_line[3] - m_line[1]), double(m_line[2] - m_line[0])) * 180.0 / M_PI;
        m_deskewAngleText = LoadResString(kAngleText, QString::asprintf("%.2f", angle));
        viewport()->update();
        return;
    }
    if (m_lineState == 1) {
        viewport()->update();
        return;
    }
    if (m_zoomRectArmed && m_dragging) {
        // Moves only the second corner; the first stays where the button went down, even when the
        // drag goes backwards.
        m_zoomRect.setBottomRight(pos);
        viewport()->update();
    } else if (m_tool == ToolScroll && m_dragging) {
        const QSize page = GetOrientedSize();
        // Fit mode gives a size of 0, so neither direction can be dragged. Otherwise a direction
        // moves only when the zoomed page is larger than the window.
        const int W = m_zoomLevel ? ZoomedLength(page.width(), m_zoomLevel) : 0;
        const int H = m_zoomLevel ? ZoomedLength(page.height(), m_zoomLevel) : 0;
        const QPoint bar = ScrollPosition();
        int x = bar.x(), y = bar.y();
        if (W > viewport()->width())
            x = std::clamp(bar.x() + m_dragAnchor.x() - pos.x(), 0, m_maxScrollX);
        if (H > viewport()->height())
            y = std::clamp(bar.y() + m_dragAnchor.y() - pos.y(), 0, m_maxScrollY);
        m_inLayout = true; // one notice per step, below
        SetScrollPosition(x, y);
        m_inLayout = false;
        viewport()->repaint();
        // The anchor follows the mouse, so each move adds just its own distance to the scroll
        // position.
        m_dragAnchor = pos;
        emit scrolledBy();
    } else if (m_dragging && !m_regions.empty() && m_tool != ToolScroll) {
        const QPoint p = ClientToPage(pos);
        rgnRec& last = *m_regions.back();
        if (last.isRectangle)
            last.rect.setBottomRight(p);
        else
            last.points.push_back(p);
        viewport()->update();
    }
    UpdateCursor(event->modifiers());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CImgViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::RightButton) {
        emit rightButtonUp();
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    const QPoint pos = event->position().toPoint();
    const QPoint p = ClientToPage(pos);
    if (m_lineState == 2) {
        // Each further click places the second end again and opens the menu; the state stays 2
        // until EndDeskewLine or ArmDeskewLine changes it.
        m_line[2] = p.x();
        m_line[3] = p.y();
        viewport()->update();
        m_deskewMenu->popup(viewport()->mapToGlobal(pos));
        return;
    }
    if (m_lineState == 1) {
        // Both ends start at the same point, so the line has no length until the mouse moves.
        m_line[0] = m_line[2] = p.x();
        m_line[1] = m_line[3] = p.y();
        m_lineState = 2;
        viewport()->update();
        return;
    }
    if (m_zoomRectArmed && m_dragging) {
        m_zoomRect.setBottomRight(pos);
        const QRect band = Spanned(m_zoomRect);
        // Disarmed before the zoom, so that UpdateCursor below no longer shows the cross and the
        // timer moves the outline again.
        m_zoomRectArmed = 0;
        m_dragging = 0;
        ZoomToSelection(band);
        UpdateCursor(event->modifiers());
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    m_dragging = 0;
    if (m_tool != ToolScroll && !m_regions.empty()) {
        std::unique_lock lock(m_lock);
        rgnRec& last = *m_regions.back();
        const QRect page(QPoint(0, 0), GetOrientedSize());
        if (last.isRectangle) {
            last.rect.setBottomRight(p);
            // The part outside the page is cut off. A click or a drag wholly outside leaves
            // nothing, and the shape is dropped; the shapes before it stay.
            const QRect r = Spanned(last.rect).intersected(page);
            if (r.isEmpty())
                m_regions.pop_back();
            else
                last.rect = CornersOf(r);
        } else {
            if (page.contains(p))
                last.points.push_back(p);
            // The point (-1, -1) marks the end of a freehand shape. It counts in the test below,
            // so fewer than 4 entries means fewer than three real points, which enclose no area.
            last.points.push_back(QPoint(-1, -1));
            if (last.points.size() < 4)
                m_regions.pop_back();
        }
        lock.unlock();
        ApplyRegions();
    }
    UpdateCursor(event->modifiers());
    viewport()->update();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CImgViewer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_A && !event->isAutoRepeat())
        SelectAll();
    // Pressing Shift or Ctrl changes the cursor at once, without waiting for the mouse to move.
    UpdateCursor(event->modifiers());
    QAbstractScrollArea::keyPressEvent(event);
}

void CImgViewer::keyReleaseEvent(QKeyEvent* event) {
    UpdateCursor(event->modifiers());
    QAbstractScrollArea::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- clipboard

bool CImgViewer::CopySelection() {
    std::lock_guard lock(m_lock);
    if (!m_selection)
        return false;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    CPageBitmap copy;
    // Copies into a bitmap of its own, so the page stays unchanged. The clipboard is set only on
    // success and otherwise keeps what it had.
    const bool ok = CopyRegion(m_bitmap, *m_selection, copy) == ImgOk;
    if (ok)
        QApplication::clipboard()->setImage(ViewedImage(copy));
    QApplication::restoreOverrideCursor();
    return ok;
}

bool CImgViewer::CutSelection() {
    std::lock_guard lock(m_lock);
    // Copied first: when that fails the page is not cleared. CopySelection locks m_lock a second
    // time on this thread and also checks that a selection exists.
    if (!CopySelection())
        return false;
    FillRegionWhite(m_bitmap, *m_selection);
    BitmapChanged();
    return true;
}

bool CImgViewer::ClearSelection() {
    std::lock_guard lock(m_lock);
    if (!m_selection)
        return false;
    const bool ok = FillRegionWhite(m_bitmap, *m_selection) == ImgOk;
    BitmapChanged();
    return ok;
}

bool CImgViewer::PasteClipboard() {
    std::lock_guard lock(m_lock);
    if (!m_selection)
        return false;
    CPageBitmap pasted;
    if (!BitmapFromImage(QApplication::clipboard()->image(), pasted))
        return false;
    // The top left of the selection's bounds sets the place. The pasted image is not scaled to the
    // selection here.
    const QRect at = m_selection->Bounds();
    const bool ok = CombineAt(m_bitmap, pasted, at.left(), at.top()) == ImgOk;
    BitmapChanged();
    return ok;
}

// ---------------------------------------------------------------- page edits

bool CImgViewer::IsGreyPage() const {
    // Reads the bitmap without locking, so call it with m_lock held, as SaveImageAs and CanDeskew
    // do.
    return m_bitmap.IsAllocated() && m_bitmap.BitsPerPixel() == 8 && m_bitmap.GreyPaletteKind() != 0;
}

// Ends an edit: copies size and depth from the bitmap into the page fields, makes the cached
// picture stale and lays out again. Pass refit when the edit may have changed the page's size, so
// that fit mode gets a new scale.
void CImgViewer::PageEdited(bool refit) {
    {
        std::lock_guard lock(m_lock);
        if (m_bitmap.IsAllocated()) {
            m_width = m_bitmap.Width();
            m_height = m_bitmap.Height();
            m_bitsPerPixel = m_bitmap.BitsPerPixel();
        }
        ++m_generation;
    }
    if (refit && m_zoomLevel == 0)
        ComputeFitScale();
    UpdateScrollRanges();
    viewport()->update();
}

bool CImgViewer::SaveImageAs(const QString& path) {
    std::lock_guard lock(m_lock);
    if (!m_bitmap.IsAllocated())
        return false;
    const ImageOpsSettings settings = CurrentImageOpsSettings();
    CImageSaveOptions options;
    options.pageNumber = m_page;
    options.flags = SaveOptReplacePage | (settings.tiffByteOrderIntel == 0 ? SaveOptBigEndian : 0u);
    const bool palette = IsPaletteColor();
    int format = ChooseSaveFormat(path, m_bitmap.BitsPerPixel(), palette);
    // The JPEG and LZW kinds of TIFF are replaced by PackBits, which is lossless, so saving an
    // edited page adds no JPEG loss in a TIFF.
    if (format == FmtTiffJpeg || format == FmtTiffLzw)
        format = FmtTiffPackBits;
    m_bitmap.FreeRegion();
    unsigned saveFlags = 0;
    if (IsGreyPage()) {
        // A grey page is marked in the options and in the save flags; the two must stay in step.
        options.flags |= SaveOptGreyPage;
        saveFlags |= SaveFlagGrey;
    }
    busyProgressRec busy;
    BeginBusyProgress(OwnerProgress(), busy, int(std::min<int64_t>(m_bitmap.Height(), INT32_MAX)), 0);
    const int r = CImageCodec::SavePage(path, m_bitmap, format, 0, settings.jpegQFactor, saveFlags, &options,
                                        &OnKitSaveLines);
    FinishBusyProgress(busy);
    if (r != ImgOk)
        AppMessageBoxId(kMsgNoDiskSpace, MB_OK | MB_ICONERROR);
    EndBusyProgress(busy);
    return r == ImgOk;
}

int CImgViewer::SaveUndoImage() {
    // There is one level of undo: a new copy deletes the one before it.
    if (!m_undoPath.isEmpty())
        QFile::remove(m_undoPath);
    const QString base = CreateWorkTempFile();
    m_undoPath = base.isEmpty() ? QString() : base + QStringLiteral(".tif");
    std::lock_guard lock(m_lock);
    int r = ImgFailure;
    if (!m_undoPath.isEmpty() && m_bitmap.IsAllocated()) {
        // The undo copy is kept lossless: JPEG pages would come back changed after an undo.
        int format = ChooseSaveFormat(m_undoPath, m_bitmap.BitsPerPixel(), IsPaletteColor());
        if (format == FmtTiffJpeg)
            format = FmtTiffPackBits;
        r = CImageCodec::SavePage(m_undoPath, m_bitmap, format, IsGreyPage() ? 8 : 0,
                                  CurrentImageOpsSettings().jpegQFactor, IsGreyPage() ? SaveFlagGrey : 0u,
                                  nullptr);
    }
    if (r != ImgOk)
        AppMessageBoxId(kMsgNoDiskSpace, MB_OK | MB_ICONERROR);
    // Returns 1 even when the copy failed. The user is told by the message, but the caller cannot
    // learn it from the result.
    return 1;
}

bool CImgViewer::Undo() {
    if (m_undoPath.isEmpty())
        return false;
    CImageFileInfo info;
    if (ReadImageFileInfo(m_undoPath, 1, false, info) != ImgOk)
        return false;
    {
        std::lock_guard lock(m_lock);
        // The undo copy is read into a bitmap of its own, so a copy that cannot be read leaves
        // the page shown as it is.
        CPageBitmap restored;
        int r = CImageCodec::LoadPage(m_undoPath, 1, 0, LoadNormal, restored);
        // The same tolerant second try for one-bit pages as in LoadPage.
        if (r != ImgOk && info.bitsPerPixel == 1)
            r = CImageCodec::LoadPage(m_undoPath, 1, 0, LoadTolerantA, restored);
        if (r != ImgOk)
            return false;
        m_bitmap = std::move(restored);
        m_xResolution = int(info.xResolution);
    }
    // m_undoPath keeps its value, but with the file gone a second Undo ends at ReadImageFileInfo
    // and returns false.
    QFile::remove(m_undoPath);
    ApplyRegions();
    // Refits, because the edit being undone may have been a turn that changed the page's size.
    PageEdited(true);
    return true;
}

bool CImgViewer::RotateBitmap(int degrees) {
    if (!HasBitmap())
        return false;
    busyProgressRec busy;
    BeginBusyProgress(OwnerProgress(), busy, 100, 1);
    int r = ImgFailure;
    {
        std::lock_guard lock(m_lock);
        // The view's perspective is first made part of the pixels, so the turn applies to the page
        // as the user sees it.
        r = BakeViewPerspective(m_bitmap);
        if (r == ImgOk)
            r = RotatePageRightAngle(m_bitmap, degrees);
    }
    FinishBusyProgress(busy);
    if (r != ImgOk)
        ShowNoMemory();
    // A half turn keeps width and height, so it needs no new fit. This runs after a failure too,
    // since the bake may already have changed the bitmap.
    PageEdited(degrees != 180);
    EndBusyProgress(busy);
    return r == ImgOk;
}

// Takes hundredths of a degree, so 150 is 1.5 degrees. Callers test for a bitmap beforehand and
// call PageEdited afterwards.
bool CImgViewer::TurnKeepingSize(int hundredths) {
    busyProgressRec busy;
    BeginBusyProgress(nullptr, busy, 100, 1);
    int r = ImgFailure;
    {
        std::lock_guard lock(m_lock);
        r = BakeViewPerspective(m_bitmap);
        if (r == ImgOk)
            r = RotatePageKeepSize(m_bitmap, hundredths);
    }
    FinishBusyProgress(busy);
    if (r != ImgOk)
        ShowNoMemory();
    EndBusyProgress(busy);
    return r == ImgOk;
}

bool CImgViewer::RotateByAngle(double degrees) {
    if (!HasBitmap())
        return false;
    // Negative angles are moved up by one full turn: -1.5 becomes 358.5 and is passed as 35850.
    // Angles are expected above -360.
    const bool ok = TurnKeepingSize(int((degrees < 0 ? degrees + 360 : degrees) * 100));
    PageEdited(false);
    return ok;
}

void CImgViewer::DeskewByLine() {
    // The ends are read before EndDeskewLine sets them to 0.
    const int dx = m_line[2] - m_line[0], dy = m_line[3] - m_line[1];
    EndDeskewLine();
    if (dx == 0) // a vertical line or a point has no slope to level
        return;
    // Turns against the slope to level the line: 200 across and 10 down is 2.86 degrees, so the
    // angle is -2.86 and then 357.14. The quotient makes it the same whichever end was drawn
    // first.
    double angle = std::atan(double(dy) / double(dx)) * -180.0 / 3.141592654;
    if (angle < 0)
        angle += 360;
    RotateByAngle(angle);
}

bool CImgViewer::AutoDeskew(const QString& toolPath) {
    if (!HasBitmap())
        return false;
    EditFiles files;
    const QString trimmed = files.New(QStringLiteral(".trimed.tif"));
    if (trimmed.isEmpty())
        return false;
    std::unique_lock lock(m_lock);
    // Millimetres to pixels over 25.4 mm per inch: 5 mm at 300 dots per inch gives 59.
    const int64_t margin = int64_t(ViewerHost().TrimFrameWidthMm() * m_xResolution / 25.4);
    bool saveFailed = false;
    const int turn = MeasureDeskew(m_bitmap, margin, toolPath, trimmed, saveFailed);
    if (saveFailed) {
        // Released before the message box, so the bitmap is not locked while the user reads it.
        lock.unlock();
        ShowNoMemory();
        return false;
    }
    // A measured turn of 0 leaves the pixels alone and counts as success.
    const bool failed = turn != 0 && !TurnKeepingSize(turn);
    lock.unlock();
    PageEdited(false);
    return !failed;
}

bool CImgViewer::Despeckle(int level, const QString& toolPath) {
    if (!HasBitmap())
        return false;
    // Declared before the lock, so the temporary files are deleted after the lock is released, on
    // whichever path the method returns.
    EditFiles files;
    const QString speck = files.New(QStringLiteral(".despeck.tif"));
    const QString red = files.New(QStringLiteral(".despeckred.tif"));
    if (speck.isEmpty() || red.isEmpty())
        return false;
    std::lock_guard lock(m_lock);
    const int r = DespeckleWithTool(m_bitmap, m_selection ? &*m_selection : nullptr, IsPaletteColor(), level,
                                    toolPath, speck, red);
    if (r == ImgErrNoMemory)
        ShowNoMemory();
    if (r != ImgOk)
        return false;
    if (m_selection)
        ApplyRegions();
    PageEdited(false);
    return true;
}

bool CImgViewer::ShadeRegions(int pattern) {
    std::lock_guard lock(m_lock);
    // Having nothing to shade counts as success; false is left for a hatch that failed.
    if (!m_selection || !m_bitmap.IsAllocated())
        return true;
    const int r = HatchSelection(m_bitmap, *m_selection, pattern);
    if (r == ImgErrNoMemory)
        ShowNoMemory();
    if (r != ImgOk)
        return false;
    PageEdited(false);
    return true;
}

// Draws a text stamp on the page and needs no selection. overflow becomes 1 when DrawTextStamp
// reports text outside and is set to 0 before the first return, so the caller can read it after a
// failure as well.
bool CImgViewer::StampText(int& overflow, int colour, const QString& extraText) {
    std::lock_guard lock(m_lock);
    overflow = 0;
    if (!m_bitmap.IsAllocated())
        return false;
    bool outside = false;
    const int r = DrawTextStamp(colour, m_bitmap, extraText, ViewerHost().ScanStampRecord(),
                                QDateTime::currentDateTime(), outside);
    if (r == ImgErrNoMemory)
        ShowNoMemory();
    overflow = outside ? 1 : 0;
    ApplyRegions();
    PageEdited(false);
    return r == ImgOk;
}

void CImgViewer::ConvertSelectionColours(bool toBlackWhite) {
    {
        std::lock_guard lock(m_lock);
        if (!m_selection || !m_bitmap.IsAllocated())
            return;
        // The leading colons call the free function of the same name and not this method again.
        // The third argument is true when the selection is one single rectangle.
        if (::ConvertSelectionColours(m_bitmap, *m_selection,
                                      m_regions.size() == 1 && m_regions.front()->isRectangle,
                                      toBlackWhite) == ImgErrNoMemory)
            ShowNoMemory();
    }
    PageEdited(false);
}

void CImgViewer::ConvertToBW() {
    ConvertSelectionColours(true);
}

void CImgViewer::ConvertToWhiteRed() {
    ConvertSelectionColours(false);
}

bool CImgViewer::CanDeskew() const {
    std::lock_guard lock(m_lock);
    const int bpp = m_bitmap.BitsPerPixel();
    // One-bit pages and 8-bit pages with a colour palette qualify; grey 8-bit pages and other
    // depths do not.
    return bpp == 1 || (bpp == 8 && !IsGreyPage());
}

bool CImgViewer::CanConvertToBW() const {
    std::lock_guard lock(m_lock);
    const int bpp = m_bitmap.BitsPerPixel();
    // Refuses one-bit, grey 8-bit and 24-bit pages; colour palette pages and the remaining depths
    // are let through.
    return (bpp == 8 && !IsGreyPage()) || (bpp != 1 && bpp != 8 && bpp != 24);
}

bool CImgViewer::CanConvertToWhiteRed() const {
    std::lock_guard lock(m_lock);
    const int bpp = m_bitmap.BitsPerPixel();
    return bpp == 1 || (bpp == 8 && !IsGreyPage());
}

// Scales the page to fit a canvas and centres it with white borders. Canvas 1000 x 800 and image
// 500 x 500 give the smaller of 1.6 and 2, so 800 x 800, with 100 white columns on either side.
void CImgViewer::ScaleToCanvas(int canvasWidth, int canvasHeight, int imageWidth, int imageHeight) {
    {
        std::lock_guard lock(m_lock);
        if (!m_bitmap.IsAllocated() || imageWidth <= 0 || imageHeight <= 0 || canvasWidth <= 0 ||
            canvasHeight <= 0)
            return;
        // In floating point: whole-number division would shrink the factor to 0 or 1.
        const double f = std::min(double(canvasHeight) / imageHeight, double(canvasWidth) / imageWidth);
        // At least one pixel remains, however small the factor gets.
        const int64_t w = std::max<int64_t>(1, int64_t(imageWidth * f));
        const int64_t h = std::max<int64_t>(1, int64_t(imageHeight * f));
        // Baked first, so that width and height mean the directions the user sees.
        int r = BakeViewPerspective(m_bitmap);
        if (r == ImgOk)
            r = ResizePage(m_bitmap, w, h);
        const int64_t dx = canvasWidth - w, dy = canvasHeight - h;
        if (r == ImgOk && (dx > 0 || dy > 0))
            r = AddWhiteBorder(m_bitmap, std::max<int64_t>(dx / 2, 0), std::max<int64_t>(dy / 2, 0),
                               std::max<int64_t>(dx / 2, 0), std::max<int64_t>(dy / 2, 0));
        if (r == ImgErrNoMemory)
            ShowNoMemory();
    }
    PageEdited(true);
}

void CImgViewer::TrimAndPad(int targetWidth, int targetHeight, int ox, int oy, int pageWidth,
                            int pageHeight) {
    {
        std::lock_guard lock(m_lock);
        if (!m_bitmap.IsAllocated() || targetWidth <= 0 || targetHeight <= 0)
            return;
        Q_UNUSED(pageWidth);
        Q_UNUSED(pageHeight);
        // Cutting where the page is at least as long as the target and adding white where it is
        // shorter is one placement of the page at (ox, oy) on a white target page.
        int r = BakeViewPerspective(m_bitmap);
        // TrimPage takes the target's corner in page coordinates, hence the minus signs: an ox of
        // 50 starts 50 columns before the page and leaves them white, while -30 cuts off the first
        // 30 columns.
        if (r == ImgOk)
            r = TrimPage(m_bitmap, -int64_t(ox), -int64_t(oy), targetWidth, targetHeight);
        if (r == ImgErrNoMemory)
            ShowNoMemory();
    }
    PageEdited(true);
}
