#pragma once

class CMainFrame;

// Routes the image view's commands (zoom, pages, tools, display options, thumbnail sizes, copy
// and cut, the thumbnail pane) from the main window's menus and image toolbar to the active image
// document window, with its enabling and checks, and adds them to the View menu. While a settings
// document shows its check-out view, the zoom steps (32100 to 32105) go to that view's viewer.
void InstallImageViewCommands(CMainFrame& frame);
