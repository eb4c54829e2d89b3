#pragma once

#include <QWizardPage>

class CCSVWizard;

// What every page of the CSV link wizard shares: the pointer to its sheet, activation (each
// time the page is shown, forwards or back), the check when it is left forwards, automatic
// advance and error messages shown a moment after a refusal (the refusal returns at once).
class CWizPage : public QWizardPage {
    Q_OBJECT
public:
    CWizPage(CCSVWizard* sheet, const QString& title);

    // The page was shown. Pages 2 to 5 end it with AutoAdvance().
    virtual void OnSetActive() {}
    // Leaving forwards: false keeps the page.
    virtual bool OnWizardNext() { return true; }
    bool validatePage() override { return OnWizardNext(); }

    CCSVWizard* m_WizardSheet;

protected:
    // Presses Next on the sheet's behalf while automatic advance is on.
    void AutoAdvance();
    // Shows the string id (timer 100) or the text (timer 101) as an error box 10 ms later.
    void DeferMessage(int stringId);
    void DeferText(const QString& text);
};
