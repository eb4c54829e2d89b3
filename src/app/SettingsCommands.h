#pragma once

#include "base/StringPatternRec.h"
#include "outputcore/IccProfileStore.h"
#include "outputcore/OutputRecords.h"

#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <vector>

class CVelmora4App;
class QWidget;

// What the destination dialogs edit: copies handed in, taken back only on OK.
struct LprSettingsData {
    int enabled = 0;
    std::vector<divFTPserverList> rows; // 100 rows
};
struct CmsSettingsData {
    std::vector<hotFolderServerList> rows; // 100 rows
    std::array<QString, 7> paperAliases;
    std::shared_ptr<const IccProfileLists> profiles; // the profile store's lists, offered by name
};
struct PjSheetSettingsData {
    int enabled = 0;
    std::vector<pjSheetFolderList> rows; // 100 rows
};
struct CsvWizardResult {
    bool finished = false;
    QString jobName;
};

// How the dialogs of other subsystems are run (true = OK). Each subsystem installs its dialog
// here; until then a stand-in records the call (StandInCalls) and ends as Cancel.
struct SettingsDialogRunners {
    std::function<bool(QWidget*, LprSettingsData&)> lprSettings;         // LPR server dialog
    std::function<bool(QWidget*, CmsSettingsData&)> cmsSettings;         // simple colour copy settings
    std::function<bool(QWidget*, PjSheetSettingsData&)> pjSheetSettings; // print-sheet folders
    // The standard-size correction dialog; on OK it has stored its corrections in the
    // application's size table and its resolution in m_baseResolution.
    std::function<bool(QWidget*, CVelmora4App&)> customSize;
    std::function<CsvWizardResult(QWidget*)> csvWizard;
    // A CSV job list view that loads a job path ; false when the active view is none.
    std::function<bool(CVelmora4App&, const QString& jobPath)> loadJobInActiveView;
    std::function<void(QWidget*)> scannerInfo;
    std::function<void(QWidget*, CVelmora4App&)> colourProfiles; // the profile manager
    std::function<void(QWidget*, CVelmora4App&)> calibrationWizard;
    std::function<void(QWidget*, CVelmora4App&)> fileNameTool; // the file-name edit tool
    // The text-stamp settings dialog of the image documents, on a copy of a record.
    std::function<bool(QWidget*, StringPatternRec&)> textStampSettings;
    // The scan settings' print settings, on a copy of the scan parameters' 25-number LPR block.
    std::function<bool(QWidget*, CVelmora4App&, int32_t (&)[25])> printSettings;
    // The print-sheet folder of a scan: the row chosen last in, the chosen row out.
    std::function<bool(QWidget*, CVelmora4App&, int&)> pjSheetSelect;
};
SettingsDialogRunners& SettingsDialogs();
// Restores the stand-ins and clears their call counts.
void ResetSettingsDialogs();
// How often the stand-in of a dialog ran: "csvwizard", "scannerinfo" (the LPR, hot-folder,
// print-sheet and profile dialogs and the file-name tool are real).
int StandInCalls(const QString& dialog);

// The commands. Each hands its copies to the dialog and, on OK, takes them back and writes the
// per-user values; Cancel changes nothing.
void RunLprSettingsCommand(CVelmora4App& app, QWidget* parent);     // 32818
bool RunCmsSettingsCommand(CVelmora4App& app, QWidget* parent);     // 32881; true on OK
void RunPjSheetSettingsCommand(CVelmora4App& app, QWidget* parent); // 32884
void RunCustomSizeCommand(CVelmora4App& app, QWidget* parent);      // 32002, refused while busy
void RunCsvWizardCommand(CVelmora4App& app, QWidget* parent);       // 32005
void RunScannerInfoCommand(CVelmora4App& app, QWidget* parent);     // 32000, refused while busy
void RunColourProfilesCommand(CVelmora4App& app, QWidget* parent);  // 32877
void RunCalibrationCommand(CVelmora4App& app, QWidget* parent);     // 32878
void RunFileNameToolCommand(CVelmora4App& app, QWidget* parent);    // 32003
