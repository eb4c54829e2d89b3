// The single-instance handover: how the running instance takes a later start's arguments (also
// while a box is up), and two real processes started together.
#include "AppCoreTestSupport.h"
#include "app/EntryPoint.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/MessageBox.h"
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
#include <QMdiSubWindow>
#include <QMimeData>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <cstdio>
#include <functional>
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

QList<QByteArray> Names(const QStringList& names) {
    return EncodedArguments(names);
}

// A later start hands over its arguments whole, as bytes: blanks, double quotes and bytes that are
// no UTF-8 stay inside their names; relative names are made absolute in the start's folder.
TEST(AppCoreHandoverArguments, NamesStayWholeAndRelativeOnesBecomeAbsolute) {
    const QByteArray cwd = QFile::encodeName(QDir::currentPath());
    const QList<QByteArray> given = {QByteArray("/scans/a b.tif"),  QByteArray("/x/q\"t.tif"),
                                     QByteArray("/x/\xff\xfe.tif"), QByteArray("rel \"1\".tif"),
                                     QByteArray("\xff.pdf"),        QByteArray()};
    const QList<QByteArray> expected = {
        QByteArray("/scans/a b.tif"), QByteArray("/x/q\"t.tif"), QByteArray("/x/\xff\xfe.tif"),
        cwd + "/rel \"1\".tif",       cwd + "/\xff.pdf",         QByteArray()};
    EXPECT_EQ(HandoverArguments(given), expected);
    const QStringList files{QStringLiteral("/data/スキャン 1.tif"), QStringLiteral("/data/b.vl3")};
    EXPECT_EQ(HandoverArguments(EncodedArguments(files)), Names(files));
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

    app.OnHandoverArguments(Names({blank}));
    app.OnHandoverArguments(Names({blank})); // already open: activated only
    app.OnHandoverArguments(Names({tiff, both, settings}));
    EXPECT_EQ(OpenPaths(app), (QStringList{blank, tiff, both, settings}));
    EXPECT_EQ(app.m_pMainFrame->MdiArea()->subWindowList().size(), before + 4);
    EXPECT_TRUE(testenv::Boxes().empty());

    // A double quote is part of the name: the file of that name opens, not a file named after
    // the text behind the quote.
    const QString quoted = dir + QStringLiteral("/q\"t.tif");
    Touch(quoted);
    Touch(dir + QStringLiteral("/t.tif"));
    app.OnHandoverArguments(Names({quoted}));
    // (Image documents are listed before settings documents.)
    EXPECT_EQ(OpenPaths(app), (QStringList{blank, tiff, both, quoted, settings}))
        << OpenPaths(app).join(u'|').toStdString();
    EXPECT_TRUE(testenv::Boxes().empty());

    // A missing page file is reported with its name (1043). A file whose name is no UTF-8 is
    // reported as one whose name cannot be used (1046), not as missing.
    const QByteArray foreign = QFile::encodeName(dir) + "/\xff\xfe.tif";
    FILE* f = std::fopen(foreign.constData(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    testenv::ExpectBoxes({IDOK, IDOK, IDOK});
    app.OnHandoverArguments({QFile::encodeName(dir + QStringLiteral("/c d.tif")), foreign,
                             QFile::encodeName(dir) + "/\xfe\xff.tif"});
    EXPECT_EQ(OpenPaths(app).size(), 5);
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{1043, 1046, 1043}));
    // The activation of an open document makes its frame the current child.
    app.OnHandoverArguments(Names({blank}));
    auto* frame = app.m_pMainFrame->MdiArea()->currentSubWindow();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(app.m_pMainFrame->ActiveDocument()->GetPathName(), blank);
}

TEST_F(AppCoreHandoverServer, OpenedFilesJoinTheRecentFileMenu) {
    const QString a = dir + QStringLiteral("/a.tif");
    const QString b = dir + QStringLiteral("/b.vl3");
    Touch(a);
    Touch(b);
    app.OnHandoverArguments(Names({a}));
    app.OnHandoverArguments(Names({b}));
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
    app.OnHandoverArguments(Names({kvd}));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1000});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(kvd));
    EXPECT_TRUE(OpenPaths(app).isEmpty());
    app.m_kvdAvailable = 1;
    appcoretest::InstallKvdLibrary(GetInstallPath());
    app.OnHandoverArguments(Names({kvd}));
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

// ---- handovers that arrive while a box is up ----

class HandoverReentry : public AppCoreHandoverServer {
protected:
    // Answers every box with OK, runs the action (once) inside the box whose string id is given,
    // and records the ids.
    void AnswerBoxes(int insideId, std::function<void()> action) {
        SetMessageBoxResponder([this, insideId, action = std::move(action)](const MessageBoxRequest& req) {
            ids.push_back(req.stringId);
            if (req.stringId == insideId && !acted) {
                acted = true;
                action();
            }
            return int(IDOK);
        });
    }
    std::vector<int> ids;
    bool acted = false;
};

// A second start hands over while the box about the first start's missing file is up. Nothing
// opens under the box; the second start's file opens after the first start's files, in order.
TEST_F(HandoverReentry, SecondHandoverWaitsForTheFirstOnesBox) {
    const QString a = dir + QStringLiteral("/a.tif");
    const QString b = dir + QStringLiteral("/b.tif");
    Touch(a);
    Touch(b);
    QStringList openUnderTheBox{QStringLiteral("not asked")};
    int waitingUnderTheBox = -1;
    AnswerBoxes(1043, [&] {
        app.OnHandoverArguments(Names({b}));
        openUnderTheBox = OpenPaths(app);
        waitingUnderTheBox = app.PendingHandoverCount();
    });
    app.OnHandoverArguments(Names({dir + QStringLiteral("/missing.tif"), a}));
    EXPECT_EQ(ids, std::vector<int>{1043});
    EXPECT_TRUE(openUnderTheBox.isEmpty()) << openUnderTheBox.join(u' ').toStdString();
    EXPECT_EQ(waitingUnderTheBox, 1);
    EXPECT_EQ(OpenPaths(app), (QStringList{a, b}));
    EXPECT_EQ(app.PendingHandoverCount(), 0);
}

// A handover that arrives under a box of something else (here a plain message) waits until the
// box is closed, then opens its file.
TEST_F(HandoverReentry, HandoverUnderAnotherBoxWaitsUntilItCloses) {
    const QString a = dir + QStringLiteral("/a.tif");
    Touch(a);
    QStringList openUnderTheBox{QStringLiteral("not asked")};
    AnswerBoxes(1043, [&] {
        app.OnHandoverArguments(Names({a}));
        openUnderTheBox = OpenPaths(app);
    });
    AppMessageBoxId(1043, MB_OK | MB_ICONERROR, QStringLiteral("/elsewhere.tif"));
    EXPECT_TRUE(openUnderTheBox.isEmpty());
    EXPECT_EQ(app.PendingHandoverCount(), 1);
    QElapsedTimer t;
    t.start();
    while (OpenPaths(app).isEmpty() && t.elapsed() < testenv::kWaitDeadlineMs)
        QTest::qWait(20);
    EXPECT_EQ(OpenPaths(app), QStringList{a});
    EXPECT_EQ(app.PendingHandoverCount(), 0);
}

// The document a handover names next is closed, and gone, while the box about an earlier name is
// up: the name is looked up afresh and the file opens again, instead of an old document being
// activated.
TEST_F(HandoverReentry, DocumentClosedUnderTheBoxOpensAgain) {
    const QString a = dir + QStringLiteral("/a.tif");
    const QString b = dir + QStringLiteral("/b.tif");
    Touch(a);
    Touch(b);
    app.OnHandoverArguments(Names({a, b}));
    ASSERT_EQ(OpenPaths(app), (QStringList{a, b}));
    AnswerBoxes(1043, [&] {
        for (QMdiSubWindow* w : app.m_pMainFrame->MdiArea()->subWindowList())
            if (auto* frame = qobject_cast<CChildFrameBase*>(w);
                frame && frame->GetDocument() && frame->GetDocument()->GetPathName() == a)
                frame->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
    app.OnHandoverArguments(Names({dir + QStringLiteral("/missing.tif"), a}));
    EXPECT_EQ(ids, std::vector<int>{1043});
    EXPECT_EQ(OpenPaths(app), (QStringList{b, a}));
    ASSERT_NE(app.m_pMainFrame->ActiveDocument(), nullptr);
    EXPECT_EQ(app.m_pMainFrame->ActiveDocument()->GetPathName(), a);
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
    while (!QFile::exists(report + QStringLiteral(".done")) && t.elapsed() < testenv::kWaitDeadlineMs)
        QTest::qWait(50);
    QTest::qWait(300); // let a handed-over line arrive
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(OpenPaths(app).join(u'\n').toUtf8());
    out.close();
    app.ExitInstance();
}

// Child process: a later start with the argument APPCORE_ARG, or with the bytes APPCORE_ARG_HEX
// (in hex, so that names that are no UTF-8 come through the environment unchanged).
TEST(AppCoreChild, SecondStart) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) ||
        (!qEnvironmentVariableIsSet("APPCORE_ARG") && !qEnvironmentVariableIsSet("APPCORE_ARG_HEX")))
        GTEST_SKIP() << "runs only as a child of AppCoreHandover.SecondStartHandsOverToTheFirst";
    // Both processes share the runtime and temporary folders that hold the locks and the socket.
    qputenv("XDG_RUNTIME_DIR", qgetenv("APPCORE_RUNTIME"));
    qputenv("TMPDIR", qgetenv("APPCORE_RUNTIME"));
    appcoretest::SetInstallPath(qEnvironmentVariable("APPCORE_INSTALL"));
    AppStartOptions options;
    options.headless = true;
    if (qEnvironmentVariableIsSet("APPCORE_ARG_HEX")) {
        const QByteArray raw = QByteArray::fromHex(qgetenv("APPCORE_ARG_HEX"));
        options.rawArguments = {raw};
        options.arguments = QStringList{QFile::decodeName(raw)};
    } else {
        options.arguments = QStringList{qEnvironmentVariable("APPCORE_ARG")};
    }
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
    ASSERT_TRUE(first.waitForStarted(testenv::kWaitDeadlineMs));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report + QStringLiteral(".starting")) && t.elapsed() < testenv::kWaitDeadlineMs)
        QTest::qWait(20);

    // Started while the first is still in its start-up.
    QProcessEnvironment second;
    second.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
    second.insert(QStringLiteral("APPCORE_INSTALL"), install);
    second.insert(QStringLiteral("APPCORE_ARG"), file);
    second.insert(QStringLiteral("APPCORE_WAITED"), report + QStringLiteral(".handed"));
    QString output;
    EXPECT_EQ(appcoretest::RunSelf(QStringLiteral("AppCoreChild.SecondStart"), second, &output), 0)
        << output.toStdString();
    EXPECT_TRUE(QFile::exists(report + QStringLiteral(".handed")));

    QFile(report + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(testenv::FinishProcess(first));
    EXPECT_EQ(first.exitCode(), 0);
    QFile in(report);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Opened once, whether it was handed over new or was open already.
    EXPECT_EQ(QString::fromUtf8(in.readAll()), file);
}

INSTANTIATE_TEST_SUITE_P(NewOrOpen, AppCoreHandover, ::testing::Bool());

} // namespace
