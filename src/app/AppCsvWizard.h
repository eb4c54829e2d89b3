#pragma once

class CVelmora4App;

// Installs the CSV link wizard into the csvWizard runner of SettingsDialogs(): it runs with the
// application's CSV settings and hands the settings file choice back to the application.
void InstallCsvWizard(CVelmora4App& app);
