#pragma once

#include <QString>
#include <memory>

struct getWindowParamRec;

// A saved page file held by a running session: the file is kept locked (flock) so that no
// other process of ours and no later page of the session replaces it. The session releases the
// holds at its end; log rows keep a weak reference that then expires.
struct SavedPageHold {
    QString path;
    virtual ~SavedPageHold() = default;
};

// What the session hands a result-log row.
struct ScanLogRowData {
    int geometry[6] = {0, 0, 0, 0, 0, 0}; // width, lines, window width, window length, dpi, bpp
    int pageResult = 0;
    QString deskewText;
    QString despeckleText;
    int hotFolderResult = 0;
    bool hasHotFolderResult = false; // the colour copy view passes its hot-folder result
    QString filePath;                // the saved page ("" when none was written)
    std::weak_ptr<SavedPageHold> heldFile;
    // A page that waits for its text before it goes into its PDF: its ticket for the later note
    // on the row (NoteLogRowTextLayer; 0 for a page written at once), and the pages of its file
    // still waiting, this one included (counted in the row's page number).
    int textTicket = 0;
    int queuedPages = 0;
    // What the row says of the page beside its result (a page shorter than its scanner announced).
    QString note;
};
