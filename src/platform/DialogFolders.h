#pragma once

#include <QString>

// Where the program's file dialogs start: the folder last used for the same kind of file,
// remembered per user (section "DialogFolders" of the per-user settings store, one value per
// kind), else the user's documents folder, else the home folder. A folder that no longer exists,
// and the installation folder, are never offered.
class CDialogFolders {
public:
    // The folder a dialog for `kind` (for example "dat" or "open") starts in.
    static QString StartFolder(const QString& kind);
    // Remembers the folder of a file the user chose (or a folder itself) for `kind`.
    static void Remember(const QString& kind, const QString& chosenPath);
};
