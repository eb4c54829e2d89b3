// A job finished in the CSV link wizard appears in the CSV job list view of the active document.
#include "app/AppCsvWizard.h"
#include "app/ChildFrame.h"
#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "base/AppPaths.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CScanjobHolder.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/ScanjobFormView.h"
#include "platform/DocTemplate.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefDoc.h"
#include "support/TestEnvironment.h"

#include <QLineEdit>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Runs the CSV link wizard command with a stub in place of the dialog and checks that the job it
// reports reaches the open job list view. The view has to be showing before the command runs,
// because the job name is read from that same view afterwards. The job's two files are written
// first, since the stub hands over only a file name.
TEST(JobListViewRunner, FinishedWizardJobLoadsIntoTheActiveJobListView) {
    CVelmora4App app;
    auto scanTemplate = std::make_unique<CDocTemplate>(
        130, [] { return new CScanPrefDoc; }, [] { return new CChildFrame; }, nullptr);
    app.m_pScanDocTemplate = scanTemplate.get();
    auto* frame = new CMainFrame(&app);
    ASSERT_TRUE(frame->OnCreate());
    app.m_pMainFrame = frame;
    auto* doc = static_cast<CScanPrefDoc*>(scanTemplate->OpenDocumentFile(QString(), frame->MdiArea()));
    ASSERT_NE(doc, nullptr);
    doc->ShowScanjobView();
    auto* view = qobject_cast<CScanjobFormView*>(doc->m_pActiveView.data());
    ASSERT_NE(view, nullptr);

    CcsvtempleteRec rec;
    CopyToFixed(rec.m_separator, QStringLiteral(","));
    // The stem ends in the dot, so the two writes give wizjob.prm and wizjob.csv, the second being
    // the name the stub returns.
    const QString stem = GetJobInProgressFolder() + QStringLiteral("wizjob.");
    ASSERT_TRUE(testenv::WriteFileBytes(
        stem + QStringLiteral("prm"),
        CScanjob::BuildJobFile(rec, QString(),
                               {QStringLiteral("a"), kCsvHeaderMarker, QStringLiteral("x")})));
    ASSERT_TRUE(testenv::WriteFileBytes(
        stem + QStringLiteral("csv"),
        CScanjob::BuildRowsFile({{QStringLiteral("s0"), kCsvStatusNotDone}}, QStringLiteral(","))));

    // Copied by value before the stub goes in and assigned back at the end, so the stub does not
    // answer in later tests of the same process.
    const SettingsDialogRunners saved = SettingsDialogs();
    InstallCsvWizard(app);
    SettingsDialogs().csvWizard = [](QWidget*) {
        return CsvWizardResult{true, QStringLiteral("wizjob.csv")};
    };
    RunCsvWizardCommand(app, nullptr);
    EXPECT_EQ(view->m_jobName->text(), "wizjob");
    CScanjob* job = DocScanjob(*doc);
    ASSERT_NE(job, nullptr);
    EXPECT_NE(job->m_filesHeld, 0);
    EXPECT_EQ(job->GetCell(0, 0), "s0");

    SettingsDialogs() = saved;
    doc->OnCloseDocument();
    // The application object outlives the window, so its pointer is cleared before the window is
    // deleted.
    app.m_pMainFrame = nullptr;
    delete frame;
}

} // namespace
