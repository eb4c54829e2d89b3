#pragma once
// What the toolbar customisation allows, on the toolbars' entries as command ids (0 a separator):
// the default buttons of the program's two toolbars, which commands a toolbar may take, and the
// names of the toolbars the user makes.

#include <QList>
#include <QString>
#include <QStringList>

class CToolbarCustomiseRules {
public:
    // The resource ids of the program's toolbars; those the user makes count from
    // kFirstUserToolBarId.
    static constexpr int kStandardToolBarId = 311;
    static constexpr int kImageToolBarId = 312;
    static constexpr int kFirstUserToolBarId = 0xE828;

    // The default entries of a toolbar, separators as 0: the standard and the image-editing
    // toolbar's; none for a toolbar of the user's.
    static QList<int> DefaultEntries(int toolBarId);
    // The commands the image-editing toolbar shows as controls of their own (the zoom, page and
    // despeckle-size boxes, the hatching and text stamp menu buttons). They stand only there.
    static bool IsImageToolBarControl(int id);
    // Whether command `id` may be put on a toolbar holding `entries`: a command stands once on a
    // toolbar, a control only on the image-editing toolbar; separators always.
    static bool CanAdd(const QList<int>& entries, int id, int toolBarId);

    // The longest toolbar name in UTF-8 bytes: it stands in the View menu and on the toolbar.
    static constexpr int kMaxNameBytes = 64;
    // A toolbar name the user gave, trimmed: 0 when it can be taken, else the message that refuses
    // it (empty, longer than kMaxNameBytes, holding a line break or another control character, or
    // the name of another toolbar in `otherNames`). The messages take the name as %1 and the
    // limit as %2.
    static int NameProblem(const QString& name, const QStringList& otherNames);
    // The name a new toolbar gets: "ユーザー定義ツールバーn" with the lowest n not among `names`.
    static QString NewName(const QStringList& names);

    // A menu or command text as a list shows it: without its access letter and ellipsis.
    static QString PlainText(const QString& menuText);
};
