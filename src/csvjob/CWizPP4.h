#pragma once

#include "csvjob/CWizColumnPage.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

// Page 5: the scan result information file: whether it is made, its columns, save name, label,
// extension, separator and the texts added to one column.
class CWizPP4 : public CWizColumnPage {
    Q_OBJECT
public:
    explicit CWizPP4(CCSVWizard* sheet);

    void OnSetActive() override;
    bool OnWizardNext() override;
    void UpdatePreview() override;

    QRadioButton* m_make;      // 1110
    QRadioButton* m_dontMake;  // 1111
    QCheckBox* m_saveName;     // 1011
    QComboBox* m_position;     // 1014
    QCheckBox* m_label;        // 1010
    QComboBox* m_labels;       // 1009
    QCheckBox* m_perFile;      // 1012
    QLineEdit* m_extension;    // 1002
    QComboBox* m_separator;    // 1013
    QPlainTextEdit* m_preview; // 1015
    QCheckBox* m_addText;      // 1081
    QComboBox* m_addColumn;    // 1016
    QLineEdit* m_before;       // 1082
    QLineEdit* m_after;        // 1083

private:
    void ApplyEnabling();
    QLabel* m_labelsLabel;
    QList<QWidget*> m_resultControls;
    QList<QWidget*> m_addTextControls;
};
