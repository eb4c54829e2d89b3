#pragma once

#include "docparts/rgnRec.h"
#include "formats/PageDataCheck.h"
#include "imaging/PageBitmap.h"
#include "imaging/PageRegion.h"
#include "imaging/TiffReadLease.h"

#include <QAbstractScrollArea>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QMenu;
class QProgressBar;
class QTimer;

// The window one page of an image file is shown in: it holds the page bitmap, paints it at a
// zoom of 1 to 100 % or fitted to the window (whole page), scrolls it, and carries the selection,
// the zoom rectangle and the deskew line that the mouse draws. Painting reduces only the part of
// the page under the window (see DisplayReduction), so huge pages paint fast at any zoom.
//
// Scrolling: one position per axis, held by its QScrollBar (32-bit ranges, so no position shift is
// needed); every change goes through SetScrollPosition, which clamps it.
class CImgViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    // One part of the selection: a rectangle, or a polygon closed by the point (-1, -1); added to
    // the selection or cut out of it. Page coordinates.
    using rgnRec = ::rgnRec;

    enum Tool { ToolScroll = 0, ToolRectangle = 1, ToolFreeForm = 2 };
    enum PaintMode { PaintThinLine = 55, PaintGrey = 40 };
    static constexpr int kOutlineTimerMs = 500;
    static constexpr int kMenuCancel = 32816;
    static constexpr int kMenuExecute = 32817;

    explicit CImgViewer(QWidget* parent = nullptr);
    ~CImgViewer() override;

    // ---- page ----
    // Drops the selection, loads the page and re-applies the zoom; false when it cannot be loaded.
    bool OpenPage(const QString& path, int page);
    // Loads m_page of m_filePath; a 1-bit page that fails is tried once more tolerantly.
    bool LoadPage();
    // Shows an image (a resource bitmap) at 100 %.
    bool SetBitmap(const QImage& image);
    // Turns the shown page by 90, 180 or 270 degrees clockwise without resampling.
    void RotatePerspective(int degrees);
    QSize GetOrientedSize() const;
    bool IsPaletteColor() const;
    bool HasBitmap() const;

    // ---- zoom and scrolling ----
    // percent 0 = whole page; keepPosition false carries the positions over (or centres them).
    void SetZoom(int percent, bool keepPosition);
    void ComputeFitScale();
    void UpdateScrollRanges();
    // The part of the page visible, in page pixels.
    QRect GetVisibleRect() const;
    QPoint ClientToPage(const QPoint& client) const;
    QRect ClientRectToPage(const QRect& client) const;
    // The scroll position (pixels of the zoomed page); setting it clamps to 0..maximum.
    QPoint ScrollPosition() const;
    void SetScrollPosition(int x, int y);
    bool HasHorizontalBar() const { return m_hBarShown; }
    bool HasVerticalBar() const { return m_vBarShown; }

    // ---- selection and mouse ----
    void ApplyRegions();
    int ZoomToSelection(const QRect& windowRect);
    void ArmZoomRect();
    void ArmDeskewLine();
    // Back to no deskew line (after it was executed or cancelled).
    void EndDeskewLine();
    void SelectAll();
    const std::vector<std::unique_ptr<rgnRec>>& Regions() const { return m_regions; }
    // The bitmap's region: the selection the records make (null when there is none).
    const CPageRegion* Selection() const { return m_selection ? &*m_selection : nullptr; }
    void DeleteRegions();
    QMenu* DeskewMenu() const { return m_deskewMenu; }

    // ---- clipboard ----
    bool CopySelection();
    bool CutSelection();
    bool ClearSelection();
    bool PasteClipboard();

    // ---- page edits ----
    // Each holds the lock while it changes the bitmap, leaves the page as it was when it fails,
    // and repaints. Out of memory shows message 2006; a save that fails message 2003.
    // Saves the page as path (format by the path's extension and the compression settings).
    bool SaveImageAs(const QString& path);
    // Saves the undo copy (a new file named by m_undoPath). Always 1.
    int SaveUndoImage();
    // Puts the undo copy back and deletes it; false when there is none.
    bool Undo();
    // 90, 180 or 270 degrees clockwise; the page takes the turned size.
    bool RotateBitmap(int degrees);
    // Any angle clockwise (negative: counter-clockwise), keeping the size with white fill.
    bool RotateByAngle(double degrees);
    // Turns the page so that the drawn deskew line becomes level; a line without horizontal
    // extent is ignored.
    void DeskewByLine();
    // Finds the skew with the raster tool (first without the page's margins, then on the whole
    // page) and turns the page level when the angle is 0.07 to 5.00 degrees.
    bool AutoDeskew(const QString& toolPath);
    // Removes specks up to level pixels with the raster tool: in the selection, or on the whole
    // page; the red plane of a black-red page is cleaned too.
    bool Despeckle(int level, const QString& toolPath);
    // Hatches the selection with pattern 0 to 5 (3 to 5 red).
    bool ShadeRegions(int pattern);
    // Stamps the scan stamp text (colour 0 black, 1 red, 2 grey; extraText names the file);
    // overflow = 1 when the stamp would leave the page (nothing drawn).
    bool StampText(int& overflow, int colour, const QString& extraText);
    void ConvertToBW();
    void ConvertToWhiteRed();
    bool CanDeskew() const;
    bool CanConvertToBW() const;
    bool CanConvertToWhiteRed() const;
    // Scales the image (iw x ih) into the canvas keeping its proportions, centred on white.
    void ScaleToCanvas(int canvasWidth, int canvasHeight, int imageWidth, int imageHeight);
    // Places the page (pw x ph) with its top-left at (ox, oy) of a tw x th page: cut where it is
    // longer, white where it is shorter.
    void TrimAndPad(int targetWidth, int targetHeight, int ox, int oy, int pageWidth, int pageHeight);

    // The progress control of page loads (the owner's); none by default.
    void SetProgressProvider(std::function<QProgressBar*()> provider) {
        m_progressProvider = std::move(provider);
    }

    // Under the lock: the page bitmap (for the page operations and tests).
    CPageBitmap& Bitmap() { return m_bitmap; }
    std::recursive_mutex& Lock() { return m_lock; }
    // Tell the window that the bitmap's pixels changed.
    void BitmapChanged();

    QString m_undoPath;
    int m_hostKind = 0;
    QString m_filePath;
    int m_page = 1;
    int64_t m_width = 0;
    int64_t m_height = 0;
    int m_xResolution = 0;
    int m_bitsPerPixel = 0;
    int m_paintMode = PaintGrey;
    double m_zoomScale = 1.0;
    int m_zoomLevel = 0;
    int m_zoomRectArmed = 0;
    int m_dragging = 0;
    QPoint m_dragAnchor;
    int m_antsPhase = 0;
    int m_lineState = 0;
    QRect m_zoomRect;
    int m_tool = ToolScroll;
    int m_line[4] = {0, 0, 0, 0};
    int m_maxScrollX = 0;
    int m_maxScrollY = 0;
    int m_lineStepX = 1;
    int m_lineStepY = 1;
    int m_viewWidth = 0;
    int m_viewHeight = 0;
    int m_loadResult = 0;       // ImgResult of the last page load (ImgErrNoMemory: the page did not fit)
    CPageDataCheck m_pageCheck; // the page data check of the last page loaded: why it was refused
    QString m_deskewAngleText;  // "補正角度: %1度" while the line is drawn

signals:
    void scrolledBy();              // after every scroll-bar action and scroll-tool step
    void rightButtonUp();           // on every right-button release
    void viewAreaChanged(int zoom); // after a zoom rectangle
    void commandToParent(int id);   // the deskew menu's commands

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    struct Layout {
        int viewWidth = 0, viewHeight = 0;
        int maxX = 0, maxY = 0;
        int stepX = 1, stepY = 1;
        bool hBar = false, vBar = false;
    };
    // Steps 3 to 6 of a zoom: the usable size, bars, maxima and line steps for zoom percent.
    Layout ComputeLayout(int percent) const;
    void ApplyLayout(const Layout& layout);
    int BarExtent() const;
    QSize FullSize() const;
    void DropSelection();
    void OnOutlineTimer();
    void KeepOutlineTimer();
    void RenderFrame();
    void UpdateCursor(Qt::KeyboardModifiers modifiers);
    QPoint PageToClient(const QPoint& page) const;
    QRect PageWindowRect() const;
    void OnLoadRow(int64_t row);
    QProgressBar* OwnerProgress() const { return m_progressProvider ? m_progressProvider() : nullptr; }
    // After an edit: the page's members follow the bitmap, whole-page mode refits (when asked),
    // scroll ranges are recomputed and the window repainted.
    void PageEdited(bool refit);
    // Turns the page keeping its size under a busy display; message 2006 when it fails.
    bool TurnKeepingSize(int hundredths);
    // A page that is an 8-bit grey page.
    bool IsGreyPage() const;
    // Black-and-white (or white-and-red) conversion of the selection.
    void ConvertSelectionColours(bool toBlackWhite);

    CPageBitmap m_bitmap;
    // The file shown stays open while the viewer lives, so that going to the next page of a long
    // file steps to it instead of reading the file's directory chain from the start.
    CTiffReadLease::Scope m_keepFileOpen;
    mutable std::recursive_mutex m_lock;
    std::vector<std::unique_ptr<rgnRec>> m_regions;
    std::optional<CPageRegion> m_selection;
    bool m_hBarShown = false;
    bool m_vBarShown = false;
    bool m_inLayout = false;
    QTimer* m_outlineTimer;
    QMenu* m_deskewMenu;
    std::function<QProgressBar*()> m_progressProvider;

    // The last rendered picture of the page and what it was rendered for.
    QImage m_frame;
    struct FrameKey {
        double scale = 0;
        QPoint scroll;
        QSize size;
        uint64_t generation = 0;
        int paintMode = 0;
        bool resample = false;
        bool operator==(const FrameKey&) const = default;
    } m_frameKey;
    uint64_t m_generation = 1;
    bool m_heldOff = false; // a paint was held off while inside a scanner call
};
