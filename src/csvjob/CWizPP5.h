#pragma once

#include "csvjob/CWizPage.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// Page 6: optionally save the settings as a template, create the job and start reading.
class CWizPP5 : public CWizPage {
    Q_OBJECT
public:
    explicit CWizPP5(CCSVWizard* sheet);

    void OnSetActive() override;
    bool OnWizardNext() override { return OnWizardFinish(); }
    bool OnWizardFinish();

    QRadioButton* m_dontSave; // 1110
    QRadioButton* m_save;     // 1111
    QLabel* m_nameLabel;      // 1047
    QLineEdit* m_name;        // 1002
    QCheckBox* m_start;       // 1048
    bool m_saveTemplate = false;
    bool m_startReading = true;
};
