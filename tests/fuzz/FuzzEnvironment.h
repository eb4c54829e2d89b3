#pragma once

// The setting of a fuzz target: every folder the program writes to (settings, data, temporary
// files) lies below the run's HOME, the application object exists, and message boxes are answered
// without a window. Targets write their starting inputs themselves, so that no binary file is kept
// in the repository: into the first corpus folder of the command line (the build tree's scratch
// corpus), when they are missing.
#include "platform/MessageBox.h"

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <cstdlib>
#include <functional>

// Points the XDG folders and TMPDIR below HOME, so that nothing the readers write (settings,
// data folders, work files) lands outside the run's HOME. Call before the application object.
inline QString PrepareFuzzHome() {
    const QString home = QDir::homePath();
    const struct {
        const char* variable;
        const char* folder;
    } folders[] = {{"XDG_CONFIG_HOME", "/.config"},
                   {"XDG_DATA_HOME", "/.local/share"},
                   {"XDG_CACHE_HOME", "/.cache"},
                   {"XDG_STATE_HOME", "/.local/state"},
                   {"XDG_CONFIG_DIRS", "/machine-config"},
                   {"XDG_RUNTIME_DIR", "/runtime"},
                   {"TMPDIR", "/tmp"}};
    for (const auto& f : folders) {
        const QString path = home + QLatin1String(f.folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(f.variable, QFile::encodeName(path));
    }
    return home;
}

// The application object of the target (a widget application when the readers need widgets,
// which the offscreen platform of the fuzz runs keeps invisible), the run's HOME prepared and
// every message box answered with `answer`.
inline void StartFuzzApplication(const char* name, bool widgets, int answer) {
    if (QCoreApplication::instance())
        return;
    PrepareFuzzHome();
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    if (widgets) {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        new QApplication(argc, argv);
    } else {
        new QCoreApplication(argc, argv);
    }
    SetMessageBoxResponder([answer](const MessageBoxRequest&) { return answer; });
}

// The first corpus folder named on the command line (the first argument after the program that
// is no option and names a folder), or an empty string.
inline QString FuzzSeedFolder(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (!argv[i] || argv[i][0] == '-')
            continue;
        const QString path = QFile::decodeName(argv[i]);
        if (QFileInfo(path).isDir())
            return path;
    }
    return QString();
}

// Writes a seed file into the folder unless it is there already. `make` writes the file at the
// path it is given and returns false when it could not; a half-made seed is removed.
inline void WriteFuzzSeed(const QString& folder, const char* name,
                          const std::function<bool(const QString&)>& make) {
    if (folder.isEmpty())
        return;
    const QString path = folder + u'/' + QLatin1String(name);
    if (QFileInfo::exists(path))
        return;
    const QString part = path + QStringLiteral(".part");
    if (make(part))
        QFile::rename(part, path);
    else
        QFile::remove(part);
}

// Writes a starting input given as bytes.
inline void WriteFuzzSeedBytes(const QString& folder, const char* name, const QByteArray& bytes) {
    WriteFuzzSeed(folder, name, [&bytes](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    });
}

// Writes a file whole for a reader that takes a path; false when it could not be written.
inline bool WriteFuzzFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A whole file's bytes, empty when it cannot be read.
inline QByteArray ReadFuzzFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Writes a file whole with a modification time of its own for every call, so that no reader that
// knows files by their length and time takes it for the file an earlier input left there.
inline bool WriteFuzzFileNewTime(const QString& path, const QByteArray& bytes) {
    static qint64 stamp = 1000000000;
    if (!WriteFuzzFile(path, bytes))
        return false;
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::fromSecsSinceEpoch(++stamp), QFileDevice::FileModificationTime);
}
