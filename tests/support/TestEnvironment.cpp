/*
 * Isolates a test process in a temporary home, answers and records the message boxes its tests
 * raise, and supplies helpers for files, typed text, child processes and named pipes.
 * SetUpProcessEnvironment has to run first, because the folder functions build on the home path it
 * stores. At each test's start the listener at the end empties the box records and queued answers
 * and puts Respond in place. Waits on processes and conditions are bounded by a deadline, so a
 * hang becomes a failed result.
 */
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <deque>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace testenv {
namespace {
std::mutex g_mutex;
std::vector<RecordedBox> g_boxes;
// Taken from the front, one per box, before g_answerAll is looked at.
std::deque<int> g_answers;
int g_answerAll = 0;

// Empty until SetUpProcessEnvironment assigns it; as a function-local static it is constructed on
// first use, whatever the order of other static objects.
QString& HomeRef() {
    static QString home;
    return home;
}
} // namespace

QString Home() {
    return HomeRef();
}

QString NewFolder(const QString& hint) {
    // The random part keeps two calls with the same hint apart, giving names such as dir-1a2b3c4d.
    const QString path = Home() + QStringLiteral("/work/") + hint + u'-' +
                         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    QDir().mkpath(path);
    return path;
}

QString BuildDir() {
    return QStringLiteral(VELMORA_TEST_BUILD_DIR);
}
QString InstallDir() {
    return BuildDir() + QStringLiteral("/velmora");
}
QString SourceDir() {
    return QStringLiteral(VELMORA_TEST_SOURCE_DIR);
}

void RemoveNewFolders() {
    QDir(Home() + QStringLiteral("/work")).removeRecursively();
}

const std::vector<RecordedBox>& Boxes() {
    return g_boxes;
}

// Drops unused queued answers and the blanket answer too, so nothing a test left over can answer a
// box of the next one.
void ClearBoxes() {
    std::lock_guard lock(g_mutex);
    g_boxes.clear();
    g_answers.clear();
    g_answerAll = 0;
}

// Appends to the queue: two calls with one answer each serve two boxes in that order.
void ExpectBoxes(std::vector<int> answers) {
    std::lock_guard lock(g_mutex);
    for (int a : answers)
        g_answers.push_back(a);
}

void AnswerAllBoxes(int answer) {
    std::lock_guard lock(g_mutex);
    g_answerAll = answer;
}

std::vector<int> BoxIds() {
    std::lock_guard lock(g_mutex);
    std::vector<int> ids;
    for (const auto& b : g_boxes)
        ids.push_back(b.request.stringId);
    return ids;
}

// A queued answer wins over the blanket one; if both are lacking, answer stays 0 and the test
// fails. The box is recorded in either case, and an unexpected one is stored with answer 0, not
// with the button returned below.
int Respond(const MessageBoxRequest& req) {
    int answer = 0;
    {
        std::lock_guard lock(g_mutex);
        if (!g_answers.empty()) {
            answer = g_answers.front();
            g_answers.pop_front();
        } else if (g_answerAll != 0) {
            answer = g_answerAll;
        }
        g_boxes.push_back({req, answer});
    }
    if (answer == 0) {
        ADD_FAILURE() << "unexpected message box (id " << req.stringId << "): " << req.text.toStdString();
        // Answer with the cancelling button so the code under test takes its safe road.
        switch (req.flags & MB_TYPEMASK) {
        case MB_YESNO:
            return IDNO;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL:
        case MB_RETRYCANCEL:
            return IDCANCEL;
        default:
            return IDOK;
        }
    }
    return answer;
}

// Sets up the temporary HOME; called by the test main before the QApplication is made.
void SetUpProcessEnvironment() {
    // Static, so the folder lasts until the process exits and is then removed. Its path is worked
    // out before TMPDIR is changed below, so the root lies in the original temporary folder.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/velmora-test-XXXXXX"));
    HomeRef() = root.path();
    const QByteArray home = root.path().toUtf8();
    const struct {
        const char* name;
        const char* sub;
    } vars[] = {{"XDG_CONFIG_HOME", "/.config"}, {"XDG_DATA_HOME", "/.local/share"},
                {"XDG_CONFIG_DIRS", "/etc-xdg"}, {"XDG_RUNTIME_DIR", "/runtime"},
                {"XDG_CACHE_HOME", "/.cache"},   {"TMPDIR", "/tmp"}};
    qputenv("HOME", home);
    for (const auto& v : vars) {
        const QByteArray p = home + v.sub;
        QDir().mkpath(QString::fromUtf8(p));
        qputenv(v.name, p);
    }
    // The XDG rules want the runtime folder accessible to its owner only.
    QFile::setPermissions(root.path() + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_DATA_DIRS", home + "/usr-share");
}

bool WaitUntil(const std::function<bool()>& condition, int deadlineMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!condition()) {
        // The condition is tested once more after the deadline, so a change made during the last
        // sleep still counts. It is tested at least once even with a deadline of 0.
        if (std::chrono::steady_clock::now() >= until)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

QByteArray ReadFileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray Utf16Bytes(const QString& text, bool little) {
    QByteArray bytes;
    for (const QChar c : text) {
        // For U+20AC lo is AC and hi is 20, so little gives AC 20 and big gives 20 AC. Characters
        // beyond U+FFFF come as two surrogates, each written this way.
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        bytes += little ? lo : hi;
        bytes += little ? hi : lo;
    }
    return bytes;
}

bool WriteFileBytes(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

qint64 ProcessIoBytes(const char* counter) {
    // The colon makes the whole counter name match. Reading the file is I/O as well, so a call
    // itself raises the later "rchar" value.
    const QByteArray prefix = QByteArray(counter) + ':';
    for (const QByteArray& line : ReadFileBytes(QStringLiteral("/proc/self/io")).split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().toLongLong();
    return -1;
}

void TypeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

QByteArray Utf16WithByteOrderMark(const QString& text, bool littleEndian) {
    QByteArray bytes = littleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
    for (QChar c : text) {
        const char lo = char(c.unicode() & 0xFF), hi = char(c.unicode() >> 8);
        bytes.append(littleEndian ? lo : hi).append(littleEndian ? hi : lo);
    }
    return bytes;
}

bool FinishProcess(QProcess& process) {
    // A process that has already ended and one that never started are both NotRunning; only the
    // error tells them apart.
    if (process.state() == QProcess::NotRunning)
        return process.error() != QProcess::FailedToStart;
    if (process.waitForFinished(kWaitDeadlineMs))
        return true;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits without limit, since a killed child must be reaped before its QProcess goes.
        process.waitForFinished(-1);
    }
    return false;
}

int RunTool(const QString& program, const QStringList& args, QByteArray* out) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!FinishProcess(p))
        return -1;
    // Reached only when the process ended by itself; otherwise out is left untouched.
    if (out)
        *out = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

std::vector<int> RunToolsSideBySide(const std::vector<ToolRun>& runs, std::vector<QByteArray>* outs,
                                    int atOnce) {
    struct Running {
        std::unique_ptr<QProcess> process;
        size_t index;
        QDeadlineTimer deadline;
    };
    // Results are stored by index, since the children may end in any order.
    std::vector<int> codes(runs.size(), -1);
    if (outs)
        outs->assign(runs.size(), QByteArray());
    std::vector<Running> running;
    size_t next = 0;
    while (next < runs.size() || !running.empty()) {
        // At least one slot, or an atOnce of 0 would start nothing and loop forever.
        while (next < runs.size() && running.size() < size_t(std::max(atOnce, 1))) {
            auto p = std::make_unique<QProcess>();
            p->setProcessChannelMode(QProcess::MergedChannels);
            p->start(runs[next].program, runs[next].args);
            // Braced initialisers are evaluated left to right; next moves on only after its run
            // was started above. Each child's deadline counts from its own start.
            running.push_back({std::move(p), next++, QDeadlineTimer(kWaitDeadlineMs)});
        }
        // Each turn reads what every child wrote, so none waits on a full pipe.
        for (auto it = running.begin(); it != running.end();) {
            QProcess& p = *it->process;
            // The short wait also paces the loop: four busy children make a turn of about 20 ms.
            bool ended = p.state() == QProcess::NotRunning || p.waitForFinished(5);
            if (!ended && it->deadline.hasExpired()) {
                p.kill(); // it then ends as crashed: no exit code
                p.waitForFinished(-1);
                ended = true;
            }
            if (!ended) {
                ++it;
                continue;
            }
            const bool normal =
                p.error() != QProcess::FailedToStart && p.exitStatus() == QProcess::NormalExit;
            if (outs)
                (*outs)[it->index] = p.readAll();
            codes[it->index] = normal ? p.exitCode() : -1;
            it = running.erase(it);
        }
    }
    return codes;
}

PipeWatchdog::PipeWatchdog(const QString& fifo, int deadlineMs) {
    // The thread uses this object's members, so it must be joined before they are destroyed; the
    // destructor does so through Finish.
    m_thread = std::thread([this, path = QFile::encodeName(fifo), deadlineMs] {
        // Sleeping in 50 ms steps lets Finish return soon instead of after the whole deadline.
        for (int waited = 0; waited < deadlineMs && !m_finished.load(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (m_finished.load())
            return;
        // Set before the pipe is opened, so that a reader woken by it already finds the flag when
        // it calls Finish.
        m_unblocked = true;
        // Without O_NONBLOCK this open would itself block when nobody reads the pipe; with it the
        // open just fails.
        const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    });
}

PipeWatchdog::~PipeWatchdog() {
    Finish();
}

// May be called again, as the destructor does: the second time there is no thread left to join.
bool PipeWatchdog::Finish() {
    m_finished = true;
    if (m_thread.joinable())
        m_thread.join();
    return m_unblocked.load();
}

} // namespace testenv

namespace {
class ResponderListener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override {
        testenv::ClearBoxes();
        // Installed anew for each test, so a test that set its own responder does not affect the
        // next.
        SetMessageBoxResponder(testenv::Respond);
    }
};
} // namespace

void InstallTestResponderListener() {
    // The listener list takes ownership of the object.
    testing::UnitTest::GetInstance()->listeners().Append(new ResponderListener);
}
