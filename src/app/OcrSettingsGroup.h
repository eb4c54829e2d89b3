#pragma once

#include <QGroupBox>
#include <QString>
#include <memory>

namespace Ui {
class OcrSettingsGroup;
}

// The "searchable PDF" group of the environment settings: OCR on or off and the languages read
// (Japanese, English or both). A language whose data is not installed cannot be chosen.
class COcrSettingsGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit COcrSettingsGroup(QWidget* parent = nullptr);
    ~COcrSettingsGroup() override;

    void Load(bool enabled, const QString& languages);
    // 0 when the choice can be taken, else the message id that refuses it (OCR on with no
    // language chosen).
    int Check() const;
    bool Enabled() const;
    // The chosen languages joined by '+', "jpn+eng" for both.
    QString Languages() const;

private:
    void UpdateEnabling();

    std::unique_ptr<Ui::OcrSettingsGroup> m_ui;
    bool m_japaneseInstalled = false;
    bool m_englishInstalled = false;
};
