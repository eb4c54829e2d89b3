#pragma once

#include "outputcore/IccProfileStore.h"

#include <QString>
#include <QWizardPage>

class CCalibWizardSheet;
class QComboBox;
class QLabel;
class QPlainTextEdit;

// Page 3 of the calibration wizard: stores the profile made on page 2 under a name, with its
// paper type and comment, in the user profile folder and the profile store.
class CCalibWizard3 : public QWizardPage {
    Q_OBJECT
public:
    explicit CCalibWizard3(CCalibWizardSheet* sheet);

    // Finish: true when the profile was stored (the wizard ends), false to stay on the page.
    bool OnWizardFinish();
    bool OnQueryCancel();

    QComboBox* nameCombo() const { return m_name; }
    QComboBox* paperCombo() const { return m_paper; }
    QPlainTextEdit* commentEdit() const { return m_comment; }

    static constexpr int kNameLimit = 63;
    static constexpr int kCommentLimit = 127;

protected:
    void initializePage() override;
    bool validatePage() override { return OnWizardFinish(); }

private:
    void OnNameChosen();
    // Writes the profile and its description file under temporary names and renames them in;
    // false (nothing changed) when that failed.
    bool WriteProfileFiles(const iccProfileRec& rec);

    CCalibWizardSheet* m_sheet;
    QLabel* m_intro;
    QComboBox* m_name;
    QComboBox* m_paper;
    QPlainTextEdit* m_comment;
};
