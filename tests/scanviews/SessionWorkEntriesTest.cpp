#include "scanviews/SessionWorkEntries.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

using Names = QSet<QString>;

class SessionWorkEntries : public ::testing::Test {
protected:
    void Add(const QString& name) {
        ASSERT_TRUE(testenv::WriteFileBytes(folder + u'/' + name, name.toUtf8()));
    }
    void AddFolder(const QString& name) {
        ASSERT_TRUE(QDir().mkpath(folder + u'/' + name + QStringLiteral("/below")));
        Add(name + QStringLiteral("/below/page.tif"));
    }
    Names Left() const { return CSessionWorkEntries::NamesIn(folder); }

    const QString folder = testenv::NewFolder(QStringLiteral("work"));
    CSessionWorkEntries entries;
};

// What the form's sessions made goes at its stop (files, and folders with everything below them);
// what was there before, and what another form added between two of its sessions, stays.
TEST_F(SessionWorkEntries, TheFormsSessionsEntriesGoAndOthersStay) {
    Add(QStringLiteral("vl-checkin-page.tif"));
    entries.SessionStarts(folder);
    Add(QStringLiteral("vl-first.tif"));
    AddFolder(QStringLiteral("first-session"));
    entries.SessionEnded(folder);
    Add(QStringLiteral("vl-colour-copy.tif")); // another form's scan between the two
    entries.SessionStarts(folder);
    Add(QStringLiteral("vl-second.tif"));
    Add(QStringLiteral("vl-second.tif.jpg"));
    entries.SessionEnded(folder);
    ASSERT_EQ(Left().size(), 6);

    entries.RemoveOwnEntries(folder);
    EXPECT_EQ(Left(), (Names{QStringLiteral("vl-checkin-page.tif"), QStringLiteral("vl-colour-copy.tif")}));
    EXPECT_EQ(testenv::ReadFileBytes(folder + QStringLiteral("/vl-checkin-page.tif")), "vl-checkin-page.tif");
    // Nothing is the form's any more: a second removal leaves the others' entries alone.
    entries.RemoveOwnEntries(folder);
    EXPECT_EQ(Left().size(), 2);
}

// A session whose end was never told counts as ended when the next one starts; a session still
// running has nothing removed; an entry of the form's that is already gone is passed over.
TEST_F(SessionWorkEntries, UntoldEndsRunningSessionsAndVanishedEntries) {
    Add(QStringLiteral("before.tif"));
    entries.SessionStarts(folder);
    Add(QStringLiteral("untold.tif"));
    entries.SessionStarts(folder); // the first session's end never came
    Add(QStringLiteral("running.tif"));
    entries.RemoveOwnEntries(folder);
    EXPECT_EQ(Left(), (Names{QStringLiteral("before.tif"), QStringLiteral("running.tif")}));

    entries.SessionEnded(folder);
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/running.tif")));
    entries.RemoveOwnEntries(folder);
    EXPECT_EQ(Left(), Names{QStringLiteral("before.tif")});
}

} // namespace
