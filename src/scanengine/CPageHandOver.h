#pragma once

#include <QString>

class CScanPageSession;

// The hand-over of a page once it is read: the automatic corrections, the confirmation on the
// preview (the following sheets are read ahead meanwhile) or the hand-over without it, the log
// row and the next name row; the pages read ahead are handed over after it, in order.
class CPageHandOver {
public:
    explicit CPageHandOver(CScanPageSession& session) : m_s(session) {}
    CPageHandOver(const CPageHandOver&) = delete;
    CPageHandOver& operator=(const CPageHandOver&) = delete;

    // Corrections, confirmation with read-ahead, saving and the log row. 0 when the user stopped.
    int PostPage();
    // Hands over every page read ahead while the current one waited.
    void DrainReadAhead();
    // What a page saved without confirmation gets once it is written: the outputs, the log row
    // and the next name row.
    void HandOverSavedPage();
    void NextRow(bool advance);
    void WriteLogRow();
    // The name of the current row (the job's text in the check-in view).
    QString PageName();

private:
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

    CScanPageSession& m_s;
    QString m_jobText;
};
