#pragma once
// The real SANE library with its `test` backend alone: a private configuration folder whose
// dll.conf names only `test` (enumeration then takes milliseconds) and whose test.conf allows an
// area up to 300 mm, so that A4 fits. SANE reads the folder once, at its first use in the process.

#include <QString>

namespace sanetest {

// Writes the folder (once per process) and points SANE_CONFIG_DIR to it; answers the folder.
QString UseTestBackend();
// The driver functions drive this SANE device ("test:0"), or the simulated scanner for "".
void DriveDevice(const QString& saneName);

} // namespace sanetest
