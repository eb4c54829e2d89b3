/*
 * Carries out the page edit commands of an image view. Most edits take the same path: check the
 * page and, where needed, the selection, save the undo copy, change the page bitmap or a copy of
 * it, then let FinishEdit refresh the view, the working file and the thumbnail. Stamping all pages
 * changes the working file directly instead, keeps a backup of the whole file and reloads the page
 * from it. OnUndo puts that backup back if there is one, and otherwise the single-page undo copy.
 * The busy flag, undo state, selection and change counter live in the view, not here.
 */
#include "imagedoc/ImageViewEdits.h"

#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "docparts/BusyProgress.h"
#include "docparts/CInputAngleDlg.h"
#include "docparts/DocPartsHost.h"
#include "formats/RedBlackPlanes.h"
#include "formats/TextStamp.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/ColourResolution.h"
#include "imaging/ImageCodec.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/PageEditOps.h"
#include "imaging/RegionOps.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WaitCursor.h"
#include "viewer/PageEditTools.h"
#include "viewer/ViewerHost.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kMsgNoDiskSpace = 2003;
constexpr int kMsgNoMemory = 2006;
constexpr int kMsgStampOutside = 2058;
constexpr int kStrProcessing = 207;
constexpr int64_t kProgressRowStep = 1000;

// Serves as the general failure message of the edits, so it also appears when a temporary file
// could not be made or a tool run failed.
void ShowNoMemory() {
    AppMessageBoxId(kMsgNoMemory, MB_OK | MB_ICONERROR);
}

// Clears a flag on every way out of a command.
class BusyFlag {
public:
    // The constructor does not look at the old value, so the commands test the flag before they
    // create one. Two nested objects on the same flag would clear it when the inner one ends.
    explicit BusyFlag(int& flag) : m_flag(flag) { m_flag = 1; }
    ~BusyFlag() { m_flag = 0; }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;

private:
    int& m_flag;
};

// Puts a file in another's place in one step (the old one replaced whole).
bool RenameOver(const QString& from, const QString& to) {
    // On POSIX systems a rename cannot cross file systems, so the backup has to lie on the same
    // one as the working file.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

} // namespace

CImageViewEdits::CImageViewEdits(CViewTIFF& view) : m_view(view) {}

CImageViewEdits::~CImageViewEdits() {
    // The copy of the whole working file is only of use to this view's undo.
    if (!m_view.m_allPagesBackup.isEmpty())
        QFile::remove(m_view.m_allPagesBackup);
}

QString CImageViewEdits::ToolPath() const {
    return m_toolPath.isEmpty() ? QDir(GetInstallPath()).filePath(QStringLiteral("tolvex")) : m_toolPath;
}

// True means that the id belongs to this class, not that the edit ran: a handler that returns
// early or fails still gives true.
bool CImageViewEdits::OnCommand(int id) {
    switch (id) {
    case 32300:
        OnRotateLeft();
        return true;
    case 32301:
        OnRotateRight();
        return true;
    case 32302:
        OnRotate180();
        return true;
    case 32303:
        OnAutoDeskew();
        return true;
    case 32811:
        OnDeskewByLine();
        return true;
    case 32816:
        CancelDeskewLine();
        return true;
    case 32817:
        ExecuteDeskewLine();
        return true;
    case 32812:
        OnDeskewByAngle();
        return true;
    case 32305:
        OnDespeckle();
        return true;
    case 32307:
        OnHatch();
        return true;
    case 32826:
        OnStampText();
        return true;
    case 32870:
        OnStampTextAllPages();
        return true;
    case 57637:
        OnPaste();
        return true;
    case 57643:
        OnUndo();
        return true;
    case 32867:
        OnToBlackWhite();
        return true;
    case 32868:
        OnToWhiteRed();
        return true;
    default:
        return false;
    }
}

// The value of enabled is written only when the result is true; for other ids the caller's value
// stays as it was.
bool CImageViewEdits::UpdateCommand(int id, bool& enabled) const {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    const bool region = m_view.Selection() != nullptr;
    const bool editable = doc && doc->m_editable != 0;
    const int bpp = doc ? doc->m_bitsPerPixel : 0;
    // An 8-bit page counts as grey unless it is a red-black page, and a grey page gets neither
    // colour conversion. A 1-bit page can still go to white-red, but not to black-white, which it
    // already is.
    const bool greyPage = doc && bpp == 8 && !doc->IsRedBlackPage();
    switch (id) {
    case 57637: {
        const QMimeData* data = QApplication::clipboard()->mimeData();
        enabled = region && data && data->hasImage();
        return true;
    }
    case 32867:
        enabled = editable && region && bpp != 1 && bpp != 24 && !greyPage;
        return true;
    case 32868:
        enabled = editable && region && bpp != 24 && !greyPage;
        return true;
    default:
        return false;
    }
}

// Needs a document with a finished page in its bitmap. The depth is read back from the bitmap
// because an edit may have changed it, and UpdateCommand decides from the stored field.
void CImageViewEdits::FinishEdit() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    doc->m_bitsPerPixel = doc->m_bitmap.BitsPerPixel();
    ++m_view.m_generation;
    m_view.m_area->viewport()->update();
    m_view.UpdateTitle();
    m_view.CommitPageEdit();
    m_view.RefreshCurrentThumbnail();
}

// ---------------------------------------------------------------- rotations

void CImageViewEdits::RotateRightAngle(int degrees) {
    // The turn works on the document's own bitmap, so the undo copy has to be saved before it; if
    // that fails, the command ends with the page unchanged.
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (m_view.m_busy || !doc || !doc->m_bitmap.IsAllocated())
        return;
    CWaitCursor wait;
    if (!m_view.SaveUndoCopy())
        return;
    int r = ImgFailure;
    {
        // The inner block ends the busy state before the error message is shown and before
        // FinishEdit commits the page.
        BusyFlag busy(m_view.m_busy);
        busyProgressRec rec;
        BeginBusyProgress(nullptr, rec, 100, 1);
        r = BakeViewPerspective(doc->m_bitmap);
        if (r == ImgOk)
            r = RotatePageRightAngle(doc->m_bitmap, degrees);
        EndBusyProgress(rec);
    }
    if (r != ImgOk) {
        ShowNoMemory();
        return;
    }
    RotateRegions(degrees);
    // A quarter turn swaps width and height, so the stored size is read back from the bitmap, and
    // the scroll range and zoom are set again before FinishEdit repaints.
    doc->m_width = int(doc->m_bitmap.Width());
    doc->m_height = int(doc->m_bitmap.Height());
    const QSize size = m_view.ViewedPageSize();
    m_view.SetPageScrollSizes(size.width(), size.height());
    m_view.ApplyZoomPercent();
    FinishEdit();
}

void CImageViewEdits::RotateRegions(int angle) {
    const QSize page = m_view.ViewedPageSize();
    const double cx = page.width() / 2.0, cy = page.height() / 2.0;
    auto turn = [&](QPointF p) {
        const double x = p.x() - cx, y = p.y() - cy;
        QPointF q;
        switch (angle) {
        case 90:
            // With y growing downwards this is a clockwise quarter turn: a point 20 right of and
            // 10 below the centre moves to 10 left of and 20 below it.
            q = QPointF(-y, x);
            break;
        case 180:
            q = QPointF(-x, -y);
            break;
        case 270:
            q = QPointF(y, -x);
            break;
        default:
            q = QPointF(x, y);
            break;
        }
        return q + QPointF(cx, cy);
    };
    for (auto& region : m_view.m_regions) {
        // Regions that are not rectangles, and empty rectangles, stay where they are.
        if (!region->isRectangle)
            continue;
        const QRect r = region->rect.normalized();
        if (r.isEmpty())
            continue;
        const QPointF a = turn(QPointF(r.left(), r.top()));
        const QPointF b = turn(QPointF(r.right(), r.bottom()));
        // After a turn the two corners need not be top left and bottom right any more, so the
        // rectangle is normalised again. The centre can fall on half a pixel, hence the rounding.
        region->rect = QRect(QPoint(int(std::lround(a.x())), int(std::lround(a.y()))),
                             QPoint(int(std::lround(b.x())), int(std::lround(b.y()))))
                           .normalized();
    }
}

// Takes care only of the turn and its error message. Callers save the undo copy beforehand and
// call FinishEdit only when the result is true.
bool CImageViewEdits::TurnKeepingSize(int hundredths) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    busyProgressRec rec;
    BeginBusyProgress(nullptr, rec, 100, 1);
    int r = BakeViewPerspective(doc->m_bitmap);
    if (r == ImgOk)
        r = RotatePageKeepSize(doc->m_bitmap, hundredths);
    FinishBusyProgress(rec);
    if (r != ImgOk)
        ShowNoMemory();
    EndBusyProgress(rec);
    return r == ImgOk;
}

// ---------------------------------------------------------------- deskew

void CImageViewEdits::OnAutoDeskew() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (m_view.m_busy || !doc || !doc->m_bitmap.IsAllocated())
        return;
    // Unlike in RotateRightAngle, the flag stays set until the command returns, so FinishEdit runs
    // while the view is still busy.
    BusyFlag busy(m_view.m_busy);
    CWaitCursor wait;
    if (!m_view.SaveUndoCopy())
        return;
    // This file only supplies a unique stem for the name given to MeasureDeskew. Both names are
    // removed right after the measurement, whether it succeeded or not.
    const QString base = CreateWorkTempFile();
    if (base.isEmpty()) {
        ShowNoMemory();
        return;
    }
    const QString trimmed = base + QStringLiteral(".trimed.tif");
    // Millimetres become pixels at 25.4 mm to the inch, cut to a whole number: 10 mm at 300 dpi is
    // 118.1, so 118.
    const int64_t margin = int64_t(ViewerHost().TrimFrameWidthMm() * doc->m_dpi / 25.4);
    bool saveFailed = false;
    const int turn = MeasureDeskew(doc->m_bitmap, margin, ToolPath(), trimmed, saveFailed);
    QFile::remove(trimmed);
    QFile::remove(base);
    if (saveFailed) {
        ShowNoMemory();
        return;
    }
    // The measured turn is in hundredths of a degree. Zero skips the turning, yet FinishEdit still
    // runs and commits the page as it is.
    if (turn != 0 && !TurnKeepingSize(turn))
        return;
    FinishEdit();
}

void CImageViewEdits::OnDeskewByLine() {
    m_view.m_skewLineState = 1;
    m_view.m_skewLine = QRect();
}

void CImageViewEdits::CancelDeskewLine() {
    m_view.m_skewLine = QRect();
    m_view.m_skewLineState = 0;
    m_view.m_area->viewport()->update();
}

void CImageViewEdits::ExecuteDeskewLine() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc || !doc->m_bitmap.IsAllocated())
        return;
    // The line runs from (left, top) as clicked first to (right, bottom) as clicked last.
    const QRect line = m_view.m_skewLine;
    // The rectangle is deliberately not normalised here, so dx and dy keep their signs and may be
    // negative or zero.
    const int dx = line.right() - line.left(), dy = line.bottom() - line.top();
    if (dx == 0 && dy == 0) { // a point has no direction to level
        CancelDeskewLine();
        return;
    }
    // The page turns against the slope of the line. With dx 100 and dy 10 the slope is 5.71
    // degrees, the angle -5.71, and adding 360 gives 354.29, passed on as 35428. Drawing the same
    // line from its other end gives the same quotient and so the same angle. A vertical line is
    // handled apart because dx would be a zero divisor.
    double angle = dx == 0 ? (dy > 0 ? -90.0 : 90.0) : std::atan(double(dy) / double(dx)) * -180.0 / M_PI;
    if (angle < 0)
        angle += 360;
    CWaitCursor wait;
    if (!m_view.SaveUndoCopy())
        return;
    // The line is dropped only after the undo copy is saved; if saving fails, it stays armed and
    // the command can be given again.
    m_view.m_skewLine = QRect();
    m_view.m_skewLineState = 0;
    if (!TurnKeepingSize(int(angle * 100))) {
        // FinishEdit does not run after a failed turn, so the repaint that takes the line off the
        // screen is done here.
        m_view.m_area->viewport()->update();
        return;
    }
    FinishEdit();
}

void CImageViewEdits::OnDeskewByAngle() {
    CInputAngleDlg dlg(&m_view);
    if (dlg.exec() != QDialog::Accepted)
        return;
    // Text that is not a number converts to 0, which DeskewByAngle ignores.
    DeskewByAngle(dlg.m_angleText.toDouble());
}

void CImageViewEdits::DeskewByAngle(double degrees) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (degrees == 0 || !doc || !doc->m_bitmap.IsAllocated())
        return;
    CWaitCursor wait;
    if (!m_view.SaveUndoCopy())
        return;
    // A negative angle becomes the matching clockwise one: -1.5 turns into 358.5 and is passed on
    // as 35850 hundredths.
    if (degrees < 0)
        degrees += 360;
    if (!TurnKeepingSize(int(std::lround(degrees * 100))))
        return;
    FinishEdit();
}

// ---------------------------------------------------------------- despeckle

void CImageViewEdits::OnDespeckle() {
    if (m_view.m_busy)
        return;
    BusyFlag busy(m_view.m_busy);
    const QComboBox* box = m_view.DespeckleBox();
    // The box counts from 0 and gives -1 when nothing is chosen, which is raised to 0. Levels
    // start at 1, so the third entry, index 2, becomes level 3.
    const int index = box ? std::max(0, box->currentIndex()) : m_view.m_despeckleLevel;
    Despeckle(index + 1);
}

// Does not test or set the busy flag; OnDespeckle holds it around this call. The selection may be
// null here, while hatching needs one.
void CImageViewEdits::Despeckle(int level) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc || !doc->m_bitmap.IsAllocated())
        return;
    CWaitCursor wait;
    if (!m_view.SaveUndoCopy())
        return;
    // The two file names for the tool are built from the undo file's name, so this comes after
    // SaveUndoCopy.
    const QString& undo = m_view.m_undoFile;
    const int r =
        DespeckleWithTool(doc->m_bitmap, m_view.Selection(), doc->IsRedBlackPage(), level, ToolPath(),
                          undo + QStringLiteral(".despeck.tif"), undo + QStringLiteral(".despeckred.tif"));
    if (r != ImgOk) {
        ShowNoMemory();
        return;
    }
    m_view.ApplySelectionToBitmap();
    FinishEdit();
}

// Changes the document's bitmap directly and saves no undo copy, so the caller must have done
// that. The status bar is reset on failure too, while the stored depth changes only on success.
bool CImageViewEdits::ConvertPageDepth(const std::vector<RgbQuad>& palette, int bits) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    IDocPartsHost& host = DocPartsHost();
    host.SetStatusText(LoadResString(kStrProcessing));
    host.BeginStatusProgress(int(doc->m_bitmap.Height()));
    host.RepaintStatusBar();
    // The bar moves every 1000 rows; the conversion runs on the UI thread, so the status bar is
    // painted at once.
    const int r = ChangeColourResolution(doc->m_bitmap, bits, ColourUsePalette, palette.data(),
                                         int(palette.size()), [&host](int64_t rows) {
                                             if (rows % kProgressRowStep == 0) {
                                                 host.SetStatusProgress(int(rows - 1));
                                                 host.RepaintStatusBar();
                                             }
                                         });
    host.SetStatusProgress(0);
    host.EndStatusProgress();
    host.SetStatusText(QString());
    if (r == ImgOk)
        doc->m_bitsPerPixel = doc->m_bitmap.BitsPerPixel();
    return r == ImgOk;
}

// ---------------------------------------------------------------- hatch and stamps

HatchBrush CImageViewEdits::MakeHatchBrush(bool twentyFourBit) const {
    return CreateHatchBrushFor(m_view.m_pDoc->m_hatchPattern, twentyFourBit);
}

void CImageViewEdits::OnHatch() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    CWaitCursor wait;
    // SaveUndoCopy stands last in the condition, so it runs only when there are a document, a
    // selection and a page to hatch.
    if (!doc || !m_view.Selection() || !doc->m_bitmap.IsAllocated() || !m_view.SaveUndoCopy())
        return;
    // A red hatch needs a page that holds red: 8 bits with the white-red-black palette, or 24 bits
    // for a grey page.
    const int pattern = doc->m_hatchPattern;
    CPageBitmap& page = doc->m_bitmap;
    // Only the red patterns 3 to 5 can force a conversion, and a 24-bit page needs none. Pattern 4
    // on a 1-bit page takes it to 8 bits; on an 8-bit grey page it takes it to 24.
    if (pattern >= 3 && pattern <= 5 && page.BitsPerPixel() != 24) {
        const bool grey = page.BitsPerPixel() == 8 && page.GreyPaletteKind() != 0;
        if (!ConvertPageDepth(NewWhiteRedBlackPalette(), grey ? 24 : 8)) {
            ShowNoMemory();
            return;
        }
    }
    // The brush is made after the conversion because the page may only now have become a 24-bit
    // one.
    const HatchBrush brush = MakeHatchBrush(page.BitsPerPixel() == 24);
    if (HatchRegion(page, *m_view.Selection(), brush.style, brush.colour) != ImgOk) {
        ShowNoMemory();
        return;
    }
    FinishEdit();
}

void CImageViewEdits::OnStampText() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    CWaitCursor wait;
    if (!doc || !doc->m_bitmap.IsAllocated() || !m_view.SaveUndoCopy())
        return;
    // The stamp is drawn on a copy, so a drawing error or a stamp outside the page leaves the
    // document's bitmap untouched.
    CPageBitmap page;
    bool overflow = false;
    if (!page.CopyFrom(doc->m_bitmap)) {
        ShowNoMemory();
        return;
    }
    page.FreeRegion();
    const int r = DrawTextStamp(doc->m_stampColor, page, doc->m_sourcePath, ViewerStampRecord(),
                                QDateTime::currentDateTime(), overflow);
    if (r != ImgOk) {
        ShowNoMemory();
        return;
    }
    if (overflow) {
        // Nothing was drawn: the page stays as the undo copy holds it, so there is nothing to undo.
        m_view.m_undoAvailable = 0;
        AppMessageBoxId(kMsgStampOutside, MB_OK);
        return;
    }
    doc->m_bitmap = std::move(page);
    m_view.ApplySelectionToBitmap();
    FinishEdit();
}

void CImageViewEdits::OnStampTextAllPages() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc || doc->m_workFile.isEmpty())
        return;
    CWaitCursor wait;
    // The earlier backup is given up before a new one is made, since the view has room for only
    // one path.
    m_view.DropAllPagesUndo();
    const QString backup = CreateWorkTempFile();
    if (backup.isEmpty() || !CopyFileWithProgress(doc->m_workFile, nullptr, backup)) {
        if (!backup.isEmpty())
            QFile::remove(backup);
        AppMessageBoxId(kMsgNoDiskSpace, MB_OK | MB_ICONERROR);
        return;
    }
    // Success is 1 here, not ImgOk as with the other page operations.
    if (StampTextOnAllPages(nullptr, doc->m_workFile, doc->m_sourcePath, doc->m_stampColor) != 1) {
        // Pages before the failure were stamped in place: the copy goes back whole.
        if (!RenameOver(backup, doc->m_workFile))
            QFile::remove(backup);
        return;
    }
    // From here on the view keeps the backup for OnUndo. The single-page undo is switched off
    // because its copy dates from before the stamp.
    m_view.m_allPagesBackup = backup;
    m_view.m_undoAvailable = 0;
    ReloadAllPages();
}

// Here the working file is already the newer side, so the page is loaded from it rather than
// committed to it as in FinishEdit. The selection is applied after loading because the load brings
// in a new page.
void CImageViewEdits::ReloadAllPages() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (CViewThumbnail* pane = m_view.Pane())
        pane->ResetEntries();
    m_view.LoadPage(doc->m_currentPage);
    m_view.ApplySelectionToBitmap();
    ++m_view.m_generation;
    m_view.m_area->viewport()->update();
    doc->SetModifiedFlag(true);
    m_view.RefreshCurrentThumbnail();
}

// ---------------------------------------------------------------- selection edits

void CImageViewEdits::OnPaste() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc || !doc->m_editable || !m_view.Selection() || !doc->m_bitmap.IsAllocated())
        return;
    CWaitCursor wait;
    // An empty clipboard ends the command before SaveUndoCopy, so the undo copy of the previous
    // edit is kept.
    const QImage image = QApplication::clipboard()->image();
    if (image.isNull())
        return;
    // The selection supplies only the position: with bounds starting at (50, 80), the image's
    // first pixel lands there, and the image may reach beyond the selection.
    const QPoint at = m_view.Selection()->Bounds().topLeft();
    if (!m_view.SaveUndoCopy())
        return;
    CPageBitmap pasted;
    if (!BitmapFromImage(image, pasted)) {
        ShowNoMemory();
        return;
    }
    // The pasted image keeps its size: it covers the page from the corner up to the page's edge.
    if (CombineAt(doc->m_bitmap, pasted, at.x(), at.y()) != ImgOk) {
        ShowNoMemory();
        return;
    }
    FinishEdit();
}

void CImageViewEdits::ConvertSelection(bool toBlackWhite) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc || !doc->m_editable || !m_view.Selection() || !doc->m_bitmap.IsAllocated())
        return;
    CWaitCursor wait;
    if (!m_view.SaveUndoCopy())
        return;
    // Two rectangles, or a single region of another shape, give false. The size test also keeps
    // front() from being called on an empty list.
    const bool oneRectangle = m_view.m_regions.size() == 1 && m_view.m_regions.front()->isRectangle;
    CPageBitmap page;
    if (!page.CopyFrom(doc->m_bitmap) ||
        ConvertSelectionColours(page, *m_view.Selection(), oneRectangle, toBlackWhite) != ImgOk) {
        ShowNoMemory();
        return;
    }
    doc->m_bitmap = std::move(page);
    FinishEdit();
}

// ---------------------------------------------------------------- undo

void CImageViewEdits::OnUndo() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc)
        return;
    CWaitCursor wait;
    // While a backup of all pages exists it takes precedence, and the single-page copy is not
    // looked at. With neither, the command does nothing.
    if (!m_view.m_allPagesBackup.isEmpty())
        UndoAllPages();
    else if (m_view.m_undoAvailable)
        UndoPage();
}

void CImageViewEdits::UndoAllPages() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    // If the rename fails, the path is kept and undo can be tried again. On success the backup has
    // become the working file, so the path is cleared and the destructor has nothing left to
    // remove.
    if (!RenameOver(m_view.m_allPagesBackup, doc->m_workFile))
        return;
    m_view.m_allPagesBackup.clear();
    ReloadAllPages();
}

void CImageViewEdits::UndoPage() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    const QString& undo = m_view.m_undoFile;
    CImageFileInfo info;
    // The header is read first because its size and resolution are needed further down, after the
    // undo file has been deleted.
    if (undo.isEmpty() || ReadImageFileInfo(undo, 1, false, info) != ImgOk)
        return;
    // The copy is read into a bitmap of its own; the page changes only once it is whole.
    CPageBitmap page;
    int r = ImgFailure;
    try {
        r = CImageCodec::LoadPage(undo, 1, 0, LoadNormal, page, nullptr);
        // A second, tolerant attempt is made only for 1-bit pages, and not after a lack of memory,
        // which another read would not cure.
        if (r != ImgOk && r != ImgErrNoMemory && info.bitsPerPixel == 1)
            r = CImageCodec::LoadPage(undo, 1, 0, LoadTolerantA, page, nullptr);
    } catch (const std::bad_alloc&) {
        // A failed allocation becomes an ordinary result, so the function returns below with the
        // document's page unchanged.
        r = ImgErrNoMemory;
    }
    if (r != ImgOk)
        return;
    // The flag covers the steps in which the bitmap, the stored sizes and the scroll range do not
    // yet agree; it is cleared before CommitPageEdit runs.
    m_view.m_committing = 1;
    doc->m_bitmap = std::move(page);
    doc->m_width = int(info.width);
    doc->m_height = int(info.height);
    // Adding 0.5 rounds to the nearest whole value: 399.6 gives 400 where plain cutting would give
    // 399.
    doc->m_dpi = int(info.xResolution + 0.5);
    doc->m_bitsPerPixel = doc->m_bitmap.BitsPerPixel();
    QFile::remove(undo);
    const QSize size = m_view.ViewedPageSize();
    m_view.SetPageScrollSizes(size.width(), size.height());
    m_view.ApplyZoomPercent();
    m_view.ApplySelectionToBitmap();
    // The undo file is gone by now, so a second undo must not try to read it.
    m_view.m_undoAvailable = 0;
    m_view.m_committing = 0;
    ++m_view.m_generation;
    m_view.m_area->viewport()->update();
    // The edit being undone was already written to the working file, so the restored page has to
    // be committed there as well.
    m_view.CommitPageEdit();
    m_view.UpdateTitle();
    m_view.RefreshCurrentThumbnail();
}
