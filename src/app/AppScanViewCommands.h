#pragma once

class CMainFrame;

// Routes the Edit menu's undo, cut, copy and paste to the edit field of the active scan view (scan
// settings or simple colour copy) when a settings document is active, and to the active image
// document window otherwise. Routes the File menu's Close, Save, Save As and the two
// standard-settings commands to the active settings document and its scan view (Save and Save As
// to the active image document otherwise), greyed while a scan runs or ends. Installed after the
// image view's commands, whose routing it extends.
void InstallScanViewCommands(CMainFrame& frame);
