// Saving an accepted page within the whole scan: the saved files held until the session ends.

#include "PageFixture.h"

#include "platform/FileLock.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QFile>

using namespace pagetest;

namespace {

using EnginePageSaving = PageTest;

} // namespace

// (The saver's own cases, a page file copied or converted and its failures, are EnginePageSaver's;
// what the hand-over makes of a failed save is EnginePageHandOver's.)

TEST_F(EnginePageSaving, SavedPagesAreHeldUntilTheSessionEnds) {
    owner.param.m_preview = 1;
    Feed(2);
    owner.scripted.steps = {ScriptedPreview::Step{1, 0}, ScriptedPreview::Step{1, 0}};
    bool heldDuringScan = false;
    onSleep = [&](int64_t) {
        if (!heldDuringScan && QFile::exists(SavedPath(0)))
            heldDuringScan = CFileLock::IsHeldElsewhere(SavedPath(0));
    };
    RunScan();
    ASSERT_EQ(owner.rows.size(), 2u);
    EXPECT_TRUE(heldDuringScan);
    // The session is over: the holds are gone and the rows' references with them.
    EXPECT_FALSE(CFileLock::IsHeldElsewhere(SavedPath(0)));
    EXPECT_TRUE(owner.rows[0].heldFile.expired());
    EXPECT_EQ(owner.rows[0].filePath, SavedPath(0));
}
