#pragma once

#include <QPointer>
#include <memory>

class CProgressDlg;
class QWidget;

// A wait for the text of pages read with OCR, as the end of a scan, a check-in delivery and a
// Save As PDF show it: the progress dialog with its cancel button over the owner's window, its bar
// and the count "n / m ページ" of the pages written, made when the wait starts and closed when it
// is over. UI thread only; a scan's session reaches it
// through its bridge.
class TextQueueProgress {
public:
    explicit TextQueueProgress(QWidget* owner);
    ~TextQueueProgress();

    // done of total pages are written; false once the user has pressed cancel. done == total
    // closes the dialog.
    bool Show(int done, int total);
    bool Showing() const { return m_dialog != nullptr; }

private:
    QPointer<QWidget> m_owner;
    std::unique_ptr<CProgressDlg> m_dialog;
};
