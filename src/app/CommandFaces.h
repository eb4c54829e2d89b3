#pragma once

#include <QIcon>
#include <QKeySequence>
#include <QString>

// How each command of the menus and toolbars looks: its freedesktop icon name, the access letter
// of its menu entry and the platform's standard shortcut. One table for the whole program, kept
// beside the command table (AppCommands): a subsystem that adds a button adds its line here.
struct CommandFace {
    int id;
    const char* iconName;               // a freedesktop icon name; null when no theme has one
    const char* drawnLabel;             // the text of the drawn face used without a themed icon
    char accessKey;                     // the menu entry's access letter; 0 when the command has no entry
    QKeySequence::StandardKey shortcut; // UnknownKey when the command has none
    int toolbarImage = 0;               // an entry that shows a toolbar image (ToolbarImageIcon)
};

// The keys of a standard shortcut on this platform. Where the platform names none for Quit (a
// platform without a desktop's key scheme), the desktops' common Ctrl+Q.
QList<QKeySequence> CommandShortcuts(QKeySequence::StandardKey key);

// The line of a command id, or null.
const CommandFace* FindCommandFace(int id);
// Every line of the table.
const CommandFace* CommandFaces(int* count);

// The icon of a command: the theme's icon of its name, else a drawn face (a framed square with
// the face's label, or the first character of `fallbackText`). Installs the icon theme first.
QIcon CommandIcon(int id, const QString& fallbackText = QString());
// The images of the hatch and text-stamp toolbar buttons, which show the active image document's
// hatch pattern (37 + pattern: black diagonal, vertical and horizontal lines, then the same in red)
// and stamp colour (43 + colour: black, red, grey). A stamp image is the theme's text icon marked
// with its colour; a hatch image, and a stamp image where no theme has the text icon, is a drawn
// face. Null for any other index. The entries of the two buttons' menus show the same images.
QIcon ToolbarImageIcon(int index);
inline constexpr int kFirstHatchImage = 37;
inline constexpr int kFirstStampImage = 43;
inline constexpr int kLastToolbarImage = 45;

// A menu text with the command's access letter, Japanese style: "開く(&O)". Text that already
// holds an access letter, or a command without one, is returned as it is.
QString WithAccessKey(const QString& text, char accessKey);

// The freedesktop icon theme the program installs ("mate"): the fallback theme, and the theme
// itself when the desktop names none, so the program looks the same under a bare X server, in
// CI screenshots and on a desktop. The folders of the XDG data directories are added to the
// theme search path, and the program icon becomes the windows' icon when none is set. Safe to
// call more than once.
void InstallIconTheme();
inline constexpr const char* kFallbackIconTheme = "mate";
// The themed icon that stands for the program (its windows, the desktop entry).
inline constexpr const char* kProgramIconName = "scanner";
