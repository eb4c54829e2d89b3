// Every instance works in a work folder of its own, held with a lock while it runs: a start that
// does not find a running instance (another runtime folder) cleans only the folders of ended
// processes, and a working copy that has gone anyway is reported instead of being passed over.
#include "AppCoreTestSupport.h"
#include "ImageWindowAppFixture.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/InstanceWorkFolder.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "imagedoc/ViewThumbnail.h"
#include "ocr/OcrSettings.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "scanengine/CScanOcrQueue.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

// Holds a folder's lock as another running instance would (a lock on its own open of the folder).
class FolderHold {
public:
    explicit FolderHold(const QString& folder)
        : m_fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderHold() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FolderHold(const FolderHold&) = delete;
    FolderHold& operator=(const FolderHold&) = delete;
    bool Lock() { return m_fd >= 0 && ::flock(m_fd, LOCK_EX | LOCK_NB) == 0; }

private:
    int m_fd;
};

TEST(WorkFolderPerInstance, CleaningTakesOnlyFoldersNoProcessHolds) {
    const QString root = QDir::cleanPath(GetWorkRoot());
    const QString own = QDir::cleanPath(GetTempWorkPath());
    EXPECT_EQ(QFileInfo(own).path(), root);
    EXPECT_TRUE(CInstanceWorkFolder::IsInstanceFolderName(QFileInfo(own).fileName()));
    // This process holds its own folder: nobody else can take its lock.
    FolderHold ownProbe(own);
    EXPECT_FALSE(ownProbe.Lock());

    struct Entry {
        const char* name;
        bool held;
        bool kept;
    };
    const Entry entries[] = {
        {"inst-101-running", true, true}, // another running instance
        {"inst-102-ended", false, false}, // an instance that has ended
        {"inst-103-ended", false, false},
        {"tmp20260101093005123.tif", false, true}, // not an instance folder: left alone
    };
    std::vector<std::unique_ptr<FolderHold>> holds;
    for (const Entry& e : entries) {
        const QString folder = root + u'/' + QLatin1String(e.name);
        Touch(folder + QStringLiteral("/tmp20260101093005123.tif/tmp.tif"));
        if (e.held) {
            holds.push_back(std::make_unique<FolderHold>(folder));
            ASSERT_TRUE(holds.back()->Lock());
        }
    }
    Touch(own + QStringLiteral("/btemp-mine.tmp"));
    const QString loose = root + QStringLiteral("/btemp-loose.tmp");
    Touch(loose);

    EXPECT_EQ(CInstanceWorkFolder::RemoveUnheld(root), 2);
    for (const Entry& e : entries)
        EXPECT_EQ(QFileInfo::exists(root + u'/' + QLatin1String(e.name)), e.kept) << e.name;
    EXPECT_TRUE(
        QFileInfo::exists(root + QStringLiteral("/inst-101-running/tmp20260101093005123.tif/tmp.tif")));
    EXPECT_TRUE(QFileInfo::exists(own + QStringLiteral("/btemp-mine.tmp")));
    EXPECT_TRUE(QFileInfo::exists(loose));

    // Once its process has ended, a folder goes with the next cleaning.
    holds.clear();
    EXPECT_EQ(CInstanceWorkFolder::RemoveUnheld(root), 1);
    EXPECT_FALSE(QFileInfo::exists(root + QStringLiteral("/inst-101-running")));
    EXPECT_TRUE(QFileInfo::exists(own));
    QFile::remove(loose);
    QDir(root + QStringLiteral("/tmp20260101093005123.tif")).removeRecursively();
}

TEST(WorkFolderPerInstance, FolderRemovedUnderTheProcessIsMadeAfreshAndHeld) {
    const QString before = QDir::cleanPath(GetTempWorkPath());
    ASSERT_TRUE(QDir(before).removeRecursively());
    const QString after = QDir::cleanPath(GetTempWorkPath());
    EXPECT_NE(after, before);
    EXPECT_TRUE(QFileInfo(after).isDir());
    FolderHold probe(after);
    EXPECT_FALSE(probe.Lock());
    EXPECT_EQ(QDir::cleanPath(GetTempWorkPath()), after);
}

// ---- two instances that do not find each other ----

// The working copies (files "tmp.*" in the documents' folders) below a work root.
QStringList WorkingCopiesBelow(const QString& root) {
    QStringList out;
    QDirIterator it(root, {QStringLiteral("tmp.tif")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << it.next();
    return out;
}

// Child process: a full instance with its own runtime folder and the shared TMPDIR and user data
// folder, opening APPCORE_FIRST_FILE when set. Reports that it runs, waits for the parent's "done"
// file, then reports whether each open image document can still load its second page.
TEST(WorkFolderChild, Instance) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("WORKFOLDER_REPORT"))
        GTEST_SKIP() << "runs only as a child of WorkFolderPerInstance";
    qputenv("XDG_RUNTIME_DIR", qgetenv("WORKFOLDER_RUNTIME"));
    qputenv("TMPDIR", qgetenv("WORKFOLDER_TMP"));
    qputenv("XDG_DATA_HOME", qgetenv("WORKFOLDER_DATA"));
    appcoretest::SetInstallPath(qEnvironmentVariable("APPCORE_INSTALL"));
    const QString report = qEnvironmentVariable("WORKFOLDER_REPORT");
    testenv::AnswerAllBoxes(IDOK); // its boxes go into the report
    AppStartOptions options;
    options.headless = true;
    if (qEnvironmentVariableIsSet("APPCORE_FIRST_FILE"))
        options.arguments = QStringList{qEnvironmentVariable("APPCORE_FIRST_FILE")};
    options.analyseCommandLine = [](CVelmora4App&, int* mode) {
        *mode = -1;
        return 0;
    };
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    EXPECT_TRUE(app.m_runningInstance);
    QFile(report + QStringLiteral(".running")).open(QIODevice::WriteOnly);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report + QStringLiteral(".done")) && t.elapsed() < testenv::kWaitDeadlineMs)
        QTest::qWait(50);
    QStringList lines;
    for (CDocument* d : app.m_pImageDocTemplate->GetDocuments()) {
        auto* doc = qobject_cast<CRQ9TIFFDoc*>(d);
        if (!doc)
            continue;
        doc->m_currentPage = 2;
        lines << QStringLiteral("%1 page 2 %2")
                     .arg(QFileInfo(doc->GetPathName()).fileName(),
                          doc->LoadCurrentPage() ? QStringLiteral("loads") : QStringLiteral("fails"));
    }
    for (const testenv::RecordedBox& box : testenv::Boxes())
        lines << QStringLiteral("box %1").arg(box.request.stringId);
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join(u'\n').toUtf8());
    out.close();
    app.ExitInstance();
}

namespace {
// Starts WorkFolderChild.Instance with a runtime folder of its own and this process's TMPDIR and user
// data folder (opening
// `file` when given) and waits until it runs; its report file in *report.
std::unique_ptr<QProcess> StartInstance(const QString& name, const QString& tmp, const QString& install,
                                        const QString& file, QString* report) {
    const QString runtime = testenv::NewFolder(QStringLiteral("runtime-") + name);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    *report = testenv::NewFolder(QStringLiteral("report-") + name) + QStringLiteral("/r.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(appcoretest::kChildVar), QStringLiteral("1"));
    env.insert(QStringLiteral("WORKFOLDER_RUNTIME"), runtime);
    env.insert(QStringLiteral("WORKFOLDER_TMP"), tmp);
    env.insert(QStringLiteral("WORKFOLDER_DATA"), qEnvironmentVariable("XDG_DATA_HOME")); // the log folder
    env.insert(QStringLiteral("APPCORE_INSTALL"), install);
    env.insert(QStringLiteral("WORKFOLDER_REPORT"), *report);
    if (!file.isEmpty())
        env.insert(QStringLiteral("APPCORE_FIRST_FILE"), file);
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setProcessChannelMode(QProcess::ForwardedChannels);
    p->start(QCoreApplication::applicationFilePath(),
             {QStringLiteral("--gtest_filter=WorkFolderChild.Instance")});
    EXPECT_TRUE(p->waitForStarted(testenv::kWaitDeadlineMs));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(*report + QStringLiteral(".running")) && t.elapsed() < testenv::kWaitDeadlineMs &&
           p->state() == QProcess::Running)
        QTest::qWait(20);
    EXPECT_TRUE(QFile::exists(*report + QStringLiteral(".running"))) << name.toStdString();
    return p;
}

} // namespace

TEST(WorkFolderPerInstance, TwoInstancesWithOtherRuntimeFoldersKeepTheirWorkingCopies) {
    const QString tmp = testenv::NewFolder(QStringLiteral("sharedtmp"));
    const QString install = appcoretest::MakeFakeInstall(0);
    const QString scans = testenv::NewFolder(QStringLiteral("scans"));
    const QString file = scans + QStringLiteral("/three.tif");
    ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Grey, 64, 48),
                                           fixtures::MakePage(fixtures::Kind::Grey, 72, 48),
                                           fixtures::MakePage(fixtures::Kind::Grey, 80, 48)}));
    const QString root = tmp + QStringLiteral("/velmora-%1/VL3WORK").arg(::geteuid());
    const QString ended = root + QStringLiteral("/inst-1-ended");

    std::vector<std::unique_ptr<QProcess>> instances;
    QStringList reports;
    auto start = [&](const QString& name, bool withFile) {
        QString report;
        instances.push_back(StartInstance(name, tmp, install, withFile ? file : QString(), &report));
        reports << report;
    };

    start(QStringLiteral("first"), true);
    const QStringList copies = WorkingCopiesBelow(root);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    const QString firstCopy = copies[0];
    // An instance that ended without cleaning up left its folder behind.
    Touch(ended + QStringLiteral("/tmp20260101093005123.tif/tmp.tif"));
    const QByteArray firstBytes = testenv::ReadFileBytes(firstCopy);

    // The second start finds no running instance (its runtime folder is another) and cleans.
    start(QStringLiteral("second"), false);
    EXPECT_EQ(testenv::ReadFileBytes(firstCopy), firstBytes);
    EXPECT_FALSE(QFileInfo::exists(ended));

    for (const QString& report : reports)
        QFile(report + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    for (auto& p : instances) {
        ASSERT_TRUE(p->waitForFinished(testenv::kWaitDeadlineMs));
        EXPECT_EQ(p->exitCode(), 0);
    }
    EXPECT_EQ(testenv::ReadFileBytes(reports[0]), QByteArray("three.tif page 2 loads"));
    EXPECT_EQ(testenv::ReadFileBytes(reports[1]), QByteArray());
}

// ---- a working copy that has gone ----

class WorkFolderPerInstanceView : public ImageWindowAppTest {
protected:
    void SetUp() override {
        app.m_canEditImage = 1;
        ImageWindowAppTest::SetUp();
        file = testenv::NewFolder() + QStringLiteral("/three.tif");
        ASSERT_TRUE(fixtures::WriteTiff(file, {fixtures::MakePage(fixtures::Kind::Grey, 64, 48),
                                               fixtures::MakePage(fixtures::Kind::Grey, 72, 48),
                                               fixtures::MakePage(fixtures::Kind::Grey, 80, 48)}));
        doc = OpenActive(file);
        ASSERT_NE(doc, nullptr);
        ASSERT_NE(doc->m_pView, nullptr);
        pane = qobject_cast<CViewThumbnail*>(doc->m_pThumbnailPane);
        ASSERT_NE(pane, nullptr);
        ASSERT_EQ(doc->m_currentPage, 1);
        ASSERT_TRUE(QFile::remove(doc->m_workFile));
    }
    void TearDown() override {
        testenv::AnswerAllBoxes(IDNO);
        if (doc)
            doc->OnCloseDocument();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        testenv::AnswerAllBoxes(0);
        ImageWindowAppTest::TearDown();
    }
    // The page the thumbnails mark as current and the selected ones (counted from 1).
    std::pair<int, std::vector<int>> Marks() const {
        int current = 0;
        std::vector<int> selected;
        for (int i = 0; i < doc->m_pageCount; ++i) {
            if (thumbInfoRec* e = pane->Entry(i)) {
                if (e->isCurrent)
                    current = i + 1;
                if (e->isSelected)
                    selected.push_back(i + 1);
            }
        }
        return {current, selected};
    }
    QString file;
    CRQ9TIFFDoc* doc = nullptr;
    CViewThumbnail* pane = nullptr;
};

// Every way to another page names the missing working copy and leaves page 1 the current page,
// in the document, the view and the thumbnails.
TEST_F(WorkFolderPerInstanceView, PageChangeReportsTheMissingCopyAndKeepsTheShownPage) {
    const auto before = Marks();
    const struct {
        const char* how;
        std::function<void()> go;
    } ways[] = {
        {"next page", [&] { doc->m_pView->OnCommand(32209); }},
        {"last page", [&] { doc->m_pView->OnCommand(32210); }},
        {"thumbnail click",
         [&] { pane->OnThumbLButtonDown(CViewThumbnail::kFirstId + 1, QPoint(1, 1), Qt::NoModifier); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        way.go();
        ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2026});
        EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(file));
        EXPECT_EQ(doc->m_currentPage, 1);
        EXPECT_EQ(Marks(), before);
        EXPECT_TRUE(doc->m_bitmap.IsAllocated());
        EXPECT_EQ(doc->m_bitmap.Width(), 64);
    }
}

TEST_F(WorkFolderPerInstanceView, PageDeleteReportsTheMissingCopy) {
    testenv::ExpectBoxes({IDYES, IDOK});
    frame->UpdateCommandUI();
    frame->Command(32808)->trigger();
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{2008, 2026}));
    EXPECT_EQ(doc->m_pageCount, 3);
    EXPECT_EQ(doc->m_currentPage, 1);
}

} // namespace

// ---- pages waiting for their text, with two instances ----

namespace {

// A second window program with another runtime folder starts while this process's scan has pages
// in its log work folder and in a text queue: it leaves them all alone, finishes the queue an
// ended process left into its target, and removes only the page folder of an ended process.
TEST(WorkNeverLostWithTwoInstances, SecondStartFinishesOnlyEndedQueuesAndKeepsRunningWork) {
    const QString tmp = testenv::NewFolder(QStringLiteral("sharedtmp"));
    const QString install = appcoretest::MakeFakeInstall(0);
    const QString save = testenv::NewFolder(QStringLiteral("save"));
    const QString root = GetLogWorkRoot();
    RegisterPdfPageFormats();
    COcrSettings ocr;
    ocr.enabled = true;
    ocr.languages = QStringLiteral("eng");
    ocr.workers = 1;
    // OCR reads nothing here: its worker waits until the queue stops.
    CScanOcrQueue::SetReadGateForTest([](const std::function<bool()>& stopped) {
        while (!stopped())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    const QString pages = testenv::NewFolder(QStringLiteral("pages"));
    const QString page = pages + QStringLiteral("/page.tif");
    ASSERT_TRUE(fixtures::WriteTiff(page, {fixtures::MakePage(fixtures::Kind::Grey, 64, 48)}));

    // This process: a page file of its scan and a queue it still holds.
    const QString ownPage = GetLogWorkPath() + QStringLiteral("vl20260101093005123.tif");
    ASSERT_TRUE(QFile::copy(page, ownPage));
    auto running = std::make_unique<CScanOcrQueue>(ocr, root, CScanOcrQueue::Leftovers::KeptForNextStart);
    ASSERT_TRUE(running->Add(page, save + QStringLiteral("/running.pdf"), true, 1));
    const QString runningQueue = running->FolderPath();
    const QStringList runningFiles = QDir(runningQueue).entryList(QDir::Files);
    // An ended process: its queue (left when it ended with a page not yet written) and its page
    // folder.
    QString endedQueue;
    {
        CScanOcrQueue ended(ocr, root, CScanOcrQueue::Leftovers::KeptForNextStart);
        ASSERT_TRUE(ended.Add(page, save + QStringLiteral("/ended.pdf"), true, 1));
        endedQueue = ended.FolderPath();
        ended.Stop();
    }
    ASSERT_TRUE(QFileInfo(endedQueue).isDir());
    const QString endedPages = root + QStringLiteral("inst-1-ended");
    Touch(endedPages + QStringLiteral("/vl20260101093005999.tif"));

    QString report;
    const std::unique_ptr<QProcess> second =
        StartInstance(QStringLiteral("second"), tmp, install, QString(), &report);
    ASSERT_TRUE(QFile::exists(report + QStringLiteral(".running")));

    // This process's work is as it was.
    EXPECT_TRUE(QFileInfo(ownPage).isFile());
    EXPECT_EQ(QDir(runningQueue).entryList(QDir::Files), runningFiles);
    EXPECT_FALSE(QFileInfo::exists(save + QStringLiteral("/running.pdf")));
    // The ended process's queued page is in its file; its folders are gone.
    EXPECT_EQ(GetImagePageCount(save + QStringLiteral("/ended.pdf")), 1);
    EXPECT_FALSE(QFileInfo::exists(endedQueue));
    EXPECT_FALSE(QFileInfo::exists(endedPages));

    QFile(report + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(second->waitForFinished(testenv::kWaitDeadlineMs));
    EXPECT_EQ(second->exitCode(), 0);
    // The start told what it finished, in one box.
    EXPECT_EQ(testenv::ReadFileBytes(report), QByteArray("box 0"));
    running->Stop();
    running.reset();
    CScanOcrQueue::SetReadGateForTest({});
}

} // namespace
