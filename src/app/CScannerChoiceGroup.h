#pragma once
// The "scanner" group of the environment settings dialog: the simulated scanner or a SANE device.
// The devices are looked up off the UI thread (a network backend may take seconds) with a busy
// cursor; the stored choice is shown at once and kept while the list is not there yet.

#include "app/CScannerChoiceRules.h"

#include <QGroupBox>
#include <functional>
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
    // Takes the device name typed by hand: it is opened (off the UI thread) and, when it opens,
    // listed and chosen; otherwise the status line says why (the button).
    void AddTyped();
    void SetTypedText(const QString& text);
    // SCANNER_STALL_SECONDS.
    int StallSeconds() const;
    void SetStallSeconds(int seconds);

signals:
    void LookupFinished();

private:
    // Lists the devices found and typed; keeps the current choice, or chooses `choose`.
    void ShowEntries(const QString& error, const QString& choose = QString());
    // Runs `work` on a thread of its own with a busy cursor and the buttons off, then `done` on the
    // UI thread.
    void RunOffUiThread(std::function<void()> work, std::function<void()> done);

    std::unique_ptr<Ui::ScannerChoiceGroup> m_ui;
    std::vector<ScannerChoiceEntry> m_entries;
    std::vector<praxssane::DeviceEntry> m_found; // the last look-up's devices
    std::vector<praxssane::DeviceEntry> m_typed; // devices typed by hand that opened
    bool m_busy = false;
};
