#pragma once

#include "csvjob/CWizColumnPage.h"

class QCheckBox;
class QPlainTextEdit;

// Page 2: how each sheet's save name is made, from columns or generated.
class CWizPP2 : public CWizColumnPage {
    Q_OBJECT
public:
    explicit CWizPP2(CCSVWizard* sheet);

    void OnSetActive() override;
    bool OnWizardNext() override;
    void UpdatePreview() override;

    QCheckBox* m_autoName;     // 1079
    QPlainTextEdit* m_preview; // 1002

private:
    void ApplyAutoName();
};
