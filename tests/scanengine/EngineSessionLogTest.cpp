// The driver call log: what each "usbiflog" level writes, read back from the file.

#include "EngineFixture.h"

#include "base/AppPaths.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>
#include <fcntl.h>
#include <sys/stat.h>

using namespace enginetest;

namespace {

// Writes the level to the machine store as text under no group. The file then holds "usbiflog=2",
// the form that EditInPlace searches for below.
void SetLevel(int level) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("usbiflog"), QString::number(level));
}

// A log that does not exist counts as no lines, because a level that writes nothing need not
// create the file. Empty parts are skipped, or the line break at the end would count as one more
// line.
QStringList LogLines() {
    QFile f(GetDriverLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Writes the file anew in place (the same inode), one text for another, and gives it a time a
// second after its last one, as an editor's save a moment later would.
bool EditInPlace(const QString& path, const QByteArray& from, const QByteArray& to) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    QByteArray text = f.readAll();
    // Fails when the text is absent, so a test cannot go on with a file that was never changed.
    if (!text.contains(from))
        return false;
    text.replace(from, to);
    // Reading left the position at the end, so the write must start again from 0. The resize cuts
    // off what would remain of a longer old text.
    if (!f.seek(0) || f.write(text) != text.size() || !f.resize(text.size()))
        return false;
    // Closing writes out the buffer. If that happened after the time was set, the file would get
    // the current time again.
    f.close();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    timespec times[2] = {st.st_atim, st.st_mtim};
    // Moves only the modification time, by a whole second, so the change shows even where file
    // times are coarse.
    times[1].tv_sec += 1;
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

class EngineSessionLog : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // The tests count lines, so those of an earlier test must be gone.
        QFile::remove(GetDriverLogPath());
    }
    void TearDown() override {
        // The level lives in the settings store and outlasts the test, so it is put back to 0 for
        // the tests that follow.
        SetLevel(0);
        EngineTest::TearDown();
    }
};

} // namespace

TEST_F(EngineSessionLog, LevelOneWritesOnlyFailedCalls) {
    SetLevel(1);
    praxssim::AddScriptedResult({"zscLockEx", 1, 1, ZSC_TIMEOUT, 0});
    testenv::ExpectBoxes({IDYES});
    RunSession();
    ASSERT_EQ(record.postedScans.size(), 1u);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 1) << lines.join(u'|').toStdString();
    // The fields are time, call, result and detail. The detail is empty here because the scripted
    // refusal has detail code 0. The lock that succeeds after Yes leaves no line at level 1.
    static const QRegularExpression line(
        QStringLiteral("^\\d{4}/\\d\\d/\\d\\d_\\d\\d:\\d\\d:\\d\\d:\\d{3},zscLockEx,ZSC_TIMEOUT,$"));
    EXPECT_TRUE(line.match(lines.front()).hasMatch()) << lines.front().toStdString();
}

TEST_F(EngineSessionLog, ReadHardwareErrorIsWrittenEvenAtLevelZero) {
    SetLevel(0);
    praxssim::SheetFaults jam;
    jam.jamAtBand = 1;
    Feed({Sheet(jam), Sheet()});
    RunSession();
    const QStringList lines = LogLines();
    // The jam is the only line, as the successful calls around it are not written. Here the fourth
    // field is filled and names the cause.
    ASSERT_EQ(lines.size(), 1) << lines.join(u'|').toStdString();
    EXPECT_TRUE(
        lines.front().endsWith(QStringLiteral(",zscRead,ZSC_ERR_IIT_HARDWAREERROR,ZSC_ERR_IIT_DOCUMENT_JAM")))
        << lines.front().toStdString();
    EXPECT_EQ(record.postedScans, std::vector<int>{2});
}

TEST_F(EngineSessionLog, LevelChangeActsAtTheNextCall) {
    CScanBridge bridge(owner);
    TestSession session(bridge, ScanOwnerKind::SettingsView, record);
    SetLevel(0);
    // The calls go straight to the session, without a scan, so each line has a known origin. A
    // timeout at level 0 and a success at level 1 leave nothing, while a success at level 2 and a
    // failure at level 1 are written: two lines in all.
    session.LogDriverCall(ZSC_TIMEOUT, QStringLiteral("zscLockEx"));
    EXPECT_TRUE(LogLines().isEmpty());
    SetLevel(2);
    session.LogDriverCall(0, QStringLiteral("zscScan"));
    SetLevel(1);
    session.LogDriverCall(0, QStringLiteral("zscScan"));
    session.LogDriverCall(ZSC_ERR_IIT_NOTLOCKED, QStringLiteral("zscUnLock"));
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(",zscScan,ZSC_OK,")));
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",zscUnLock,ZSC_ERR_IIT_NOTLOCKED,")));
}

// The level as an administrator changes it outside the program: the file edited in place (the
// same inode and size, a later time), and the level given only in the organisation's file that
// the machine store falls back to. Each change acts at the next call.
TEST_F(EngineSessionLog, LevelEditedOutsideTheProgramActsAtTheNextCall) {
    CScanBridge bridge(owner);
    TestSession session(bridge, ScanOwnerKind::SettingsView, record);
    const QStringList files = CSettingsStore(CSettingsStore::Machine).SourceFiles();
    ASSERT_EQ(files.size(), 2);
    const QString organisation = files[1];
    // A level left in the second file would take over once the key is removed from the first.
    QFile::remove(organisation);
    SetLevel(2);
    session.LogDriverCall(0, QStringLiteral("zscScan"));
    ASSERT_EQ(LogLines().size(), 1);
    // The new text has the same length as the old, so the file's size gives no hint of the change.
    ASSERT_TRUE(EditInPlace(files[0], "usbiflog=2", "usbiflog=0"));
    session.LogDriverCall(0, QStringLiteral("zscScan"));
    EXPECT_EQ(LogLines().size(), 1) << LogLines().join(u'|').toStdString();
    // Now neither file gives a level, and a successful call must leave no line.
    CSettingsStore(CSettingsStore::Machine).Remove(QString(), QStringLiteral("usbiflog"));
    session.LogDriverCall(0, QStringLiteral("zscScan"));
    EXPECT_EQ(LogLines().size(), 1) << LogLines().join(u'|').toStdString();
    {
        // The inner block closes the file, so the new level is on disk before the next call looks
        // for it.
        QFile f(organisation);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_GT(f.write("[General]\nusbiflog=2\n"), 0);
    }
    // A different call name from before, so the second line can only come from this call.
    session.LogDriverCall(0, QStringLiteral("zscRead"));
    // Removed before the checks, because a failing ASSERT leaves the test at once and would let
    // this level reach later tests.
    QFile::remove(organisation);
    const QStringList lines = LogLines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral(",zscRead,ZSC_OK,"))) << lines[1].toStdString();
}
