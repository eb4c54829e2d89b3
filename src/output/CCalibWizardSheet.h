#pragma once

#include "outputcore/IccProfileStore.h"
#include "outputcore/OutputRecords.h"

#include <QString>
#include <QWizard>
#include <vector>

class CCalibWizard1;
class CCalibWizard2;
class CCalibWizard3;

// The calibration wizard: print the test chart through a hot folder (page 1), scan it back and
// have it analysed (page 2), store the profile under a name (page 3). Modal, on the UI thread.
class CCalibWizardSheet : public QWizard {
    Q_OBJECT
public:
    CCalibWizardSheet(tagIccProfileStore& store, const std::vector<hotFolderServerList>& hotFolders,
                      QWidget* parent = nullptr);
    ~CCalibWizardSheet() override;

    QString profilePath; // the profile made on page 2, handed to page 3
    int paperType = -1;  // paper chosen on page 1: 0 plain, 1 matte coated, 2 glossy

    tagIccProfileStore& Store() { return m_store; }
    const std::vector<hotFolderServerList>& HotFolders() const { return m_hotFolders; }
    CCalibWizard1* Page1() const { return m_page1; }
    CCalibWizard2* Page2() const { return m_page2; }
    CCalibWizard3* Page3() const { return m_page3; }

    // The wizard's own buttons as the pages set them.
    void SetNavigation(bool back, bool next);
    void SetCancelEnabled(bool enabled);
    bool CancelEnabled() const;

    // Cancel, Escape and the close box: the current page decides. A request that arrives while
    // page 2 waits for its scan thread is held and carried out once the wait is over.
    void reject() override;
    // Page 2 brackets its waits with these; EndThreadWait tells whether a close was asked for
    // meanwhile (and forgets it).
    void BeginThreadWait() { ++m_waits; }
    bool EndThreadWait();

private:
    tagIccProfileStore& m_store;
    std::vector<hotFolderServerList> m_hotFolders;
    CCalibWizard1* m_page1;
    CCalibWizard2* m_page2;
    CCalibWizard3* m_page3;
    int m_waits = 0;
    bool m_closeAfterWait = false;
};
