#pragma once

#include "csvjob/CWizPage.h"

class CMyListCtrl;

// Page 4: the progress rows the job will start with.
class CWizPP3 : public CWizPage {
    Q_OBJECT
public:
    explicit CWizPP3(CCSVWizard* sheet);

    void OnSetActive() override;

    CMyListCtrl* m_list; // 1005
};
