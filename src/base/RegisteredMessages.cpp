/*
 * Registers the program's messages by name while static initialisers run and keeps each returned
 * number in a constant that other files read through the header. The same names stand a second
 * time in the list behind RegisteredMessageNames(), in the same order. The two sequences are kept
 * equal by hand, so a new message needs three matching edits: the extern declaration, the
 * definition here and the list entry. The include also matters for linkage: without the extern
 * declarations these const globals would be local to this file.
 */
#include "base/RegisteredMessages.h"

#include "platform/RegisteredMessage.h"

// Definition order is initialisation order within this file: keep it the registration order.
const int WM_CHANGE_FORMVIEW = RegisterWindowMessage(QStringLiteral("WM_CHANGE_FORMVIEW"));
// The number comes from a call at run time, so these constants are not constant expressions: they
// cannot serve as case labels, and a handler has to compare with if.
const int WM_CHANGE_FORMVIEW_RESCAN = RegisterWindowMessage(QStringLiteral("WM_CHANGE_FORMVIEW_RESCAN"));
// Until its initialiser has run, a constant here reads as 0. A static initialiser in another file
// may run earlier, so it must not rely on these values; code started from main() finds them set.
const int WM_CONTROLSYSMENU_RQ9 = RegisterWindowMessage(QStringLiteral("WM_CONTROLSYSMENU_RQ9"));
const int WM_TERMINATE_SCAN = RegisterWindowMessage(QStringLiteral("WM_TERMINATE_SCAN"));
const int WM_SCANJOB_DISPLAY_MESSAGE = RegisterWindowMessage(QStringLiteral("WM_SCANJOB_DISPLAY_MESSAGE"));
const int WM_SETUPCLOSED = RegisterWindowMessage(QStringLiteral("WM_SETUPCLOSED"));
const int WM_UPDATE_LPRINDICATION = RegisterWindowMessage(QStringLiteral("WM_UPDATE_LPRINDICATION"));
const int WM_DO_DIRECT_PRINT = RegisterWindowMessage(QStringLiteral("WM_DO_DIRECT_PRINT"));
const int WM_PREVIEWDLG_preparePreview =
    RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_preparePreview"));
// A name of its own, not a pairing of the next two: a receiver that tests only for execDespeckel
// or execAutoDeskew does not match this number.
const int WM_PREVIEWDLG_execDespeckelAutoDeskew =
    RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execDespeckelAutoDeskew"));
// The spelling "Despeckel" is part of the registered text. Registration goes by the string, so
// another spelling is another message to any process that still registers this one, and the list
// entry below has to change with it.
const int WM_PREVIEWDLG_execDespeckel = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execDespeckel"));
const int WM_PREVIEWDLG_execAutoDeskew =
    RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execAutoDeskew"));
const int WM_PREVIEWDLG_disposePreview =
    RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_disposePreview"));
const int WM_PREVIEWDLG_execResize = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execResize"));
const int WM_PREVIEWDLG_execRotate = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execRotate"));
const int WM_PREVIEWDLG_execCorrectSize =
    RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execCorrectSize"));
const int WM_PREVIEWDLG_execStrpat = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_execStrpat"));
const int WM_PREVIEWDLG_saveToFile = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_saveToFile"));
const int WM_PREVIEWDLG_OnSave = RegisterWindowMessage(QStringLiteral("WM_PREVIEWDLG_OnSave"));
// Starts a set of five with the same endings as the WM_THUMBNAIL_ messages that close the
// definitions. The prefix makes them separate registrations, so a handler has to test for the set
// it means.
const int WM_RQ9_THUMBNAIL_LBUTTONDOWN =
    RegisterWindowMessage(QStringLiteral("WM_RQ9_THUMBNAIL_LBUTTONDOWN"));
const int WM_RQ9_THUMBNAIL_LBUTTONUP = RegisterWindowMessage(QStringLiteral("WM_RQ9_THUMBNAIL_LBUTTONUP"));
const int WM_RQ9_THUMBNAIL_MOUSEMOVE = RegisterWindowMessage(QStringLiteral("WM_RQ9_THUMBNAIL_MOUSEMOVE"));
const int WM_RQ9_THUMBNAIL_PAINT = RegisterWindowMessage(QStringLiteral("WM_RQ9_THUMBNAIL_PAINT"));
const int WM_RQ9_THUMBNAIL_RBUTTONUP = RegisterWindowMessage(QStringLiteral("WM_RQ9_THUMBNAIL_RBUTTONUP"));
// WM_XLISTCTRL_CHECKBOX_CLICKED below differs from this name by one letter but is a message of its
// own; mixing them up still compiles, since both are plain int.
const int WM_FLISTCTRL_CHECKBOX_CLICKED =
    RegisterWindowMessage(QStringLiteral("WM_FLISTCTRL_CHECKBOX_CLICKED"));
const int WM_FLISTCTRL_DRAG_HEADER = RegisterWindowMessage(QStringLiteral("WM_FLISTCTRL_DRAG_HEADER"));
const int WM_FLISTCTRL_HEADER_CLICKED = RegisterWindowMessage(QStringLiteral("WM_FLISTCTRL_HEADER_CLICKED"));
const int WM_XCOMBOLIST_VK_RETURN = RegisterWindowMessage(QStringLiteral("WM_XCOMBOLIST_VK_RETURN"));
const int WM_XCOMBOLIST_VK_ESCAPE = RegisterWindowMessage(QStringLiteral("WM_XCOMBOLIST_VK_ESCAPE"));
const int WM_XCOMBOLIST_KEYDOWN = RegisterWindowMessage(QStringLiteral("WM_XCOMBOLIST_KEYDOWN"));
const int WM_XCOMBOLIST_LBUTTONUP = RegisterWindowMessage(QStringLiteral("WM_XCOMBOLIST_LBUTTONUP"));
const int WM_XLISTCTRL_COMBO_SELECTION =
    RegisterWindowMessage(QStringLiteral("WM_XLISTCTRL_COMBO_SELECTION"));
const int WM_XLISTCTRL_CHECKBOX_CLICKED =
    RegisterWindowMessage(QStringLiteral("WM_XLISTCTRL_CHECKBOX_CLICKED"));
// A definition inserted between existing ones moves the registration of all that follow by one
// place, so its list entry has to go in at the same place.
const int WM_IMAGEFRAMEWND_CHANGEPAGE = RegisterWindowMessage(QStringLiteral("WM_IMAGEFRAMEWND_CHANGEPAGE"));
const int WM_IMAGEFRAMEWND_CHANGEZOOM = RegisterWindowMessage(QStringLiteral("WM_IMAGEFRAMEWND_CHANGEZOOM"));
const int WM_IMAGEFRAMEWND_CHANGEAREASELECT =
    RegisterWindowMessage(QStringLiteral("WM_IMAGEFRAMEWND_CHANGEAREASELECT"));
const int WM_IMGVIEW_SCROLLBY = RegisterWindowMessage(QStringLiteral("WM_IMGVIEW_SCROLLBY"));
const int WM_IMGVIEW_RBUTTONUP = RegisterWindowMessage(QStringLiteral("WM_IMGVIEW_RBUTTONUP"));
const int WM_IMGVIEW_CHANGEVIEWAREA = RegisterWindowMessage(QStringLiteral("WM_IMGVIEW_CHANGEVIEWAREA"));
// The last five definitions are names 40 to 44, at indexes 39 to 43 of the list.
const int WM_THUMBNAIL_LBUTTONDOWN = RegisterWindowMessage(QStringLiteral("WM_THUMBNAIL_LBUTTONDOWN"));
const int WM_THUMBNAIL_LBUTTONUP = RegisterWindowMessage(QStringLiteral("WM_THUMBNAIL_LBUTTONUP"));
const int WM_THUMBNAIL_MOUSEMOVE = RegisterWindowMessage(QStringLiteral("WM_THUMBNAIL_MOUSEMOVE"));
const int WM_THUMBNAIL_PAINT = RegisterWindowMessage(QStringLiteral("WM_THUMBNAIL_PAINT"));
const int WM_THUMBNAIL_RBUTTONUP = RegisterWindowMessage(QStringLiteral("WM_THUMBNAIL_RBUTTONUP"));

// Reads none of the constants above, only its own literals, so the result is the same whether or
// not they have been initialised yet.
const QStringList& RegisteredMessageNames() {
    // Built on the first call and kept for later ones; the language makes this initialisation
    // happen once even when several threads call together.
    static const QStringList names = {
        QStringLiteral("WM_CHANGE_FORMVIEW"),
        QStringLiteral("WM_CHANGE_FORMVIEW_RESCAN"),
        QStringLiteral("WM_CONTROLSYSMENU_RQ9"),
        QStringLiteral("WM_TERMINATE_SCAN"),
        QStringLiteral("WM_SCANJOB_DISPLAY_MESSAGE"),
        QStringLiteral("WM_SETUPCLOSED"),
        QStringLiteral("WM_UPDATE_LPRINDICATION"),
        QStringLiteral("WM_DO_DIRECT_PRINT"),
        QStringLiteral("WM_PREVIEWDLG_preparePreview"),
        QStringLiteral("WM_PREVIEWDLG_execDespeckelAutoDeskew"),
        QStringLiteral("WM_PREVIEWDLG_execDespeckel"),
        QStringLiteral("WM_PREVIEWDLG_execAutoDeskew"),
        QStringLiteral("WM_PREVIEWDLG_disposePreview"),
        QStringLiteral("WM_PREVIEWDLG_execResize"),
        QStringLiteral("WM_PREVIEWDLG_execRotate"),
        QStringLiteral("WM_PREVIEWDLG_execCorrectSize"),
        QStringLiteral("WM_PREVIEWDLG_execStrpat"),
        QStringLiteral("WM_PREVIEWDLG_saveToFile"),
        QStringLiteral("WM_PREVIEWDLG_OnSave"),
        QStringLiteral("WM_RQ9_THUMBNAIL_LBUTTONDOWN"),
        QStringLiteral("WM_RQ9_THUMBNAIL_LBUTTONUP"),
        QStringLiteral("WM_RQ9_THUMBNAIL_MOUSEMOVE"),
        QStringLiteral("WM_RQ9_THUMBNAIL_PAINT"),
        QStringLiteral("WM_RQ9_THUMBNAIL_RBUTTONUP"),
        QStringLiteral("WM_FLISTCTRL_CHECKBOX_CLICKED"),
        QStringLiteral("WM_FLISTCTRL_DRAG_HEADER"),
        QStringLiteral("WM_FLISTCTRL_HEADER_CLICKED"),
        QStringLiteral("WM_XCOMBOLIST_VK_RETURN"),
        QStringLiteral("WM_XCOMBOLIST_VK_ESCAPE"),
        QStringLiteral("WM_XCOMBOLIST_KEYDOWN"),
        QStringLiteral("WM_XCOMBOLIST_LBUTTONUP"),
        QStringLiteral("WM_XLISTCTRL_COMBO_SELECTION"),
        QStringLiteral("WM_XLISTCTRL_CHECKBOX_CLICKED"),
        QStringLiteral("WM_IMAGEFRAMEWND_CHANGEPAGE"),
        QStringLiteral("WM_IMAGEFRAMEWND_CHANGEZOOM"),
        QStringLiteral("WM_IMAGEFRAMEWND_CHANGEAREASELECT"),
        QStringLiteral("WM_IMGVIEW_SCROLLBY"),
        QStringLiteral("WM_IMGVIEW_RBUTTONUP"),
        QStringLiteral("WM_IMGVIEW_CHANGEVIEWAREA"),
        QStringLiteral("WM_THUMBNAIL_LBUTTONDOWN"),
        QStringLiteral("WM_THUMBNAIL_LBUTTONUP"),
        QStringLiteral("WM_THUMBNAIL_MOUSEMOVE"),
        QStringLiteral("WM_THUMBNAIL_PAINT"),
        QStringLiteral("WM_THUMBNAIL_RBUTTONUP"),
    };
    // Hands out the one shared list, not a copy.
    return names;
}
