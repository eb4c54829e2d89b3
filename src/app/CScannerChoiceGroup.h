#pragma once
// The "scanner" group of the environment settings dialog: the simulated scanner or a SANE device.
// The devices are looked up off the UI thread (a network backend may take seconds) with a busy
// cursor; the stored choice is shown at once and kept while the list is not there yet.

#include "app/CScannerChoiceRules.h"

#include <QGroupBox>
#include <memory>
#include <vector>

namespace Ui {
class ScannerChoiceGroup;
}

class CScannerChoiceGroup : public QGroupBox {
    Q_OBJECT
public:
    CScannerChoiceGroup(const QString& stored, QWidget* parent = nullptr);
    ~CScannerChoiceGroup() override;

    // The SANE name chosen, "" for the simulated scanner.
    QString Choice() const;
    // Looks the devices up again (the button).
    void Rescan();
    bool LookingUp() const { return m_busy; }

signals:
    void LookupFinished();

private:
    void ShowEntries(const std::vector<praxssane::DeviceEntry>& found, const QString& error);

    std::unique_ptr<Ui::ScannerChoiceGroup> m_ui;
    std::vector<ScannerChoiceEntry> m_entries;
    bool m_busy = false;
};
