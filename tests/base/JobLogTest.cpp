/*
 * Checks the job log, which rotates between two files, and the CSV job log, which just grows. The
 * JobLog cases remove both generations before and after themselves, then call WriteJobLog and read
 * the raw bytes back, so line ends and sizes count exactly. Some put a prepared file in place
 * first to reach the size limit, others let several threads write at once. The CSV case does
 * without the fixture and overwrites its log with known content instead.
 */
#include "base/JobLog.h"
#include "base/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <thread>

namespace {

void WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A line is the time, two spaces, the text and a carriage return with line feed. The text is the
// one captured group, and since the dot does not match a line feed, two lines run together in one
// string do not match.
const QRegularExpression kJobLine(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d  (.*)\r\n$"));

// Removes both generations of the job log, whatever they are (a test puts a folder in the
// previous log's place).
void RemoveJobLogs() {
    const QString folder = GetLogFolder();
    for (const char* name : {"joblog1.log", "joblog2.log"}) {
        const QString path = folder + QString::fromLatin1(name);
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
}

} // namespace

// Every case starts without job logs and leaves none behind: the checks count lines and rotations
// of a log this case wrote alone.
class JobLog : public testing::Test {
protected:
    void SetUp() override { RemoveJobLogs(); }
    void TearDown() override { RemoveJobLogs(); }
};

TEST_F(JobLog, LineFormatAndEmptyText) {
    WriteJobLog(QStringLiteral("スキャン開始"));
    WriteJobLog(QString());
    const QString log = GetLogFolder() + QStringLiteral("joblog1.log");
    const QList<QByteArray> lines = testenv::ReadFileBytes(log).split('\n');
    ASSERT_EQ(lines.size(), 3); // two lines and the empty rest after the last line end
    // split took the line feed away, and the pattern needs it, so it is added again.
    const auto first = kJobLine.match(QString::fromUtf8(lines[0] + '\n'));
    ASSERT_TRUE(first.hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(first.captured(1), QStringLiteral("スキャン開始"));
    const auto second = kJobLine.match(QString::fromUtf8(lines[1] + '\n'));
    ASSERT_TRUE(second.hasMatch());
    EXPECT_TRUE(second.captured(1).isEmpty());
    // An empty text still writes the time and both spaces; the carriage return is what split left
    // of the line end.
    EXPECT_TRUE(lines[1].endsWith("  \r"));
}

// The size is tested before the new line is added, and the log rotates when it is already larger
// than the limit. A log of exactly the limit therefore still takes the line and grows past it.
TEST_F(JobLog, RotatesOnlyPastTheLimit) {
    struct Case {
        qint64 size;
        bool rotates;
    } cases[] = {{kJobLogRotateSize - 1, false}, {kJobLogRotateSize, false}, {kJobLogRotateSize + 1, true}};
    const QString folder = GetLogFolder();
    const QString current = folder + QStringLiteral("joblog1.log");
    const QString previous = folder + QStringLiteral("joblog2.log");
    for (const Case& c : cases) {
        const QByteArray old(c.size, 'x');
        // Both files are rewritten for each case, so the outcome of one rotation does not reach
        // the next case.
        WriteFile(current, old);
        WriteFile(previous, "older generation");
        WriteJobLog(QStringLiteral("next"));
        const QByteArray now = testenv::ReadFileBytes(current);
        if (c.rotates) {
            // The old log moves over the previous generation unchanged, and the new line is the
            // first and single one of a fresh file.
            EXPECT_EQ(testenv::ReadFileBytes(previous), old);
            EXPECT_TRUE(kJobLine.match(QString::fromUtf8(now)).hasMatch()) << now.toStdString();
        } else {
            EXPECT_EQ(testenv::ReadFileBytes(previous), QByteArray("older generation"));
            EXPECT_TRUE(now.startsWith(old));
            EXPECT_TRUE(now.endsWith("  next\r\n"));
        }
    }
}

// When the rotation fails, the line goes to the end of the oversized log, nothing is lost and the
// user sees no message box.
TEST_F(JobLog, FailedRotationStillWritesTheLine) {
    const QString folder = GetLogFolder();
    const QString current = folder + QStringLiteral("joblog1.log");
    // A non-empty folder under the previous log's name cannot be replaced by a rename.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("joblog2.log/blocker")));
    const QByteArray old(kJobLogRotateSize + 100, 'x');
    WriteFile(current, old);
    WriteJobLog(QStringLiteral("after failed rotation"));
    const QByteArray now = testenv::ReadFileBytes(current);
    EXPECT_TRUE(now.startsWith(old));
    EXPECT_TRUE(now.endsWith("  after failed rotation\r\n"));
    EXPECT_TRUE(testenv::BoxIds().empty());
}

TEST_F(JobLog, ConcurrentWritersKeepLinesWholeAcrossRotations) {
    constexpr int kThreads = 6, kLines = 300; // far past the limit: many rotations
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteJobLog(QStringLiteral("t%1-%2").arg(t).arg(i));
        });
    for (auto& th : threads)
        th.join();
    // Written after the threads have ended, so the last line of the current log is known whatever
    // order they ran in.
    WriteJobLog(QStringLiteral("final"));
    const QString folder = GetLogFolder();
    const QByteArray previous = testenv::ReadFileBytes(folder + QStringLiteral("joblog2.log"));
    const QByteArray current = testenv::ReadFileBytes(folder + QStringLiteral("joblog1.log"));
    // Each generation was rotated just past the limit, never earlier and never much later.
    EXPECT_GT(previous.size(), kJobLogRotateSize);
    // A line here has at most 29 bytes: 19 for the time, 2 spaces, 6 for a text such as t5-299 and
    // 2 for the line end. With a size test before each line the log passes the limit by one line
    // at most, well within 64. Two threads that both passed the test before writing could go
    // further.
    EXPECT_LE(previous.size(), kJobLogRotateSize + 64);
    EXPECT_TRUE(current.endsWith("  final\r\n"));
    // Older generations have been replaced by now, so the lines that remain are checked for their
    // form and not for their number.
    for (const QByteArray& l : (previous + current).split('\n')) {
        if (l.isEmpty())
            continue;
        ASSERT_TRUE(kJobLine.match(QString::fromUtf8(l + '\n')).hasMatch()) << l.toStdString();
    }
}

TEST_F(JobLog, LinesOfOneGenerationAreComplete) {
    // Below the limit nothing rotates, so every line of every writer must be in the file.
    constexpr int kThreads = 4, kLines = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                WriteJobLog(QStringLiteral("%1").arg(t * 100 + i, 3, 10, QLatin1Char('0')));
        });
    for (auto& th : threads)
        th.join();
    const QByteArray log = testenv::ReadFileBytes(GetLogFolder() + QStringLiteral("joblog1.log"));
    // Guards the checks below: a log past the limit would be due for rotation, and lines could
    // then be in the other file.
    ASSERT_LE(log.size(), kJobLogRotateSize);
    EXPECT_EQ(log.count('\n'), kThreads * kLines);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kLines; ++i)
            EXPECT_TRUE(log.contains(QString::asprintf("  %03d\r\n", t * 100 + i).toUtf8()));
}

TEST(CsvJobLog, AppendsTabSeparatedLinesWithoutLimit) {
    const QString log = GetLogFolder() + QStringLiteral("csvjob.log");
    WriteFile(log, QByteArray(20000, 'y') + "\r\n");
    WriteCsvJobLog(QStringLiteral("job 0001.tpl 完了"));
    const QByteArray data = testenv::ReadFileBytes(log);
    EXPECT_TRUE(data.startsWith(QByteArray(20000, 'y')));
    // 20000 filler bytes and two for the line end come first, so the appended line starts at
    // 20002. Unlike the job log it has dashes in the date and a tab before the text.
    const QByteArray last = data.mid(20002);
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\tjob 0001.tpl 完了\r\n$"))
                    .match(QString::fromUtf8(last))
                    .hasMatch())
        << last.toStdString();
}
