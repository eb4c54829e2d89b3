// The window program scanning a SANE device beside `scanimage --batch` of the same device and
// options, in one run: the program's own application object with its main window shown on the
// offscreen platform, a settings document opened in its form and the form's start button pressed
// for each feeder load of the `test` backend (A4, 300 dpi, at the device pace of 120 pages a
// minute), black and white, grey and colour. Before the scan the window program idles with the
// document open: its processor time over that wait and its memory are the baseline the scan is
// measured against. Writes its own section of bench/scanengine/RESULTS.md.
//
//   build/bench/scanengine/bench_windowscan [loads] [rounds]   (2 loads and 3 rounds by default)

#include "EngineBenchChild.h"
#include "SaneBenchShared.h"

#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsSaneControl.h"
#include "scanengine/CScanThread.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/ScanPrefView.h"
#include "support/SaneTestBackend.h"
#include "support/ScanPageNames.h"
#include "support/TestEnvironment.h"
#include "support/TreeMemory.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace sanebench;

// The parent counts this wait from the moment it reads "ready", and the same value is part of the
// run's deadline, so a longer wait moves the deadline with it. Three colour modes in three rounds
// make nine window runs, which is 180 seconds of idling in a default run.
constexpr int kIdleSeconds = 20; // the idle window program is watched this long before the scan
// The control is looked up in the form by this number. The same button starts a load and stops it,
// so a press means one or the other depending on whether a scan is running. If the form gives no
// button for it, the child ends with code 3.
constexpr int kStartButton = 1042;
// Compared with the string number of a message box request. Only this question is let through
// uncounted, and only once the child has begun to end.
constexpr int kAskToSave = 61699; // "save the changes to %1?"

// Written by hand from profiles; kept here so that a new run writes it again.
const char* const kFindings =
    R"findings(Findings, by hand (`perf record` of the window program with its SANE host and converter processes, two loads; `/proc` processor times of its threads; `strace -c`). The first runs below were taken on a machine shared with other builds (the load average is in each run's text); even on a quiet machine scanimage's own time a page moves by up to a fifth between runs (black and white 0.014 to 0.017 s), which moves a single run's ratio as much as most changes do: the table now gives the medians of three rounds, the program and scanimage in turn.

- **The box after the last page** was the question whether to keep the changes of the settings document (the scan moves its name list on), asked when the program closes. A user sees it on closing the program after a scan, not at the feeder's end: the program is right to ask. The benchmark had answered it with OK, which a Yes/No/Cancel question takes as cancel: the close was refused and the program went on waiting. The benchmark now answers no, counts any other box (or this one during the scan) as a failed run, and kills a run that has not ended by a deadline far beyond a scan's length.
- **Before** (main at 216be3f with this benchmark, 20:50 UTC, load average 10.4 to 14.9): black and white 0.051 s of processor time a page (2.21x scanimage's), grey 0.100 s (2.46x), colour 0.136 s (2.76x); the road 17.0, 17.8 and 20.2 MiB over the idle program (67.7 MiB). The first runs, which also counted the benchmark deleting the saved pages and the program's ending, gave 2.59x, 2.67x and 3.09x.
- **The work page written unpacked.** The program's own settings pack grey and colour TIFF pages (PackBits) and JPEG by default; the scan packed the work page with them, and the converter unpacked it again to encode the JPEG page: libtiff's PackBits encoder was a tenth of a colour session. A grey or colour page of the settings view for single-page TIFF targets is now read into an unpacked work page (multipage files, colour copies, check-in jobs and other targets take the page as it is and keep the packing); the files are the same. The program alone, colour, two loads, three alternating runs each: 3.02 s before, 2.82 s after, about 0.010 s a page, less on this test picture than on a real one (the Grid picture packs to almost nothing, so the unpacked page costs the file system more here).
- **After the work page change** (20:56 UTC, load average 5.2 to 9.2): black and white 0.036 s a page (1.87x), grey 0.082 s (2.74x), colour 0.120 s (3.03x); the run before it (20:53 UTC, load 14.9 to 5.2) gave 0.039, 0.071 and 0.111 s (1.93x, 2.88x, 3.31x). The program's time a page fell by a fifth to a quarter; scanimage's moved as much between the runs. Black and white is within 2x; grey and colour are not.
- **Where the rest goes** (colour, share of the processor time of the scan): the converter 35 % (then libtiff's JPEG encoding, whose optimised Huffman tables held the whole page's coefficients and took a second pass; scanimage encodes with the standard tables), the scan thread 24 % (the copy of the lines from the host's slots into the read-ahead, the writes of the 26 MB work page and the kernel's copies for them), the SANE host 23 % (the test backend and its pipe, which scanimage pays too), the window thread 17 %: painting the form (status texts, progress bar, result log; about 5 ms a page), the result log's row (about 2 ms), the log list's delayed layout (about 1 ms), and at each stop the removal of the work folder (about 25 ms a load, the kernel freeing the work pages' cache). The profile shows no page buffer copied, no preview or thumbnail made (the preview is off) and no log rewritten on the window thread: the job log gets one line a page.
- **The converter's JPEG pages with the standard tables.** The converter now encodes grey and colour JPEG pages itself with libjpeg's standard Huffman tables in one pass, feeding the rows as it reads them, as scanimage does: the decoded pages are the same pixels, the JPEG data about 13 % larger. On one A4 page at 300 dpi (quality 75, five alternating runs, load about 8): colour 0.079 s of processor time before, 0.062 s after, peak 33 MB before, 6.6 MB after; grey 0.063 s and 25 MB before, 0.054 s and 6.5 MB after.
- **After the converter change** (21:34 UTC, load average 0.3 to 0.2; the run before it at 21:31 UTC, load 3.1 to 0.3): black and white 0.036 s a page (2.14x; 0.038 s, 2.27x), grey 0.073 s (2.59x; 0.070 s, 2.85x), colour 0.105 s (2.83x; 0.091 s, 2.48x). scanimage's own time a page was lower on the quiet machine (black and white 0.017 s against 0.020 s), which raises the ratios as much as the program's gains lower them. The road with the converter is 24.6 to 27.1 MiB over the idle program (41 to 67 MiB before). Grey and colour are still above 2x, and black and white at 2.1 to 2.3x on these runs.
- **Before the latest changes** (main at dd66472, 22:48 UTC, load average 0.3, one round): black and white 0.037 s a page (2.58x scanimage's 0.015 s), grey 0.068 s (2.95x, 0.023 s), colour 0.088 s (2.33x, 0.038 s). By thread and process (colour, `perf` at 1999 Hz): converter 26 ms a page, SANE host 22 ms, the scan and reader threads 19.5 ms, the window thread 14.6 ms.
- **The converter keeps its memory.** The kept converter allocated and cleared its row reader's piece, its JPEG encoder with its output buffer and libtiff's write buffer afresh for every page; on this machine (paravirtualised page tables) a fresh page of memory costs a fault, and 20 grey pages cost 10,022 faults. It now keeps them from page to page (741 faults). Grey pages go to libjpeg as raw samples in bands of eight rows, padded as libjpeg pads them, which skips libjpeg's sample-by-sample grey "conversion" and its preprocessing copies; the inversion of min-is-white work pages runs in vectorised runs. The converted files are byte for byte the same. The converter alone, 20 A4 pages in its serve mode: grey 34 to 39 ms a page before, 17.5 to 19 after; colour 31 to 36 before, 22 to 26 after.
- **The window thread.** The result log fits its columns to their contents, and the list measured the cells of every row (up to a thousand) at each layout, several times a row: a row cost 1.95 ms at the start of a log and 67 ms at its thousandth row (`bench_result_log`, bench/scanviews/RESULTS.md). The list now keeps each cell's width and measures only the cells that changed: 1.1 to 2 ms a row at any length. The status timer no longer forces a redraw of the whole status bar every second; a pane whose text changed redraws itself. The sheet reader wakes the scan thread once a band is whole rather than at each piece of it. The window thread, black and white: 16.7 ms a page before, 11.7 to 13.8 after (busy machine).
- **The benchmark's own watcher** (the stand-in user that presses stop once the feeder is empty) ran every 20 ms inside the window program's process, and its wake-ups counted as the program's; it looks every 100 ms now.
- **The SANE host's thresholding.** Black-and-white pages of a grey device are thresholded in the SANE host before they cross to the program; it took eight samples at a time with 64-bit arithmetic (about 3.5 ms a page, a quarter of the host's time). It now takes sixteen at a time with the processor's vector compare and bit mask: the hosts' time a black-and-white page fell from 13.5 and 14 ms to 10.5 and 11.5 ms (`/proc`, two runs each, cores 6 and 7).
- **The status line and the lists' titles.** Each change of the scan form's status line (four a page) relaid out the form and every layout above it (92 layout requests in a two-load run); the line now sits in a slot that tells its layout of a new size only when the layout would come out differently, and a relayout for any other cause counts the line's size as it is. The report lists (the result log among them) measured their column titles at every layout of a new row; they now keep each title's size until its text, font, style or sort mark changes. The window thread: colour 10.8 to 9.9 ms a page, black and white 8.5 to 7.5 (`perf` without call graphs, five alternating runs each, which spread by about as much).
- **Tried and dropped: bands handed out in place.** The scan thread copies each 1 MiB band from the reader's read-ahead into its own buffer before it writes the band to the work page (about 3 ms a colour page). A version that cut the read-ahead's pieces to the band and lent them to the scan thread until its next read took that copy away (its samples fell from 61 to 8), but the program's time did not fall (three alternating pairs, colour, the program's own threads: 36.5 against 37.0, 34.5 against 34.0, 37.0 against 34.5 ms a page): the lent pieces were cold when the work page's write read them (the write's samples rose from 127 to 158) and the reader's conversion into the larger pieces cost more (43 to 73). A read-ahead of 3 MiB instead of 16 showed no difference beyond the runs' spread either; nor did the SANE host reading through a small buffer of its own instead of straight into the shared slot (grey, the hosts 17.5 against 16 to 16.5 ms a page), and slots of 2 MiB instead of 512 KiB cost more (the hosts 18.5 to 20 against 16.5 to 17 ms a grey page: fresh shared memory to fault in).
- **SANE host starts.** A two-load run starts four SANE hosts (the look-up of the device's names, the first open, which finds no host ready, and after each open the host kept ready for the next), each about 17 ms of processor time: 3.4 ms a page over 20 pages. A process start alone costs about 9 ms here (`perf stat`: the host program that ends at once 8.8 ms, `scanimage -V` 10.8 ms), which scanimage pays once a batch. After a program's first scan, a scan session starts one host, the look-up of the names is made once a device and program run, and the first open finds no host ready: over the two loads the hosts' starts cost about 1.7 ms a page more than one a load would.
- **After the last round** (23:48 to 23:58 UTC, load average 3.3 falling to 0.06, three rounds each): black and white 0.028 s a page (2.01x), grey 0.044 s (2.06x), colour 0.071 s (2.34x); the rounds agreed to a millisecond. The road was 17 to 20 MiB over the idle program (27 MiB with the converter).
- **After** (two runs, three rounds each). The first run (02:30 to 02:40 UTC, load average 0.9 falling to 0.1): black and white 0.024 s a page (1.80x scanimage's 0.013 s), grey 0.045 s (1.96x, 0.023 s; its rounds spread from 0.040 to 0.056 s), colour 0.067 s (2.24x, 0.030 s). The run before it (02:02 to 02:11 UTC, load average 4.3 falling to 0.1): black and white 0.025 s (1.84x, 0.013 s), grey 0.051 s (2.10x, 0.024 s), colour 0.079 s (2.36x, 0.033 s); there scanimage's own time a page was 7 to 14 % higher than in the last round's run, and the program's grey and colour time with it. Black and white is within 2x in both runs, grey at the edge (1.96x and 2.10x), colour above (2.24x and 2.36x). The road is 17 to 20 MiB over the idle program (27 MiB with the converter).
- **A third run, on a new machine** (2026-12-18, 04:56 to 05:06 UTC, main at 924a3e9, load average 1.4 falling; the table above): black and white 0.026 s a page (1.93x scanimage's 0.013 s), grey 0.045 s (2.15x, 0.021 s), colour 0.067 s (2.30x, 0.029 s); each mode's rounds agree within 0.005 s. The program's time a page is that of the runs before on the earlier machine (grey 0.045 s, colour 0.067 s in the better one); scanimage's grey time a page was lower here (0.021 s against 0.023 s), which moves grey from 1.96x to 2.15x. Nothing of the road changed between these runs: over the three, black and white is within 2x, grey at 1.96x to 2.15x and colour at 2.24x to 2.36x.
- **Three changes, and two more runs** (2026-12-18, main at d7834fb). The look-up of the device's names now runs before the open takes a host, and its host, once the look-up has succeeded, is kept as the spare that the open takes: a two-load run starts three SANE hosts instead of four (`strace -f -e trace=execve`; the hosts' time about 3.5 ms a page less in alternating runs on a busy machine). The free space of the work page's volume is asked before a page's first band and again only when what it told is close to spent, not before every band (a `statfs` call each, two dozen a colour page, about 0.6 ms); this one was taken back after the runs: the writer answers a volume that fills during a page at its next band, which two tests model with a free space that drops between two bands, and its share is within the runs' spread. The status line and the three fields that change with every page (free space, start row, save name) paint what lies behind them from a kept picture of it, so that their repaints no longer repaint the group boxes, panes and frames below them (the window thread 11.0 to 10.35 ms a page, means of 10 alternating runs). The runs: 07:06 to 07:16 UTC (load average 1.6 falling to 0.1): black and white 0.027 s a page (1.91x scanimage's 0.014 s), grey 0.044 s (1.79x, 0.025 s), colour 0.089 s (2.32x, 0.038 s; both sides' colour time rose by a quarter after the first round: 0.074 / 0.032, then 0.089 / 0.040 and 0.089 / 0.038); 07:16 to 07:26 UTC (load average 0.02 to 0.04): black and white 0.028 s (1.96x, 0.014 s), grey 0.046 s (1.91x, 0.024 s), colour 0.066 s (1.95x, 0.034 s). The program's own time a page in the table's run is that of the runs before (colour 0.066 against 0.067 s, grey 0.046 against 0.045 s): the savings above, 1 to 4 ms a page together, are within the spread between runs, and the ratios are within 2x in this run because scanimage's own times were higher than in the runs before (colour 0.034 against 0.029 to 0.033 s). Over the five runs on the two machines black and white is at 1.80x to 1.96x, grey at 1.79x to 2.15x and colour at 1.95x to 2.36x: colour within 2x in one run of five.
- **A sixth run** (2026-12-18, 10:24 to 10:34 UTC, main at 954a515, load average 4.2 falling to 2.0; the table above): black and white 0.027 s a page (1.66x scanimage's 0.016 s), grey 0.046 s (2.20x, 0.021 s), colour 0.067 s (2.08x, 0.032 s). Nothing of the road changed since the runs before; the program's own time a page is theirs again (colour 0.067 s), and the ratios move with scanimage's. Over the six runs black and white is at 1.66x to 1.96x, grey at 1.79x to 2.20x and colour at 1.95x to 2.36x.
- **What is left** (colour, a page, `perf` at 999 Hz with call graphs): the converter about 18 to 20 ms (reading the work page, and libjpeg's transform and coding with the sampling and tables scanimage uses), the SANE hosts about 22 to 26 ms (the test backend's own pipe, which scanimage pays too, the lines into the shared memory, and the host starts above), the scan thread about 16 ms (the work page's write 6.4 ms, the kernel allocating 26 MB of new page cache and file blocks a page; the band's copy 3 ms; the saved page read back and checked 2.5 ms; the free-space check before each band), the reader thread about 5 ms, the window thread about 10 ms (the form repainted behind the status line, the result log's row, and at each stop the work folder's removal, about 2 ms a page: the kernel freeing the work pages' cache; both before the work pages were written over, below). The work page file, the external converter and the read-back check stay: they are how a page reaches its file. Grey and colour within 2x would take the lines from the host's shared memory to the converter without the work page's fresh page cache and without the copies in this process; that is not done.
- **The work pages of a load** (2026-12-18, 03:50 to 04:00 UTC, main at 0a2a2a5). Each page's work file stays in the program's work folder until the scan stops, as the page files of a scan always have (the form's stop removes its sessions' page files): a load of 10 colour sheets held 10 work pages, 240 MB, at its end, and a load of 1000 would hold 24 GB. Writing them into new page cache and removing them is about a tenth of a colour page's processor time (`perf` at 999 Hz with call graphs, two loads: the scan threads' writes into ext4 135 of 1,678 samples, the window thread's removal at the stops 30, the SANE hosts 530, the converter 434). A file written over in place costs less (26 MB in 1 MiB writes, one core, 20 files a round, three rounds): 3.5 to 5.6 ms a file kept until the end plus 1.2 to 1.3 ms for its removal (as the scan does now), 4.6 to 4.8 ms a file removed at once, 4.1 to 4.4 ms a file given its size before the writes, 1.3 to 1.6 ms over an existing file of that size. A work page removed once its page is in its file, with its blocks taken for the next page, would hold the work folder to the pages in flight and take about 3.5 to 5 ms off a colour page (about a twentieth); every output that reads the page file after its save (the colour copy's re-copy, check-in jobs, the text queue, the print outputs) would have to be known done with it first, which the next entry does.
- **Work pages written over** (2026-12-18, main at 7a8b39a). In the settings form, for single-page targets with OCR and the preview off, a page's work file, once the page is saved and handed over whole (its file, its outputs and its log row), is renamed to the next sheet's page file and written over from its start, then cut to that page's length. Every other holder of a page file keeps its own file as before: the colour copy form's page for another copy, check-in jobs, the text queue (which links the page file), the preview, and multipage targets that take their pages at the scan's end; a file with another name linked to it is never written over. The work folder holds at most one page file more than the pages in flight at once (four with three saves in flight), however long the scan, where a load of 10 sheets left ten; every file given back is kept for the next reads, so pages whose saves end together leave nothing behind. Three alternating pairs of two-load colour runs (`/proc` times, cores 6 and 7): the program's own threads 27.0 against 29.8 ms a page (the scan thread's write 1.4 ms less, the window thread's removal at the stops 1.5 ms less), the whole process tree 67.0 against 69.0 ms.
- **A seventh run** (2026-12-18, 11:38 to 11:48 UTC, main at 7a8b39a, load average 3.1 falling to 1.0; the table above): black and white 0.029 s a page (2.00x scanimage's 0.015 s), grey 0.048 s (1.91x, 0.025 s), colour 0.069 s (2.15x, 0.032 s). The 2 to 3 ms a colour page that writing over the work pages saves is within the spread between runs (the first rounds of black and white and colour were slower on the program's side); over the seven runs black and white is at 1.66x to 2.00x, grey at 1.79x to 2.20x and colour at 1.95x to 2.36x.
- **An eighth run** (2026-12-18, 13:33 to 13:43 UTC, main at e49d0b9, load average 0.1 at the start and at the end; the table above): black and white 0.028 s a page (1.96x scanimage's 0.014 s), grey 0.043 s (1.88x, 0.023 s), colour 0.066 s (2.13x, 0.031 s); nothing of the road changed since the seventh run. Over the eight runs black and white is at 1.66x to 2.00x, grey at 1.79x to 2.20x and colour at 1.95x to 2.36x. How far the machine itself moves a run: on the same quiet machine (load average under 0.2), the program alone scanning two colour loads on cores 6 and 7 (`/proc` times, three pairs of runs within 20 minutes) took 57 to 59 ms of processor time a page in two pairs and 65 to 66.5 ms in the third; the threads' shares stayed as they were. A profile of each mode after this run (`perf` at 999 Hz with call graphs, two loads) gives, a colour page: the SANE hosts about 19 ms, the converter about 16 ms (libjpeg 12 ms), the scan thread about 10.5 ms (the work page's write 4.3 ms, the band's copy 2.2 ms, the free-space check before each band 0.9 ms), the reader thread about 5 ms (its copy of the lines 1.9 ms), the read-back check about 2 ms and the window thread about 7 ms; a black and white page: the SANE hosts about 10 ms, the window thread about 7 ms, the scan thread about 6 ms (libtiff's Group 4 coding 2.5 ms) and the reader thread about 1 ms.
- **The free-space check asked of the open file** (2026-12-18, after the eighth run). The check before each band of the work page asked the volume's free space by the folder's name, and the kernel's walk of that path was 17 of its 18 samples (two colour loads, the profile above); it now asks the open page file (`fstatvfs`), the folder only where the file cannot tell: 5 samples in the same profile, about 0.65 ms a colour page less on the scan thread, within the spread between runs. The check's answer is the same volume's, before every band as before.
- **A ninth run** (2026-12-18, 14:41 to 14:51 UTC, main at ca9a961, load average 11.6 at the start, just after the busy loops of a test run had ended, and 0.03 at the end; the table above): black and white 0.024 s a page (1.76x scanimage's 0.014 s), grey 0.042 s (2.00x, 0.021 s; not met, by the third decimal), colour 0.063 s (2.08x, 0.030 s). The program's colour time a page is 3 ms under the eighth run's, as the changes since would have it, but that is within the spread between runs; over the nine runs black and white is at 1.66x to 2.00x, grey at 1.79x to 2.20x and colour at 1.95x to 2.36x.
- **Memory.** The road (program and SANE hosts over the idle program) is 17 to 20 MiB in most runs and was 30.5 and 33.5 MiB in two colour runs: two SANE host processes during a session (4 to 5 MiB each) and the reader's read-ahead, bounded at 16 MiB, which fills when the reader gets ahead of the program on two shared cores. The converter, which the program keeps between scans, added 24 MiB (grey) to 33 MiB (colour) before its JPEG pages were encoded in one pass (the table's *with converter* columns give it now). Nothing of the road grows with the pages.
)findings";

// The settings document the user would scan with: the run's colour mode, A4 at 300 dpi into
// single-page TIFF files named from a list long enough for every load, no preview.
QString WriteScanDocument(Run run, int loads, const QString& saveFolder) {
    // The defaults are laid down first and the settings below override them, so a field set before
    // this call would not be sure to keep its value. Between the runs of one benchmark only the
    // colour mode given by `run` and the target folder differ.
    CScanParam p;
    p.SetDefaults(false);
    AskForA4Pages(p, run);
    p.m_sizeMode = 3;
    p.m_scale = 100;
    p.m_outputType = 0;
    p.m_saveToSubfolder = 0;
    // One name more than there are sheets, so that the list still has a next name after the last
    // page: two loads of 10 sheets ask for 21 names. A longer scan needs no other change here,
    // since the count follows `loads`.
    NamePagesInto(p, loads * kLoad + 1, saveFolder);
    p.m_lprPrint = 0;
    p.m_pjSheetPrint = 0;
    QByteArray image;
    if (!BuildPrefFileImage(p, image))
        return QString();
    // An empty string tells the caller that no document could be made, both here and when the
    // image could not be built. The caller tests for it before it starts the program object.
    const QString path = testenv::NewFolder(QStringLiteral("docs")) + QStringLiteral("/scan.vl3");
    QFile f(path);
    // A short write counts as a failure just as a failed open does. The file object goes out of
    // scope with this return, which closes the file, so its contents are on disk before the
    // program opens the document by its path.
    return f.open(QIODevice::WriteOnly) && f.write(image) == image.size() ? path : QString();
}

// One line of the protocol with the parent, which searches for the word together with its newline.
// Standard output is a pipe in the child and therefore fully buffered: without the flush "ready"
// would stay in the buffer and the parent would wait until its deadline.
void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// The child: the window program with the document open says "ready" and idles until a line comes
// on its standard input; then it scans `loads` feeder loads through the form's button, says "done"
// and ends at the next line (or the input's end), so that its ending is not measured. Exit code 0
// when every sheet was saved and no box came up.
int WindowChild(char** argv, Run run, int loads, bool paced) {
    // Created before anything that needs an application object, and declared first so that it is
    // destroyed last, after the program object and the notifier and timer below.
    const auto qapp = enginebench::StartChildApplication<QApplication>(argv);
    sanetest::UseTestBackend();
    sanetest::DriveDevice(QStringLiteral("test:0"));
    praxssane::SetBackendOption("test-picture", "Grid");
    // The pace is set through backend options of this process. The parent asks for the paced form
    // of the scanimage run too, so turning it off on one side alone would compare two different
    // device speeds.
    if (paced)
        for (const auto& [name, value] : PacedOptions(run))
            praxssane::SetBackendOption(name, value);
    // Both settings are stored before the program object is started, so that it finds them
    // whenever it reads them during its start or later. The second keeps the end of the scan from
    // making a multipage file, since the page count below relies on one file a sheet.
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("installpath"), testenv::InstallDir());
    CSettingsStore().PutInt(QStringLiteral("Settings"), QStringLiteral("CreateTIFFMultipageOnScanEnd"), 0);
    // A box on the offscreen platform would wait for a click that never comes: every box is
    // answered, and told on standard error. After the scan the settings document has moved on to
    // its next file names, so closing the program asks whether to keep that: the bench answers no,
    // as a user closing after a test scan would. Any other box, or that one during the scan,
    // fails the run.
    int boxes = 0;
    // Changed only by the handler of the standard input, just before it asks the application to
    // quit. It is what tells the question at closing from the same question coming up during the
    // scan.
    bool ending = false;
    // The responder holds `boxes` and `ending` by reference. Both are declared before the program
    // object, so they are still alive for a question that comes up while that object is being
    // ended or destroyed.
    SetMessageBoxResponder([&](const MessageBoxRequest& req) {
        if (ending && req.stringId == kAskToSave)
            return int(IDNO);
        // The box is answered so that the run can go on to its end, but the count alone makes the
        // exit code non-zero, even when every page was saved. The text goes to standard error
        // because standard output carries the protocol.
        ++boxes;
        std::fprintf(stderr, "box %d: %s\n", req.stringId, req.text.toUtf8().constData());
        return MessageBoxClosedAnswer(req.flags);
    });
    // The number of files in this folder is taken as the number of saved pages, both to find the
    // end of a load and for the final check. Anything else written here would make the stop come
    // early and the final count wrong.
    const QString save = testenv::NewFolder(QStringLiteral("saved"));
    const QString document = WriteScanDocument(run, loads, save);

    // Started with its windows on, because the benchmark works through the document's form and its
    // button. Declared after the variables that the message box responder refers to, so it is
    // destroyed before them.
    CVelmora4App app;
    AppStartOptions options;
    options.headless = false;
    // With no document the program object is not started at all. Code 2 covers both failures; the
    // parent sees a child that ended without saying "ready" and marks the round as failed.
    if (document.isEmpty() || app.InitInstance(options) != AppStartEnd::Running)
        return 2;
    app.m_pMainFrame->show();
    // Each step of this chain passes a null on: a document of another type, a missing frame or a
    // missing view all end as a null button and are caught by the one test below. The first cast
    // has to stay a checked one, since the opened file decides what kind of document comes back.
    auto* doc = qobject_cast<CScanPrefDoc*>(AppOpenChosenFile(app, document));
    auto* frame = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
    auto* view = frame ? static_cast<CScanPrefView*>(frame->m_pScanPrefView) : nullptr;
    // The form owns the button. This pointer turns null by itself if the form is destroyed, but
    // the lambdas below do not test it: they use it only between the first press and the end of
    // the last load, while the document is still open.
    const QPointer<QAbstractButton> button =
        view ? qobject_cast<QAbstractButton*>(view->Control(kStartButton)) : nullptr;
    if (!button)
        return 3;

    // `load` counts the loads that have ended and so is also the zero-based number of the one
    // being scanned. `saved` is filled in once, after the last load, and stays 0 in a run that is
    // ended before that.
    int saved = 0, load = 0;
    // `stopPressed` belongs to the current load and is cleared for the next one. `begun` and
    // `finished` belong to the whole run: the first separates the starting byte from the ending
    // one, the second separates a completed scan from an input that closed early.
    bool stopPressed = false, begun = false, finished = false;
    // The parent's bytes arrive as events of the window program's own loop, so waiting for them
    // needs no thread and no polling that would add to the idle processor time.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Runs only while a load is scanned. It runs in the window program's own process, so it looks
    // seldom: its wake-ups count in the program's processor time (a user's stop comes no sooner).
    QTimer watch;
    // The flag is cleared before the press and the timer started after it, so a tick cannot take
    // the finished state of the load before for the end of this one.
    const auto startLoad = [&] {
        stopPressed = false;
        button->click();
        watch.start(100);
    };
    // Two steps for each load, on different ticks. First it waits for the moment to press stop:
    // the file count runs over all loads, so with 10 sheets a load the second one (`load` is 1)
    // needs (1 + 1) * 10 = 20 files. After the press it waits for the session to be over, and then
    // either starts the next load or reports the end.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // The user's stop once the feeder says it is empty and the load's pages are saved (the
        // flag tells of the load before until this session has read its first sheet).
        if (!stopPressed && praxssane::FeederEmpty() &&
            QDir(save).entryList(QDir::Files).size() >= (load + 1) * kLoad && button->isEnabled()) {
            // Set before the press, so that a tick arriving while the press is still being handled
            // cannot press again, which could start a new scan. Whether the session has ended is
            // first asked on the next tick.
            stopPressed = true;
            button->click();
            return;
        }
        // A session is over when the program's scanning flag is down and its thread, if there
        // still is one, has signalled its end. No current thread at all counts as ended too.
        // Pressing start before both hold would meet a session that is still being taken down.
        CScanThread* t = CScanPrefView::CurrentScanThread();
        if (!stopPressed || app.m_scanning.load() || (t && !t->FinishedEvent().IsSet()))
            return;
        // Stopped between the loads, so that the ticks do not run while nothing is watched. The
        // next start of a load starts it again.
        watch.stop();
        // Counted up before the comparison: with two loads the first end gives 1, which is below 2
        // and starts another load, and the second end gives 2 and goes on to the report.
        if (++load < loads) {
            // The next press comes from the event loop rather than from inside this handler, so
            // the handler has returned and events already waiting can be dealt with before the new
            // session begins.
            QTimer::singleShot(0, startLoad);
            return;
        }
        // The saved pages stay until the process ends, as scanimage's stay until its batch has
        // ended: neither side's measure holds their deletion.
        saved = int(QDir(save).entryList(QDir::Files).size());
        // Set before the report, since the exit code requires it. A child whose input closes
        // before this point ends with code 4, whatever pages it has saved.
        finished = true;
        // The parent takes its processor time and duration when it reads this. The child then
        // stays alive until it is told to end, because the figures come from the processes that
        // are still running.
        Say("done");
        input.setEnabled(true); // the parent's next line, once it has its figures, ends the program
    });
    // What a byte means depends on when it comes: the first starts the scan, the second ends the
    // program. The end of the input always means ending, so a child whose parent has gone before
    // the start does not idle on.
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        // A single byte is taken per command, and the parent sends single letters without a
        // newline. A newline after the starting letter would stay in the pipe and be read as the
        // ending command as soon as the notifier is switched on again after the last load.
        char c = 0;
        const bool line = ::read(STDIN_FILENO, &c, 1) == 1;
        // The notifier fires as long as there is something to read or the input is at its end, so
        // it is switched off after each command. During the scan it stays off, and a byte sent too
        // early has no effect until the last load is done.
        input.setEnabled(false);
        if (line && !begun) {
            begun = true;
            startLoad();
            return;
        }
        // Set before the quit, because the message box responder accepts the save question only
        // with this flag up. In the other order the question would count as an unexpected box and
        // fail the run.
        ending = true; // the quit closes the main window, and with it the document
        QCoreApplication::quit();
    });
    // Ready once the window has settled after the document's opening.
    QTimer::singleShot(2000, [] { Say("ready"); });
    // The button presses, the watcher and the input handler all run on this thread inside this
    // call, which is why the plain variables they share need no lock.
    QApplication::exec();
    // Ended before the result is worked out, so that a box coming up while the program closes down
    // is still in the count.
    app.ExitInstance();
    // On standard error for the same reason as the boxes: the parent reads standard output for its
    // two words only.
    std::fprintf(stderr, "window %s: saved %d of %d, boxes %d\n", RunName(run), saved, loads * kLoad, boxes);
    // The page count has to match exactly, so a file too many fails the run as well as one too
    // few: 21 files after two loads of 10 sheets give code 4.
    return finished && saved == loads * kLoad && boxes == 0 ? 0 : 4;
}

// Processor seconds of a process tree: every live process's own time and that of the children it
// has reaped.
double TreeCpuSeconds(pid_t root) {
    // The kernel gives these times in clock ticks. At 100 ticks a second, 250 ticks are 2.5
    // seconds.
    const double tick = double(sysconf(_SC_CLK_TCK));
    double total = 0;
    for (const pid_t p : Tree(root)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(p));
        // A process can end between the listing of the tree and this open. It is skipped, and its
        // time is not lost once its parent has waited for it, since it is then part of that
        // parent's figures for its children.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // The program's name stands in brackets and may itself hold spaces or brackets, so the
        // fields are split only after the last closing one. The first entry is then field 3 of the
        // line, and field n is entry n - 3: user and system time, fields 14 and 15, are entries 11
        // and 12, and the same two for the reaped children are entries 13 and 14.
        const QList<QByteArray> rest = line.mid(line.lastIndexOf(')') + 2).split(' ');
        // Entry 14 is the highest one used. A process that vanished after the open can give an
        // empty line, which splits into a single entry and is passed over here.
        if (rest.size() > 14)
            total += (rest[11].toDouble() + rest[12].toDouble() + rest[13].toDouble() + rest[14].toDouble()) /
                     tick;
    }
    // The sum runs from the start of the processes, so a single value says little: callers take it
    // at two moments and use the difference.
    return total;
}

// Both sums are in MiB and both contain the program itself. The second includes the first, so it
// is the larger of the two whenever a converter is running.
struct Memory {
    double withHost = 0, withConverter = 0;
};

// Resident sizes of the program with its SANE hosts, and with its converter too (a child being
// started shares the program's memory until its exec and is left out).
Memory TreeMemory(pid_t root) {
    // For example a program of 70 MiB with a host of 5 and a converter of 7 gives 75 without the
    // converter and 82 with it.
    Memory m;
    const QString rootExe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(root));
    for (const pid_t p : Tree(root)) {
        const QString dir = QStringLiteral("/proc/%1/").arg(p);
        // The root has to be exempt from this test, as it trivially runs its own executable. For
        // the other processes the same executable means that the exec has not happened yet, and
        // adding such a copy would nearly double the program's size for one sample and set a false
        // peak.
        if (p != root && QFile::symLinkTarget(dir + "exe") == rootExe)
            continue;
        // The kernel gives the size in KiB, turned into MiB here. Resident sizes count a page
        // shared between processes once in each of them, so the sum over the tree is an upper
        // figure.
        const double rss = double(bench_support::StatusValueKb(dir + "status", "VmRSS:")) / 1024.0;
        QFile comm(dir + "comm");
        // The converter is told by the start of its process name. If the name cannot be read, the
        // process is counted with the hosts, so a doubtful one raises the stricter figure rather
        // than dropping out of it.
        const bool converter = comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("vl3conv");
        m.withConverter += rss;
        if (!converter)
            m.withHost += rss;
    }
    return m;
}

// The result of one round of the window program. `ok` is set only at the very end, and a round
// that fails on the way can leave some figures filled in and the rest at zero.
struct WindowSide {
    bool ok = false;
    double idleCpuPerSecond = 0;
    double idleMiB = 0; // program and hosts, the highest seen while idle
    double scanSeconds = 0, scanCpu = 0;
    double peakMiB = 0, peakWithConverterMiB = 0;
};

// Runs the window child and samples it: idle for kIdleSeconds once it is ready, then the scan.
WindowSide RunWindow(Run run, int loads, const std::vector<int>& cores) {
    // `out` carries the child's words to the parent and `in` the parent's commands to the child.
    // In each pair the first descriptor is the reading end.
    int out[2], in[2];
    WindowSide side;
    if (pipe(out) != 0 || pipe(in) != 0)
        return side;
    // Between the fork and the exec the child makes only a few plain system calls and helper calls
    // and touches nothing of the parent's Qt state. The program under test starts afresh in the
    // exec, without any memory of this process.
    const pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); // its own group, so that a hung run is ended with its hosts
        // Done before the exec, because the binding to cores is kept through it and passed on to
        // the processes the program starts. The hosts and the converter therefore share the same
        // cores as the window program.
        HoldToCores(cores);
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        close(out[0]);
        // The child must not keep the writing end of its own input. With it open the input would
        // never come to an end, and the child could not notice that the parent is gone.
        close(in[1]);
        // These four arguments are what `main` recognises as the child's call. If the exec fails,
        // `_exit` ends the copy at once, without running the parent's exit handlers or writing its
        // buffered output a second time.
        _exit(bench_support::Exec({"/proc/self/exe", "--window", RunName(run), std::to_string(loads)}));
    }
    close(out[1]);
    close(in[0]);
    // The reading loop below empties the pipe and has to come back when nothing more is there. A
    // blocking read would hold up the memory samples until the child next said something.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    // The states only move forward. A child that ends before its turn leaves the state where it
    // was, and anything short of `Done` fails the round.
    enum { Starting, Idle, Scanning, Done } state = Starting;
    using Clock = std::chrono::steady_clock;
    Clock::time_point idleStart, scanStart;
    double cpuAtIdle = 0, cpuAtScan = 0;
    // All output is kept, and the words are searched for in the whole of it, so a word cut in two
    // by the reads is still found on the next turn.
    QByteArray said;
    int status = 0;
    // Only ends a hang: a run that has not ended this long after its start is killed and fails.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::seconds(kIdleSeconds + 120 + loads * kLoad * 10);
    // With two loads of 10 sheets the deadline is 20 + 120 + 200 = 340 seconds after the start.
    // This flag limits the message and the kill to one time; the loop itself goes on until the
    // ended child has been collected.
    bool killed = false;
    // Zero means that the child is still running. Once it has ended, this call collects it and
    // fills `status`, which the result at the end is read from.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (!killed && Clock::now() > deadline) {
            std::fprintf(stderr, "window %s: no end by the deadline, killed\n", RunName(run));
            // The negative number addresses the child's whole process group, which it opened for
            // itself right after the fork. Killing the child alone could leave hosts behind that
            // keep the device and the cores busy for the following rounds.
            kill(-pid, SIGKILL);
            killed = true;
        }
        char buf[256];
        for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
            said.append(buf, n);
        // Sampled before the state is looked at, so a sample taken ahead of the change to the scan
        // is counted as idle and not as part of the scan's peak.
        const Memory m = TreeMemory(pid);
        if (state == Starting && said.contains("ready\n")) {
            state = Idle;
            idleStart = Clock::now();
            // Taken at the start of the idle time, so that the cost of starting the program is
            // subtracted from the idle figure.
            cpuAtIdle = TreeCpuSeconds(pid);
        } else if (state == Idle) {
            // The idle size leaves out the converter, and both road columns are measured against
            // this one value. A converter already running would therefore show up in full in the
            // road with converter.
            side.idleMiB = std::max(side.idleMiB, m.withHost);
            if (Clock::now() - idleStart >= std::chrono::seconds(kIdleSeconds)) {
                const double cpu = TreeCpuSeconds(pid);
                // Divided by the time that really passed, since the turn that notices the end
                // comes a little after it: 0.2 seconds of processor time over 20.1 seconds is
                // about 0.01 a second.
                side.idleCpuPerSecond =
                    (cpu - cpuAtIdle) / std::chrono::duration<double>(Clock::now() - idleStart).count();
                state = Scanning;
                scanStart = Clock::now();
                // The same reading closes the idle time and opens the scan, so no processor time
                // falls between the two. It is taken before the command is sent, which puts the
                // whole handling of the first press into the scan.
                cpuAtScan = cpu;
                if (write(in[1], "g", 1) != 1)
                    break;
            }
        } else if (state == Scanning) {
            // These are the highest values among samples taken about 5 ms apart plus the time of
            // sampling, so a peak shorter than that can go unseen.
            side.peakMiB = std::max(side.peakMiB, m.withHost);
            side.peakWithConverterMiB = std::max(side.peakWithConverterMiB, m.withConverter);
            if (said.contains("done\n")) {
                // Read before the command to end is sent, while the program and the processes it
                // keeps are still alive. After it the closing of the document and of the program
                // would be in the figure.
                side.scanCpu = TreeCpuSeconds(pid) - cpuAtScan;
                side.scanSeconds = std::chrono::duration<double>(Clock::now() - scanStart).count();
                state = Done;
                if (write(in[1], "q", 1) != 1)
                    break;
            }
        }
        // The idle program is looked at seldom, so that the sampler does not crowd its two cores.
        std::this_thread::sleep_for(std::chrono::milliseconds(state == Idle ? 100 : 5));
    }
    close(out[0]);
    close(in[1]);
    // All three are needed. A child that ends early with code 2 or 3 has not reached `Done`, a
    // killed one has not exited normally, and one with missing pages or an unexpected box does
    // reach `Done` but exits with code 4.
    side.ok = state == Done && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return side;
}

// The middle value (the lower of the two middle ones for an even count).
double Median(std::vector<double> v) {
    // Taken by value, so the sorting leaves the caller's rounds in their order. An empty list
    // gives 0 rather than an index outside it.
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Three values give index 1, four give index 1 as well and two give index 0. From 0.024, 0.030
    // and 0.026 it picks 0.026, so one slow round does not move the result.
    return v[(v.size() - 1) / 2];
}

int ParentMain(int loads, int rounds) {
    sanetest::UseTestBackend();
    // Chosen once for the whole benchmark and handed to both sides, so that the window program and
    // scanimage run on the same cores in every round.
    const std::vector<int> cores = TwoCores();
    // Starts at zero, which is also what the text shows if the system gives no load average.
    double load0[3] = {0, 0, 0};
    getloadavg(load0, 3);
    // Each run is measured in rounds, the window program and scanimage in turn, so that a busy
    // moment of the machine moves one round rather than one side; the rows give the medians.
    struct Row {
        // The two lists belong together by index: entry i of both comes from round i. They have to
        // be filled in pairs, since the evaluation walks both with the one index.
        Run run;
        std::vector<WindowSide> window;
        std::vector<Side> peer;
    };
    std::vector<Row> rows;
    for (const Run run : {Run::BlackWhite, Run::Grey, Run::Colour}) {
        Row r{run, {}, {}};
        for (int round = 0; round < rounds; ++round) {
            // Returns only after the child has ended, so the two sides do not compete for the
            // cores.
            r.window.push_back(RunWindow(run, loads, cores));
            r.peer.push_back(PeerRun(run, loads, true, cores));
            // Written after each round, as a default benchmark takes minutes and would otherwise
            // show nothing until the end. A failed round is only marked here; the rounds after it
            // still run.
            std::printf(
                "%s, round %d: window %.2f s, %.3f s CPU a page (%s), scanimage %.2f s, %.3f s (%s)\n",
                RunName(run), round + 1, r.window.back().scanSeconds,
                r.window.back().scanCpu / (loads * kLoad), r.window.back().ok ? "ok" : "FAILED",
                r.peer.back().seconds, r.peer.back().CpuPerPage(loads * kLoad),
                r.peer.back().ok ? "ok" : "FAILED");
            std::fflush(stdout);
        }
        rows.push_back(r);
    }
    double load1[3] = {0, 0, 0};
    getloadavg(load1, 3);

    // Goes into the section's text and is also handed over on its own when the section is written.
    // One constant keeps the two the same.
    const QByteArray header = "## The window program scanning a SANE device";
    QString s;
    QTextStream o(&s);
    // The divisor for the per-page figures of both sides. It is the number of sheets asked for and
    // not of pages saved, so the figures of an incomplete round are not per real page; the column
    // "complete" tells of that.
    const int pages = loads * kLoad;
    // The text takes its numbers from the constants and the arguments of this run, so it follows
    // when they change. The table's heading has 15 columns, and the rows written in the loop below
    // must keep that number and order.
    o << "\n"
      << header << "\n\nWritten by `build/bench/scanengine/bench_windowscan`: the window program as the user "
      << "runs it (its application object, main window and settings document form, on the offscreen "
         "platform) scans "
      << pages << " feeder sheets, A4 at 300 dpi, from the `test` backend (`test:0`, test picture Grid) "
      << "paced by its read limit and read delay (set for " << kPacedReadsPerSheet << " reads of "
      << kPacedReadDelayUs / 1000
      << " ms a sheet; the backend takes at most 64 KiB a read, and both sides run at the pace the "
         "pages/min columns give), one load of "
      << kLoad
      << " sheets a press of the form's start button, stopped with the same button once the feeder is empty; "
         "`scanimage --batch` scans the same sheets with the same options and pace, writing JPEG beside the "
         "program's grey and colour pages and PNM grey beside its Group 4 pages (as in the section above). "
         "Both sides are held to the cores "
      << (cores.size() == 2 ? QStringLiteral("%1 and %2").arg(cores[0]).arg(cores[1]) : QStringLiteral("?"))
      << ". Before each scan the window program idles " << kIdleSeconds
      << " s with the document open: *idle CPU* is the processor time of the program and its processes over "
         "that wait, a second; *idle MiB* the resident size of the program and its SANE host processes then. "
         "*CPU s/page* is the processor time of the program's process tree (program, SANE hosts, converter) "
         "from the first press to the end of the last load (not the program's ending), over the pages; "
         "*peak MiB* is the highest resident size of the program and its SANE hosts during the scan, *road "
         "MiB* that less the idle size; the two *with converter* columns add the converter process (which "
         "the program keeps between scans). Load average (1, 5, 15 min) at the start: "
      << Fixed(load0[0], 2) << ", " << Fixed(load0[1], 2) << ", " << Fixed(load0[2], 2)
      << "; at the end: " << Fixed(load1[0], 2) << ", " << Fixed(load1[1], 2) << ", " << Fixed(load1[2], 2)
      << ". Each run is measured in " << rounds
      << " rounds, the window program and scanimage in turn: the row gives the medians of the rounds' "
         "figures (the *CPU ratio* is that of the two medians), each round's CPU s/page in the *rounds* "
         "column, and the largest peak and road of the rounds.\n\n"
      << "| run | pages | complete | program pages/min | scanimage pages/min | program CPU s/page | "
         "scanimage CPU s/page | CPU ratio | rounds: program / scanimage CPU s/page | idle CPU s/s | idle "
         "MiB | "
         "peak MiB | road MiB | peak with converter MiB | road with converter MiB |\n"
      << "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    // Collected beside the table, because one pass over the rows fills both while the lines for
    // the targets form a table of their own. It is handed over separately at the end.
    QString targets;
    QTextStream t(&targets);
    bool allMet = true;
    for (const Row& r : rows) {
        // One value a round goes into each of these lists, and the medians are taken after the
        // rounds have been gone through.
        std::vector<double> ours, peer, ourMinutes, peerMinutes, idleCpu, idleMiB;
        double peakMiB = 0, road = 0, peakWithConverter = 0, roadWithConverter = 0;
        bool ok = true;
        QString each;
        for (size_t i = 0; i < r.window.size(); ++i) {
            const WindowSide& w = r.window[i];
            const Side& p = r.peer[i];
            // One failed round on either side marks the whole row as incomplete. Its figures still
            // go into the medians and peaks, so the numbers of a row marked NO should not be
            // compared with others.
            ok = ok && w.ok && p.ok;
            // For example 0.56 seconds of processor time over 20 pages is 0.028 seconds a page.
            ours.push_back(w.scanCpu / pages);
            peer.push_back(p.CpuPerPage(pages));
            // Twenty pages in 12 seconds are 20 / (12 / 60) = 100 a minute. A round that did not
            // get to its end has a duration of zero and is entered as 0 instead of being divided
            // by it.
            ourMinutes.push_back(w.scanSeconds > 0 ? pages / (w.scanSeconds / 60) : 0);
            peerMinutes.push_back(p.PagesPerMin(pages));
            idleCpu.push_back(w.idleCpuPerSecond);
            idleMiB.push_back(w.idleMiB);
            // The road of a round is its peak over its own idle program; the rows give the largest.
            peakMiB = std::max(peakMiB, w.peakMiB);
            // The largest difference, not the difference of the largest values. Rounds with a peak
            // of 90 over 70 idle and 95 over 80 idle give a road of 20 and a peak of 95, so the
            // columns of a row need not subtract to its road.
            road = std::max(road, w.peakMiB - w.idleMiB);
            peakWithConverter = std::max(peakWithConverter, w.peakWithConverterMiB);
            roadWithConverter = std::max(roadWithConverter, w.peakWithConverterMiB - w.idleMiB);
            // Gives one pair a round, as in "0.028 / 0.014, 0.027 / 0.014", with the window
            // program first. It lets a reader see the spread that the medians hide.
            each += (i ? QStringLiteral(", ") : QString()) + Fixed(ours.back(), 3) + " / " +
                    Fixed(peer.back(), 3);
        }
        const double ourCpu = Median(ours), peerCpu = Median(peer);
        // The ratio of the two medians, which may come from different rounds. Without a figure for
        // scanimage it becomes 0, which the check below does not accept as met.
        const double ratio = peerCpu > 0 ? ourCpu / peerCpu : 0;
        o << "| " << RunTitle(r.run) << " | " << pages << " | " << (ok ? "yes" : "NO") << " | "
          << Fixed(Median(ourMinutes), 1) << " | " << Fixed(Median(peerMinutes), 1) << " | "
          << Fixed(ourCpu, 3) << " | " << Fixed(peerCpu, 3) << " | " << Fixed(ratio, 2) << "x | " << each
          << " | " << Fixed(Median(idleCpu), 4) << " | " << Fixed(Median(idleMiB), 1) << " | "
          << Fixed(peakMiB, 1) << " | " << Fixed(road, 1) << " | " << Fixed(peakWithConverter, 1) << " | "
          << Fixed(roadWithConverter, 1) << " |\n";
        // The values are compared unrounded while the table shows two decimals: a ratio of 2.003
        // is printed as 2.00x and is not met. The memory target takes the road without the
        // converter, from the worst round.
        const bool cpu = ratio > 0 && ratio <= 2.0, memory = road <= 32.0;
        // An incomplete row spoils the overall result even if both of its targets are met. The two
        // target lines below speak only of their own measure.
        allMet = allMet && cpu && memory && ok;
        t << "| " << RunTitle(r.run) << ": window program's CPU s/page at most 2x scanimage's (medians) | "
          << Fixed(ratio, 2) << "x | " << (cpu ? "met" : "NOT met") << " |\n";
        t << "| " << RunTitle(r.run) << ": the scan adds at most 32 MiB to the idle window program | "
          << Fixed(road, 1) << " MiB | " << (memory ? "met" : "NOT met") << " |\n";
    }
    // The hand-written findings are passed along with the fresh table so that they stay in the
    // section when it is written again. The returned value becomes the exit code of the benchmark.
    return enginebench::WriteResultsSection(QStringLiteral(VELMORA_BENCH_RESULTS), header, s, targets,
                                            kFindings, allMet);
}

} // namespace

// The one binary plays both parts. Started by hand it is the parent that measures, and it starts
// itself again for each window round, so the measured program begins in a fresh process every
// time.
int main(int argc, char** argv) {
    // Looked at before anything else, because the child sets up its own application object and
    // must not get the parent's first. The last argument asks for the paced device, matching the
    // scanimage side.
    if (argc == 4 && std::string(argv[1]) == "--window")
        return WindowChild(argv, RunNamed(argv[2]), std::atoi(argv[3]), true);
    testenv::SetUpProcessEnvironment();
    // Qt is shown only the program's name, so it does not try to read the number of loads as an
    // option of its own. It keeps a reference to this variable, which therefore has to live as
    // long as the application object.
    int appArgc = 1;
    QCoreApplication app(appArgc, argv);
    // Text that is not a number reads as 0 and is raised to 1, as are zero and negative numbers,
    // so at least one load and one round are run. A single argument of 4 means four loads in the
    // default three rounds.
    return ParentMain(argc > 1 ? std::max(1, std::atoi(argv[1])) : 2,
                      argc > 2 ? std::max(1, std::atoi(argv[2])) : 3);
}
