// A scan into one multipage PDF with OCR on, beside the same scan with OCR off: whole sessions
// on CScanThread against the simulated scanner (zero transfer delay, real clock), with the real
// Tesseract on the pool of workers beside the scan. Each session is a child process of its own
// (this binary started again with --session). The time each page's log row is added is when the
// scan has handed the page over (its text may still be waiting in the queue on disk); the
// session's end is when the last page is in the PDF with its text. At each row the queue's folder
// is measured on disk. The parent samples the session's process with the OCR hosts it starts:
// their memory together (proportional set sizes) and the hosts running at once. Writes its own
// section of bench/scanengine/RESULTS.md.
//
//   build/bench/scanengine/bench_scanocr [pages]   (100 when not given)

#include "BenchSaveSide.h"
#include "EngineBenchChild.h"
#include "PageFixture.h"

#include "base/AppPaths.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "ocr/OcrPool.h"
#include "ocr/OcrSettings.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanengine/CScanOcrQueue.h"
#include "scanengine/ScanEngineHost.h"
#include "scanengine/SessionClock.h"
#include "support/TestEnvironment.h"
#include "support/TreeMemory.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTextStream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

namespace {

using Values = std::map<std::string, double>;

double NowMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

class BenchClock : public SessionClock {
public:
    std::function<void()> onSleep;
    int64_t NowMs() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SleepMs(int ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (onSleep)
            onSleep();
    }
};

class BenchOwner : public pagetest::RecordingOwner {
public:
    explicit BenchOwner(int pages) {
        names.clear();
        multipageNames.clear();
        for (int i = 0; i <= pages; ++i) {
            names.append(QStringLiteral("page%1").arg(i + 1, 4, 10, QLatin1Char('0')));
            multipageNames.append(QStringLiteral("Stack"));
        }
    }
    // Runs after each row is added and after each row's later note (UI thread).
    std::function<void()> onRowChange;
    void AddLogRow(const ScanLogRowData& row) override {
        RecordingOwner::AddLogRow(row);
        if (onRowChange)
            onRowChange();
    }
    void NoteLogRowTextLayer(int ticket, int pageResult, const QString& note) override {
        RecordingOwner::NoteLogRowTextLayer(ticket, pageResult, note);
        if (onRowChange)
            onRowChange();
    }
    // Rows that say their page is saved: written at once, or noted saved once written after
    // their text came.
    int RowsSaved() const {
        int saved = 0;
        for (const ScanLogRowData& r : rows)
            if (r.pageResult == 0 && r.textTicket == 0)
                ++saved;
        for (const TextNote& n : textNotes)
            if (n.pageResult == 0)
                ++saved;
        return saved;
    }
};

// The bytes of the page files in the text queues' folders inside the work folder.
qint64 QueueBytes(const QString& work) {
    qint64 bytes = 0;
    for (const QFileInfo& dir : QDir(work).entryInfoList(
             {QString::fromLatin1(CScanOcrQueue::kFolderPrefix) + u'*'}, QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& f : QDir(dir.filePath()).entryInfoList({QStringLiteral("*.tif")}, QDir::Files))
            bytes += f.size();
    return bytes;
}

// Pages of the PDF whose text layer gives any text (pdftotext ends each page with a form feed).
int PagesWithText(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    if (!p.waitForFinished(600000))
        return -1;
    const QList<QByteArray> pages = p.readAllStandardOutput().split('\f');
    int withText = 0;
    for (const QByteArray& page : pages)
        if (!page.trimmed().isEmpty())
            ++withText;
    return withText;
}

// One session: `pages` A4 sheets at 300 dpi, 1-bit, with lines of text, into one multipage PDF.
int SessionChild(bool ocr, int pages, int bound, Values& out) {
    praxssim::ResetDevice();
    praxssim::Timing timing;
    timing.idlePollPauseMs = 0;
    praxssim::SetTiming(timing);
    praxssim::SheetDescription sheet;
    sheet.name = "a4";
    sheet.widthMm = 210;
    sheet.lengthMm = 297;
    sheet.generate.textLines = 40;
    const std::vector<praxssim::SheetDescription> list(size_t(pages), sheet);
    praxssim::SetRefillSheets(list, true);
    praxssim::SetFeeder(list);

    SetScanEngineHost(nullptr);
    CScanEngineHostValues& host = DefaultScanEngineHost();
    host.m_settings = ScanEngineSettings{};
    host.m_scanning = 0;
    CSettingsStore().PutInt("Settings", "CreateTIFFMultipageOnScanEnd", 0);
    RegisterPdfPageFormats();

    COcrSettings settings;
    settings.enabled = ocr;
    settings.languages = COcrSettings::DefaultLanguages();
    SetOcrSettings(settings);
    CScanOcrQueue::SetMaxPagesForTest(bound);

    BenchOwner owner(pages);
    CScanParam& p = owner.param;
    enginetest::PlainParams(p);
    p.m_colorMode = 0;
    p.m_customWidth = 210;
    p.m_customLength = 297;
    p.m_resolution = 300;
    p.m_preview = 0;
    p.m_multipage = 1;
    p.m_outputType = 1; // PDF
    const QString saveFolder = enginebench::SaveIntoNewFolder(p, pages + 1);
    SetFormatSettings(enginebench::InstalledToolsFormat());
    testenv::AnswerAllBoxes(IDOK);

    const QString work = QDir::cleanPath(GetLogWorkRoot());
    const QString pdf = saveFolder + QStringLiteral("/Stack.pdf");
    std::vector<double> rowMs;
    qint64 peakQueueBytes = 0;
    double t0 = 0;
    owner.onLogRow = [&] {
        rowMs.push_back(NowMs() - t0);
        peakQueueBytes = std::max(peakQueueBytes, QueueBytes(work));
    };
    // After every change of the log: the rows that say saved against the pages in the PDF, and
    // the rows whose pages still wait for their text.
    int peakSavedNotInFile = 0, peakWaiting = 0;
    owner.onRowChange = [&] {
        const int inFile = QFileInfo::exists(pdf) ? std::max(GetImagePageCount(pdf), 0) : 0;
        peakSavedNotInFile = std::max(peakSavedNotInFile, owner.RowsSaved() - inFile);
        peakWaiting = std::max(peakWaiting, int(owner.rows.size()) - inFile);
    };
    BenchClock clock;
    clock.onSleep = [&] {
        if (praxssim::SheetsInFeeder() == 0 && !host.m_previewWaiting.load() && !host.m_inScannerCall.load())
            host.m_scanning = 0;
    };
    t0 = NowMs();
    host.m_scanning = 1;
    std::unique_ptr<CScanThread> current;
    CScanThread::Begin(current, owner, [&](CScanThread& t) { t.SetClock(&clock); });
    const bool ended = current->WaitForEnd();
    CScanThread::Delete(current);
    out["session_ms"] = NowMs() - t0;
    out["peak_kb"] = enginebench::PeakResidentKb();
    out["rows"] = double(owner.rows.size());
    out["boxes"] = double(testenv::Boxes().size());
    int peakQueued = 0;
    for (size_t i = 0; i < owner.rows.size() && i < rowMs.size(); ++i) {
        out["row_ms_" + std::to_string(i)] = rowMs[i];
        out["queued_" + std::to_string(i)] = owner.rows[i].queuedPages;
        peakQueued = std::max(peakQueued, owner.rows[i].queuedPages);
    }
    out["peak_queue_pages"] = peakQueued;
    out["peak_queue_bytes"] = double(peakQueueBytes);
    out["peak_saved_not_in_file"] = peakSavedNotInFile;
    out["peak_waiting_rows"] = peakWaiting;
    out["pdf_pages"] = GetImagePageCount(pdf);
    out["pages_with_text"] = PagesWithText(pdf);
    return ended ? 0 : 3;
}

struct Result {
    Values v;
    bool ok = false;
    double Get(const std::string& key) const { return v.count(key) ? v.at(key) : -1; }
};

// The OCR hosts the session's process has started and that still run.
int HostsOf(qint64 session) {
    int hosts = 0;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (entry.front().isDigit() && stat.open(QIODevice::ReadOnly)) {
            const QByteArray line = stat.readAll();
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            if (line.contains("(velmora-ocr)") && rest.size() > 1 && rest[1].toLongLong() == session)
                ++hosts;
        }
    }
    return hosts;
}

Result RunChild(bool ocr, int pages, int bound) {
    const QString outFile = QDir::tempPath() + QStringLiteral("/bench_scanocr.%1.txt").arg(getpid());
    QProcess child;
    child.setStandardOutputFile(QProcess::nullDevice()); // the PDF writer's trace lines
    child.start(QStringLiteral("/proc/self/exe"), {QStringLiteral("--session"), QString::number(ocr ? 1 : 0),
                                                   QString::number(pages), QString::number(bound), outFile});
    Result r;
    // Every 100 ms while the session runs: the memory of the session with its hosts, and its hosts.
    double peakPssKb = 0;
    int peakHosts = 0;
    const bool started = child.waitForStarted(-1);
    while (started && !child.waitForFinished(100)) {
        peakPssKb = std::max(peakPssKb, double(bench_support::SampleBelow(getpid()).pssKb));
        peakHosts = std::max(peakHosts, HostsOf(child.processId()));
    }
    r.ok = started && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0;
    QFile f(outFile);
    if (f.open(QIODevice::ReadOnly))
        while (!f.atEnd()) {
            const QList<QByteArray> parts = f.readLine().trimmed().split(' ');
            if (parts.size() == 2)
                r.v[parts[0].toStdString()] = parts[1].toDouble();
        }
    f.remove();
    r.v["peak_tree_pss_kb"] = peakPssKb;
    r.v["peak_hosts"] = peakHosts;
    return r;
}

QString Num(double v, int decimals = 1) {
    return v < 0 ? QStringLiteral("-") : QString::number(v, 'f', decimals);
}

// Pages a minute over rows [from, to) of a session, counted from the row before `from` (or the
// session's start).
double RowRate(const Result& r, int from, int to) {
    if (to <= from)
        return -1;
    const double start = from == 0 ? 0 : r.Get("row_ms_" + std::to_string(from - 1));
    const double end = r.Get("row_ms_" + std::to_string(to - 1));
    return end > start ? (to - from) / ((end - start) / 60000.0) : -1;
}

int ParentMain(int pages) {
    struct Run {
        QString title;
        bool ocr;
        int bound;
        Result r;
    };
    std::vector<Run> runs = {
        {QStringLiteral("OCR off (the scanner's pace)"), false, 0, {}},
        {QStringLiteral("OCR on, queue of %1 pages (the program's bound)").arg(CScanOcrQueue::kMaxPages),
         true,
         0,
         {}},
        {QStringLiteral("OCR on, queue bound above the page count (%1 pages)").arg(pages + 1),
         true,
         pages + 1,
         {}},
    };
    for (Run& run : runs) {
        std::printf("%s ...\n", run.title.toUtf8().constData());
        std::fflush(stdout);
        run.r = RunChild(run.ocr, pages, run.bound);
        std::printf("  %s, %.1f s\n", run.r.ok ? "ok" : "FAILED", run.r.Get("session_ms") / 1000.0);
    }
    const double scannerRate = RowRate(runs[0].r, 0, pages);

    QString s;
    QTextStream o(&s);
    const QByteArray header = "## Scan with OCR";
    o << "\n"
      << header
      << "\n\nWritten by `build/bench/scanengine/bench_scanocr` (the rest of this file by the other "
      << "benchmarks): " << pages
      << " A4 sheets at 300 dpi, 1-bit, with 40 lines of text-like glyphs, into one "
      << "multipage PDF, through `CScanThread` and the simulated scanner (zero transfer delay, real clock), "
      << "one session per process. With OCR on, Tesseract (" << COcrSettings::DefaultLanguages()
      << ") reads the pages in up to " << COcrPool::DefaultWorkers()
      << " host processes beside the scan (as many as the OCR memory budget holds; *hosts* is the most "
      << "that ran at once), and each page waits in the queue on disk until its text is there. "
      << "*Handed over* is the pace of the pages' log rows, i.e. of the scan itself; *until full* and "
      << "*once full* split it where the queue first held its bound; *all written* counts until the last "
      << "page is in the PDF with its text (the session's end). Queue MiB is the page files in the queue's "
      << "folder on disk at the largest (hard links of the work pages where the volume allows). A row says "
      << "its page waits for its text until the page is in the PDF, and only then that it is saved: "
      << "*saved, not in file* is the largest number of rows saying saved beyond the pages the PDF held "
      << "(checked at every change of the log; goal 0), *waiting* the largest number of rows whose pages "
      << "were not in the PDF yet.\n\n"
      << "| run | pages | complete | handed over pages/min | until full | once full | all written pages/min "
         "| "
         "peak queue pages | peak queue MiB | pages with text | saved, not in file | waiting | hosts | peak "
         "MiB "
         "(program) | peak MiB (program and hosts, PSS) |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    QString targets;
    QTextStream t(&targets);
    bool allMet = true;
    for (const Run& run : runs) {
        const Result& r = run.r;
        const int rows = int(r.Get("rows"));
        const int bound = run.bound > 0 ? run.bound : CScanOcrQueue::kMaxPages;
        int full = rows; // the first row whose page found the queue at its bound
        for (int i = 0; i < rows; ++i)
            if (r.Get("queued_" + std::to_string(i)) >= bound) {
                full = i;
                break;
            }
        const bool complete = r.ok && rows == pages && int(r.Get("pdf_pages")) == pages;
        const double handed = RowRate(r, 0, rows);
        const double untilFull = run.ocr ? RowRate(r, 0, full) : -1;
        const double onceFull = run.ocr && full < rows ? RowRate(r, full, rows) : -1;
        const double all = r.Get("session_ms") > 0 ? pages / (r.Get("session_ms") / 60000.0) : -1;
        o << "| " << run.title << " | " << pages << " | " << (complete ? "yes" : "NO") << " | " << Num(handed)
          << " | " << Num(untilFull) << " | " << Num(onceFull) << " | " << Num(all) << " | "
          << (run.ocr ? Num(r.Get("peak_queue_pages"), 0) : QStringLiteral("-")) << " | "
          << (run.ocr ? Num(r.Get("peak_queue_bytes") / 1048576.0, 2) : QStringLiteral("-")) << " | "
          << Num(r.Get("pages_with_text"), 0) << " | " << Num(r.Get("peak_saved_not_in_file"), 0) << " | "
          << Num(r.Get("peak_waiting_rows"), 0) << " | "
          << (run.ocr ? Num(r.Get("peak_hosts"), 0) : QStringLiteral("-")) << " | "
          << Num(r.Get("peak_kb") / 1024.0) << " | " << Num(r.Get("peak_tree_pss_kb") / 1024.0) << " |\n";
        allMet = allMet && complete;
        {
            const bool none = r.Get("peak_saved_not_in_file") == 0;
            allMet = allMet && none;
            t << "| " << run.title << ": no row says saved before its page is in the PDF | "
              << Num(r.Get("peak_saved_not_in_file"), 0) << " pages at most | " << (none ? "met" : "NOT met")
              << " |\n";
        }
        if (run.ocr && scannerRate > 0 && untilFull > 0) {
            const double ratio = untilFull / scannerRate;
            const bool met = ratio >= 0.9;
            allMet = allMet && met;
            t << "| " << run.title
              << ": pages handed over until the queue is full at least 0.9x the scanner's "
              << "pace | " << QString::number(ratio, 'f', 2) << "x (" << Num(untilFull) << " vs "
              << Num(scannerRate) << " pages/min over " << full << " pages) | " << (met ? "met" : "NOT met")
              << " |\n";
        }
        if (run.ocr) {
            const bool text = int(r.Get("pages_with_text")) == pages;
            t << "| " << run.title << ": every page has its text | " << Num(r.Get("pages_with_text"), 0)
              << " of " << pages << " | " << (text ? "met" : "NOT met") << " |\n";
        }
    }
    o << "\n| target | measured | |\n|---|---|---|\n" << targets;
    // Written by hand from this run and the one before it; kept here so that a new run writes it again.
    o << "\n"
         "Findings (by hand, two runs of 100 pages on 8 cores): one on a quiet machine (load average 3 to "
         "5) before the change below, and the one in the table after it (load average 1 to 11, two other "
         "builds on the machine for part of it). Tesseract reads in host processes of the program's own; "
         "the OCR memory budget (448 MiB) held 5 hosts reading Japanese and English at once, and the "
         "program with its hosts peaked at about 490 MiB (PSS) while the program itself stayed near 40 "
         "MiB. Before the change, the first host was started by a worker that had not yet lowered its "
         "priority, so it read at the scan's priority (nice 0) beside four at nice 10, and the scan handed"
         " pages over until the queue was full at 0.76x of the OCR-off pace (1179 against 1552 pages/min)."
         " With every host at nice 10: 1.05x and 1.09x (1120 and 1164 against 1070 pages/min). The "
         "simulated scanner renders and thresholds every sheet on the CPU, so here the scanner's own pace "
         "is CPU work that competes with OCR's; a real scanner does that work in the device. Once the "
         "queue holds its 64 pages the scan takes OCR's pace: 11.4 to 11.9 pages/min on the quiet machine,"
         " 9.6 to 9.9 in the table's run (earlier runs of this benchmark with 6 to 7 workers: 17.6 to "
         "37.2). For 100 pages the queue reaches its 64 pages (2.56 MiB of 1-bit page files), or all 100 "
         "(3.99 MiB) when its bound is above the page count. In both runs every page went into the PDF "
         "with its text, and no row said saved before its page was in the PDF."
         "\n";

    // This section replaces its own earlier text and leaves the rest of the file alone.
    return enginebench::WriteResultsSection(QStringLiteral(VELMORA_BENCH_RESULTS), header, s, allMet);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--session") {
        const auto app = enginebench::StartChildApplication(argv);
        Values out;
        const int rc = SessionChild(std::atoi(argv[2]) != 0, std::atoi(argv[3]), std::atoi(argv[4]), out);
        QFile f(QString::fromLocal8Bit(argv[5]));
        if (!f.open(QIODevice::WriteOnly))
            return 2;
        for (const auto& [k, v] : out)
            f.write(QByteArray(k.c_str()) + ' ' + QByteArray::number(v, 'f', 3) + '\n');
        return rc;
    }
    testenv::SetUpProcessEnvironment();
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    return ParentMain(argc > 1 ? std::max(1, std::atoi(argv[1])) : 100);
}
