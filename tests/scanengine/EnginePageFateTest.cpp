// The page's fate: each transition gives its stage and the result the page's log row shows. The
// row results are written into result logs users keep, so their values are fixed.

#include "scanengine/CPageFate.h"
#include "scanengine/CUSBKESTRA.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using Stage = CPageFate::Stage;
using Loss = CPageFate::Loss;

struct Transition {
    const char* name;
    std::function<void(CPageFate&)> apply;
    Stage stage;
    int rowResult;
};

const Transition kTransitions[] = {
    {"Reading", [](CPageFate& f) { f.Reading(); }, Stage::Reading, 0},
    {"Read", [](CPageFate& f) { f.Read(); }, Stage::Read, 0},
    {"Confirmed", [](CPageFate& f) { f.Confirmed(); }, Stage::Confirmed, 0},
    {"Saved", [](CPageFate& f) { f.Saved(); }, Stage::Saved, 0},
    {"WaitingForText", [](CPageFate& f) { f.WaitingForText(); }, Stage::WaitingForText, 0},
    {"InFile", [](CPageFate& f) { f.InFile(); }, Stage::InFile, 0},
    {"ScanAgain", [](CPageFate& f) { f.ScanAgain(); }, Stage::ScanAgain, 6},
    {"RescanRefused", [](CPageFate& f) { f.RescanRefused(); }, Stage::RescanRefused, 7},
    {"NotSaved", [](CPageFate& f) { f.NotSaved(); }, Stage::NotSaved, 4},
    {"Stopped", [](CPageFate& f) { f.Stopped(); }, Stage::Stopped, 5},
    {"LostUnwritten", [](CPageFate& f) { f.Lost(Loss::Unwritten); }, Stage::Lost, 2},
    {"LostUnread", [](CPageFate& f) { f.Lost(Loss::Unread); }, Stage::Lost, 3},
    {"LostUnsaved", [](CPageFate& f) { f.Lost(Loss::Unsaved); }, Stage::Lost, 11},
};

TEST(EnginePageFate, EachTransitionGivesItsStageAndRowResultFromAnyStage) {
    for (const Transition& from : kTransitions) {
        for (const Transition& to : kTransitions) {
            CPageFate fate;
            from.apply(fate);
            to.apply(fate);
            EXPECT_EQ(fate.GetStage(), to.stage) << from.name << " -> " << to.name;
            EXPECT_EQ(fate.Result(), to.rowResult) << from.name << " -> " << to.name;
        }
    }
}

TEST(EnginePageFate, SessionsFirstPageStartsAsOneToBeKept) {
    const CPageFate fresh;
    EXPECT_EQ(fresh.GetStage(), Stage::None);
    EXPECT_EQ(fresh.Result(), 0);
}

// The page in hand's fate is kept while another page is written (a page read ahead, a page
// whose text came in) and put back: a lost page stays lost with its own reason.
TEST(EnginePageFate, KeptFateComesBackWithItsReason) {
    CPageFate inHand;
    inHand.Lost(Loss::Unsaved);
    const CPageFate kept = inHand;
    inHand.Read();
    inHand.Lost(Loss::Unread);
    inHand = kept;
    EXPECT_EQ(inHand.GetStage(), Stage::Lost);
    EXPECT_EQ(inHand.Result(), kPageSaveFailed);
}

} // namespace
