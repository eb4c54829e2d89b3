#pragma once

class CMainFrame;

// Routes the Edit menu's undo, cut, copy and paste to the edit field of the active scan-settings
// view when a settings document is active, and to the active image document window otherwise.
// Installed after the image view's commands, whose routing it extends.
void InstallScanViewCommands(CMainFrame& frame);
