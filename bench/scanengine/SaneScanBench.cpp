// The program's scan road from a SANE device beside `scanimage --batch` of the same device and
// options, in one run: 100 feeder sheets (A4, 300 dpi) from the `test` backend of the installed
// libsane at memory speed, black and white, grey and colour; and 20 sheets of each at a device
// pace (the backend's read limit and read delay, set for ten reads of 50 ms a sheet; it takes at most
// 64 KiB a read, which makes some 75 pages a minute). The test backend's
// feeder holds 10 sheets, so both sides take ten loads of ten: the program ten sessions in one process (each
// ends when the feeder says it is empty), scanimage ten batches. Each side runs as a child process of its
// own, so that its peak resident memory is its own; "memory flat" compares the program's peak over 100 sheets
// with its peak over 10. Writes its own section of bench/scanengine/RESULTS.md.
//
//   build/bench/scanengine/bench_sanescan

#include "BenchSaveSide.h"
#include "EngineBenchChild.h"
#include "PageFixture.h"
#include "SaneBenchShared.h"

#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/CPageConverterHost.h"
#include "scanengine/ScanEngineHost.h"
#include "support/BenchPages.h"
#include "support/ChildMeasure.h"
#include "support/SaneTestBackend.h"
#include "support/TestEnvironment.h"
#include "support/TreeMemory.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace sanebench;

// One child: `loads` sessions of one feeder load each; exit code 0 when every sheet was saved.
int SessionsChild(Run run, int loads, bool paced) {
    sanetest::UseTestBackend();
    sanetest::DriveDevice("test:0");
    praxssane::SetBackendOption("test-picture", "Grid");
    // Without "paced" these options are left unset and the backend hands its sheets out at its own
    // speed.
    if (paced)
        for (const auto& [name, value] : PacedOptions(run))
            praxssane::SetBackendOption(name, value);
    SetScanEngineHost(nullptr);
    // A reference, so the settings and the kept converter set below go into the default host
    // itself and not into a copy that the scan would not see.
    CScanEngineHostValues& host = DefaultScanEngineHost();
    host.m_settings = ScanEngineSettings{};
    // Ten minutes, so that a slow or crowded machine does not turn a long conversion into a
    // timeout in the middle of a measurement.
    host.m_settings.converterTimeoutMs = 600000;
    // The converter kept from load to load, as the program keeps it for its run; ended here, on
    // the thread that made it, however the child ends.
    struct KeptConverter {
        CScanEngineHostValues& host;
        // Runs on both ways out of the function, the early return 3 included. End() comes first
        // because reset() only drops this reference, and any other holder would keep an unended
        // host. The pointer is filled right after `kept` is made, with no return between, so it is
        // set when this runs.
        ~KeptConverter() {
            host.m_keptConverterHost->End();
            host.m_keptConverterHost.reset();
        }
    } kept{host};
    host.m_keptConverterHost = std::make_shared<CPageConverterHost>();
    // Two settings belong together here: raw transfer, and grey files without compression. The
    // scanimage side writes uncompressed TIFF for this run, so a compressed file on this side
    // would make the processor times incomparable.
    if (run == Run::GreyRaw) {
        host.m_settings.enableRawTransfer = 1;
        host.m_settings.tiffCompressionGray = 0;
    }
    // The sheets are counted below as files in the folder, so each sheet has to stay a file of its
    // own; one multipage file for a load would count as 1 instead of 10.
    CSettingsStore().PutInt("Settings", "CreateTIFFMultipageOnScanEnd", 0);
    SetFormatSettings(enginebench::InstalledToolsFormat());
    // No one is there to press a button, so a message box gets its answer here. It still spoils
    // the run: the return at the end asks that no box came up at all.
    testenv::AnswerAllBoxes(IDOK);
    int saved = 0;
    for (int load = 0; load < loads; ++load) {
        // A new owner for each load, so its rows start out empty. The stop timer below takes a row
        // as the sign that this session has delivered something; rows left from the load before
        // would let it stop a session that has only just begun.
        pagetest::RecordingOwner owner;
        CScanParam& p = owner.param;
        enginetest::PlainParams(p);
        AskForA4Pages(p, run);
        owner.names.clear();
        // One name more than the feeder holds: load 2 gets load2-page1 to load2-page11 for its ten
        // sheets. The folder call below is given the same count, so the two must change together.
        for (int i = 0; i <= kLoad; ++i)
            owner.names.append(QStringLiteral("load%1-page%2").arg(load).arg(i + 1));
        const QString folder = enginebench::SaveIntoNewFolder(p, kLoad + 1);
        // The user's stop within 20 ms of the feeder saying it is empty (a person takes longer; the
        // benchmark times the scan, not the person; a shorter poll would cost the program's
        // window thread more than the scan)
        QTimer stop;
        // The lambda holds `owner` and `host` by reference, which works because both are declared
        // before `stop` and so outlive it. A QTimer fires only while its thread handles events, so
        // the stop depends on the wait for the scan's end running them on this thread; a wait that
        // merely blocked would never see the feeder's end.
        QObject::connect(&stop, &QTimer::timeout, [&] {
            // (the flag still tells of the load before until this session has locked the device)
            if (!owner.rows.empty() && praxssane::FeederEmpty() && !host.m_inScannerCall.load())
                host.m_scanning = 0;
        });
        stop.start(20);
        // The timer of the load before left this at 0, so it has to be raised again for each load,
        // and before the thread begins: a session that started with 0 would look as if the user
        // had already stopped it.
        host.m_scanning = 1;
        std::unique_ptr<CScanThread> current;
        CScanThread::Begin(current, owner, [](CScanThread&) {});
        // Exit code 3 means that a session did not end in its wait, as against 4 for a wrong
        // number of files or a message box. The parent only tells zero from the rest.
        if (!current->WaitForEnd())
            return 3;
        // The session is taken down before its files are counted and its folder is removed, and
        // `current` is a new pointer in the next load.
        CScanThread::Delete(current);
        // Counts plain files only, so a subfolder adds nothing. The count must come before the
        // removal on the next line.
        saved += int(QDir(folder).entryList(QDir::Files).size());
        QDir(folder).removeRecursively(); // the disk holds one load at a time, as scanimage's
    }
    // The parent searches this output for the words "reader peak " and reads the number after them
    // up to the next space, as in "saved 100, reader peak 16.1 MiB". A change of wording here
    // needs the same change in RunSampled, or the read-ahead is no longer picked up. The bytes are
    // divided by 1024 * 1024.
    std::printf("saved %d, reader peak %.1f MiB\n", saved, praxssane::PeakBufferedBytes() / 1048576.0);
    // The count must match exactly: ten loads need 100 files, and 99 or 101 both give 4. The extra
    // name given to each load is not counted as a sheet.
    return saved == loads * kLoad && testenv::Boxes().empty() ? 0 : 4;
}

// Busy loops held to `cores`, ended when this goes.
struct BusyLoops {
    std::vector<pid_t> pids;
    BusyLoops(int count, const std::vector<int>& cores) {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                HoldToCores(cores);
                // Volatile makes every step of the loop a real load and store, so the compiler
                // cannot drop it, and an unsigned counter may wrap round without harm. The loop
                // has no way out, so the child never reaches the code after it and ends only by a
                // signal.
                volatile unsigned long n = 0;
                for (;;)
                    n = n + 1;
            }
            pids.push_back(pid);
        }
    }
    ~BusyLoops() {
        for (pid_t pid : pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// This program again, measured as RunSelf does, on `cores` when given, while its processes'
// memory and processor time are sampled every 5 ms.
Side RunSampled(const std::vector<std::string>& args, const std::vector<int>& cores) {
    // A copy, because the program's own path goes in front. /proc/self/exe is resolved by the
    // process that uses it, and the forked child still runs this same binary, so the path works
    // from any working directory and however the program was called.
    std::vector<std::string> command = args;
    command.insert(command.begin(), "/proc/self/exe");
    // What the program says goes to a file: its last line gives its reader's peak.
    const QByteArray said = QFile::encodeName(testenv::NewFolder("said") + "/stdout");
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // Done in the child, so the parent with its sampler is not bound to those cores. On Linux
        // the choice of cores outlasts the exec and passes on to processes started later, which
        // brings the SANE host and the converter under it too.
        HoldToCores(cores);
        const int out = open(said.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0)
            dup2(out, STDOUT_FILENO);
        // Reached as an exit only when the exec did not take place. _exit leaves out the exit
        // handlers and the flushing of stdio buffers, which in a forked child are copies of the
        // parent's and would be written twice.
        _exit(bench_support::Exec(command));
    }
    Side side;
    // Each sample overwrites the entry of its process, so one that has ended keeps its last
    // reading and still counts in the split. The times are running totals, and adding sample to
    // sample would count them many times over.
    std::map<pid_t, std::pair<QByteArray, double>> cpuSeen; // name, processor seconds
    // The times in /proc/<pid>/stat are in clock ticks. At 100 ticks a second, 250 user and 50
    // system ticks make 3.0 seconds.
    const double tick = double(sysconf(_SC_CLK_TCK));
    int status = 0;
    rusage ru{};
    // With WNOHANG the call gives 0 while the child runs, so the body is one sample and the loop
    // ends as the child is reaped. That last call also fills in the status and the resource use
    // read below; a second wait for the same child would find nothing.
    while (wait4(pid, &status, WNOHANG, &ru) == 0) {
        double withHost = 0, converter = 0;
        const QString rootExe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        for (const pid_t p : Tree(pid)) {
            const QString dir = QStringLiteral("/proc/%1/").arg(p);
            QFile stat(dir + "stat");
            // A process can end between the listing of the tree and this open. It is left out of
            // this sample, and its last processor time stays in the map.
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            // The name stands in brackets and may itself hold spaces or brackets, hence the first
            // opening and the last closing one. "812 (vl3conv) S 1 ..." gives the name "vl3conv"
            // and a rest that begins with "S"; splitting the whole line at spaces would shift the
            // fields for a name with a space in it.
            const QByteArray name =
                line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1);
            const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
            // A child being started shares the program's memory until its exec.
            if (p != pid && QFile::symLinkTarget(dir + "exe") == rootExe)
                continue;
            // The rest starts at field 3 of the stat line, the state, so user and system time,
            // fields 14 and 15, are entries 11 and 12. A shorter line, from a read that failed, is
            // passed over.
            if (rest.size() > 12)
                cpuSeen[p] = {name, (rest[11].toDouble() + rest[12].toDouble()) / tick};
            const double rss = double(bench_support::StatusValueKb(dir + "status", "VmRSS:")) / 1024.0;
            if (name.startsWith("vl3conv"))
                converter += rss;
            else
                withHost += rss;
        }
        // Each peak is the highest value within one sample, so the three need not come from the
        // same moment. With 40 + 5 MiB in one sample and 30 + 20 in the next, they are 40, 20 and
        // 50, not 60: the processes together never held the two single peaks at once.
        side.withHostMiB = std::max(side.withHostMiB, withHost);
        side.converterMiB = std::max(side.converterMiB, converter);
        side.withConverterMiB = std::max(side.withConverterMiB, withHost + converter);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The clock started before the fork, so the program's start is included, and so is up to one
    // sleep of 5 ms between the child's end and the sampler noticing it.
    side.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Linux gives this in KiB, as the largest single process among the child and the descendants
    // it has reaped, and not as their sum. The tables therefore take the program's memory from the
    // samples instead.
    side.peakMiB = ru.ru_maxrss / 1024.0;
    // Covers the child and the descendants it has waited for, so a helper process that it did not
    // reap would be missing here. This is the total; the split by process comes from the samples.
    side.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                      double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // A child ended by a signal has no exit code and counts as failed, just as one with a code
    // other than 0.
    side.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    QFile saidFile(QFile::decodeName(said));
    if (saidFile.open(QIODevice::ReadOnly)) {
        const QByteArray text = saidFile.readAll();
        // The 12 added below is the length of "reader peak ". From "reader peak 16.1 MiB" that
        // leaves "16.1 MiB", and the part before the space is the number. Without the words, as
        // when the child stopped early, the field keeps its starting value.
        const qsizetype at = text.lastIndexOf("reader peak ");
        if (at >= 0)
            side.readAheadMiB = text.mid(at + 12).split(' ').value(0).toDouble();
    }
    // The conditional picks which of the three sums is added to: the root pid is the program, a
    // vl3conv is the converter, and what remains goes to the host. As these are last readings,
    // what a process used after its last sample is missing, and the three can add up to a little
    // less than cpuSeconds.
    for (const auto& [p, seen] : cpuSeen)
        (p == pid                           ? side.programCpu
         : seen.first.startsWith("vl3conv") ? side.converterCpu
                                            : side.hostCpu) += seen.second;
    return side;
}

Side OursRun(Run run, int loads, bool paced = false, const std::vector<int>& cores = {}) {
    // Must match what main takes apart: four arguments after the program name, in this order, with
    // the run's name turned back by RunNamed and "paced" as the only word that switches the pace
    // on.
    return RunSampled({"--sessions", RunName(run), std::to_string(loads), paced ? "paced" : "free"}, cores);
}

// Written by hand from profiles of the runs; a new run writes it again under its tables.
const char* const kFindings =
    "Findings, by hand (`perf record` of the children with their host and converter processes, `strace` "
    "of a load, the resident sizes of the processes sampled by hand). "
    "The run above: 2026-12-18, 08:07 UTC, main at 1264a17 (the device look-up's host now serves the "
    "first open, a host start less a session's first load; nothing else of the road changed), quiet "
    "(load average 0.02 at its start): 1.33x, 1.34x, 1.74x and 1.53x at memory speed, every target "
    "met. A run of the same build just before it (07:59 UTC) found the whole machine slower "
    "(scanimage's paced colour time 0.068 s a page against 0.030 s before, the program's own colour "
    "time at memory speed 0.041 s against 0.019 s) and gave 1.40x, 1.17x, 1.77x and 1.52x. The run "
    "before those: 2026-12-18, 05:26 "
    "UTC, main at fd03442 (a device given up at a stop's deadline is named; nothing of the road's "
    "speed changed), on a new machine otherwise quiet (the paced runs on cores 6 and 7): 1.41x, 1.15x, "
    "1.54x and 1.64x at memory speed. The run before it (02:48 UTC, the earlier machine, after the SANE "
    "host's thresholding sixteen samples at a time) gave 1.39x, 1.50x, 1.64x and 1.61x; the one before "
    "that (2026-12-17, 00:25 UTC) 1.36x, 1.34x and 1.35x; at 02:48 scanimage's own "
    "black-and-white time a page was 0.017 s against 0.014 s there, and the hosts' colour time 0.034 s "
    "against 0.025 s with nothing of the colour road changed between the runs: single figures swing by up "
    "to a third between runs on this machine, which the ratios of the window program's benchmark (three "
    "rounds, medians) show less.\n"
    "\n"
    "- **Before** (2026-12-16, 15:36 UTC): grey 0.226 s and colour 0.382 s of processor time a page at "
    "memory speed, about half of the program's in starting a converter process for every page, a third in"
    " the lines crossing the SANE host's pipe and being converted, a tenth in the host.\n"
    "- **A converter that starts once.** The scan gives its pages to one converter process (`vl3conv "
    "--serve`, fed page after page by `CPageConverterHost`); the program keeps it between scans (its host "
    "belongs to the application, and this benchmark's child installs one as the program does), so the "
    "loads of ten sheets, each a session of its own, share one start; it ends after five minutes "
    "without a page, or with the program (`EngineKeptConverter`). Each file is the single run's byte for "
    "byte "
    "(`EngineConverterHost`); a converter that dies is started again for the next page, and the page it "
    "held gets 7410 as before. One more converter starts only for a page that has waited a second (a pool"
    " that started one whenever every converter was busy ran four a load at memory speed, each paying its"
    " start and its first page's fresh memory).\n"
    "- **Lines that cross once.** The host's `sane_read` writes straight into four 512 KiB slots of "
    "memory that the host and the program both map, and the reader converts the lines where they lie. The"
    " host fills a slot with successive reads and says so in one message when the slot is full, the frame"
    " ends, or its bytes have waited 2 ms (a slow device's lines are not held back); the program hands a "
    "slot back once. Three colour loads: pipe writes 14,491 before this, 4,103 after; slot hand-backs "
    "12,315 and 1,814.\n"
    "- **The work page written where it lies.** Uncompressed bands of whole scanlines go to the work page"
    " with one raw write from the band, without libtiff's copy of every row into its write buffer; the "
    "converter takes an uncompressed source row where its reader holds it. The files are the same "
    "bytes.\n"
    "- **The converted page's check** reads the page back in bounded memory: a one-strip JPEG page's "
    "codes are walked symbol by symbol without a block being decoded (the walk the PDF writer checks "
    "JPEG strips with), and only a strip the walk does not pass, or one libjpeg might read otherwise, "
    "is decoded through to its end by libjpeg, which then has the last word: about 1.4 ms a grey and "
    "1.7 ms a colour page, where decoding took 2.7 ms (and decoding it twice into a page-sized buffer, "
    "before, a fifth of a colour session and 26 MiB).\n"
    "- **The driver-call log** read the install settings file at every driver call for its level (about"
    " 0.6 ms a page); it reads it again only when the settings files change.\n"
    "- **Where the rest goes.** Program (grey / colour a page): the copy of the lines from the host's "
    "slots into the reader's read-ahead (about 2.8 / 7.5 ms, bound by memory bandwidth; making the slots "
    "themselves the read-ahead would put 16 MiB of shared memory into both processes), the work page's "
    "writes (2.3 / 6.6 ms), deleting the work page (the kernel freeing its cached pages, about 2 ms a "
    "colour page), the driver call's copy into the caller's band (1 / 1.8 ms) and the check's walk. "
    "Converter: libjpeg's encoding with optimised Huffman tables (its statistics pass about a fifth of "
    "the converter), kept for byte-identical files. Host: the test backend and its own pipe between its "
    "reader thread and `sane_read`,"
    " which scanimage pays too. Mapping the work page in the converter instead of reading it was tried "
    "and was slower here (page faults and TLB misses cost more than the copy).\n"
    "- **Memory.** The program's peak does not grow with the loads: the reader buffers at most 16 MiB in "
    "mapped pieces of its own, reused from sheet to sheet, so the difference between 10 and 100 colour "
    "sheets is how full that read-ahead got at memory speed, not pages kept. A SANE host process takes 4 "
    "to 5 MiB; two run during a session (the one in use and the one started ahead of need for the next "
    "opening). The converter keeps its buffers between pages, and between scans while it waits for the "
    "next (some 7 MiB since it codes its JPEG pages in one pass; 24 MiB grey and 34 MiB colour before); "
    "it is in *with converter*, not in *program + host*.\n"
    "- **The read-ahead apart** (2026-12-18): with the converter's kept memory the program keeps up "
    "with the reader over 10 colour sheets at memory speed on eight cores (the read-ahead peaked at 4.5 "
    "to 5 MiB) but not over 100 (16.1 MiB at some moment): the program + host peaks of 100 and 10 "
    "sheets then differed by 14 to 15 % (56.1 against 48.8 MiB), the read-ahead's fill and not pages "
    "kept. The flatness target compares the peaks less the read-ahead since.\n"
    "- **At the device pace on two busy cores** the options set for 120 pages a minute give about 75: "
    "the backend takes at most 64 KiB a read, and each read waits its delay. Beside the four loops "
    "(every runnable thread gets an equal share of the two cores) the program keeps the same pace as "
    "scanimage (the table); on 2026-12-16 at 23:30 UTC, under a load average of 18 to 35 and before "
    "the bounded check, it kept 0.68x to 0.84x of it.\n"
    "- **The run in the tables** (2026-12-18, 15:30 to 15:35 UTC, main at 1cd47f8, with the "
    "free-space check before each band asked of the open page file, eight cores, quiet): colour "
    "0.056 s a page at memory speed (1.36x scanimage's 0.041 s), grey 0.029 s (1.28x), black and "
    "white 0.019 s (1.45x; scanimage's own 0.013 s against 0.014 s). The run before (12:58 to "
    "13:06 UTC, main at 295189d, after the work pages were first written over) gave colour 0.053 "
    "s (1.44x), grey 0.027 s (1.28x) and black and white 0.018 s (1.27x). Single runs of this "
    "benchmark move by about a tenth.\n";

QString CpuSplit(const Side& s, int pages) {
    // The order is that of the table's column "program / host / converter"; each part is divided
    // by the pages on its own.
    return Fixed(s.programCpu / pages, 3) + " / " + Fixed(s.hostCpu / pages, 3) + " / " +
           Fixed(s.converterCpu / pages, 3);
}

int ParentMain() {
    sanetest::UseTestBackend();
    struct Row {
        Run run;
        QString title;
        // ours10 is filled only for the runs at memory speed, where the growth of memory is
        // judged. The paced rows leave it as it is, and their table does not use it.
        Side ours, peer, ours10;
        int pages;
    };
    std::vector<Row> rows;
    for (const Run run : {Run::BlackWhite, Run::Grey, Run::Colour, Run::GreyRaw}) {
        Row r;
        r.run = run;
        r.pages = 10 * kLoad;
        r.title = RunTitle(run);
        // One load of 10 sheets gives the base for the ten loads below. Memory kept for each page
        // would show as a higher peak at 100 sheets than at 10.
        r.ours10 = OursRun(run, 1);
        r.ours = OursRun(run, 10);
        r.peer = PeerRun(run, 10);
        std::printf("%s: program %.2f s, %.3f s CPU a page (%s), scanimage %.2f s, %.3f s (%s)\n",
                    r.title.toUtf8().constData(), r.ours.seconds, r.ours.CpuPerPage(r.pages),
                    r.ours.ok ? "ok" : "FAILED", r.peer.seconds, r.peer.CpuPerPage(r.pages),
                    r.peer.ok ? "ok" : "FAILED");
        rows.push_back(r);
    }
    // No program run stands beside this one. It gets a table row for comparison and has no part in
    // the targets.
    const Side peerOneBit = ScanimageRun(1, 10);
    // At the device's pace, on two cores with four busy loops beside: two loads of each.
    constexpr int kPacedLoads = 2;
    constexpr int kBusyLoops = 4;
    // The report prints the two numbers when exactly two come back, and "?" otherwise.
    const std::vector<int> cores = TwoCores();
    std::vector<Row> paced;
    for (const Run run : {Run::BlackWhite, Run::Grey, Run::Colour}) {
        Row r;
        r.run = run;
        r.pages = kPacedLoads * kLoad;
        r.title = RunTitle(run);
        {
            // Both sides run beside the same loops, so neither gets an easier machine. The block
            // ends the loops before the next row starts its own four; without it they would live
            // on to the end of the loop body.
            const BusyLoops busy(kBusyLoops, cores);
            r.ours = OursRun(run, kPacedLoads, true, cores);
            r.peer = PeerRun(run, kPacedLoads, true, cores);
        }
        std::printf("paced %s: program %.2f s (%s), scanimage %.2f s (%s)\n", r.title.toUtf8().constData(),
                    r.ours.seconds, r.ours.ok ? "ok" : "FAILED", r.peer.seconds, r.peer.ok ? "ok" : "FAILED");
        paced.push_back(r);
    }

    // This section replaces its own earlier text and leaves the rest of the file alone.
    const QByteArray header = "## SANE device beside scanimage";
    QString s;
    QTextStream o(&s);
    o << "\n"
      << header << "\n\nWritten by `build/bench/scanengine/bench_sanescan` (the rest of this file by "
      << "`bench_scanengine`): feeder sheets, A4 at 300 dpi, from the `test` backend of the installed "
      << "libsane (`test:0`, test picture Grid), through the program's scan road (`CScanThread`, the driver "
      << "library over SANE in its host process, band reading, single-page TIFF saving through the scan's "
         "converter process) and through `scanimage --batch` with the same device and the options the "
         "driver library sets (`--source \"Automatic Document Feeder\" --mode Gray --depth 8 --resolution "
         "300 -x 210 -y 297`, `--mode Color` for colour), writing the same compression: `--format=jpeg` "
         "beside the program's JPEG-compressed grey and colour pages, `--format=tiff` beside its "
         "uncompressed raw grey; for black and white (Group 4, which scanimage does not write) scanimage "
         "writes the same grey frames as PNM. The backend's feeder holds 10 sheets: each side takes a load "
         "at a time (the program a session each in one process, scanimage a batch each). *CPU s/page* is "
         "the user and system time of the side's processes over the pages (the program's with its SANE "
         "host and converter processes, which it reaps; scanimage's batches); the split gives the program, "
         "its SANE host and its converter as last seen by a sampler every 5 ms. *Program + host* is the "
         "highest sum of the resident sizes of the program and its SANE host process seen by that sampler "
         "(shared pages count in both), *with converter* the same with the converter process added; "
         "scanimage's is its largest batch's peak. *Read-ahead* is the most the driver library's reader "
         "held at once (bounded at 16 MiB): how full it gets depends on how far the reader gets ahead of "
         "the program, not on the pages, so the peaks of 100 and 10 sheets are compared without it.\n\n"
      << "At memory speed (the backend hands out each sheet at once), 100 sheets:\n\n"
      << "| run | pages | complete | scanimage writes | program pages/min | scanimage pages/min | program "
         "CPU "
         "s/page | program / host / converter | scanimage CPU s/page | CPU ratio | program + host peak MiB "
         "(100 / 10 sheets) | read-ahead MiB (100 / 10 sheets) | with converter MiB | scanimage peak MiB |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    bool allMet = true;
    // The verdict rows are gathered here while the table rows go to `o`, so one pass over the runs
    // fills both texts from the same figures.
    QString targets;
    QTextStream t(&targets);
    for (const Row& r : rows) {
        const double ours = r.ours.PagesPerMin(r.pages), peer = r.peer.PagesPerMin(r.pages);
        // Program over scanimage, so lower is better: 0.030 s against 0.020 s a page is 1.50x. A
        // scanimage time of zero gives 0 instead of a division by zero.
        const double ratio =
            r.peer.CpuPerPage(r.pages) > 0 ? r.ours.CpuPerPage(r.pages) / r.peer.CpuPerPage(r.pages) : 0;
        // The read-ahead's fill depends on timing, so it is taken off both peaks before they are
        // compared. Peaks of 56 and 42 MiB with read-aheads of 16 and 4 leave 40 and 38, a growth
        // of 5.3 %, which meets the target; the raw peaks would show 33 %.
        const double without = r.ours.withHostMiB - r.ours.readAheadMiB;
        const double without10 = r.ours10.withHostMiB - r.ours10.readAheadMiB;
        const double growth = without10 > 0 ? (without / without10 - 1) * 100 : 0;
        o << "| " << r.title << " | " << r.pages << " | " << (r.ours.ok && r.peer.ok ? "yes" : "NO") << " | "
          << PeerFormat(r.run) << " | " << Fixed(ours, 1) << " | " << Fixed(peer, 1) << " | "
          << Fixed(r.ours.CpuPerPage(r.pages), 3) << " | " << CpuSplit(r.ours, r.pages) << " | "
          << Fixed(r.peer.CpuPerPage(r.pages), 3) << " | " << Fixed(ratio, 2) << "x | "
          << Fixed(r.ours.withHostMiB, 1) << " / " << Fixed(r.ours10.withHostMiB, 1) << " | "
          << Fixed(r.ours.readAheadMiB, 1) << " / " << Fixed(r.ours10.readAheadMiB, 1) << " | "
          << Fixed(r.ours.withConverterMiB, 1) << " | " << Fixed(r.peer.peakMiB, 1) << " |\n";
        // The limits themselves still pass. The 64 MiB apply to the program and its host with the
        // read-ahead counted in, for both 10 and 100 sheets; the converter's memory is reported
        // but not judged.
        const bool cpu = ratio <= 2.0, memory = r.ours.withHostMiB <= 64.0 && r.ours10.withHostMiB <= 64.0;
        // Taken without its sign, so a peak that falls by more than 10 % fails as well: the two
        // runs then did not behave alike.
        const bool flat = std::abs(growth) <= 10.0;
        // One miss keeps this false for the rest of the report, and a run that did not complete
        // counts as a miss even when its figures look good.
        allMet = allMet && cpu && memory && flat && r.ours.ok && r.peer.ok;
        // The verdict uses the unrounded figure, so 2.004 is printed as 2.00x and still reads "NOT
        // met".
        t << "| " << r.title << ": program's CPU s/page at most 2x scanimage's | " << Fixed(ratio, 2)
          << "x | " << (cpu ? "met" : "NOT met") << " |\n";
        t << "| " << r.title << ": program + host peak at most 64 MiB (100 and 10 sheets) | "
          << Fixed(std::max(r.ours.withHostMiB, r.ours10.withHostMiB), 1) << " MiB | "
          << (memory ? "met" : "NOT met") << " |\n";
        t << "| " << r.title
          << ": program + host peak less the read-ahead over 100 sheets within 10 % of 10 "
             "sheets' | "
          << Fixed(growth, 1) << " % | " << (flat ? "met" : "NOT met") << " |\n";
    }
    // The dashes fill the columns that need a program run, so the row keeps the table's 14
    // columns; a column added above needs one here too. The 100 pages are the ten loads asked for
    // above.
    o << "| scanimage with `--depth 1` (the device thresholds; for comparison only) | 100 | "
      << (peerOneBit.ok ? "yes" : "NO") << " | `--format=pnm` | - | " << Fixed(peerOneBit.PagesPerMin(100), 1)
      << " | - | - | " << Fixed(peerOneBit.CpuPerPage(100), 3) << " | - | - | - | - | "
      << Fixed(peerOneBit.peakMiB, 1) << " |\n";
    // The delay is kept in microseconds and divided as a whole number: 50000 prints as 50, and a
    // part of a millisecond would be cut off.
    o << "\nAt the device pace of the backend's `read-limit` and `read-delay` (set for "
      << kPacedReadsPerSheet << " reads of " << kPacedReadDelayUs / 1000
      << " ms a sheet; the backend takes at most 64 KiB a read, so both sides run at the pace the pages/min "
         "columns give), "
      << kPacedLoads * kLoad << " sheets, each side held to two cores ("
      << (cores.size() == 2 ? QStringLiteral("%1 and %2").arg(cores[0]).arg(cores[1]) : QStringLiteral("?"))
      << ") with " << kBusyLoops << " busy loops held to the same two cores beside it:\n\n"
      << "| run | pages | complete | scanimage writes | program pages/min | scanimage pages/min | ratio | "
         "program CPU s/page | scanimage CPU s/page | program + host peak MiB | with converter MiB | "
         "scanimage peak MiB |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    for (const Row& r : paced) {
        const double ours = r.ours.PagesPerMin(r.pages), peer = r.peer.PagesPerMin(r.pages);
        // Here the program's pages stand on top, so higher is better, the other way round from the
        // CPU ratio above. 72 pages a minute against 75 is 0.96 and meets the target; 70 against
        // 75 is 0.93 and does not.
        const double ratio = peer > 0 ? ours / peer : 0;
        o << "| " << r.title << " | " << r.pages << " | " << (r.ours.ok && r.peer.ok ? "yes" : "NO") << " | "
          << PeerFormat(r.run) << " | " << Fixed(ours, 1) << " | " << Fixed(peer, 1) << " | "
          << Fixed(ratio, 2) << "x | " << Fixed(r.ours.CpuPerPage(r.pages), 3) << " | "
          << Fixed(r.peer.CpuPerPage(r.pages), 3) << " | " << Fixed(r.ours.withHostMiB, 1) << " | "
          << Fixed(r.ours.withConverterMiB, 1) << " | " << Fixed(r.peer.peakMiB, 1) << " |\n";
        // The device's pace bounds both sides: the scanner must never wait for the program.
        const bool keeps = ratio >= 0.95;
        // Only the pace and the completeness are judged in this part; the CPU and memory columns
        // of the paced table are there to read.
        allMet = allMet && keeps && r.ours.ok && r.peer.ok;
        t << "| " << r.title
          << " at 120 pages/min, two busy cores: program at least 0.95x scanimage's pages/min | "
          << Fixed(ratio, 2) << "x | " << (keeps ? "met" : "NOT met") << " |\n";
    }
    // What this returns goes through main and becomes the exit status of the whole benchmark. The
    // macro must expand to a string literal, since QStringLiteral takes nothing else.
    return enginebench::WriteResultsSection(QStringLiteral(VELMORA_BENCH_RESULTS), header, s, targets,
                                            kFindings, allMet);
}

} // namespace

int main(int argc, char** argv) {
    // The same binary is both parent and child. This test comes first so that a child sets up its
    // own application and never starts the whole benchmark again.
    if (argc == 5 && std::string(argv[1]) == "--sessions") {
        // Held until SessionsChild returns, because the stop timer there needs a Qt application's
        // event handling.
        const auto app = enginebench::StartChildApplication<QCoreApplication>(argv);
        return SessionsChild(RunNamed(argv[2]), std::atoi(argv[3]), std::string(argv[4]) == "paced");
    }
    testenv::SetUpProcessEnvironment();
    // QCoreApplication keeps a reference to the count, so the variable has to outlive it and is
    // declared first. With a count of 1 Qt sees only the program's name.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    return ParentMain();
}
