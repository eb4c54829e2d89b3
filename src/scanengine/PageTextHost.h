#pragma once

#include <QString>

// What the text queue's writes (CPageTextWriter) need of their scan session: the owner they tell,
// and the writes of a page into its file, which are the session's.
class PageTextHost {
public:
    virtual ~PageTextHost() = default;

    // Whether this scan's PDF pages may wait for their text (the scan views' scans do).
    virtual bool PagesMayWaitForText() const = 0;
    // Whether the owner has let go of the session: nobody waits for the text any more.
    virtual bool OwnerGone() const = 0;
    // The owner's status line says the scan waits for text; posted when `wait` is false.
    virtual void ShowWaitingForText(bool wait) = 0;
    // Shows how many of the pages left are written; false when the user stops the wait.
    virtual bool ShowTextQueueProgress(int done, int total) = 0;
    // The log row of the page with this ticket says what became of the page.
    virtual void NoteRowText(int ticket, int pageResult, const QString& note) = 0;

    // Appends the page file to the multipage file target; false when it was not (told).
    virtual bool AppendToMultipage(const QString& page, const QString& target) = 0;
    // Writes the page file as a one-page PDF file at path; false when it was not.
    virtual bool WritePagePdf(const QString& page, const QString& path) = 0;
    // Whether the last PDF write answered that its page file could not be read.
    virtual bool PdfPageUnreadable() const = 0;
    // Whether the folder exists but cannot take a file of that many bytes.
    virtual bool NoRoomInFolder(const QString& folder, quint64 bytes) = 0;
    // Ends the scan for lack of room, naming the folder and the page.
    virtual void StopForNoRoom(const QString& folder, const QString& page) = 0;
    // The page's file, written under the name its row guarded while it waited, is held in the
    // guard's place.
    virtual void HoldInPlaceOfGuard(const QString& target) = 0;
};
