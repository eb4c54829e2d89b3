#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

class QProcess;

// One run of the external page converter that goes on beside the scan: started with its
// arguments, then waited for. The program runs as RunChildProcess runs it (no shell, its output
// ours, a process group of its own), and a run past its time limit is killed with what it started.
// Made, waited for and destroyed on one thread.
class CPageConverterRun {
public:
    CPageConverterRun();
    // A converter still running is killed and waited for.
    ~CPageConverterRun();
    CPageConverterRun(const CPageConverterRun&) = delete;
    CPageConverterRun& operator=(const CPageConverterRun&) = delete;

    // False when the program could not be started.
    bool Start(const QString& program, const QStringList& arguments, int timeoutMs);
    // True once the run has ended or passed its time limit (never blocks).
    bool Ended();
    // Waits until the run ends or its time limit (counted from the start) has passed: the exit
    // code, or -1 when it never started, crashed or ran past the limit.
    int Finish();

private:
    std::unique_ptr<QProcess> m_process;
    int64_t m_deadlineMs = 0;
    int m_exitCode = -1;
    bool m_finished = true;
};
