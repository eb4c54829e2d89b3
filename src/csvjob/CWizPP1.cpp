/*
 * Takes the instruction file, an optional template and an optional scan settings file, and hands
 * them to the wizard. The constructor fills the controls from the wizard's state, and the toggles
 * write their choice back at once. OnWizardNext does the rest in a fixed order: it checks the
 * settings file, saves the wizard settings, reads the instruction file, and only then loads the
 * template and sets the source path and job file name. Any refusal shows a message and keeps the
 * user on the page.
 */
#include "csvjob/CWizPP1.h"

#include "base/FileUtils.h"
#include "csvjob/CCSVWizard.h"
#include "platform/MessageBox.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace {
// Sets the object name and returns the same widget, so a control can be created, named and
// assigned in one expression.
template <typename W> W* Named(W* w, const char* name) {
    w->setObjectName(QLatin1String(name));
    return w;
}
} // namespace

CWizPP1::CWizPP1(CCSVWizard* sheet) : CWizPage(sheet, QStringLiteral("CSV連携設定ウィザード  1 / 6")) {
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("スキャン指示情報ファイル"), this), 0, 0, 1, 2);
    m_path = Named(new QLineEdit(this), "edit1002");
    m_browse = Named(new QPushButton(QStringLiteral("..."), this), "button1035");
    grid->addWidget(m_path, 1, 0);
    grid->addWidget(m_browse, 1, 1);
    m_new = Named(new QRadioButton(QStringLiteral("新規に登録"), this), "radio1110");
    m_template = Named(new QRadioButton(QStringLiteral("テンプレートを使用して登録"), this), "radio1111");
    grid->addWidget(m_new, 2, 0, 1, 2);
    grid->addWidget(m_template, 3, 0, 1, 2);
    m_templateLabel = Named(new QLabel(QStringLiteral("テンプレートの選択"), this), "static1047");
    m_templates = Named(new QComboBox(this), "combo1004");
    m_auto = Named(new QCheckBox(QStringLiteral("以降の処理を自動処理する"), this), "check1034");
    grid->addWidget(m_templateLabel, 4, 0, 1, 2);
    grid->addWidget(m_templates, 5, 0, 1, 2);
    grid->addWidget(m_auto, 6, 0, 1, 2);
    m_useSettings = Named(new QCheckBox(QStringLiteral("読み取り設定を指定する"), this), "check1087");
    m_settingsPath = Named(new QLineEdit(this), "edit1005");
    m_browseSettings = Named(new QPushButton(QStringLiteral("..."), this), "button1036");
    grid->addWidget(m_useSettings, 7, 0, 1, 2);
    grid->addWidget(m_settingsPath, 8, 0);
    grid->addWidget(m_browseSettings, 8, 1);
    grid->setRowStretch(9, 1);

    CCSVWizard* w = m_WizardSheet;
    m_templates->addItems(w->m_templateNames);
    m_templates->setCurrentIndex(w->m_templateNames.isEmpty() ? -1 : 0);
    // With no templates, template mode is also switched off in the wizard's state, so the disabled
    // radio button is never the checked one.
    const bool haveTemplates = !w->m_templateNames.isEmpty();
    if (!haveTemplates)
        w->m_useTemplate = 0;
    (w->m_useTemplate ? m_template : m_new)->setChecked(true);
    m_template->setEnabled(haveTemplates);
    // Called directly because the radio buttons were set before their signal was connected.
    ApplyTemplateChoice();
    m_useSettings->setChecked(w->m_useSettingsFile != 0);
    m_settingsPath->setText(w->m_settingsFilePath);
    m_settingsPath->setEnabled(w->m_useSettingsFile != 0);
    m_browseSettings->setEnabled(w->m_useSettingsFile != 0);

    // One connection covers both radio buttons: they share a parent and exclude each other, so
    // picking the template button toggles this one off.
    connect(m_new, &QRadioButton::toggled, this, [this](bool on) {
        m_WizardSheet->m_useTemplate = on ? 0 : 1;
        ApplyTemplateChoice();
    });
    connect(m_useSettings, &QCheckBox::toggled, this, [this](bool on) {
        m_WizardSheet->m_useSettingsFile = on ? 1 : 0;
        m_settingsPath->setEnabled(on);
        m_browseSettings->setEnabled(on);
    });
    connect(m_browse, &QPushButton::clicked, this, &CWizPP1::OnBrowseInstructionFile);
    connect(m_browseSettings, &QPushButton::clicked, this, &CWizPP1::OnBrowseSettingsFile);
}

// Enables the template controls to match the wizard's mode. The combo box also needs at least one
// entry.
void CWizPP1::ApplyTemplateChoice() {
    const bool on = m_WizardSheet->m_useTemplate != 0;
    m_templateLabel->setEnabled(on);
    m_auto->setEnabled(on);
    m_templates->setEnabled(on && m_templates->count() > 0);
}

// Nothing is reloaded here; the constructor filled the controls, so they keep the user's entries
// when the page is shown again.
void CWizPP1::OnSetActive() {}

void CWizPP1::OnBrowseInstructionFile() {
    const QString path =
        QFileDialog::getOpenFileName(this, LoadResString(3003), QFileInfo(m_path->text()).path(),
                                     QStringLiteral("CSV (*.csv);;All files (*)"));
    // A cancelled dialog returns an empty path, which leaves the edit as it was.
    if (!path.isEmpty())
        m_path->setText(path);
}

void CWizPP1::OnBrowseSettingsFile() {
    if (!m_useSettings->isChecked())
        return;
    const QString path =
        QFileDialog::getOpenFileName(this, LoadResString(3003), QFileInfo(m_settingsPath->text()).path(),
                                     QStringLiteral("Velmora読み取り設定 (*.vl3);;All files (*)"));
    if (path.isEmpty())
        return;
    m_settingsPath->setText(path);
    m_WizardSheet->m_settingsFilePath = path;
}

bool CWizPP1::OnWizardNext() {
    CCSVWizard* w = m_WizardSheet;
    // Picks up a path typed by hand, which the browse handler never sees.
    w->m_settingsFilePath = m_settingsPath->text();
    if (w->m_useSettingsFile && !CCSVWizardState::IsValidSettingsFile(w->m_settingsFilePath)) {
        AppMessageBoxId(3004, MB_OK | MB_ICONERROR);
        return false;
    }
    // Saved before the instruction file is read, so these choices are kept even when that read
    // fails.
    w->SaveWizardSettings();
    const QString path = m_path->text().trimmed();
    if (path.isEmpty()) {
        AppMessageBoxId(3002, MB_OK | MB_ICONERROR);
        return false;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const int result = w->ReadInstructionFile(path);
    // The wait cursor is taken off before the result is looked at, so the error box below appears
    // with the normal one.
    QApplication::restoreOverrideCursor();
    // Zero means the file was read; other values are turned into a text for the second line of the
    // message.
    if (result != 0) {
        AppMessageBox(LoadResString(3002) + QLatin1Char('\n') + CCSVWizardState::GetReadErrorText(result),
                      MB_OK | MB_ICONERROR);
        return false;
    }
    w->m_autoAdvance = m_auto->isChecked() ? 1 : 0;
    if (w->m_useTemplate) {
        w->LoadTemplate(m_templates->currentIndex());
    } else {
        // Automatic advance works only together with a template, so a check left over from
        // template mode is cleared in both the state and the control.
        w->m_autoAdvance = 0;
        m_auto->setChecked(false);
    }
    // Reached only after every check has passed, so a refused file does not replace the earlier
    // source path.
    w->m_sourcePath = path;
    // The rows file is "<name>.csv" whatever the instruction file is called, so the job opens.
    w->m_jobFileName = GetFileNamePart(path, true) + QStringLiteral(".csv");
    return true;
}
