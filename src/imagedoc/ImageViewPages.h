#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class CInserpageDlg;
class QMimeData;
class QUrl;
class CSwapPageDlg;
class CViewTIFF;
struct PageSourceRef;

// A page drop handed to the image view: the pages' working copy, the page (1-based) before which
// they go (page count + 1: after the last) and one selection flag per page of the source.
struct pageDropRequest {
    QString path;
    int position = 0;
    std::vector<int32_t> flags;
};

// The page-structure commands of an image view: adding the pages of another file, deleting and
// moving the current page, and moving or copying dropped pages. Every change builds the new
// working copy beside the old one and replaces it only when every page went in; after a failure
// the working copy, the page count and the pane's entries are as before. UI thread only.
class CImageViewPages {
public:
    explicit CImageViewPages(CViewTIFF& view);

    // Runs 32807 (add pages), 32808 (delete page) or 32809 (move page); false for other ids.
    bool OnCommand(int id);

    void OnAddPages();
    // Inserts pages of the file so that the first of them becomes page `position`.
    void InsertFile(const QString& path, int position);
    void OnDeletePage();
    void OnMovePage();
    // 1 when the pages were moved (copied), 0 after an error (message shown) or when nothing was
    // to do.
    int MovePages(const pageDropRequest& request);
    int CopyPages(const pageDropRequest& request);

    // Files dropped on the view: accepted (copy) when at least one is a supported image file;
    // each such file, in the order of the list, is opened as a document; the others are ignored.
    static bool AcceptsFileDrop(const QMimeData* data);
    static void OpenDroppedFiles(const QList<QUrl>& urls);

    // The dialogs the commands run (true on OK); tests put their own in place.
    std::function<bool(CInserpageDlg&)> m_runInsertDialog;
    std::function<bool(CSwapPageDlg&)> m_runSwapDialog;
    std::function<QString()> m_runOpenDialog;

private:
    // Runs a write of the working copy (0 or a message id); on success the document takes the new
    // page count and current page and the pane and the page follow. False (message shown) when
    // it failed. The status bar shows "処理中" and a progress bar over progressPages pages, which
    // the write steps page by page (StepStatusProgress).
    bool Apply(int newCount, int newCurrent, int progressPages, const std::function<int()>& write);
    // Apply with the working copy rebuilt from the plan.
    bool Rebuild(const std::vector<PageSourceRef>& plan, int newCurrent);
    bool IsKvdSource() const;
    CViewTIFF& m_view;
};
