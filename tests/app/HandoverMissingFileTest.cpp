// A later start names files relative to its own folder: the running instance opens those that
// exist and reports those that do not, as the recent-file list does. Names come over whole, as
// bytes. Two real processes.
#include "AppCoreTestSupport.h"
#include "app/EntryPoint.h"
#include "app/Velmora4App.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Child process: the running instance. Answers every box, then, when the parent's "done" file
// appears, writes its open files and the boxes it showed to the report.
TEST(HandoverChild, RunningInstanceRecordsItsBoxes) {
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || !qEnvironmentVariableIsSet("HANDOVER_REPORT"))
        GTEST_SKIP() << "runs only as a child of HandoverMissingFile";
    qputenv("XDG_RUNTIME_DIR", qgetenv("APPCORE_RUNTIME"));
    qputenv("TMPDIR", qgetenv("APPCORE_RUNTIME"));
    appcoretest::SetInstallPath(qEnvironmentVariable("APPCORE_INSTALL"));
    testenv::AnswerAllBoxes(IDOK);
    const QString report = qEnvironmentVariable("HANDOVER_REPORT");
    AppStartOptions options;
    options.headless = true;
    options.analyseCommandLine = [](CVelmora4App&, int* mode) {
        *mode = -1;
        return 0;
    };
    CVelmora4App app;
    ASSERT_EQ(app.InitInstance(options), AppStartEnd::Running);
    QFile(report + QStringLiteral(".running")).open(QIODevice::WriteOnly);
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report + QStringLiteral(".done")) && t.elapsed() < testenv::kWaitDeadlineMs)
        QTest::qWait(50);
    QTest::qWait(300); // let a handed-over line arrive
    QStringList lines;
    for (CDocTemplate* tmpl : {app.m_pImageDocTemplate, app.m_pScanDocTemplate})
        for (CDocument* d : tmpl->GetDocuments())
            if (!d->GetPathName().isEmpty())
                lines << QStringLiteral("open ") + d->GetPathName();
    for (const testenv::RecordedBox& box : testenv::Boxes())
        lines << QStringLiteral("box %1 %2")
                     .arg(box.request.stringId)
                     .arg(QString(box.request.text).replace(u'\n', u'|'));
    QFile out(report);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(lines.join(u'\n').toUtf8());
    out.close();
    app.ExitInstance();
}

TEST(HandoverMissingFile, LaterStartsNameFilesRelativeToTheirFolder) {
    const QString runtime = testenv::NewFolder(QStringLiteral("runtime"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString install = appcoretest::MakeFakeInstall(0);
    const QString scans = testenv::NewFolder(QStringLiteral("scans"));
    appcoretest::WriteImageFile(scans + QStringLiteral("/present.tif"));
    const QString report = testenv::NewFolder(QStringLiteral("report")) + QStringLiteral("/report.txt");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(appcoretest::kChildVar), QStringLiteral("1"));
    env.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
    env.insert(QStringLiteral("APPCORE_INSTALL"), install);
    env.insert(QStringLiteral("HANDOVER_REPORT"), report);
    QProcess first;
    first.setProcessEnvironment(env);
    first.setProcessChannelMode(QProcess::ForwardedChannels);
    first.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=HandoverChild.RunningInstanceRecordsItsBoxes")});
    ASSERT_TRUE(first.waitForStarted(testenv::kWaitDeadlineMs));
    QElapsedTimer t;
    t.start();
    while (!QFile::exists(report + QStringLiteral(".running")) && t.elapsed() < testenv::kWaitDeadlineMs &&
           first.state() == QProcess::Running)
        QTest::qWait(20);
    ASSERT_TRUE(QFile::exists(report + QStringLiteral(".running")));

    // A name with a double quote beside a file named after the text behind the quote, and a name
    // whose bytes are no UTF-8.
    appcoretest::WriteImageFile(scans + QStringLiteral("/q\"t.tif"));
    appcoretest::WriteImageFile(scans + QStringLiteral("/t.tif"));
    const QByteArray foreign("\xff\xfe.tif");
    appcoretest::WriteImageFile(scans + QStringLiteral("/foreign.tif"));
    ASSERT_EQ(::rename(QFile::encodeName(scans + QStringLiteral("/foreign.tif")).constData(),
                       (QFile::encodeName(scans) + '/' + foreign).constData()),
              0);

    // Later starts in the scans folder, each with a bare file name (as bytes, in hex).
    int n = 0;
    for (const QByteArray& name :
         {QByteArray("missing.tif"), QByteArray("present.tif"), QByteArray("q\"t.tif"), foreign}) {
        QProcessEnvironment second;
        second.insert(QStringLiteral("APPCORE_RUNTIME"), runtime);
        second.insert(QStringLiteral("APPCORE_INSTALL"), install);
        second.insert(QStringLiteral("APPCORE_ARG_HEX"), QString::fromLatin1(name.toHex()));
        second.insert(QStringLiteral("APPCORE_WAITED"), report + QStringLiteral(".%1").arg(++n));
        QString output;
        EXPECT_EQ(appcoretest::RunSelfIn(scans, QStringLiteral("AppCoreChild.SecondStart"), second, &output),
                  0)
            << output.toStdString();
        EXPECT_TRUE(QFile::exists(report + QStringLiteral(".%1").arg(n)))
            << "handed over: " << name.toStdString();
    }

    QFile(report + QStringLiteral(".done")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(testenv::FinishProcess(first));
    EXPECT_EQ(first.exitCode(), 0);
    QFile in(report);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(in.readAll()).split(u'\n');
    // The missing file is reported with its full path, as the recent-file list reports it; the
    // present one and the one with the double quote are opened (not "t.tif"). The name that is
    // no UTF-8 is reported as a name that cannot be used, not as missing.
    const QString missing = QDir(scans).filePath(QStringLiteral("missing.tif"));
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("open ") + scans + QStringLiteral("/present.tif"),
                         QStringLiteral("open ") + scans + QStringLiteral("/q\"t.tif"),
                         QStringLiteral("box 1043 指定したファイルは存在しません。|") + missing,
                         QStringLiteral("box 1046 ファイル名の文字コードが正しくないため、ファイルを開くこと"
                                        "ができません。|") +
                             scans + u'/' + QFile::decodeName(foreign)}));
}

} // namespace
