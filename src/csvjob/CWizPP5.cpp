/*
 * Ends the wizard: it can save the settings as a template, creates the progress file and can start
 * the scan. The radio buttons and start check keep two flags current, which OnWizardFinish reads.
 * Its steps run in that order, and a failure or refusal in the first two keeps the wizard open.
 */
#include "csvjob/CWizPP5.h"

#include "base/RecordTextFields.h"
#include "controls/CByteLengthValidator.h"
#include "csvjob/CCSVWizard.h"
#include "platform/MessageBox.h"
#include "platform/TextCodec.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>

CWizPP5::CWizPP5(CCSVWizard* sheet) : CWizPage(sheet, QStringLiteral("CSV連携設定ウィザード  6 / 6")) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("CSV連携設定が完了しました。\n"
                                              "完了ボタンを押して、CSV連携設定を終了してください。"),
                               this),
                    0, 0);
    auto* group = new QGroupBox(QStringLiteral("テンプレートの保存"), this);
    auto* g = new QGridLayout(group);
    m_dontSave = new QRadioButton(QStringLiteral("保存しない"), group);
    m_dontSave->setObjectName(QStringLiteral("radio1110"));
    m_save = new QRadioButton(QStringLiteral("保存する"), group);
    m_save->setObjectName(QStringLiteral("radio1111"));
    m_nameLabel = new QLabel(QStringLiteral("テンプレート名称"), group);
    m_name = new QLineEdit(group);
    m_name->setObjectName(QStringLiteral("edit1002"));
    // The name is stored in the template record's 64-byte field and told apart by it whole.
    CByteLengthValidator::Apply(m_name, TextFieldBytes(TextField::TemplateName));
    g->addWidget(m_dontSave, 0, 0);
    g->addWidget(m_save, 1, 0);
    g->addWidget(m_nameLabel, 2, 0);
    g->addWidget(m_name, 2, 1);
    grid->addWidget(group, 1, 0);
    m_start = new QCheckBox(QStringLiteral("CSV連携読み取りを開始する"), this);
    m_start->setObjectName(QStringLiteral("check1048"));
    grid->addWidget(m_start, 2, 0);
    grid->setRowStretch(3, 1);

    // Set before the signals are connected, so the handlers do not run; the starting values of
    // m_saveTemplate and m_startReading have to agree with these states.
    m_dontSave->setChecked(true);
    m_nameLabel->setEnabled(false);
    m_name->setEnabled(false);
    m_start->setChecked(true);
    connect(m_save, &QRadioButton::toggled, this, [this](bool on) {
        m_saveTemplate = on;
        m_nameLabel->setEnabled(on);
        m_name->setEnabled(on);
    });
    connect(m_start, &QCheckBox::toggled, this, [this](bool on) { m_startReading = on; });
}

void CWizPP5::OnSetActive() {
    // Automatic advance stops here, leaving the finish to the user.
    m_WizardSheet->m_autoAdvance = 0;
}

bool CWizPP5::OnWizardFinish() {
    CCSVWizard* w = m_WizardSheet;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The destructor takes the wait cursor off on every return path, so a new early return needs
    // no extra call.
    struct Restore {
        ~Restore() { QApplication::restoreOverrideCursor(); }
    } restore;
    if (m_saveTemplate) {
        const QString name = m_name->text();
        if (name.isEmpty()) {
            AppMessageBoxId(3008, MB_OK | MB_ICONERROR);
            return false;
        }
        bool overwrite = false;
        if (!w->IsNewTemplateName(name)) {
            // The second button, No, is the default, so pressing Enter does not overwrite an
            // existing template.
            if (AppMessageBoxId(3009, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
                return false;
            overwrite = true;
        }
        if (!w->SaveTemplate(name, overwrite))
            return false;
    }
    // A template saved above stays saved even if this step fails. On the next try its name is then
    // already known, and the overwrite question appears.
    if (!w->CreateProgressFile())
        return false;
    // Started last, once the progress file has been created.
    if (m_startReading)
        w->StartCSVLinkScan();
    return true;
}
