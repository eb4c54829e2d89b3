#pragma once

#include "platform/MessageBox.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

// Every test process runs in its own temporary HOME with the XDG folders and TMPDIR below it,
// set up before the QApplication exists. The root is removed when the process ends.
class QWidget;

namespace testenv {

// The temporary HOME of this test process.
QString Home();
// A fresh, empty folder below the temporary HOME.
QString NewFolder(const QString& hint = QStringLiteral("dir"));
// Removes every folder NewFolder made so far. Tests whose files are large call it when they end,
// since all tests of a process share the temporary HOME and its disk.
void RemoveNewFolders();
// The build tree and its installation folder (build/velmora).
QString BuildDir();
QString InstallDir();
QString SourceDir();

// A whole file's bytes (empty when it cannot be read), and a file written whole (false when it
// could not be).
QByteArray ReadFileBytes(const QString& path);
bool WriteFileBytes(const QString& path, const QByteArray& data);
// Text as UTF-16 code units, low byte first (little) or high byte first, without a byte-order mark.
QByteArray Utf16Bytes(const QString& text, bool little);
// A counter of this process's I/O so far (/proc/self/io): "rchar" the bytes its read calls
// returned, "wchar" the bytes it passed to write calls; -1 when it cannot be read.
qint64 ProcessIoBytes(const char* counter);
// Text as UTF-16 with its byte-order mark, as a spreadsheet saves "Unicode text".
QByteArray Utf16WithByteOrderMark(const QString& text, bool littleEndian);
// Types the text into the widget one character at a time, as key presses carrying the character
// (QTest::keyClicks takes Latin-1 characters only).
void TypeText(QWidget* widget, const QString& text);
// The one deadline of every wait in the tests, in milliseconds: for a condition, a child process,
// a thread, a nested event loop. What an idle machine does in milliseconds can take a minute on
// busy cores, so the deadline is far above anything a loaded machine needs: it only ends a wait
// that would never end and never decides a result by itself. It stays well below ctest's limit of
// a test (600 s), so a hang fails with the test's own message and tear-down.
constexpr int kWaitDeadlineMs = 240000;

// Runs a program with its arguments (no shell) and waits for it up to the deadline: its exit code,
// -1 when it could not run, crashed or did not end (it is then killed); out (when given) takes its
// output, both channels.
int RunTool(const QString& program, const QStringList& args, QByteArray* out = nullptr);
// One run of a program (no shell) for RunToolsSideBySide.
struct ToolRun {
    QString program;
    QStringList args;
};
// Runs independent programs side by side, at most `atOnce` at a time, each as RunTool runs one:
// their exit codes in the order of `runs`; outs (when given) takes each one's output.
std::vector<int> RunToolsSideBySide(const std::vector<ToolRun>& runs, std::vector<QByteArray>* outs = nullptr,
                                    int atOnce = 4);
// Waits for a started child process to end, up to the deadline. One that outlives it is killed
// and reaped, so that it never outlives the test: false then (and when it could not start).
bool FinishProcess(QProcess& process);
// Polls `condition` every few milliseconds, without running the event loop (a condition another
// thread or process brings about), until it holds or `deadlineMs` has passed: its last value.
bool WaitUntil(const std::function<bool()>& condition, int deadlineMs = kWaitDeadlineMs);

// The message-box responder installed in every test. Boxes are recorded; each is answered by the
// next queued answer, or fails the test when none is queued ("unexpected box").
struct RecordedBox {
    MessageBoxRequest request;
    int answer;
};
const std::vector<RecordedBox>& Boxes();
void ClearBoxes();
// Queues answers for the next boxes (IDOK, IDYES, IDNO ...).
void ExpectBoxes(std::vector<int> answers);
// Answers every box with this result without failing (0 = back to failing on unexpected boxes).
void AnswerAllBoxes(int answer);
// The string ids of the recorded boxes, in order.
std::vector<int> BoxIds();

// Ends a wait in a named pipe, so that a test of code that must not open one fails instead of
// hanging: unless Finish() comes within `deadlineMs`, a writer opens and closes the pipe (a reader
// waiting in open() or read() then returns) and Unblocked() tells so.
class PipeWatchdog {
public:
    explicit PipeWatchdog(const QString& fifo, int deadlineMs = kWaitDeadlineMs);
    ~PipeWatchdog();
    PipeWatchdog(const PipeWatchdog&) = delete;
    PipeWatchdog& operator=(const PipeWatchdog&) = delete;
    // The code under test has returned: stops the watchdog; true when it had to unblock a wait.
    bool Finish();

private:
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_unblocked{false};
    std::thread m_thread;
};

} // namespace testenv
