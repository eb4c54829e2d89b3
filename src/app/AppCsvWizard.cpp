#include "app/AppCsvWizard.h"

#include "app/MainFrame.h"
#include "app/SettingsCommands.h"
#include "app/Velmora4App.h"
#include "csvjob/CCSVWizard.h"

void InstallCsvWizard(CVelmora4App& app) {
    SettingsDialogs().csvWizard = [&app](QWidget* parent) {
        CsvWizardSettings settings;
        settings.joinString = app.m_CSV_CAT_STRING;
        settings.resultExtension = app.m_CSV_RESULT_EXTSTR;
        settings.maxFileNameLength = app.m_CSV_MAX_FILENAME_LENGTH;
        settings.useSettingsFile = app.m_CSVOTHERSETTING;
        settings.settingsFilePath = app.m_CSVRQPSETTING;
        settings.saveSettings = [&app](int use, const QString& path) {
            app.m_CSVOTHERSETTING = use;
            app.m_CSVRQPSETTING = path;
        };
        settings.startLinkScan = [&app] {
            if (CMainFrame* frame = app.m_pMainFrame) {
                frame->SendCommand(ID_FILE_NEW);
                frame->SendCommand(ID_CSV_LINK);
            }
        };
        CCSVWizard wizard(settings, parent);
        CsvWizardResult result;
        result.finished = wizard.exec() == QDialog::Accepted;
        result.jobName = wizard.m_jobFileName;
        return result;
    };
}
