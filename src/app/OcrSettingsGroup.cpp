/*
 * Ties the OCR switch and its two language boxes to the language data found when the group is
 * built. Load fills the boxes from stored settings, UpdateEnabling greys them out to match the
 * switch, and Check, Enabled and Languages read the result back from the widgets.
 */
#include "app/OcrSettingsGroup.h"

#include "ocr/OcrEngine.h"
#include "ocr/OcrSettings.h"
#include "ui_OcrSettingsGroup.h"

COcrSettingsGroup::COcrSettingsGroup(QWidget* parent)
    : QGroupBox(parent), m_ui(std::make_unique<Ui::OcrSettingsGroup>()) {
    m_ui->setupUi(this);
    const QString dataPath = GetOcrSettings().dataPath;
    m_japaneseInstalled = COcrEngine::MissingLanguages(QStringLiteral("jpn"), dataPath).isEmpty();
    m_englishInstalled = COcrEngine::MissingLanguages(QStringLiteral("eng"), dataPath).isEmpty();
    connect(m_ui->searchable, &QCheckBox::toggled, this, &COcrSettingsGroup::UpdateEnabling);
}

COcrSettingsGroup::~COcrSettingsGroup() = default;

void COcrSettingsGroup::Load(bool enabled, const QString& languages) {
    const QStringList names = COcrEngine::SplitLanguages(languages);
    m_ui->searchable->setChecked(enabled);
    // A stored language without data is left unchecked: "jpn+eng" with only English installed
    // reads back as "eng".
    m_ui->japanese->setChecked(m_japaneseInstalled && names.contains(QStringLiteral("jpn")));
    m_ui->english->setChecked(m_englishInstalled && names.contains(QStringLiteral("eng")));
    // toggled is emitted only on a change, so a switch already in the wanted state needs this
    // call.
    UpdateEnabling();
}

void COcrSettingsGroup::UpdateEnabling() {
    const bool on = m_ui->searchable->isChecked();
    m_ui->japanese->setEnabled(on && m_japaneseInstalled);
    m_ui->english->setEnabled(on && m_englishInstalled);
    m_ui->languagesLabel->setEnabled(on);
}

bool COcrSettingsGroup::Enabled() const {
    return m_ui->searchable->isChecked();
}

QString COcrSettingsGroup::Languages() const {
    QStringList names;
    if (m_ui->japanese->isChecked())
        names.append(QStringLiteral("jpn"));
    if (m_ui->english->isChecked())
        names.append(QStringLiteral("eng"));
    return names.join(u'+');
}

int COcrSettingsGroup::Check() const {
    // Without OCR an empty language choice is accepted.
    if (!Enabled() || !Languages().isEmpty())
        return 0;
    return 2972;
}
