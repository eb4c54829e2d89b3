// Output that is never lost or misreported: a failed job stays visible with its copy, copies are
// counted, jobs waiting at exit are asked about and the worker is never left sending, long
// Japanese names reach a hot folder, job tickets stay XML, the LPD is told the user's file name,
// and "/p0" says why it failed. LPR cases run against a small LPD of the test's own, which
// refuses, accepts or stalls each connection as the case needs and keeps every control file.
#include "AppCoreTestSupport.h"
#include "app/MainFrame.h"
#include "app/OutputExitWait.h"
#include "app/StatusTexts.h"
#include "app/Velmora4App.h"
#include "base/DiskUtils.h"
#include "output/OutputWorkerTestSupport.h"
#include "outputcore/HotFolderSend.h"
#include "outputcore/JobTicket.h"
#include "outputcore/LprPrint.h"
#include "outputcore/OutputQueue.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QXmlStreamReader>
#include <arpa/inet.h>
#include <atomic>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace workertest;

// A line-printer daemon on loopback that answers each connection as told: accept the job,
// refuse the queue, or stall (read and never answer). Connections beyond the script are
// accepted. Every accepted job's control file and data are kept.
class CScriptedLpd {
public:
    enum Answer { Accept, Refuse, Stall };
    struct Job {
        QByteArray queue;
        QByteArray control;
        QByteArray data;
    };

    explicit CScriptedLpd(std::deque<Answer> script = {}) : m_script(std::move(script)) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // rlpr reads its port as a signed 16-bit number: stay below 32768.
        for (int port = 20000 + (::getpid() % 10000); port < 32768; port += 7) {
            a.sin_port = htons(static_cast<uint16_t>(port));
            if (::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                m_port = port;
                break;
            }
        }
        ::listen(m_listener, 8);
        m_thread = std::thread([this] { Serve(); });
    }
    ~CScriptedLpd() {
        m_stop = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        m_thread.join();
    }
    int Port() const { return m_port; }
    std::vector<Job> Jobs() const {
        std::lock_guard lock(m_lock);
        return m_jobs;
    }
    int Connections() const { return m_connections.load(); }
    bool WaitForJobs(size_t count, int timeoutMs = testenv::kWaitDeadlineMs) const {
        return WaitUntil([&] { return Jobs().size() >= count; }, timeoutMs);
    }

private:
    static bool ReadLine(int fd, QByteArray& line) {
        line.clear();
        char c;
        while (::read(fd, &c, 1) == 1) {
            if (c == '\n')
                return true;
            line += c;
        }
        return false;
    }
    static bool ReadExactly(int fd, QByteArray& out, qsizetype n) {
        out.resize(n);
        qsizetype got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd, out.data() + got, static_cast<size_t>(n - got));
            if (r <= 0)
                return false;
            got += r;
        }
        return true;
    }
    static void Ack(int fd, char code = 0) { (void)!::write(fd, &code, 1); }

    void Serve() {
        for (;;) {
            const int fd = ::accept(m_listener, nullptr, nullptr);
            if (fd < 0 || m_stop) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            ++m_connections;
            Answer answer = Accept;
            {
                std::lock_guard lock(m_lock);
                if (!m_script.empty()) {
                    answer = m_script.front();
                    m_script.pop_front();
                }
            }
            Talk(fd, answer);
            ::close(fd);
        }
    }
    void Talk(int fd, Answer answer) {
        QByteArray line;
        if (!ReadLine(fd, line) || line.isEmpty() || line[0] != '\x02')
            return;
        if (answer == Stall) {
            char c;
            while (!m_stop && ::read(fd, &c, 1) == 1) {
            }
            return;
        }
        if (answer == Refuse) {
            Ack(fd, 1);
            return;
        }
        Ack(fd);
        Job job;
        job.queue = line.mid(1);
        while (ReadLine(fd, line) && !line.isEmpty()) {
            const char kind = line[0];
            const qsizetype size = line.mid(1, line.indexOf(' ') - 1).toLongLong();
            Ack(fd);
            QByteArray body;
            if (!ReadExactly(fd, body, size + 1))
                return;
            body.chop(1);
            (kind == '\x02' ? job.control : job.data) = body;
            Ack(fd);
        }
        std::lock_guard lock(m_lock);
        m_jobs.push_back(job);
    }

    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::deque<Answer> m_script;
    std::vector<Job> m_jobs;
    std::thread m_thread;
};

// The lines of a control file that start with a letter.
QStringList ControlLines(const QByteArray& control, char letter) {
    QStringList out;
    for (const QByteArray& line : control.split('\n'))
        if (!line.isEmpty() && line[0] == letter)
            out << QString::fromUtf8(line.mid(1));
    return out;
}

bool HaveRlpr() {
    return !QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty();
}

void SetLprPort(int port) {
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), port);
}

// A job's file in the work folder: a small single-page PackBits TIFF (sent as it is).
QString PageFile(const QString& name, int seed = 1) {
    const QString file = GetTempWorkPath() + name;
    EXPECT_TRUE(
        fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Bilevel, 40, 16, 32773, seed)}));
    return file;
}

ftpQueryList LprJob(const QString& file, const QString& namePath, const char* queue, int copies = 1) {
    ftpQueryList job;
    job.Init();
    job.page = 1;
    job.allPages = 0;
    job.copies = copies;
    EXPECT_TRUE(job.SetFileToSend(file));
    job.SetNamePath(namePath);
    CopyToFixed(job.lprServer.serverName, QStringLiteral("127.0.0.1"));
    CopyToFixed(job.lprServer.queueName, QString::fromLatin1(queue));
    return job;
}

// Answers every message box with `answer` and counts them.
class CBoxAnswer {
public:
    explicit CBoxAnswer(int answer) {
        SetMessageBoxResponder([this, answer](const MessageBoxRequest& r) {
            texts << r.text;
            return answer;
        });
    }
    ~CBoxAnswer() { SetMessageBoxResponder(nullptr); }
    QStringList texts;
};

QStringList HotFiles(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(OutputKeptWhole, ARefusedJobStaysVisibleWithItsCopyUntilTheUserActs) {
    if (!HaveRlpr())
        GTEST_SKIP() << "rlpr is not installed";
    // Job a's queue is refused; job b and the later resend are accepted.
    CScriptedLpd lpd({CScriptedLpd::Refuse});
    SetLprPort(lpd.Port());
    CVelmora4App app;
    auto* frame = new CMainFrame(&app);
    ASSERT_TRUE(frame->OnCreate());
    const QString fileA = PageFile(QStringLiteral("ftptemp-a.tmp"), 1);
    const QByteArray bytesA = testenv::ReadFileBytes(fileA);
    {
        CRunningWorker worker(app);
        app.QueueOutputJob(LprJob(fileA, QStringLiteral("/scans/plan-a.tif"), "refusedq"));
        app.QueueOutputJob(LprJob(PageFile(QStringLiteral("ftptemp-b.tmp"), 2),
                                  QStringLiteral("/scans/plan-b.tif"), "goodq"));
        ASSERT_TRUE(WaitUntil([&] { return AllSent(app); }));
        ASSERT_TRUE(lpd.WaitForJobs(1));
        EXPECT_EQ(app.m_outputResult.load(), OutputSent); // b was the last job

        // The status keeps a's failure, naming the job and its destination, over b's success.
        frame->OnStatusTimer();
        const QString pane = frame->PaneText(5);
        EXPECT_TRUE(pane.contains(LoadResString(205))) << pane.toStdString();
        EXPECT_TRUE(pane.contains(QStringLiteral("plan-a.tif"))) << pane.toStdString();
        EXPECT_TRUE(pane.contains(QStringLiteral("127.0.0.1/refusedq"))) << pane.toStdString();
        const std::vector<OutputFailure> failures = app.OutputFailures();
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_FALSE(failures[0].detail.isEmpty());
        // a's copy is kept, whole, under a name no later job can reach.
        const QString kept = failures[0].job.FileToSend();
        ASSERT_FALSE(kept.isEmpty());
        EXPECT_EQ(testenv::ReadFileBytes(kept), bytesA);

        // Cancel leaves it for later; Yes sends it again (to a queue that now takes it).
        {
            CBoxAnswer later(IDCANCEL);
            frame->OnOutputFailurePane();
            ASSERT_EQ(later.texts.size(), 1);
            EXPECT_TRUE(later.texts[0].contains(QStringLiteral("plan-a.tif")));
        }
        EXPECT_EQ(app.OutputFailures().size(), 1u);
        {
            CBoxAnswer resend(IDYES);
            frame->OnOutputFailurePane();
        }
        ASSERT_TRUE(lpd.WaitForJobs(2));
        ASSERT_TRUE(WaitUntil([&] { return AllSent(app); }));
        EXPECT_TRUE(app.OutputFailures().empty());
        EXPECT_EQ(lpd.Jobs()[1].data, bytesA);
        EXPECT_FALSE(QFileInfo::exists(kept));
    }
    frame->OnStatusTimer();
    EXPECT_FALSE(frame->PaneText(5).contains(LoadResString(205))) << frame->PaneText(5).toStdString();
    delete frame;
}

TEST(OutputKeptWhole, CopiesThatFailPartWayAreNotReportedAsSent) {
    if (!HaveRlpr())
        GTEST_SKIP() << "rlpr is not installed";
    // Three copies: the first goes out, the second is refused.
    CScriptedLpd lpd({CScriptedLpd::Accept, CScriptedLpd::Refuse});
    SetLprPort(lpd.Port());
    COutputQueue queue;
    CRunningWorker worker(queue);
    queue.QueueOutputJob(
        LprJob(PageFile(QStringLiteral("ftptemp-c.tmp")), QStringLiteral("/scans/copies.tif"), "rawq", 3));
    ASSERT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    EXPECT_EQ(queue.m_outputResult.load(), OutputLprFailed);
    EXPECT_EQ(lpd.Jobs().size(), 1u);
    EXPECT_EQ(lpd.Connections(), 2); // no copy is tried after the one that failed
    const std::optional<OutputFailure> failure = queue.FirstOutputFailure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->job.copies, 2); // the copies that did not go out

    // Sent again, only those two go out.
    ASSERT_TRUE(queue.ResolveOutputFailure(failure->id, true));
    ASSERT_TRUE(lpd.WaitForJobs(3));
    ASSERT_TRUE(WaitUntil([&] { return AllSent(queue); }));
    EXPECT_EQ(queue.m_outputResult.load(), OutputSent);
    QThread::msleep(600);
    EXPECT_EQ(lpd.Jobs().size(), 3u);
}

TEST(OutputKeptWhole, ExitWithJobsWaitingAsksAndNeverLeavesASendRunning) {
    if (!HaveRlpr())
        GTEST_SKIP() << "rlpr is not installed";
    CScriptedLpd lpd;
    SetLprPort(lpd.Port());

    // The user waits: the dialog stays until every job has gone out.
    {
        COutputQueue queue;
        queue.QueueOutputJob(
            LprJob(PageFile(QStringLiteral("ftptemp-w1.tmp")), QStringLiteral("/s/one.tif"), "q"));
        queue.QueueOutputJob(
            LprJob(PageFile(QStringLiteral("ftptemp-w2.tmp")), QStringLiteral("/s/two.tif"), "q"));
        CRunningWorker worker(queue);
        CBoxAnswer wait(IDYES);
        EXPECT_TRUE(WaitForOutputQueueAtExit(queue, nullptr));
        ASSERT_EQ(wait.texts.size(), 1);
        EXPECT_TRUE(wait.texts[0].contains(QStringLiteral("2 件"))) << wait.texts[0].toStdString();
        EXPECT_EQ(queue.PendingOutputJobs(), 0);
        EXPECT_TRUE(lpd.WaitForJobs(2));
    }
    // The user leaves: nothing is waited for.
    {
        COutputQueue queue;
        queue.QueueOutputJob(
            LprJob(PageFile(QStringLiteral("ftptemp-l.tmp")), QStringLiteral("/s/l.tif"), "q"));
        CBoxAnswer leave(IDNO);
        EXPECT_FALSE(WaitForOutputQueueAtExit(queue, nullptr));
        EXPECT_EQ(leave.texts.size(), 1);
        EXPECT_EQ(queue.PendingOutputJobs(), 1);
    }

    // The program ends while a send runs far past any wait: the client is stopped and the
    // worker joined, not left sending behind the program.
    QFile::remove(CSettingsStore().FileName());
    appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
    const QString bin = testenv::NewFolder(QStringLiteral("bin"));
    // A client that would outlast the tests' deadline: the exit stops it instead of waiting.
    ASSERT_TRUE(testenv::WriteFileBytes(bin + QStringLiteral("/rlpr"),
                                        "#!/bin/sh\nexec sleep " +
                                            QByteArray::number(testenv::kWaitDeadlineMs / 1000 + 20) + "\n"));
    QFile::setPermissions(bin + QStringLiteral("/rlpr"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + oldPath);
    AppStartOptions headless;
    headless.headless = true;
    headless.startupLockWaitMs = 5000;
    {
        CVelmora4App app;
        ASSERT_EQ(app.InitInstance(headless), AppStartEnd::Running);
        app.QueueOutputJob(
            LprJob(PageFile(QStringLiteral("ftptemp-slow.tmp")), QStringLiteral("/s/slow.tif"), "q"));
        EXPECT_TRUE(WaitUntil([&] { return app.m_outputBusy.load() == 1; }));
        QThread::msleep(300); // the client runs
        QElapsedTimer t;
        t.start();
        app.ExitInstance();
        EXPECT_LT(t.elapsed(), testenv::kWaitDeadlineMs);
        EXPECT_FALSE(app.OutputWorkerRunning());
        EXPECT_EQ(app.m_outputThreadEnded.load(), 1);
        // Stopping at exit is no failure the user has to resolve.
        EXPECT_TRUE(app.OutputFailures().empty());
    }
    qputenv("PATH", oldPath);
}

TEST(OutputKeptWhole, LongJapaneseNamesReachTheHotFolder) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    const QString kanji = QStringLiteral("図");
    const struct {
        int characters;                                   // of the base name, 3 bytes each
        int keptInName;                                   // characters of the base name in the hot folder
    } cases[] = {{75, 75}, {76, 76}, {77, 77}, {80, 77}}; // 77 x 3 + 22 = 253 bytes, 78 would pass 255
    for (const auto& c : cases) {
        SCOPED_TRACE(c.characters);
        QDir(hot).removeRecursively();
        QDir().mkpath(hot);
        const QString base = kanji.repeated(c.characters);
        ftpQueryList job;
        job.Init();
        job.page = 1;
        job.allPages = 0;
        ASSERT_TRUE(job.SetFileToSend(PageFile(QStringLiteral("ftptemp-long.tmp"))));
        job.SetNamePath(QStringLiteral("/scans/") + base + QStringLiteral(".tif"));
        CopyToFixed(job.hotFolder.serverPath, hot);
        ASSERT_EQ(SendToHotFolder(job.hotFolder, job), OutputSent);
        const QStringList files = HotFiles(hot);
        ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString(); // no staging file left
        const QString stem = kanji.repeated(c.keptInName) + u'-';
        EXPECT_TRUE(files[0].startsWith(stem) && files[0].endsWith(QStringLiteral(".tif")));
        EXPECT_EQ(files[1], files[0].chopped(4) + QStringLiteral(".xml"));
        EXPECT_LE(files[0].toUtf8().size(), 255);
        EXPECT_TRUE(testenv::ReadFileBytes(hot + u'/' + files[1])
                        .contains(("<mainfile>" + files[0] + "</mainfile>").toUtf8()));
    }
}

TEST(OutputKeptWhole, ControlCharactersLeaveTheTicketValidXml) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    const struct {
        const char* what;
        QString name; // base name of the job's name path
        QString owner;
        QString wantName;  // base name in the hot folder
        QString wantOwner; // the owner element's text
    } cases[] = {
        {"U+0001 in the file name",
         QStringLiteral("plan\x01"
                        "a"),
         QStringLiteral("owner"), QStringLiteral("plana"), QStringLiteral("owner")},
        {"ESC in the owner", QStringLiteral("plan"), QStringLiteral("\x1b[31m山田"), QStringLiteral("plan"),
         QStringLiteral("[31m山田")},
        {"markup and a non-character", QStringLiteral("a&b<c>"), QStringLiteral("x") + QChar(0xFFFE) + u'y',
         QStringLiteral("a&b<c>"), QStringLiteral("xy")},
        // Characters past U+FFFF and a tab are allowed and kept.
        {"a surrogate pair and a tab", QStringLiteral("p") + QString::fromUcs4(U"𠀋") + u'q',
         QString::fromUcs4(U"𠀋") + u'\t', QStringLiteral("p") + QString::fromUcs4(U"𠀋") + u'q',
         QString::fromUcs4(U"𠀋") + u'\t'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(hot).removeRecursively();
        QDir().mkpath(hot);
        ftpQueryList job;
        job.Init();
        job.page = 1;
        job.allPages = 0;
        ASSERT_TRUE(job.SetFileToSend(PageFile(QStringLiteral("ftptemp-x.tmp"))));
        job.SetNamePath(QStringLiteral("/scans/") + c.name + QStringLiteral(".tif"));
        job.SetOwnerName(c.owner);
        CopyToFixed(job.hotFolder.serverPath, hot);
        ASSERT_EQ(SendToHotFolder(job.hotFolder, job), OutputSent);
        const QStringList files = HotFiles(hot);
        ASSERT_EQ(files.size(), 2);
        EXPECT_TRUE(files[0].startsWith(c.wantName + u'-')) << files[0].toStdString();

        // A real XML parser reads the whole ticket, and its values are what was sent.
        QXmlStreamReader xml(testenv::ReadFileBytes(hot + u'/' + files[1]));
        QString mainFile, owner;
        while (!xml.atEnd()) {
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (xml.name() == QLatin1String("mainfile"))
                mainFile = xml.readElementText();
            else if (xml.name() == QLatin1String("owner"))
                owner = xml.readElementText();
        }
        EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        EXPECT_EQ(mainFile, files[0]);
        EXPECT_EQ(owner, c.wantOwner);
    }
}

TEST(OutputKeptWhole, TheLpdListsTheUsersFileName) {
    if (!HaveRlpr())
        GTEST_SKIP() << "rlpr is not installed";
    CScriptedLpd lpd;
    SetLprPort(lpd.Port());
    const struct {
        const char* what;
        QString namePath;
        QString listed; // the J and N lines
    } cases[] = {
        {"a Japanese name", QStringLiteral("/scans/図面 A-1.tif"), QStringLiteral("図面 A-1.tif")},
        {"a name like an option", QStringLiteral("/scans/-V.pdf"), QStringLiteral("-V.pdf")},
        {"a line break in the name", QStringLiteral("/scans/a\nPevil.tif"), QStringLiteral("a_Pevil.tif")},
    };
    size_t received = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ftpQueryList job = LprJob(PageFile(QStringLiteral("btemp-work.tmp")), c.namePath, "rawq");
        ASSERT_EQ(LprPrintFile(job.lprServer, job), OutputSent);
        ASSERT_TRUE(lpd.WaitForJobs(++received));
        const QByteArray control = lpd.Jobs().back().control;
        EXPECT_EQ(ControlLines(control, 'J'), QStringList{c.listed}) << control.toStdString();
        EXPECT_EQ(ControlLines(control, 'N'), QStringList{c.listed}) << control.toStdString();
        EXPECT_FALSE(control.contains("btemp")) << control.toStdString();
        QFile::remove(job.FileToSend());
    }
    // No link folder is left behind.
    EXPECT_TRUE(QDir(GetTempWorkPath()).entryList({QStringLiteral("lpr-*")}, QDir::Dirs).isEmpty());
}

TEST(OutputKeptWhole, CommandLinePrintSaysWhyItFailed) {
    if (!HaveRlpr())
        GTEST_SKIP() << "rlpr is not installed";
    CSettingsStore user(CSettingsStore::User);
    user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_SERVER#0"),
                   QStringLiteral("127.0.0.1"));
    user.PutString(QStringLiteral("FTP_SERVERS"), QStringLiteral("FTP_QUENAME#0"), QStringLiteral("rawq"));
    const QString file = testenv::NewFolder() + QStringLiteral("/page.tif");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Bilevel, 40, 16, 32773, 1)}));
    int closedPort = 0;
    {
        CScriptedLpd probe; // a free port, closed again when the probe goes
        closedPort = probe.Port();
    }
    const struct {
        const char* what;
        int port;
        QStringList mentions; // on the one line of standard error
    } cases[] = {
        {"a closed port",
         closedPort,
         {QStringLiteral("127.0.0.1"), QString::number(closedPort), QStringLiteral("rawq"),
          QStringLiteral("rlpr")}},
        {"a port rlpr cannot use",
         40000,
         {QStringLiteral("127.0.0.1"), QStringLiteral("40000"), QStringLiteral("32767")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLprPort(c.port);
        QProcess p;
        p.start(testenv::InstallDir() + QStringLiteral("/velmora"), {QStringLiteral("/p0"), file});
        ASSERT_TRUE(testenv::FinishProcess(p));
        EXPECT_EQ(p.exitCode(), 11);
        const QStringList lines =
            QString::fromLocal8Bit(p.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 1) << lines.join(u'\n').toStdString();
        for (const QString& m : c.mentions)
            EXPECT_TRUE(lines[0].contains(m)) << lines[0].toStdString() << " lacks " << m.toStdString();
    }
}
