#pragma once
// A scenario file for the simulated scanner (format in SCENARIO.md): read, checked whole, then
// applied to the device.

#include "praxsdrv/PraxsSimControl.h"

#include <optional>
#include <string>
#include <vector>

class CSimDevice;

class CSimScenario {
public:
    bool ParseFile(const std::string& path, std::string* error);
    // Relative image paths are taken from baseDir.
    bool ParseText(const std::string& json, const std::string& baseDir, std::string* error);
    // The device must have been reset before.
    void ApplyTo(CSimDevice& device) const;

private:
    praxssim::Information m_info;
    praxssim::Timing m_timing;
    praxssim::CopierWindow m_copier;
    std::wstring m_deviceName = L"QV K318p for Trevis S900";
    bool m_manualStart = false;
    bool m_unplugged = false;
    bool m_refillOnOpen = true;
    std::optional<std::vector<praxssim::SheetDescription>> m_sheets;
    std::vector<praxssim::ScriptedResult> m_results;
    std::string m_traceFile;
};
