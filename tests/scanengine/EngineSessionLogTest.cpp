// The driver call log: what each "usbiflog" level writes, read back from the file.

#include "EngineFixture.h"

#include "base/AppPaths.h"
#include "platform/SettingsStore.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QRegularExpression>

using namespace enginetest;

namespace {

void SetLevel(int level) {
    CSettingsStore(CSettingsStore::Machine)
        .PutString(QString(), QStringLiteral("usbiflog"), QString::number(level));
}

QStringList LogLines() {
    QFile f(GetDriverLogPath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

class EngineSessionLog : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        QFile::remove(GetDriverLogPath());
    }
    void TearDown() override {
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
