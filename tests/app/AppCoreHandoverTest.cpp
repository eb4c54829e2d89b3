// The single-instance handover: how the running instance reads a handed-over command line, and
// two real processes started together.
#include "AppCoreTestSupport.h"
#include "app/EntryPoint.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QMdiArea>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

void Touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Image files are real images, so that the image documents open them.
    if (appcoretest::WriteImageFileIfImage(path))
        return;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

QStringList OpenPaths(const CVelmora4App& app) {
    QStringList out;
    for (CDocTemplate* t : {app.m_pImageDocTemplate, app.m_pScanDocTemplate})
        for (CDocument* d : t->GetDocuments())
            if (!d->GetPathName().isEmpty())
                out.append(d->GetPathName());
    return out;
}

TEST(AppCoreHandoverSplit, QuotesKeepBlanksInsideNames) {
    using S = QStringList;
    EXPECT_EQ(CVelmora4App::SplitHandoverCommandLine(QStringLiteral("\"/scans/a b.tif\"")),
              S{QStringLiteral("/scans/a b.tif")});
    EXPECT_EQ(CVelmora4App::SplitHandoverCommandLine(QStringLiteral("/scans/a b.tif")),
              (S{QStringLiteral("/scans/a"), QStringLiteral("b.tif")}));
    EXPECT_EQ(CVelmora4App::SplitHandoverCommandLine(QStringLiteral("\"/a x.tif\" \"/b y.pdf\"")),
              (S{QStringLiteral("/a x.tif"), QStringLiteral("/b y.pdf")}));
    EXPECT_EQ(CVelmora4App::SplitHandoverCommandLine(QStringLiteral("   ")), S{QStringLiteral("   ")});
    // What a second start sends is read back as the same files.
    const QStringList files{QStringLiteral("/data/スキャン 1.tif"), QStringLiteral("/data/b.vl3")};
    EXPECT_EQ(CVelmora4App::SplitHandoverCommandLine(BuildRawCommandLine(files)), files);
}

class AppCoreHandoverServer : public ::testing::Test {
protected:
    void SetUp() override {
        QFile::remove(CSettingsStore().FileName());
        appcoretest::SetInstallPath(appcoretest::MakeFakeInstall(0));
        AppStartOptions options;
        options.headless = true;
        options.startupLockWaitMs = 5000;
        ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
        dir = testenv::NewFolder(QStringLiteral("files"));
    }
    void TearDown() override { app.ExitInstance(); }
    CVelmora4App app;
    QString dir;
};

TEST_F(AppCoreHandoverServer, OpensNamedFilesOnceAndActivatesOpenOnes) {
    const QString blank = dir + QStringLiteral("/a b.tif");
    const QString tiff = dir + QStringLiteral("/long.tiff");
    const QString both = dir + QStringLiteral("/x.pdf/y.tif");
    const QString settings = dir + QStringLiteral("/job.vl3");
    for (const QString& f : {blank, tiff, both, settings})
        Touch(f);
    const int before = app.m_pMainFrame->MdiArea()->subWindowList().size();

    app.OnHandoverCommandLine(u'"' + blank + u'"');
    app.OnHandoverCommandLine(u'"' + blank + u'"'); // already open: activated only
    app.OnHandoverCommandLine(u'"' + tiff + QStringLiteral("\" \"") + both + QStringLiteral("\" \"") +
                              settings + u'"');
    EXPECT_EQ(OpenPaths(app), (QStringList{blank, tiff, both, settings}));
    EXPECT_EQ(app.m_pMainFrame->MdiArea()->subWindowList().size(), before + 4);
    EXPECT_TRUE(testenv::Boxes().empty());

    // The same name without quotes is cut at the blank; neither half is a file. The half that
    // names a page file is reported as missing, as a missing handed-over file always is.
    testenv::ExpectBoxes({IDOK});
    app.OnHandoverCommandLine(dir + QStringLiteral("/c d.tif"));
    EXPECT_EQ(OpenPaths(app).size(), 4);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1043});
    // The activation of an open document makes its frame the current child.
    app.OnHandoverCommandLine(u'"' + blank + u'"');
    auto* frame = app.m_pMainFrame->MdiArea()->currentSubWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(app.m_pMainFrame->ActiveDocument()->GetPathName(), blank);
}

TEST_F(AppCoreHandoverServer, OpenedFilesJoinTheRecentFileMenu) {
    const QString a = dir + QStringLiteral("/a.tif");
    const QString b = dir + QStringLiteral("/b.vl3");
    Touch(a);
    Touch(b);
    app.OnHandoverCommandLine(a);
    app.OnHandoverCommandLine(b);
    EXPECT_EQ(app.m_recentFiles.Entries(), (QStringList{b, a}));
    app.m_pMainFrame->RefreshRecentFiles();
    const QList<QAction*> entries = app.m_pMainFrame->RecentFileActions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("&1 ") + b);

    // A listed file that is gone is reported (1043) and leaves the list when chosen.
    QFile::remove(a);
    testenv::ExpectBoxes({IDOK});
    app.OpenRecentFile(a);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1043});
    EXPECT_EQ(app.m_recentFiles.Entries(), QStringList{b});
}

TEST_F(AppCoreHandoverServer, KvdFilesNeedTheKvdLibrary) {
    const QString kvd = dir + QStringLiteral("/doc.kvd");
    Touch(kvd);
    app.m_kvdAvailable = 0;
    testenv::ExpectBoxes({IDOK});
    app.OnHandoverCommandLine(kvd);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1000});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(kvd));
    EXPECT_TRUE(OpenPaths(app).isEmpty());
    app.m_kvdAvailable = 1;
    appcoretest::InstallKvdLibrary(GetInstallPath());
    app.OnHandoverCommandLine(kvd);
    EXPECT_EQ(OpenPaths(app), QStringList{kvd});
}

TEST_F(AppCoreHandoverServer, DroppedFilesOpenLikeHandedOverOnes) {
    const QString page = dir + QStringLiteral("/dropped page.tif");
    const QString other = dir + QStringLiteral("/notes.txt");
    Touch(page);
    Touch(other);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(page), QUrl::fromLocalFile(other)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app.m_pMainFrame, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app.m_pMainFrame, &drop);
    EXPECT_EQ(OpenPaths(app), QStringList{page});
}

// ---- two processes ----

// Child process: the running instance. Starts (opening APPCORE_FIRST_FILE when set), reports
// that it runs, then waits for the parent's "done" file and reports its open files.
TEST(AppCoreChild, RunningInstance) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("APPCORE_REPORT"))
        GTEST_SKIP() << "runs only as a child of AppCoreHandover.SecondStartHandsOverToTheFirst";
    // Both processes share the runtime and temporary folders that hold the locks and the socket.
    qputenv("XDG_RUNTIME_DIR", qgetenv("APPCORE_RUNTIME"));
    qputenv("TMPDIR", qgetenv("APPCORE_RUNTIME"));
    appcoretest::SetInstallPath(qEnvironmentVariable("APPCORE_INSTALL"));
    const QString report = qEnvironmentVariable("APPCORE_REPORT");
    AppStartOptions options;
    options.headless = true;
    if (qEnvironmentVariableIsSet("APPCORE_FIRST_FILE"))
        options.arguments = QStringList{qEnvironmentVariable("APPCORE_FIRST_FILE")};
    // The start holds the start-up lock a while, so a second start must wait for it.
    options.analyseCommandLine = [](CVelmora4App&, int* mode) {
        QTest::qWait(700);
        *mode = -1;
        return 0;
    };
    CVelmora4App app;
    QFile(report + QStringLiteral(".starting")).open(QIODevice::WriteOnly);
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report + QStringLiteral(".done")) && t.elapsed() < 30000)
        QTest::qWait(50);
    QTest::qWait(300); // let a handed-over line arrive
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(OpenPaths(app).join(u'\n').toUtf8());
    out.close();
    app.ExitInstance();
}

// Child process: a later start with the command line of APPCORE_ARG.
TEST(AppCoreChild, SecondStart) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("APPCORE_ARG"))
        GTEST_SKIP() << "runs only as a child of AppCoreHandover.SecondStartHandsOverToTheFirst";
    // Both processes share the runtime and temporary folders that hold the locks and the socket.
    qputenv("XDG_RUNTIME_DIR", qgetenv("APPCORE_RUNTIME"));
    qputenv("TMPDIR", qgetenv("APPCORE_RUNTIME"));
    appcoretest::SetInstallPath(qEnvironmentVariable("APPCORE_INSTALL"));
    AppStartOptions options;
    options.headless = true;
    options.arguments = QStringList{qEnvironmentVariable("APPCORE_ARG")};
    options.commandLine = BuildRawCommandLine(options.arguments);
    CVelmora4App app;
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(app.InitInstance(options), AppStartEnd::Failed); // handed over
    EXPECT_TRUE(app.m_pMainWnd.isNull());
    EXPECT_FALSE(app.m_runningInstance);
    QFile(qEnvironmentVariable("APPCORE_WAITED")).open(QIODevice::WriteOnly);
    app.ExitInstance();
}

class AppCoreHandover : public ::testing::TestWithParam<bool> {};

TEST_P(AppCoreHandover, SecondStartHandsOverToTheFirst) {
    const bool alreadyOpen = GetParam();
    const QString runtime = testenv::NewFolder(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString install = appcoretest::MakeFakeInstall(0);
    const QString file = testenv::NewFolder(QStringLiteral("scans")) + QStringLiteral("/page one.tif");
    Touch(file);
    const QString report = testenv::NewFolder(QStringLiteral("report")) + QStringLiteral("/open.txt");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(appcoretest::kChildVar), QStringLiteral("1"));
    env.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
    env.insert(QStringLiteral("APPCORE_INSTALL"), install);
    env.insert(QStringLiteral("APPCORE_REPORT"), report);
    if (alreadyOpen)
        env.insert(QStringLiteral("APPCORE_FIRST_FILE"), file);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AppCoreChild.RunningInstance")});
    ASSERT_TRUE(first.waitForStarted());
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report + QStringLiteral(".starting")) && t.elapsed() < 20000)
        QTest::qWait(20);

    // Started while the first is still in its start-up.
    QProcessEnvironment second;
    second.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
    second.insert(QStringLiteral("APPCORE_INSTALL"), install);
    second.insert(QStringLiteral("APPCORE_ARG"), file);
    second.insert(QStringLiteral("APPCORE_WAITED"), report + QStringLiteral(".handed"));
    QString output;
    EXPECT_EQ(appcoretest::RunSelf(QStringLiteral("AppCoreChild.SecondStart"), second, 30000, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(QFile::exists(report + QStringLiteral(".handed")));

    QFile(report + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
    QFile in(report);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Opened once, whether it was handed over new or was open already.
    EXPECT_EQ(QString::fromUtf8(in.readAll()), file);
}

INSTANTIATE_TEST_SUITE_P(NewOrOpen, AppCoreHandover, ::testing::Bool());

} // namespace
