// Registered messages: 44 names registered once, before main, with the same numbers in every
// process of the program.
#include "AppCoreTestSupport.h"
#include "base/RegisteredMessages.h"
#include "platform/RegisteredMessage.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QSet>
#include <gtest/gtest.h>

namespace {

QString NumbersText() {
    QStringList lines;
    for (const QString& name : RegisteredMessageNames())
        lines.append(name + u'=' + QString::number(RegisteredMessageNumber(name)));
    return lines.join(u'\n');
}

TEST(AppCoreMessages, FortyFourDistinctNumbersKnownBeforeMain) {
    const QStringList& names = RegisteredMessageNames();
    ASSERT_EQ(names.size(), 44);
    EXPECT_EQ(names.first(), QStringLiteral("WM_CHANGE_FORMVIEW"));
    EXPECT_EQ(names[7], QStringLiteral("WM_DO_DIRECT_PRINT"));
    EXPECT_EQ(names.last(), QStringLiteral("WM_THUMBNAIL_RBUTTONUP"));
    QSet<int> numbers;
    for (const QString& n : names) {
        const int v = RegisteredMessageNumber(n);
        EXPECT_GT(v, 0) << n.toStdString();
        numbers.insert(v);
    }
    EXPECT_EQ(numbers.size(), 44);
    EXPECT_EQ(WM_CHANGE_FORMVIEW, RegisteredMessageNumber(QStringLiteral("WM_CHANGE_FORMVIEW")));
    EXPECT_EQ(WM_SETUPCLOSED, RegisteredMessageNumber(QStringLiteral("WM_SETUPCLOSED")));
    // Registering a name again gives its number, never a new one.
    EXPECT_EQ(RegisterWindowMessage(QStringLiteral("WM_TERMINATE_SCAN")), WM_TERMINATE_SCAN);
}

// Helper run in a second process: writes its numbers into the file the parent names.
TEST(AppCoreChild, WriteMessageNumbers) {
    const QString out = qEnvironmentVariable("APPCORE_NUMBERS_FILE");
    if (!qEnvironmentVariableIsSet(appcoretest::kChildVar) || out.isEmpty())
        GTEST_SKIP() << "runs only as a child of AppCoreMessages.SecondProcessGetsTheSameNumbers";
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(NumbersText().toUtf8());
}

TEST(AppCoreMessages, SecondProcessGetsTheSameNumbers) {
    const QString file = testenv::NewFolder() + QStringLiteral("/numbers.txt");
    QProcessEnvironment env;
    env.insert(QStringLiteral("APPCORE_NUMBERS_FILE"), file);
    ASSERT_EQ(appcoretest::RunSelf(QStringLiteral("AppCoreChild.WriteMessageNumbers"), env), 0);
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), NumbersText());
}

} // namespace
