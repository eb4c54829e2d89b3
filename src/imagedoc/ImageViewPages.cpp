/*
 * Changes the page structure of an open document: it adds pages from another file, deletes and
 * moves pages, and carries out page drops. Each change stops the thumbnail pane's builder and
 * describes the wanted result as a list of page references. Apply is the one place that runs the
 * write and then brings page count, current page, undo state, pane and view into line with it.
 * Rebuild serves changes that are purely a new page order, while insertions pass Apply their own
 * write with a check on red-black pages and file size. Once Apply is reached, its failure paths
 * restart the builder; before that, the command that stopped it must do so.
 */
#include "imagedoc/ImageViewPages.h"

#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "docparts/BusyProgress.h"
#include "docparts/DocPartsHost.h"
#include "formats/CKVDDecoder.h"
#include "formats/CPDFParse.h"
#include "formats/ImageFileOps.h"
#include "formats/KvdResult.h"
#include "formats/RedBlackPlanes.h"
#include "imagedoc/CInserpageDlg.h"
#include "imagedoc/CSwapPageDlg.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ImagePageFile.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ThumbnailDragData.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "imaging/ImageFileInfo.h"
#include "imaging/ImagingTypes.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"
#include "platform/WaitCursor.h"

#include <QAbstractScrollArea>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace {

// Also shown when a PDF cannot be converted or its red layer cannot be merged, not just when an
// allocation fails.
constexpr int kMsgNoMemory = 1011;

// The status bar's progress while a page write works through its pages: the page being written
// (1-based). The write runs on the UI thread, so the bar is painted at once.
void StepStatusProgress(int index) {
    DocPartsHost().SetStatusProgress(index + 1);
    DocPartsHost().RepaintStatusBar();
}
constexpr int kMsgRedBlackIntoKvd = 2038;
constexpr int kMsgOver2GB = 2040;
constexpr int kMsgDeleteQuestion = 2008;
// 2,147,483,648 bytes. The checks compare with "greater than", so a sum of exactly this size still
// passes.
constexpr int64_t kMaxWorkFileBytes = 0x80000000LL;

void ErrorBox(int id, const QString& arg = QString()) {
    AppMessageBoxId(id, MB_OK | MB_ICONERROR, arg);
}

// A work TIFF for a converted PDF or KVD file: a temporary name in the work folder + ".gear.tif".
QString MakeGearFile() {
    const QString folder = GetTempWorkPath();
    const QString name = CreateUniqueFileIn(folder, "ftptemp");
    // An empty result tells the caller that no work file name could be had; InsertFile tests for
    // it before converting.
    if (name.isEmpty())
        return QString();
    QFile::remove(name); // only the name is wanted; the converted TIFF gets the suffix
    return name + QStringLiteral(".gear.tif");
}

} // namespace

// The two page dialogs get runnable defaults here, but m_runOpenDialog stays empty on purpose:
// OnAddPages takes an empty function as the sign to show the real file dialog. The view is held by
// reference and must outlive this object.
CImageViewPages::CImageViewPages(CViewTIFF& view) : m_view(view) {
    m_runInsertDialog = [](CInserpageDlg& dlg) { return dlg.exec() == QDialog::Accepted; };
    m_runSwapDialog = [](CSwapPageDlg& dlg) { return dlg.exec() == QDialog::Accepted; };
}

// True means that the id belongs to this class, not that anything changed: a cancelled dialog or a
// failed write also gives true.
bool CImageViewPages::OnCommand(int id) {
    switch (id) {
    case 32807:
        OnAddPages();
        return true;
    case 32808:
        OnDeletePage();
        return true;
    case 32809:
        OnMovePage();
        return true;
    default:
        return false;
    }
}

bool CImageViewPages::AcceptsFileDrop(const QMimeData* data) {
    return data && data->hasUrls() && pagedrag::AnySupportedFile(data->urls());
}

void CImageViewPages::OpenDroppedFiles(const QList<QUrl>& urls) {
    IImageDocHost* host = ImageDocHost();
    if (!host)
        return;
    for (const QUrl& url : urls) {
        if (url.isLocalFile() && IsSupportedImageFile(url.toLocalFile()))
            host->OpenDocumentFile(url.toLocalFile());
    }
}

// Goes by the extension of the source path, for which GetSourceType gives 2 when it is ".kvd".
// This is a separate question from IsKvdWorkFile, which looks at the working copy's name; the page
// limit uses this one and the red-black check uses the other.
bool CImageViewPages::IsKvdSource() const {
    return m_view.m_pDoc && m_view.m_pDoc->GetSourceType() == 2;
}

void CImageViewPages::OnAddPages() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc)
        return;
    QString path;
    if (m_runOpenDialog) {
        path = m_runOpenDialog();
    } else {
        IImageDocHost* host = ImageDocHost();
        // KVD files are offered only when the host reports that they can be handled; without a
        // host the filter leaves them out.
        const bool kvd = host && host->KvdAvailable();
        const QString filter = kvd ? QStringLiteral("%1 (*.tif *.pdf *.kvd *.jpg)").arg(LoadResString(505))
                                   : QStringLiteral("%1 (*.tif *.pdf *.jpg)").arg(LoadResString(504));
        QFileDialog dlg(&m_view, LoadResString(506), QString(), filter);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        if (dlg.exec() == QDialog::Accepted && !dlg.selectedFiles().isEmpty())
            path = dlg.selectedFiles().front();
    }
    // An empty path means the dialog was cancelled. The new pages go right after the current one:
    // with page 3 showing, the first inserted page becomes page 4.
    if (!path.isEmpty())
        InsertFile(path, doc->m_currentPage + 1);
}

// Works in stages: a PDF or KVD file is first converted to a work TIFF, then the page limit is
// checked, a range is asked for when there is more than one page, and Apply writes the result.
// Messages name the file the user chose, never the work TIFF.
void CImageViewPages::InsertFile(const QString& path, int position) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc)
        return;
    CWaitCursor wait;
    CViewThumbnail* pane = m_view.Pane();
    if (pane)
        pane->StopBuilder();
    // Every return between here and Apply has to call this, or the pane would be left with its
    // builder stopped. After Apply it is not needed, since Apply restarts the builder itself on
    // failure.
    const auto restart = [pane] {
        if (pane)
            pane->StartBuilder();
    };
    QString source = path;
    QString gear; // a work TIFF this command made; the only file it may delete
    // Captures gear by reference because the name is assigned later. For TIFF and JPEG input gear
    // stays empty and this does nothing, so the user's own file is not touched. The second name is
    // the red layer that a PDF conversion can leave beside the TIFF.
    const auto dropGear = [&gear] {
        if (!gear.isEmpty()) {
            QFile::remove(gear);
            QFile::remove(gear + QStringLiteral(".br.tif"));
        }
    };
    // The last three characters decide, whatever their case. Anything other than PDF or KVD skips
    // conversion and is read directly from the given path.
    const QString kind = path.right(3).toUpper();
    if (kind == QLatin1String("PDF")) {
        CImageFileInfo fi;
        // Reading the first page's facts before parsing lets an encrypted PDF get its own message,
        // 2022, instead of the general 1000.
        const int r = ReadImageFileInfo(path, 1, true, fi);
        if (r != ImgOk) {
            ErrorBox(r == ImgErrEncrypted ? 2022 : 1000, path);
            restart();
            return;
        }
        gear = MakeGearFile();
        CPDFParse pdf(path, false);
        if (gear.isEmpty() || !pdf.IsValid()) {
            ErrorBox(1000, path);
            restart();
            return;
        }
        if (!pdf.SaveAsTIFF(gear)) {
            dropGear();
            ErrorBox(kMsgNoMemory);
            restart();
            return;
        }
        const QString companion = gear + QStringLiteral(".br.tif");
        if (QFileInfo::exists(companion)) {
            // The red layer goes into the pages; a layer that cannot be merged stops the insert
            // rather than losing the red silently.
            const bool merged = MergeRedPlaneFile(gear, companion) == 1;
            // Removed whether or not the merge worked, because its content is either in the pages
            // by now or the insert is given up.
            QFile::remove(companion);
            if (!merged) {
                dropGear();
                ErrorBox(kMsgNoMemory);
                restart();
                return;
            }
        }
        source = gear;
    } else if (kind == QLatin1String("KVD")) {
        gear = MakeGearFile();
        KVDCONVERTER::CKVDDecoder decoder;
        kvdDocumentInfoRec info{};
        // Must start at 0: when gear is empty the condition below stops before GetDocumentInfo
        // runs, yet the failure message still reads this value.
        int isProtected = 0;
        if (gear.isEmpty() || decoder.GetDocumentInfo(path, info, isProtected) != 1) {
            ShowKvdInfoFailureMessage(isProtected != 0, path);
            restart();
            return;
        }
        // Success is 0 here, whereas GetDocumentInfo above reports it as 1.
        const int r = decoder.DecodeToTIFF(path, gear);
        if (r != 0) {
            ShowKvdDecodeMessage(r, path, decoder.RefusalReason());
            dropGear();
            restart();
            return;
        }
        source = gear;
    }

    // The limit depends on the document that receives the pages, not on the kind of file being
    // inserted.
    const bool kvdSource = IsKvdSource();
    const int filePages = GetImagePageCount(source);
    if (filePages <= 0) {
        ErrorBox(2001, path);
        dropGear();
        restart();
        return;
    }
    // Counts all pages of the file, since the range is chosen only afterwards: a file that would
    // exceed the limit as a whole is refused even if a few of its pages would fit.
    if (int(doc->m_pageCount) + filePages > imagepages::PageLimit(kvdSource)) {
        AppMessageBoxId(imagepages::PageLimitMessage(kvdSource), MB_OK);
        dropGear();
        restart();
        return;
    }
    int from = 1;
    int to = 1;
    if (filePages > 1) {
        CInserpageDlg dlg(&m_view);
        // completeBaseName drops only the last suffix, and the last four characters put it back:
        // "scan.v2.pdf" gives "scan.v2" and then ".pdf".
        dlg.m_fileName = QFileInfo(path).completeBaseName() + path.right(4);
        dlg.m_total = filePages;
        dlg.m_allPages = 1;
        dlg.m_from = 1;
        dlg.m_to = filePages;
        if (!m_runInsertDialog(dlg)) {
            restart();
            return;
        }
        if (dlg.m_allPages) {
            from = 1;
            to = filePages;
        } else {
            // The lower bound of the second clamp is the new start, so a reversed range shrinks to
            // one page: 8 to 3 in a file of 10 becomes 8 to 8. This keeps n below at 1 or more.
            from = std::clamp(dlg.m_from, 1, filePages);
            to = std::clamp(dlg.m_to, from, filePages);
        }
    }
    const int n = to - from + 1;
    std::vector<PageSourceRef> inserted;
    for (int p = from; p <= to; ++p)
        inserted.push_back({source, p, nullptr});
    const int count = doc->m_pageCount;
    // count + 1 is a valid position and means after the last page.
    const int pos = std::clamp(position, 1, count + 1);
    const bool kvdWork = imagepages::IsKvdWorkFile(doc->m_workFile);
    IImageDocHost* host = ImageDocHost();
    const bool newApi = host && host->KvdNewApi();
    const int64_t workSize = QFileInfo(doc->m_workFile).size();
    // Judges the pages to be inserted: 0 admits, anything else is the id of the message that
    // explains the refusal. workSize is taken once, before the write begins.
    const auto admit = [&](int, int, bool redBlack, int64_t bytes) {
        if (redBlack && kvdWork && !newApi)
            return kMsgRedBlackIntoKvd;
        if (workSize + bytes > kMaxWorkFileBytes)
            return kMsgOver2GB;
        return 0;
    };
    const QString work = doc->m_workFile;
    // The first inserted page becomes the current one. Apply runs the write before it returns, so
    // the lambda may refer to these local variables.
    Apply(count + n, std::min(pos, count + n), n,
          [&] { return imagepages::InsertPagesIntoFile(work, pos, inserted, admit, StepStatusProgress); });
    // The converted pages are in the working copy now (or the insert failed): the work TIFF has
    // no further use, and leaving it would keep a copy of the pages in VL3WORK after the
    // document is closed.
    dropGear();
}

void CImageViewPages::OnDeletePage() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    // The last remaining page cannot be deleted, so the plan built below always holds at least one
    // page.
    if (!doc || doc->m_pageCount < 2)
        return;
    if (AppMessageBoxId(kMsgDeleteQuestion, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    if (CViewThumbnail* pane = m_view.Pane())
        pane->StopBuilder();
    CWaitCursor wait;
    const int count = doc->m_pageCount;
    const int current = doc->m_currentPage;
    std::vector<PageSourceRef> plan;
    for (int p = 1; p <= count; ++p)
        if (p != current)
            plan.push_back({doc->m_workFile, p, nullptr});
    // The page before the deleted one is shown next: deleting page 5 shows page 4, and deleting
    // page 1 shows the new page 1.
    Rebuild(plan, std::max(1, current - 1));
}

void CImageViewPages::OnMovePage() {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc)
        return;
    const int count = doc->m_pageCount;
    const int current = doc->m_currentPage;
    CSwapPageDlg dlg(&m_view);
    dlg.m_current = current;
    dlg.m_pageCount = count;
    if (!m_runSwapDialog(dlg))
        return;
    const int n = CSwapPageDlg::ClampPage(dlg.m_n, count);
    if (n == current)
        return;
    // Positions count in the old order and name the page before which the moved one goes. With
    // page 5 current and 2 entered, "before" gives 2 and "after" gives 3.
    const int insertAt = dlg.m_before ? n : n + 1;
    // Catches a move to where the page already stands: with page 3 current, "after page 2" also
    // gives 3, and no file needs to be written.
    if (insertAt == current)
        return;
    if (CViewThumbnail* pane = m_view.Pane())
        pane->StopBuilder();
    // The moved page, too, is taken from the working copy, which holds every edit of it: like
    // the others it keeps its stored bytes.
    std::vector<PageSourceRef> plan;
    for (int page : imagepages::MoveOrder(count, {current}, insertAt))
        plan.push_back({doc->m_workFile, page, nullptr});
    Rebuild(plan, n);
}

int CImageViewPages::MovePages(const pageDropRequest& request) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc)
        return 0;
    const int count = doc->m_pageCount;
    const int current = doc->m_currentPage;
    const std::vector<int> selected = imagepages::SelectedPages(request.flags);
    // Checked before the builder is stopped, so this return has nothing to restart.
    if (selected.empty() || request.position < 1 || request.position > count + 1)
        return 0;
    if (CViewThumbnail* pane = m_view.Pane())
        pane->StopBuilder();
    // An empty path stands for this document's own working copy. Only the branch for several pages
    // reads from it.
    const QString source = request.path.isEmpty() ? doc->m_workFile : request.path;
    std::vector<PageSourceRef> plan;
    int newCurrent = 0;
    if (selected.size() == 1) {
        // A page drag starts from the current page's thumbnail: that page moves.
        for (int page : imagepages::MoveOrder(count, {current}, request.position))
            plan.push_back({doc->m_workFile, page, nullptr});
        newCurrent = imagepages::CurrentAfterSingleMove(current, request.position, count);
    } else {
        for (int page : imagepages::MoveOrder(count, selected, request.position))
            plan.push_back({source, page, nullptr});
        newCurrent =
            imagepages::CurrentAfterMultiMove(current, request.position, count, int(selected.size()));
    }
    return Rebuild(plan, newCurrent) ? 1 : 0;
}

int CImageViewPages::CopyPages(const pageDropRequest& request) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    if (!doc)
        return 0;
    const int count = doc->m_pageCount;
    const std::vector<int> selected = imagepages::SelectedPages(request.flags);
    // Position count + 1 appends after the last page. As in MovePages, the builder is still
    // running at this point.
    if (selected.empty() || request.position < 1 || request.position > count + 1)
        return 0;
    CWaitCursor wait;
    CViewThumbnail* pane = m_view.Pane();
    if (pane)
        pane->StopBuilder();
    const bool kvdSource = IsKvdSource();
    const int n = int(selected.size());
    // The builder has been stopped by now, so a refusal has to start it again before returning.
    if (count + n > imagepages::PageLimit(kvdSource)) {
        AppMessageBoxId(imagepages::PageLimitMessage(kvdSource), MB_OK);
        if (pane)
            pane->StartBuilder();
        return 0;
    }
    std::vector<PageSourceRef> inserted;
    for (int page : selected)
        inserted.push_back({request.path, page, nullptr});
    const int pos = request.position;
    const bool kvdWork = imagepages::IsKvdWorkFile(doc->m_workFile);
    const int64_t workSize = QFileInfo(doc->m_workFile).size();
    const auto admit = [&](int, int, bool redBlack, int64_t bytes) {
        if (redBlack && kvdWork)
            return kMsgRedBlackIntoKvd;
        if (workSize + bytes > kMaxWorkFileBytes)
            return kMsgOver2GB;
        return 0;
    };
    const QString work = doc->m_workFile;
    return Apply(count + n, std::min(pos, count + n), n,
                 [&] {
                     return imagepages::InsertPagesIntoFile(work, pos, inserted, admit, StepStatusProgress);
                 })
               ? 1
               : 0;
}

// Needs a non-null document, which the callers check. The plan is the complete new page list, so
// its size serves both as the new page count and as the length of the progress bar. No admit
// function is passed.
bool CImageViewPages::Rebuild(const std::vector<PageSourceRef>& plan, int newCurrent) {
    const QString work = m_view.m_pDoc->m_workFile;
    return Apply(int(plan.size()), newCurrent, int(plan.size()),
                 [&] { return imagepages::RebuildPageFile(work, plan, {}, StepStatusProgress); });
}

// newCount must be at least 1, since clamping the current page to 1..newCount needs a valid range,
// and it must fit the 16 bits in which the document keeps it. Callers that add pages test the page
// limit first.
bool CImageViewPages::Apply(int newCount, int newCurrent, int progressPages,
                            const std::function<int()>& write) {
    CRQ9TIFFDoc* doc = m_view.m_pDoc;
    CViewThumbnail* pane = m_view.Pane();
    // CheckWorkingCopy shows its own message when the file has gone, so none is added here.
    if (!doc->CheckWorkingCopy()) {
        if (pane)
            pane->StartBuilder();
        return false;
    }
    int result = 0;
    {
        busyProgressRec rec;
        // The inner block ends the busy display before any error box appears, on success and
        // failure alike.
        BeginBusyProgress(nullptr, rec, progressPages, 0);
        result = write();
        EndBusyProgress(rec);
    }
    // Nothing in the document or the view has been changed up to here, so a failed write only
    // needs its message and the builder running again.
    if (result != 0) {
        ErrorBox(result);
        if (pane)
            pane->StartBuilder();
        return false;
    }
    // Count and current page are set before the pane and the view are refreshed below, so that
    // both meet the new structure.
    doc->m_pageCount = uint16_t(newCount);
    doc->m_currentPage = uint16_t(std::clamp(newCurrent, 1, newCount));
    // The undo copy belonged to a page that may now stand elsewhere, and the copy of the whole
    // working file made before a stamp on all pages holds the old page structure: putting it
    // back would bring back deleted pages or drop inserted ones behind the view's back.
    m_view.m_undoAvailable = 0;
    // Must go together with the flag above: either undo copy would refer to page numbers that no
    // longer apply.
    m_view.DropAllPagesUndo();
    if (pane)
        pane->ResetEntries();
    // The change is in the working copy only; the flag makes closing the document ask whether to
    // save it to the source.
    doc->SetModifiedFlag(true);
    m_view.LoadPage(doc->m_currentPage);
    m_view.m_area->viewport()->update();
    return true;
}
