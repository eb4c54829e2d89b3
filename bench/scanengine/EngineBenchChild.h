#pragma once
// What the scan engine benchmarks share for their child processes: each measured step runs this
// program again in a child of its own (so its peak memory is its own), set up as the engine tests
// set up their process.

#include "imaging/PageBitmap.h" // (BenchPages.h uses it without including it)
#include "support/BenchPages.h"
#include "support/ChildMeasure.h"

#include "platform/MessageBox.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace testenv {
void SetUpProcessEnvironment();
int Respond(const MessageBoxRequest& req);
} // namespace testenv

namespace enginebench {

// Runs `command` (the program, then its arguments) in a child process and measures it. Its
// standard output (the PDF writer traces its objects there) goes to /dev/null, and so does its
// standard error with `quietErrors`.
inline bench_support::Measure RunQuietly(const std::vector<std::string>& command, bool quietErrors = false) {
    return bench_support::InChild([&] {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            if (quietErrors)
                dup2(null, STDERR_FILENO);
        }
        return bench_support::Exec(command);
    });
}

// This program again, with `args`.
inline bench_support::Measure RunSelf(const std::vector<std::string>& args) {
    std::vector<std::string> command = args;
    command.insert(command.begin(), "/proc/self/exe");
    return RunQuietly(command);
}

// The child's application: the tests' process set-up, offscreen, the program's names, and message
// boxes answered by the tests' responder. Only the program name is passed on: the application
// object would take the child's own options ("--session") as its own. A child that shows and
// draws nothing may run under a QCoreApplication (`App`): the offscreen platform's font database,
// which such a child never uses, is then not set up at its end only to be torn down.
template <class App = QApplication> std::unique_ptr<App> StartChildApplication(char** argv) {
    testenv::SetUpProcessEnvironment();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int appArgc = 1;
    auto app = std::make_unique<App>(appArgc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora v2.2"));
    SetMessageBoxResponder(testenv::Respond);
    return app;
}

// This process's peak resident size so far (kB), from /proc/self/status "VmHWM".
inline double PeakResidentKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble();
    return -1;
}

// Writes `section` (starting "\n" + `header`) into the results file at `path` in place of that
// section's earlier text, leaving the rest of the file alone. False when it cannot be written.
inline bool ReplaceResultsSection(const QString& path, const QByteArray& header, const QByteArray& section) {
    QByteArray text;
    {
        QFile old(path);
        if (old.open(QIODevice::ReadOnly))
            text = old.readAll();
    }
    const qsizetype at = text.indexOf("\n" + header);
    if (at >= 0) {
        const qsizetype next = text.indexOf("\n## ", at + 1);
        text = text.left(at) + (next >= 0 ? text.mid(next) : QByteArray());
    }
    text += section;
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(text) == text.size();
}

// Writes a benchmark's section into its results file and prints it: 1 when the file cannot be
// written, else 0 when every target was met and 5 when one was not.
inline int WriteResultsSection(const QString& path, const QByteArray& header, const QString& section,
                               bool allMet) {
    if (!ReplaceResultsSection(path, header, section.toUtf8()))
        return 1;
    std::printf("%s", section.toUtf8().constData());
    return allMet ? 0 : 5;
}

// The same with the table of targets (rows "| target | measured | met |") and the findings written
// by hand from profiles, which are kept in the benchmark so that a new run writes them again.
inline int WriteResultsSection(const QString& path, const QByteArray& header, const QString& section,
                               const QString& targets, const char* findings, bool allMet) {
    return WriteResultsSection(path, header,
                               section + QStringLiteral("\n| target | measured | |\n|---|---|---|\n") +
                                   targets + u'\n' + QString::fromUtf8(findings),
                               allMet);
}

} // namespace enginebench
