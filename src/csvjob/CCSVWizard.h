#pragma once

#include "csvjob/CCSVWizardState.h"

#include <QWizard>

class CWizPP1;
class CWizPP2;
class CWizPP2_1;
class CWizPP3;
class CWizPP4;
class CWizPP5;

// The CSV link wizard: six pages that turn a scan instruction file into a new CSV job. The sheet
// holds the working state (CCSVWizardState); it is resizable and keeps its size and position
// under "wizposinfo". Cancel asks first (3000).
class CCSVWizard : public QWizard, public CCSVWizardState {
    Q_OBJECT
public:
    enum PageId { Page1, Page2, Page3, Page4, Page5, Page6 };

    explicit CCSVWizard(const CsvWizardSettings& settings = CsvWizardSettings(), QWidget* parent = nullptr);
    ~CCSVWizard() override;

    void reject() override;
    void done(int result) override;

    CWizPP1* m_page1;
    CWizPP2* m_page2;
    CWizPP2_1* m_page3;
    CWizPP3* m_page4;
    CWizPP4* m_page5;
    CWizPP5* m_page6;

private:
    void OnPageChanged(int id);
};
