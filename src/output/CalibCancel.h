#pragma once

#include <atomic>

// The calibration's cancel flag (the application's m_calibCancel): written by the wizard on the
// UI thread, read by the chart analysis on the scan thread after each patch and while the profile
// maker runs. The application installs its own word; without it a built-in word answers.
std::atomic<int>& CalibCancelFlag();
// Installs the word (null restores the built-in one). The caller keeps ownership.
void SetCalibCancelFlag(std::atomic<int>* flag);
