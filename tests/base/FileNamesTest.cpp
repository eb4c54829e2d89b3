/*
 * Runs the file name rules and the disk queries over tables of input and expected result. The name
 * tests go from silent checks to the check that reports through message boxes, then to the
 * functions that turn a bad name into a usable one. Recorded boxes are shared state of the test
 * environment, so the loops that compare them clear the record and set the answer again before
 * each call. The disk test works mostly in a new folder of its own.
 */
#include "base/FileNames.h"
#include "base/DiskUtils.h"
#include "platform/StringTable.h"
#include "support/TestEnvironment.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>
#include <unistd.h>

// The function returns true for a usable name, so false marks the reserved ones. Case, folder and
// extension do not count: /scan/out/Aux.tif is judged as aux. The whole name has to match, so
// com10, console and icon pass.
TEST(FileNames, ReservedDeviceNames) {
    struct Case {
        const char* name;
        bool notReserved;
    } cases[] = {{"COM1", false}, {"lpt9", false},   {"con.txt", false}, {"/scan/out/Aux.tif", false},
                 {"nul", false},  {"clock$", false}, {"prn", false},     {"com0", true},
                 {"com10", true}, {"console", true}, {"lpt", true},      {"icon", true}};
    for (const Case& c : cases)
        EXPECT_EQ(IsNotReservedDeviceName(QString::fromLatin1(c.name)), c.notReserved) << c.name;
}

// The last path component is what gets judged. Slashes before it are accepted, but a path ending
// in a slash has no name left and fails, as does a name with nothing before its extension.
TEST(FileNames, SilentValidity) {
    struct Case {
        const char* name;
        bool valid;
    } cases[] = {{"page001.tif", true},    {"/scan/out/page.tif", true}, {"  ", false},    {"con", false},
                 {"/scan/CON.pdf", false}, {"a|b.tif", false},           {"a.b*c", false}, {".tif", false},
                 {"/scan/out/", false},    {"図面 01.tif", true},        {"a~b", false},   {"a;b", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFileName(QString::fromUtf8(c.name)), c.valid) << c.name;
}

TEST(FileNames, CheckWithMessagesInOrder) {
    testenv::AnswerAllBoxes(IDOK);
    struct Case {
        QString name;
        int message; // 0: accepted
    } cases[] = {
        {QStringLiteral("   "), 2004},
        {QString(), 2004},
        {QStringLiteral(" con "), 1002},
        {QString(300, u'a'), 2005},
        {QString(256, u'a'), 2005},
        {QString(255, u'a'), 0},
        {QString(86, u'図'), 2005}, // 86 characters, 258 bytes
        {QString(85, u'図'), 0},
        {QStringLiteral("a\tb"), 1001},
        {QStringLiteral("a") + QChar(0) + QStringLiteral("b"), 1001},
        {QStringLiteral("a\x7f"), 1001},
        {QStringLiteral("a|b"), 1001},
        {QStringLiteral("sub/name"), 1001},
        {QStringLiteral("a\"b"), 1001},
        {QStringLiteral(" 図面01 "), 0},
    };
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        EXPECT_EQ(CheckFileNameWithMessage(c.name), c.message == 0) << c.name.toStdString();
        EXPECT_EQ(testenv::BoxIds(), c.message ? std::vector<int>{c.message} : std::vector<int>{})
            << c.name.toStdString();
    }
    EXPECT_TRUE(LoadResString(1001).endsWith(QStringLiteral("\n \\ / : , ; * ? \" < > | ~")));
}

TEST(FileNames, MakeValidFileName) {
    const QDate today = QDate::currentDate();
    // Expected name for empty or blank input, for example image0307 on 7 March.
    const QString dated = QString::asprintf("image%02d%02d", today.month(), today.day());
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("  con  "), QStringLiteral("image-con")},
        {QStringLiteral("LPT1.tif"), QStringLiteral("image-LPT1.tif")},
        {QString(), dated},
        {QStringLiteral("   "), dated},
        {QStringLiteral("a:b*c"), QStringLiteral("abc")},
        {QStringLiteral("???"), QString()},
        {QStringLiteral("x/y\\z~\"q\""), QStringLiteral("xyzq")},
        {QString(300, u'n'), QString(252, u'n')},
        {QString(256, u'n'), QString(252, u'n')},
        {QString(255, u'n'), QString(255, u'n')},
        {QString(100, u'図'), QString(84, u'図')}, // cut to 252 bytes between characters
        {QStringLiteral("a\x01"
                        "b\x1b[c"),
         QStringLiteral("ab[c")},
        {QStringLiteral("図面 01"), QStringLiteral("図面 01")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeValidFileName(c.in), c.out) << c.in.toStdString();
}

// The result is the first non-empty run between invalid characters: ::ab:c gives ab, where
// MakeValidFileName joins the pieces to abc. Empty input reports a message too.
TEST(FileNames, RemoveInvalidCharsKeepsTheFirstUsableRun) {
    testenv::AnswerAllBoxes(IDOK);
    struct Case {
        const char* in;
        const char* out;
        bool message;
    } cases[] = {{"a:b", "a", true},     {":b", "b", true},        {"", "", true},   {"name", "name", false},
                 {"::ab:c", "ab", true}, {"ab|cd|ef", "ab", true}, {"***", "", true}};
    for (const Case& c : cases) {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(IDOK);
        EXPECT_EQ(RemoveInvalidFileNameChars(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
        EXPECT_EQ(testenv::BoxIds(), c.message ? std::vector<int>{1001} : std::vector<int>{}) << c.in;
    }
    EXPECT_TRUE(IsCleanFileName(QStringLiteral("page")));
    EXPECT_FALSE(IsCleanFileName(QString()));
    EXPECT_FALSE(IsCleanFileName(QStringLiteral("a,b")));
}

TEST(DiskFunctions, SizesSupportedTypesAndWritableProbe) {
    const QString dir = testenv::NewFolder();
    const QString big = dir + QStringLiteral("/big.bin");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(5LL * 1024 * 1024 * 1024)); // 5 GB, a hole: takes no space
    }
    // 5 GB does not fit in 32 bits. The 32-bit size stops at its maximum instead of wrapping round
    // to 1 GB.
    EXPECT_EQ(GetFileSize32(big), 0xFFFFFFFFu);
    EXPECT_EQ(GetFileSize64(big), 5ULL * 1024 * 1024 * 1024);
    EXPECT_EQ(GetFileSize32(dir + QStringLiteral("/missing")), 0u);
    EXPECT_EQ(GetFileSize64(dir + QStringLiteral("/missing")), 0u);

    struct Case {
        const char* name;
        bool supported;
    } cases[] = {{"a.tif", true},   {"a.TIF", true},   {"a.kvd", true},  {"a.pdf", true}, {"a.jpg", true},
                 {"a.tiff", false}, {"a.jpeg", false}, {"a.png", false}, {"if", false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsSupportedImageFile(QString::fromLatin1(c.name)), c.supported) << c.name;

    EXPECT_TRUE(IsFolderWritable(dir));
    EXPECT_FALSE(IsFolderWritable(dir + QStringLiteral("/missing")));
    EXPECT_FALSE(IsFolderWritable(dir + QStringLiteral("/big.bin"))); // a file is no folder
    // The writable probe must leave no file behind, not even a hidden one.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("big.bin")});

    EXPECT_GT(GetFreeDiskSpace(dir + QStringLiteral("/file.tif")), 0u);
    EXPECT_GT(GetFreeDiskSpace(dir), 0u);
    EXPECT_GT(GetTempFolderFreeSpace(), 0u);
}
