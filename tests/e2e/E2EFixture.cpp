/*
 * Prepares, drives and takes down the program for end-to-end tests, and reads back what it leaves
 * on disk. The Write functions and UseScenario() put settings and a scenario in place; E2EApp then
 * starts the program, and OpenDocument() leaves pointers to the opened document's objects in the
 * fixture for tests and TearDown() to use. SetUp() deletes the settings file, so rows have to be
 * written after it and before Start(). Waiting on the test's own thread goes through WaitFor(),
 * which keeps events flowing, while CLastJobCatcher watches the output queue from a second thread
 * under the queue's lock.
 */
#include "E2EFixture.h"

#include "AppCoreTestSupport.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "platform/DocTemplate.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"
#include "scanengine/CScanThread.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"
#include "scanviews/CPreviewDlg.h"
#include "scanviews/ScanPrefView.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <csignal>
#include <pwd.h>
#include <unistd.h>

namespace e2e {

// The condition is tested before the deadline, so one that already holds succeeds even with a
// timeout of 0, and one that comes true during the last sleep still counts. A timeout of -1 never
// expires.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents() alone does not deliver deletions requested with deleteLater() at this
        // loop level, so a condition that waits for an object to go away would never come true
        // without this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::msleep(5);
    }
    return true;
}

void WriteLprRow(int row, const QString& server, const QString& alias, const QString& queue) {
    CSettingsStore store;
    const QString s = QStringLiteral("FTP_SERVERS");
    store.PutString(s, QString::asprintf("FTP_SERVER#%d", row), server);
    store.PutString(s, QString::asprintf("FTP_ALIAS#%d", row), alias);
    store.PutString(s, QString::asprintf("FTP_QUENAME#%d", row), queue);
}

void WriteHotFolderRow(int row, const QString& folder) {
    CSettingsStore store;
    const QString s = QStringLiteral("HOTFOLDER_SERVERS");
    store.PutString(s, QString::asprintf("HOTFOLER_serverPath#%d", row), folder);
    // The alias counts from 1 while the keys count from 0: row 0 is stored under #0 with the alias
    // hot1.
    store.PutString(s, QString::asprintf("HOTFOLER_aliasname#%d", row), QStringLiteral("hot%1").arg(row + 1));
    store.PutString(s, QString::asprintf("HOTFOLER_iccUsage#%d", row), QStringLiteral("0"));
}

void WritePrintSheetRow(int row, const QString& folder) {
    // This key is padded to three digits, unlike the other rows: row 7 becomes PJ_FOLDERPATH#007.
    CSettingsStore().PutString(QStringLiteral("PJ_FOLDERPATH"), QString::asprintf("PJ_FOLDERPATH#%03d", row),
                               folder);
}

void WriteUserSetting(const char* key, int value) {
    CSettingsStore().PutInt(QStringLiteral("Settings"), QString::fromLatin1(key), value);
}

void WriteLprPort(int port) {
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), port);
}

QString MakeHotFolder() {
    const QString folder = testenv::NewFolder(QStringLiteral("hot"));
    // Creates the new folder's subfolder first, because writing a file does not create its parent
    // directories.
    QDir().mkpath(folder + QStringLiteral("/CALDERA"));
    testenv::WriteFileBytes(
        folder + QStringLiteral("/CALDERA/medias.xml"),
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<medias>\n"
        "  <media><name>Plain Paper</name><mediatype>bond</mediatype>\n"
        "    <mode><colormode>RGB</colormode><renderintent>perceptual</renderintent></mode>\n"
        "  </media>\n</medias>\n");
    return folder;
}

QString UseScenario(const QByteArray& json) {
    const QString path = testenv::NewFolder(QStringLiteral("scenario")) + QStringLiteral("/scenario.json");
    testenv::WriteFileBytes(path, json);
    // Set before the reset, since the reset is what makes the device read the variable.
    qputenv("PRAXSDRV_SCENARIO", QFile::encodeName(path));
    praxssim::ResetDevice();
    return path;
}

void DropScenario() {
    qunsetenv("PRAXSDRV_SCENARIO");
    praxssim::ResetDevice();
}

// Returns copies in trace order, so the result stays valid after a device reset; it is empty when
// the function was not called.
std::vector<praxssim::TraceEntry> TraceOf(const std::string& function) {
    std::vector<praxssim::TraceEntry> out;
    for (const praxssim::TraceEntry& e : praxssim::Trace())
        if (e.function == function)
            out.push_back(e);
    return out;
}

// An empty string means that either the image could not be built, in which case nothing is
// written, or the file could not be written.
QString WriteVl3(const CScanParam& param, const QString& folder, const QString& name) {
    QByteArray image;
    if (!BuildPrefFileImage(param, image))
        return QString();
    const QString path = QDir(folder).filePath(name);
    return testenv::WriteFileBytes(path, image) ? path : QString();
}

QStringList FilesIn(const QString& folder) {
    // Hidden files are included so that a leftover dot file shows up too, and sorting by name lets
    // tests compare against a fixed list.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// The checks run from readable to bit depth, size and pixels, and the first that fails gives the
// text. Only page 0 of each file is looked at.
std::string CompareBilevelPages(const QString& a, const QString& b) {
    fixtures::ReadPage pa, pb;
    if (!fixtures::ReadTiffPage(a, 0, pa))
        return "cannot read " + a.toStdString();
    if (!fixtures::ReadTiffPage(b, 0, pb))
        return "cannot read " + b.toStdString();
    if (pa.bitsPerSample != 1 || pb.bitsPerSample != 1)
        return "not 1-bit pages";
    if (pa.width != pb.width || pa.height != pb.height)
        return "sizes " + std::to_string(pa.width) + "x" + std::to_string(pa.height) + " and " +
               std::to_string(pb.width) + "x" + std::to_string(pb.height);
    return pa.pixels == pb.pixels ? std::string() : "the pixels differ";
}

praxssim::Raster TurnRight(const praxssim::Raster& in) {
    praxssim::Raster out;
    out.width = in.height;
    out.height = in.width;
    out.rgb.resize(in.rgb.size());
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            // (x, y) goes to (height - 1 - y, x)
            const uint8_t* s = in.Pixel(x, y);
            // Assumes rows of 3 bytes per pixel without padding. For an input 3 wide and 2 high
            // the output is 2 wide and 3 high: (0, 0) goes to (1, 0) at byte 3, and (2, 1) goes to
            // (0, 2) at byte 12.
            uint8_t* d = out.rgb.data() + (size_t(x) * out.width + (in.height - 1 - y)) * 3;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    return out;
}

int RunTool(const QString& program, const QStringList& arguments, QString* output) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted(testenv::kWaitDeadlineMs) || !testenv::FinishProcess(p))
        return -1;
    if (output)
        *output = QString::fromUtf8(p.readAll());
    // A tool that crashed also gives -1, but by then its output has been stored, which helps to
    // explain the failure.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

bool HaveTool(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

QString LoginName() {
    // Goes by the effective user id; USER is only the fallback when there is no usable password
    // entry, and the result is empty if that is unset as well.
    if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    return qEnvironmentVariable("USER");
}

CLastJobCatcher::CLastJobCatcher(COutputQueue& queue, QString jobName)
    : m_queue(queue), m_jobName(std::move(jobName)) {
    // Started in the body, when all members exist, because the thread uses them at once. The queue
    // is kept by reference and must outlive this object.
    m_thread = std::thread([this] {
        while (!m_end.load()) {
            bool done = false;
            {
                // The lock covers only this look at the queue; it is released before the hold is
                // made and before the sleep, so the queue's users are not shut out between looks.
                std::lock_guard lock(m_queue.m_outputLock);
                // An idle queue alone is not enough, since it is also idle before the job arrives;
                // the job name tells the two apart.
                done = m_queue.m_outputQueue.empty() && m_queue.m_outputWorkQueue.empty() &&
                       m_queue.m_outputBusy.load() == 0 && m_queue.m_outputJobName == m_jobName;
            }
            if (done) {
                // The worker now waits out its half second before the idle round, and a hold
                // keeps it waiting.
                m_hold = std::make_unique<COutputHold>(&m_queue);
                // The name is read again because the lock was released before the hold was taken.
                // If it has changed, Caught() stays false, and the hold still lasts until the
                // destructor.
                m_caught = m_queue.OutputJobName() == m_jobName;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

CLastJobCatcher::~CLastJobCatcher() {
    // Without this flag the join would wait forever for a job that never comes. The hold is
    // released only after the join, because the thread is what creates it.
    m_end = true;
    m_thread.join();
    m_hold.reset();
}

// ---------------------------------------------------------------- E2EApp

void E2EApp::SetUp() {
    QFile::remove(CSettingsStore().FileName());
    testenv::ClearBoxes();
}

void E2EApp::TearDown() {
    // A failed test may leave a scan running or a page waiting: stop it, answering whatever asks.
    testenv::AnswerAllBoxes(IDNO);
    if (started) {
        // The scan thread is given time to end before the documents are closed beneath it.
        if (view && app.m_scanning.load()) {
            view->OnStartStopScan();
            WaitScanThreadEnd();
        }
        for (CDocument* d : app.m_pScanDocTemplate->GetDocuments()) {
            // Both the document's flag and, for settings documents, the parameters' own saved
            // state are cleared, so that closing finds no unsaved changes.
            d->SetModifiedFlag(false);
            if (auto* sd = qobject_cast<CScanPrefDoc*>(d))
                sd->m_scanParam.MarkSaved();
            d->OnCloseDocument();
        }
        for (CDocument* d : app.m_pImageDocTemplate->GetDocuments()) {
            d->SetModifiedFlag(false);
            d->OnCloseDocument();
        }
        // Carries out deletions put off while closing, before the program itself is shut down.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        app.ExitInstance();
    }
    testenv::AnswerAllBoxes(0);
    DropScenario();
}

bool E2EApp::Start() {
    started = appcoretest::StartHeadless(app);
    mainFrame = app.m_pMainFrame;
    // Shown (on the offscreen platform) so that its windows are laid out and take clicks.
    if (mainFrame)
        mainFrame->show();
    // When this is false because of the window or the worker, started may still be true, so
    // TearDown() still calls ExitInstance().
    return started && mainFrame && app.OutputWorkerRunning();
}

bool E2EApp::OpenDocument(const QString& path) {
    // If the opened document is not a settings document, the cast gives null, Take() clears all
    // four pointers and the result is false.
    Take(qobject_cast<CScanPrefDoc*>(AppOpenChosenFile(app, path)));
    return view && view->InitialUpdateDone() && preview;
}

void E2EApp::Take(CScanPrefDoc* d) {
    doc = d;
    frame = doc ? qobject_cast<CChildFrame*>(doc->GetOwnFrame()) : nullptr;
    view = frame ? static_cast<CScanPrefView*>(frame->m_pScanPrefView) : nullptr;
    preview = doc ? qobject_cast<CPreviewDlg*>(doc->m_pPreviewDlg.data()) : nullptr;
}

bool E2EApp::WaitScanThreadEnd(int timeoutMs) {
    // No current thread counts as ended, so this returns at once when no scan was started.
    return WaitFor(
        [] {
            CScanThread* t = CScanPrefView::CurrentScanThread();
            return !t || t->FinishedEvent().IsSet();
        },
        timeoutMs);
}

// The ASSERT macros return from this function only, so a caller that goes on afterwards should
// check for a fatal failure itself.
void EndChildWithSignalOnceReady(const QString& filter, const QString& control,
                                 const QProcessEnvironment& variables, const QString& ready,
                                 int signalCount) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(appcoretest::kChildVar), QStringLiteral("1"));
    // Inserted last, so the caller's variables win over inherited ones of the same name.
    env.insert(variables);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForStarted(testenv::kWaitDeadlineMs));
    const QString readyFile = control + u'/' + ready;
    // Also stops when the child is no longer running, so an early exit fails at the next check
    // instead of using up the time limit.
    ASSERT_TRUE(WaitFor([&] { return QFile::exists(readyFile) || child.state() != QProcess::Running; }));
    ASSERT_TRUE(QFile::exists(readyFile)) << "the child never got ready";
    // Sent without a pause. Pending signals of the same kind are not queued, so two may reach the
    // child as one.
    for (int i = 0; i < signalCount; ++i)
        ASSERT_EQ(::kill(pid_t(child.processId()), SIGTERM), 0);
    ASSERT_TRUE(testenv::FinishProcess(child)) << "the program did not end";
    // A child killed by SIGTERM's default action would show up as a crash exit here, so this
    // proves that the signal was handled.
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_EQ(testenv::ReadFileBytes(control + QStringLiteral("/ended")), QByteArray("0"));
}

} // namespace e2e
