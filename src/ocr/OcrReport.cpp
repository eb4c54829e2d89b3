/*
 * Tallies the OCR outcome of each page and turns the tally into one message for the user. Pages
 * are counted either in a report the caller owns or in a process-wide one, which a mutex guards
 * because several threads may add to it. Taking the shared report empties it, so a page is told
 * once. The message combines the number of pages without text with a single cause, chosen by rank
 * and not by frequency.
 */
#include "ocr/OcrReport.h"

#include "ocr/OcrEngine.h"
#include "ocr/OcrSettings.h"
#include "platform/StringTable.h"

#include <mutex>

namespace {
constexpr int kMsgHostMissing = 7920; // "the OCR program %1 is not there"
std::mutex g_reportMutex;
COcrReport g_report;
} // namespace

int COcrReport::Cause() const {
    // With 10 pages, 6 with text, 3 failed and 1 timed out, this returns OcrTimedOut, and the
    // message gives that cause for all 4.
    if (hostMissing > 0)
        return OcrHostMissing;
    if (missingLanguage > 0)
        return OcrMissingLanguage;
    if (damagedLanguage > 0)
        return OcrDamagedLanguage;
    if (timedOut > 0)
        return OcrTimedOut;
    if (failed > 0)
        return OcrFailed;
    if (stopped > 0)
        return OcrStopped;
    return OcrOk;
}

void AddOcrPageResult(COcrReport& report, int result, const QString& languages) {
    ++report.pages;
    // The latest page's languages stand for the whole report.
    report.languages = languages;
    switch (result) {
    case OcrOk:
        ++report.withText;
        break;
    case OcrHostMissing:
        ++report.hostMissing;
        break;
    case OcrMissingLanguage:
        ++report.missingLanguage;
        break;
    case OcrDamagedLanguage:
        ++report.damagedLanguage;
        break;
    case OcrTimedOut:
        ++report.timedOut;
        break;
    case OcrStopped:
        ++report.stopped;
        break;
    // OcrFailed and any code without a case land here, so the cause counters add up to
    // WithoutText().
    default:
        ++report.failed;
        break;
    }
}

void AddOcrPageResult(int result, const QString& languages) {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    AddOcrPageResult(g_report, result, languages);
}

COcrReport TakeOcrReport() {
    std::lock_guard<std::mutex> lock(g_reportMutex);
    // Copy and reset share one lock, so a page added meanwhile counts in the next report.
    COcrReport report = g_report;
    g_report = COcrReport();
    return report;
}

QString OcrResultText(int result, const QString& languages) {
    switch (result) {
    case OcrOk:
        return QString();
    case OcrHostMissing:
        return LoadResString(kMsgHostMissing, COcrEngine::HostProgramPath());
    case OcrMissingLanguage: {
        // The languages without a data file (a name that is no file, a link that leads nowhere),
        // not the whole list.
        const QStringList missing = COcrEngine::MissingLanguages(languages, GetOcrSettings().dataPath);
        return LoadResString(2962, missing.isEmpty() ? languages : missing.join(u'+'));
    }
    case OcrDamagedLanguage: {
        // The files found damaged, as far as this run has found them.
        const QStringList damaged = COcrEngine::DamagedLanguages(languages, GetOcrSettings().dataPath);
        return LoadResString(7700, damaged.isEmpty() ? languages : damaged.join(u'+'));
    }
    case OcrTimedOut:
        return LoadResString(2963);
    case OcrStopped:
        return LoadResString(2965);
    default:
        return LoadResString(2964);
    }
}

QString OcrReportMessage(const COcrReport& report) {
    if (report.WithoutText() <= 0)
        return QString();
    return LoadResString(2961, QString::number(report.WithoutText()),
                         OcrResultText(report.Cause(), report.languages));
}
