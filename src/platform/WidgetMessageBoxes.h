#pragma once

// Makes boxes that no responder answers show as Qt message boxes over the active window. The
// windowed program installs it at its start (and so does every test binary).
void InstallWidgetMessageBoxes();
