#pragma once

#include "scanengine/PageHandOverHost.h"

#include <QString>

// The hand-over of a page once it is read: the automatic corrections, the confirmation on the
// preview (the following sheets are read ahead meanwhile) or the hand-over without it, the log
// row and the next name row; the pages read ahead are handed over after it, in order. It reaches
// its session only through PageHandOverHost.
class CPageHandOver {
public:
    explicit CPageHandOver(PageHandOverHost& host) : m_host(host) {}
    CPageHandOver(const CPageHandOver&) = delete;
    CPageHandOver& operator=(const CPageHandOver&) = delete;

    // Corrections, confirmation with read-ahead, saving and the log row. 0 when the user stopped.
    int PostPage();
    // Hands over every page read ahead while the current one waited.
    void DrainReadAhead();
    // What a page saved without confirmation gets once it is written: the outputs, the log row
    // and the next name row.
    void HandOverSavedPage();
    // What a page gets that is let go unstored (its target was not to be replaced): its log row
    // and the next name row.
    void HandOverDeclinedPage();

private:
    void NextRow(bool advance);
    void WriteLogRow();
    // The name of the current row (the job's text in the check-in view).
    QString PageName();
    int AutomaticCorrections(bool& showPreview);
    int HandOverWithoutConfirmation();
    int Confirm();
    // Saves the answered page; false when its edit could not be written back (the page then
    // waits for another answer).
    bool AfterAnswerSave();
    // Whether pages read ahead are still handed over: while the scan runs, and after a reading
    // failure (the pages read whole before it are offered as if the scan had ended after them).
    bool HandOverGoesOn() const;
    // The saved page is in its file, or waits in the text queue to go into it.
    void NoteInItsFile();
    // The page in hand, read while a page before it ended the scan, is not handed over.
    int DropPageReadMeanwhile();
    // A sheet read ahead is the page in hand while it is read: what its reading wrote over the
    // page waiting for its answer comes back from `kept`.
    void PutBackAfterReadingAhead(const PageInHandState& kept);

    PageHandOverHost& m_host;
    QString m_jobText;
    // A page of the session has been opened in the preview, which may read its file again later:
    // from then on no page's work file is given up for the next page to be written over.
    bool m_previewHadAPage = false;
};
