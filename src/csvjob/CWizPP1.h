/*
 * Holds the controls of the wizard's first page and the two hooks, OnSetActive and OnWizardNext,
 * that it overrides; the browse methods fill the path edits.
 */
#pragma once

#include "csvjob/CWizPage.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Page 1: the instruction file, a template to start from and a scan settings file.
class CWizPP1 : public CWizPage {
    Q_OBJECT
public:
    explicit CWizPP1(CCSVWizard* sheet);

    void OnSetActive() override;
    bool OnWizardNext() override;
    void OnBrowseInstructionFile();
    void OnBrowseSettingsFile();

    // The number beside each control is the one its object name ends in: 1002 belongs to
    // "edit1002".
    QLineEdit* m_path;             // 1002
    QPushButton* m_browse;         // 1035
    QRadioButton* m_new;           // 1110
    QRadioButton* m_template;      // 1111
    QLabel* m_templateLabel;       // 1047
    QComboBox* m_templates;        // 1004
    QCheckBox* m_auto;             // 1034
    QCheckBox* m_useSettings;      // 1087
    QLineEdit* m_settingsPath;     // 1005
    QPushButton* m_browseSettings; // 1036

private:
    void ApplyTemplateChoice();
};
