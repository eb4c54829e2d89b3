/*
 * Puts automatic advance and error boxes on single-shot timers, so they run from the event loop
 * after the page's handler has returned.
 */
#include "csvjob/CWizPage.h"

#include "csvjob/CCSVWizard.h"
#include "platform/MessageBox.h"

#include <QTimer>

CWizPage::CWizPage(CCSVWizard* sheet, const QString& title) : QWizardPage(sheet), m_WizardSheet(sheet) {
    setTitle(title);
}

void CWizPage::AutoAdvance() {
    if (!m_WizardSheet->m_autoAdvance)
        return;
    // Next runs this page's check; a refusal stops here with its message.
    QTimer::singleShot(0, m_WizardSheet, [sheet = m_WizardSheet, self = this] {
        // Tested again when the timer fires, since the page or the advance setting may have
        // changed meanwhile.
        if (sheet->currentPage() == self && sheet->m_autoAdvance)
            sheet->next();
    });
}

void CWizPage::DeferMessage(int stringId) {
    QTimer::singleShot(10, this, [stringId] { AppMessageBoxId(stringId, MB_OK | MB_ICONERROR); });
}

void CWizPage::DeferText(const QString& text) {
    QTimer::singleShot(10, this, [text] { AppMessageBox(text, MB_OK | MB_ICONERROR); });
}
