#pragma once

#include <QString>
#include <vector>

// The pages a scan's text queue left on disk when its program ended before they went into their
// PDF targets (it was killed, or ended from outside while the pages waited for their text). A
// later start finishes them: each page goes into its target in the order it was scanned, without
// a text layer (the reading is not done again at a start), and the queue's folder goes once every
// page is in. A page that cannot be written keeps its folder for the next start.
class CTextQueueLeftovers {
public:
    struct Target {
        QString path;
        int written = 0; // pages that went in
        int failed = 0;  // pages that did not (they stay queued)
    };
    // A queued page read from a journal.
    struct Page {
        QString file; // in the queue folder
        QString target;
        bool multipage = false;
        // The multipage target's size when the page was about to go in (-2: it was not; -1: the
        // target did not exist).
        qint64 sizeBeforeWrite = -2;
    };

    // Finishes every queue folder below root that no running process holds; what went where,
    // per target in the order first met.
    static std::vector<Target> FinishUnheld(const QString& root);
    // The pages of a queue folder not yet written, in their order, as its journal lists them.
    static std::vector<Page> PendingPages(const QString& folder);
    // The user's message for what was finished ("" when nothing was).
    static QString Message(const std::vector<Target>& targets);
};
