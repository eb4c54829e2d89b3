#pragma once

#include <QString>
#include <functional>

class QWidget;

// Hands an image document to the output queue for an LPR server or a hot folder (LPR print,
// command 32813) or to a hot folder (simple colour copy, command 32883): a private copy of the
// working copy, or one page file per page when all pages go to a hot folder, each queued as one
// job record. The commands never print themselves and never wait for the worker.
class CImageSubmission {
public:
    struct Request {
        bool lprPrint = true; // true: LPR print dialog; false: simple colour copy dialog
        QString workFile;     // the document's working copy
        QString sourcePath;   // the file the document was opened from (names the jobs)
        int pageCount = 1;
        int currentPage = 1; // 1-based
        QWidget* parent = nullptr;
    };

    // Asks for the destination and queues the jobs. Returns the number of records queued: 0 when
    // nothing was to be done (no working copy, dialog cancelled, no copies), -1 after an error
    // message (1009: not enough temporary space; 1010: the copy or a page file could not be
    // written, nothing queued and no file of this submission left behind).
    static int Submit(const Request& request);

    // The enabling of the two commands.
    static bool CommandEnabled(int id);

    // Test seam: replaces the extraction of one page (1-based) into a page file; empty restores
    // ExtractImagePage.
    using PageExtractor = std::function<bool(int page, const QString& source, const QString& target)>;
    static void SetPageExtractorForTest(PageExtractor extractor);

    static constexpr int kLprPrintCommand = 32813;
    static constexpr int kSimpleColorCopyCommand = 32883;
};
