#pragma once

#include <QString>

// What OCR made of the pages of the PDF files written since the report was last taken: how many
// pages were read, how many got their text, and why the others did not. The writers add to it;
// whoever shows the outcome of a scan, a save or a conversion takes it once at the end, so that
// one message names the cause instead of one box per page.
struct COcrReport {
    int pages = 0;
    int withText = 0;
    int hostMissing = 0;
    int missingLanguage = 0;
    int damagedLanguage = 0;
    int failed = 0;
    int timedOut = 0;
    int stopped = 0;
    QString languages; // the languages asked for

    int WithoutText() const { return pages - withText; }
    // The OcrResult that names the cause of the pages without text (the first of a missing host
    // program, missing data, damaged data, time limit, failure, stop that happened), OcrOk when
    // every page has its text.
    int Cause() const;
};

// Adds one page's OcrResult.
void AddOcrPageResult(int result, const QString& languages);
// Adds one page's OcrResult to a report of the caller's own (a scan that tells its own pages).
void AddOcrPageResult(COcrReport& report, int result, const QString& languages);
// The report so far, emptied.
COcrReport TakeOcrReport();
// The one message about the pages of a report that were saved without their text layer, naming
// how many and why; empty when every page read has its text.
QString OcrReportMessage(const COcrReport& report);
// The cause of one page's OcrResult in words (empty for OcrOk).
QString OcrResultText(int result, const QString& languages);
