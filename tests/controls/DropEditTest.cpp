/*
 * Simulates drops on a CDropEdit and checks what comes out of each: the text of the field, the
 * folderDropped signal and the ids of the message boxes recorded by testenv. An accepted drop
 * changes the text and sends the signal without a box. A refused one leaves the text alone and
 * sends nothing. The answer to an expected box is set up before the drop, and the record is
 * cleared before the next case so that ids do not add up.
 */
#include "controls/CDropEdit.h"

#include "support/DropPaths.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

using testenv::DropPaths;

TEST(DropEdit, DroppedFolderReachesTheOwner) {
    CDropEdit edit;
    edit.show();
    QStringList told;
    QObject::connect(&edit, &CDropEdit::folderDropped, [&](const QString& p) { told << p; });
    const QString first = testenv::NewFolder(QStringLiteral("first"));
    const QString second = testenv::NewFolder(QStringLiteral("second"));
    EXPECT_TRUE(DropPaths(&edit, {first, second}));
    EXPECT_EQ(edit.text(), first); // only the first of several
    EXPECT_EQ(told, QStringList{first});
    EXPECT_TRUE(testenv::BoxIds().empty());
    // Nothing is left behind by the writability probe.
    EXPECT_TRUE(QDir(first).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
}

TEST(DropEdit, LinkToAFolderGivesTheFolder) {
    CDropEdit edit;
    QStringList told;
    QObject::connect(&edit, &CDropEdit::folderDropped, [&](const QString& p) { told << p; });
    const QString target = testenv::NewFolder(QStringLiteral("target"));
    // The link gets a folder of its own, and its path must not exist yet, as QFile::link does not
    // overwrite.
    const QString link = testenv::NewFolder(QStringLiteral("links")) + QStringLiteral("/to-target");
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(DropPaths(&edit, {link}));
    // Compared with the canonical path, because the path of the target may itself run through a
    // link.
    EXPECT_EQ(edit.text(), QDir(target).canonicalPath());
    // A real folder is no shortcut, which the function reports with an empty string.
    EXPECT_EQ(ResolveShortcutPath(target), QString());
}

TEST(DropEdit, DroppedFileOrUnwritableFolderIsRefusedWithMessage2516) {
    CDropEdit edit;
    // A known text, so that a refused drop that still changed the field would show.
    edit.setText(QStringLiteral("/keep"));
    int told = 0;
    QObject::connect(&edit, &CDropEdit::folderDropped, [&] { ++told; });
    const QString file = testenv::NewFolder() + QStringLiteral("/page.tif");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    testenv::ExpectBoxes({IDOK});
    DropPaths(&edit, {file});
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{2516});
    EXPECT_TRUE(testenv::Boxes().back().request.text.startsWith(file));
    EXPECT_TRUE(testenv::Boxes().back().request.flags & MB_ICONERROR);
    EXPECT_EQ(edit.text(), QStringLiteral("/keep"));

    // An owner's writability test that says no (a share that is gone) is reported as well,
    // by a field that was placed into an existing form as by one made on its own.
    testenv::ClearBoxes();
    const QString folder = testenv::NewFolder();
    edit.SetWritableCheck([](const QString&) { return false; });
    testenv::ExpectBoxes({IDOK});
    DropPaths(&edit, {folder});
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{2516});
    EXPECT_EQ(edit.text(), QStringLiteral("/keep"));
    // The counter runs through the whole test, so it covers both the dropped file and the
    // unwritable folder.
    EXPECT_EQ(told, 0);
}

TEST(DropEdit, IgnoredWhileScanningAndNotTakenWhenDropsAreOff) {
    CDropEdit edit;
    int told = 0;
    QObject::connect(&edit, &CDropEdit::folderDropped, [&] { ++told; });
    bool scanning = true;
    // The check captures the flag by reference, so changing the variable is enough to end the
    // scan.
    edit.SetScanningCheck([&] { return scanning; });
    const QString folder = testenv::NewFolder();
    DropPaths(&edit, {folder});
    DropPaths(&edit, {folder + QStringLiteral("/missing")}); // no box while scanning
    EXPECT_TRUE(edit.text().isEmpty());
    // Scanning ends first, so that only the switched-off drops can be the reason for the next
    // refusal.
    scanning = false;
    edit.SetDropsAccepted(false);
    DropPaths(&edit, {folder});
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(testenv::BoxIds().empty());
}
