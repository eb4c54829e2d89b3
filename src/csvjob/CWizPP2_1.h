/*
 * Adds a read-only preview to the shared column page and overrides cleanupPage so that going back
 * also keeps edits.
 */
#pragma once

#include "csvjob/CWizColumnPage.h"

class QPlainTextEdit;

// Page 3: which columns the progress rows copy.
class CWizPP2_1 : public CWizColumnPage {
    Q_OBJECT
public:
    explicit CWizPP2_1(CCSVWizard* sheet);

    void OnSetActive() override;
    bool OnWizardNext() override;
    void cleanupPage() override;
    void UpdatePreview() override;

    QPlainTextEdit* m_preview; // 1002
};
