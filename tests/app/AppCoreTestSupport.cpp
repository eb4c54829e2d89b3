#include "AppCoreTestSupport.h"

#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace appcoretest {

QString MakeFakeInstall(int tolvexExitCode, const QStringList& leaveOut) {
    const QString dir = testenv::NewFolder(QStringLiteral("install"));
    QDir().mkpath(dir + QStringLiteral("/tvx"));
    auto touch = [&](const QString& rel, const QByteArray& content) {
        if (leaveOut.contains(rel))
            return;
        QFile f(dir + u'/' + rel);
        f.open(QIODevice::WriteOnly);
        f.write(content);
        f.close();
        f.setPermissions(f.permissions() | QFile::ExeOwner);
    };
    const QByteArray script = "#!/bin/sh\n"
                              "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                              "cp \"$1\" \"$(dirname \"$0\")/seen.tif\" 2>/dev/null\n"
                              "exit " +
                              QByteArray::number(tolvexExitCode) + "\n";
    touch(QStringLiteral("tolvex"), script);
    touch(QStringLiteral("tvx/libtolvexbasic.so"), QByteArray());
    touch(QStringLiteral("libkvdapi.so"), QByteArray());
    return dir;
}

void SetInstallPath(const QString& folder) {
    CSettingsStore(CSettingsStore::Machine).PutString(QString(), QStringLiteral("installpath"), folder);
}

int RunSelf(const QString& testFilter, const QProcessEnvironment& extra, int timeoutMs, QString* output) {
    return RunSelfIn(QString(), testFilter, extra, timeoutMs, output);
}

int RunSelfIn(const QString& workingDirectory, const QString& testFilter, const QProcessEnvironment& extra,
              int timeoutMs, QString* output) {
    QProcess p;
    if (!workingDirectory.isEmpty())
        p.setWorkingDirectory(workingDirectory);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVar), QStringLiteral("1"));
    for (const QString& k : extra.keys())
        env.insert(k, extra.value(k));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + testFilter});
    if (!p.waitForStarted(10000))
        return -1;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace appcoretest
