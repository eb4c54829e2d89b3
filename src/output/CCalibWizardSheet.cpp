/*
 * Holds the three pages together and carries what they share: the profile store, the hot folders,
 * the chosen paper and the path of the finished profile. Pages call back into the sheet to switch
 * its buttons, and each request to close is passed to the current page. While a thread wait is
 * open, such a request is only remembered, and EndThreadWait hands it to the caller.
 */
#include "output/CCalibWizardSheet.h"

#include "output/CCalibWizard1.h"
#include "output/CCalibWizard2.h"
#include "output/CCalibWizard3.h"
#include "platform/StringTable.h"

#include <QAbstractButton>

CCalibWizardSheet::CCalibWizardSheet(tagIccProfileStore& store,
                                     const std::vector<hotFolderServerList>& hotFolders, QWidget* parent)
    : QWizard(parent), m_store(store), m_hotFolders(hotFolders) {
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage, true);
    setWindowTitle(LoadResString(3020));
    m_page1 = new CCalibWizard1(this);
    m_page2 = new CCalibWizard2(this);
    m_page3 = new CCalibWizard3(this);
    addPage(m_page1);
    addPage(m_page2);
    addPage(m_page3);
    // Each page shows its own caption while it is current.
    connect(this, &QWizard::currentIdChanged, this, [this](int) {
        if (QWizardPage* p = currentPage())
            setWindowTitle(p->title());
    });
}

CCalibWizardSheet::~CCalibWizardSheet() = default;

void CCalibWizardSheet::SetNavigation(bool back, bool next) {
    if (QAbstractButton* b = button(QWizard::BackButton))
        b->setEnabled(back);
    if (QAbstractButton* b = button(QWizard::NextButton))
        b->setEnabled(next);
    // Finish follows the same flag as Next, so a page need not know whether it is the last one.
    if (QAbstractButton* b = button(QWizard::FinishButton))
        b->setEnabled(next);
}

void CCalibWizardSheet::SetCancelEnabled(bool enabled) {
    if (QAbstractButton* b = button(QWizard::CancelButton))
        b->setEnabled(enabled);
}

bool CCalibWizardSheet::CancelEnabled() const {
    const QAbstractButton* b = button(QWizard::CancelButton);
    return b && b->isEnabled();
}

void CCalibWizardSheet::reject() {
    // Closing now would pull the page away from under its own wait.
    if (m_waits > 0) {
        m_closeAfterWait = true;
        return;
    }
    bool close = false;
    if (currentPage() == m_page2)
        close = m_page2->OnQueryCancel();
    else if (currentPage() == m_page1)
        close = m_page1->OnQueryCancel();
    else
        close = m_page3->OnQueryCancel();
    if (close)
        QWizard::reject();
}

bool CCalibWizardSheet::EndThreadWait() {
    // Waits may nest: going from 2 to 1 returns false and keeps the request, and only the step to
    // 0 reports and clears it.
    if (--m_waits > 0)
        return false;
    const bool asked = m_closeAfterWait;
    m_closeAfterWait = false;
    return asked;
}
