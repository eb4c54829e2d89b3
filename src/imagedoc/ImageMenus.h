#pragma once

#include <QString>

// The texts of the image windows' menu items by command id (the view's context menu 316, the
// deskew menus 319 and 320, the thumbnail menu 318, the View menu's image entries and the page commands of
// the Edit menu); empty for an id that is not one of them.
QString ImageMenuText(int id);
