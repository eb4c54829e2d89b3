#pragma once

#include <QStringList>

// The program's registered window messages. Each global holds the number registered for its
// name; all are registered by static initialisers in the order below, before main() runs, so a
// second process of the program gets the same numbers. Compare messages with these globals only.

extern const int WM_CHANGE_FORMVIEW;
extern const int WM_CHANGE_FORMVIEW_RESCAN;
extern const int WM_CONTROLSYSMENU_RQ9;
extern const int WM_TERMINATE_SCAN;
extern const int WM_SCANJOB_DISPLAY_MESSAGE;
extern const int WM_SETUPCLOSED;
extern const int WM_UPDATE_LPRINDICATION;
extern const int WM_DO_DIRECT_PRINT;
extern const int WM_PREVIEWDLG_preparePreview;
extern const int WM_PREVIEWDLG_execDespeckelAutoDeskew;
extern const int WM_PREVIEWDLG_execDespeckel;
extern const int WM_PREVIEWDLG_execAutoDeskew;
extern const int WM_PREVIEWDLG_disposePreview;
extern const int WM_PREVIEWDLG_execResize;
extern const int WM_PREVIEWDLG_execRotate;
extern const int WM_PREVIEWDLG_execCorrectSize;
extern const int WM_PREVIEWDLG_execStrpat;
extern const int WM_PREVIEWDLG_saveToFile;
extern const int WM_PREVIEWDLG_OnSave;
extern const int WM_RQ9_THUMBNAIL_LBUTTONDOWN;
extern const int WM_RQ9_THUMBNAIL_LBUTTONUP;
extern const int WM_RQ9_THUMBNAIL_MOUSEMOVE;
extern const int WM_RQ9_THUMBNAIL_PAINT;
extern const int WM_RQ9_THUMBNAIL_RBUTTONUP;
extern const int WM_FLISTCTRL_CHECKBOX_CLICKED;
extern const int WM_FLISTCTRL_DRAG_HEADER;
extern const int WM_FLISTCTRL_HEADER_CLICKED;
extern const int WM_XCOMBOLIST_VK_RETURN;
extern const int WM_XCOMBOLIST_VK_ESCAPE;
extern const int WM_XCOMBOLIST_KEYDOWN;
extern const int WM_XCOMBOLIST_LBUTTONUP;
extern const int WM_XLISTCTRL_COMBO_SELECTION;
extern const int WM_XLISTCTRL_CHECKBOX_CLICKED;
extern const int WM_IMAGEFRAMEWND_CHANGEPAGE;
extern const int WM_IMAGEFRAMEWND_CHANGEZOOM;
extern const int WM_IMAGEFRAMEWND_CHANGEAREASELECT;
extern const int WM_IMGVIEW_SCROLLBY;
extern const int WM_IMGVIEW_RBUTTONUP;
extern const int WM_IMGVIEW_CHANGEVIEWAREA;
extern const int WM_THUMBNAIL_LBUTTONDOWN;
extern const int WM_THUMBNAIL_LBUTTONUP;
extern const int WM_THUMBNAIL_MOUSEMOVE;
extern const int WM_THUMBNAIL_PAINT;
extern const int WM_THUMBNAIL_RBUTTONUP;

// The 44 names in registration order.
const QStringList& RegisteredMessageNames();
