/*
 * Fills two hooks of SettingsDialogs(): one runs the CSV wizard, the other shows a finished job in
 * the active view. The application is captured by reference and must outlive the first hook, while
 * the main frame is looked up only when needed.
 */
#include "app/AppCsvWizard.h"

#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "csvjob/CCSVWizard.h"
#include "csvjob/ScanjobFormView.h"
#include "scanparam/ScanPrefDoc.h"

void InstallCsvWizard(CVelmora4App& app) {
    SettingsDialogs().csvWizard = [&app](QWidget* parent) {
        CsvWizardSettings settings;
        settings.joinString = app.m_CSV_CAT_STRING;
        settings.resultExtension = app.m_CSV_RESULT_EXTSTR;
        settings.maxFileNameLength = app.m_CSV_MAX_FILENAME_LENGTH;
        settings.useSettingsFile = app.m_CSVOTHERSETTING;
        settings.settingsFilePath = app.m_CSVRQPSETTING;
        // The wizard gets copies of the settings, and this callback writes the file choice back to
        // the application.
        settings.saveSettings = [&app](int use, const QString& path) {
            app.m_CSVOTHERSETTING = use;
            app.m_CSVRQPSETTING = path;
        };
        settings.startLinkScan = [&app] {
            if (CMainFrame* frame = app.m_pMainFrame) {
                // New goes first, so that the link command finds the fresh settings document when
                // one could be made.
                frame->SendCommand(ID_FILE_NEW);
                frame->SendCommand(ID_CSV_LINK);
            }
        };
        CCSVWizard wizard(settings, parent);
        CsvWizardResult result;
        result.finished = wizard.exec() == QDialog::Accepted;
        // Filled after a cancel as well, so finished has to be checked first.
        result.jobName = wizard.m_jobFileName;
        return result;
    };
    // A job the wizard finished is shown by the CSV job list view of the active document.
    SettingsDialogs().loadJobInActiveView = [](CVelmora4App& app, const QString& jobPath) {
        CMainFrame* frame = app.m_pMainFrame;
        // A missing frame, another document type or another view each end in false.
        auto* doc = frame ? qobject_cast<CScanPrefDoc*>(frame->ActiveDocument()) : nullptr;
        auto* view = doc ? qobject_cast<CScanjobFormView*>(doc->m_pActiveView.data()) : nullptr;
        if (!view)
            return false;
        view->LoadJob(jobPath);
        return true;
    };
}
