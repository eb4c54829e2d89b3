// The File menu's Close, Save and Save As while a settings document shows its CSV job views: greyed
// in the job list and check-in views, enabled again once the document shows its settings view.
#include "AppCoreTestSupport.h"
#include "OutputDialogsFixture.h"
#include "app/AppCommands.h"
#include "app/ChildFrame.h"
#include "csvjob/CheckinFormView.h"
#include "csvjob/ScanjobFormView.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace {

class JobListViewApp : public OutputDialogsApp {
protected:
    void TearDown() override {
        testenv::AnswerAllBoxes(IDNO);
        OutputDialogsApp::TearDown();
        testenv::AnswerAllBoxes(0);
    }
    bool Enabled(int id) {
        frame->UpdateCommandUI();
        return frame->Command(id) && frame->Command(id)->isEnabled();
    }
};

TEST_F(JobListViewApp, FileCommandsAreGreyedInTheCsvJobViews) {
    auto* doc = qobject_cast<CScanPrefDoc*>(AppFileNew(app, false));
    ASSERT_NE(doc, nullptr);
    ASSERT_EQ(frame->ActiveDocument(), doc);
    constexpr int kFileCommands[] = {ID_FILE_CLOSE, ID_FILE_SAVE, ID_FILE_SAVE_AS};
    for (int id : kFileCommands)
        EXPECT_TRUE(Enabled(id)) << "settings view " << id;

    doc->ShowScanjobView();
    ASSERT_NE(qobject_cast<CScanjobFormView*>(doc->m_pActiveView.data()), nullptr);
    for (int id : kFileCommands)
        EXPECT_FALSE(Enabled(id)) << "job list view " << id;

    doc->ShowCheckinView();
    ASSERT_NE(qobject_cast<CCheckinFormView*>(doc->m_pActiveView.data()), nullptr);
    for (int id : kFileCommands)
        EXPECT_FALSE(Enabled(id)) << "check-in view " << id;

    doc->ShowSettingsView();
    for (int id : kFileCommands)
        EXPECT_TRUE(Enabled(id)) << "back in the settings view " << id;
}

} // namespace
