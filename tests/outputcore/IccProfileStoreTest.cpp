// The profile store: description files, folder listing, lookups by name, and lookups on other
// threads while the user profiles are replaced.
#include "outputcore/IccProfileStore.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

// ASSERT_TRUE returns from this helper alone: the calling test records the failure and goes on
// without the file.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

iccProfileRec Profile(const QString& folder, const QString& name) {
    iccProfileRec rec;
    rec.path = folder + u'/' + name + QStringLiteral(".icc");
    rec.name = name;
    return rec;
}

} // namespace

TEST(IccProfileStore, DescriptionFileFillsTheRecord) {
    const QByteArray longComment(1500, 'x');
    // 1022 ASCII bytes then a 3-byte character: the 1023-byte limit falls inside the character.
    const QByteArray cutCharacter = QByteArray(1022, 'y') + "\xE3\x81\x82tail";
    // 600 lines of 4 bytes are 2400 bytes. With CR LF counted as one they are 1800, and the limit
    // of 1023 falls exactly after 341 lines of "ab" and a break.
    QByteArray crlfComment;
    for (int i = 0; i < 600; ++i)
        crlfComment += "ab\r\n";
    struct Case {
        const char* what;
        // Keeps a missing description file apart from an empty one; both must still list the
        // profile, with 0 and empty texts.
        bool hasFile;
        // A plain literal would end at its first NUL, so the NUL case passes its length: 4 bytes
        // for the first two lines, 6 for "before", the NUL, 5 for "after" and the closing NUL make
        // 17.
        QByteArray bytes;
        // Leading blanks are skipped, one sign is taken and reading stops at the first non-digit:
        // "  -3x" gives -3, and "glossy" gives 0.
        int paperType;
        QString created;
        QString comment;
    };
    const Case cases[] = {
        {"three parts", true, "2\n2024/05/06 07:08\nglossy test", 2, "2024/05/06 07:08", "glossy test"},
        {"CR LF lines", true, "3\r\n2023/12/31 23:59\r\nfirst\r\nsecond", 3, "2023/12/31 23:59",
         "first\nsecond"},
        {"no description file", false, {}, 0, "", ""},
        {"multi-line comment keeps its breaks", true, "1\nT\nline a\nline b\n\nline d\n", 1, "T",
         "line a\nline b\n\nline d\n"},
        {"comment cut at 1023 bytes", true, "1\nT\n" + longComment, 1, "T", QString(1023, u'x')},
        {"CR LF counts once toward the limit", true, "1\nT\n" + crlfComment, 1, "T",
         QString::fromLatin1(crlfComment).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).left(1023)},
        {"a character the limit cuts is dropped whole", true, "1\nT\n" + cutCharacter, 1, "T",
         QString(1022, u'y')},
        {"comment ends at a NUL", true, QByteArray("1\nT\nbefore\0after", 17), 1, "T", "before"},
        {"CP932 comment", true, "2\n2024/01/02 03:04\n" + EncodeCp932(QStringLiteral("光沢紙用\r\n二行目")),
         2, "2024/01/02 03:04", QStringLiteral("光沢紙用\n二行目")},
        {"UTF-8 comment", true, "2\nT\n" + QStringLiteral("マット紙").toUtf8(), 2, "T",
         QStringLiteral("マット紙")},
        {"number read as atoi reads it", true, "  -3x\nT\n", -3, "T", ""},
        {"plus sign and tab", true, "\t+12 papers\n\n", 12, "", ""},
        {"no digits give 0", true, "glossy\nT\nc", 0, "T", "c"},
        {"empty first line leaves 0", true, "\n2024/05/06 07:08\nc", 0, "2024/05/06 07:08", "c"},
        {"empty second line leaves the time empty", true, "2\n\ncomment", 2, "", "comment"},
        {"only a number", true, "3", 3, "", ""},
        {"empty file", true, "", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString folder = testenv::NewFolder(QStringLiteral("desc"));
        const QString icc = folder + QStringLiteral("/paper.icc");
        // These bytes are no ICC profile, and the file is listed all the same: loading a folder
        // does not validate the profile.
        WriteFile(icc, "not read");
        if (c.hasFile)
            WriteFile(icc + QStringLiteral(".info"), c.bytes);
        IccProfileList list;
        LoadIccProfileFolder(list, folder);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].path, icc);
        EXPECT_EQ(list[0].name, QStringLiteral("paper"));
        EXPECT_EQ(list[0].paperType, c.paperType);
        EXPECT_EQ(list[0].created, c.created);
        EXPECT_EQ(list[0].comment, c.comment);
    }
}

// Bytes after line 1 that look like a UTF-16 byte-order mark are text of the file's own encoding:
// read as a mark they would turn both lines into UTF-16 and move the line break.
TEST(IccProfileStore, SecondLineStartingLikeAByteOrderMarkStaysText) {
    const QString folder = testenv::NewFolder(QStringLiteral("desc-bom"));
    const QString info = folder + QStringLiteral("/paper.icc.info");
    WriteFile(info, "1\n\xFE\xFF" + EncodeCp932(QStringLiteral("日付\r\n光沢紙\r\n二行目")));
    iccProfileRec rec;
    ASSERT_TRUE(ReadIccProfileDescription(rec, info));
    // What the two mark-like bytes decode to is left open, so the checks ask just that the second
    // line holds no break and ends with the expected text.
    EXPECT_FALSE(rec.created.contains(u'\n'));
    EXPECT_TRUE(rec.created.endsWith(QStringLiteral("日付")));
    EXPECT_EQ(rec.comment, QStringLiteral("光沢紙\n二行目"));
}

// Listed are visible plain files whose last extension is .icc. The .icm file, the .bak copy, the
// .info text, the hidden file and the folder named x.icc must all stay out.
TEST(IccProfileStore, FolderListsOnlyProfileFiles) {
    const QString folder = testenv::NewFolder(QStringLiteral("list"));
    WriteFile(folder + QStringLiteral("/b.icc"), "x");
    WriteFile(folder + QStringLiteral("/a.icc"), "x");
    WriteFile(folder + QStringLiteral("/a.icc.info"), "1\n");
    WriteFile(folder + QStringLiteral("/c.icm"), "x");
    WriteFile(folder + QStringLiteral("/d.icc.bak"), "x");
    WriteFile(folder + QStringLiteral("/.hidden.icc"), "x");
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/x.icc")));

    // The list starts with a stale record to show that loading replaces the content and does not
    // append to it.
    IccProfileList list{Profile(QStringLiteral("/old"), QStringLiteral("stale"))};
    LoadIccProfileFolder(list, folder);
    QStringList names;
    for (const iccProfileRec& r : list)
        names << r.name;
    names.sort();
    EXPECT_EQ(names, QStringList({QStringLiteral("a"), QStringLiteral("b")}));

    // A folder that does not exist empties the list, rather than leaving the a and b of the
    // previous load.
    LoadIccProfileFolder(list, folder + QStringLiteral("/missing"));
    EXPECT_TRUE(list.empty());
}

TEST(IccProfileStore, FindProfilePathSearchesDefaultsFirstAndExactly) {
    const QString defaults = testenv::NewFolder(QStringLiteral("defaults"));
    const QString users = testenv::NewFolder(QStringLiteral("users"));
    for (const QString& f :
         {defaults + QStringLiteral("/Shared.icc"), defaults + QStringLiteral("/Plain.icc"),
          users + QStringLiteral("/Shared.icc"), users + QStringLiteral("/Mine.icc")})
        WriteFile(f, "x");
    tagIccProfileStore store;
    store.LoadFrom(defaults, users);
    EXPECT_EQ(store.DefaultProfiles().size(), 2u);
    EXPECT_EQ(store.UserProfiles().size(), 2u);

    struct Case {
        QString name;
        QString path;
    };
    // Shared stands in both folders and the default one wins; Mine is found among the user
    // profiles after the defaults miss. The name must match in case and carry no extension, and an
    // empty name finds nothing.
    const Case cases[] = {
        {QStringLiteral("Shared"), defaults + QStringLiteral("/Shared.icc")},
        {QStringLiteral("Plain"), defaults + QStringLiteral("/Plain.icc")},
        {QStringLiteral("Mine"), users + QStringLiteral("/Mine.icc")},
        {QStringLiteral("mine"), QString()},
        {QStringLiteral("SHARED"), QString()},
        {QStringLiteral("Mine.icc"), QString()},
        {QString(), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store.FindProfilePath(c.name), c.path) << c.name.toStdString();

    // A snapshot taken before a replacement stays as it was; the defaults stay in the store.
    const auto before = store.Snapshot();
    // New.icc is not written to disk, yet its path is found below: lookups answer from the records
    // in the store.
    store.ReplaceUserProfiles({Profile(users, QStringLiteral("New"))});
    EXPECT_EQ(before->userProfiles.size(), 2u);
    EXPECT_EQ(store.FindProfilePath(QStringLiteral("Mine")), QString());
    EXPECT_EQ(store.FindProfilePath(QStringLiteral("New")), users + QStringLiteral("/New.icc"));
    EXPECT_EQ(store.FindProfilePath(QStringLiteral("Plain")), defaults + QStringLiteral("/Plain.icc"));
}

TEST(IccProfileStore, LookupsWhileTheUserProfilesAreReplacedSeeWholeLists) {
    // Two user lists of the same names in different folders: a lookup must find every name in one
    // list or the other, and a snapshot must hold one list only, never a mixture or a partial one.
    constexpr int kNames = 64;
    IccProfileList lists[2];
    for (int g = 0; g < 2; ++g)
        for (int i = 0; i < kNames; ++i)
            lists[g].push_back(Profile(QStringLiteral("/gen%1").arg(g), QStringLiteral("p%1").arg(i)));
    tagIccProfileStore store;
    // The first list is in place before the reader starts, because an empty user list would be
    // counted as torn.
    store.ReplaceUserProfiles(lists[0]);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, lookups{0};
    std::thread reader([&] {
        while (!done.load()) {
            const auto snap = store.Snapshot();
            const IccProfileList& users = snap->userProfiles;
            if (users.size() != kNames) {
                ++torn;
                continue;
            }
            // Section 0 is the empty text before the leading slash, so section 1 of "/gen0/p5.icc"
            // is "gen0".
            const QString folder = users.front().path.section(u'/', 1, 1);
            for (const iccProfileRec& r : users)
                if (r.path.section(u'/', 1, 1) != folder)
                    ++torn;
            // The lookup may meet a newer list than snap, so either folder is accepted; an empty
            // path means a name was missed. The counter walks from p0 to p63 and starts again.
            const QString path = store.FindProfilePath(QStringLiteral("p%1").arg(lookups % kNames));
            if (!path.startsWith(QStringLiteral("/gen0/")) && !path.startsWith(QStringLiteral("/gen1/")))
                ++torn;
            ++lookups;
        }
    });
    for (int i = 0; i < 3000; ++i)
        store.ReplaceUserProfiles(lists[i % 2]);
    // The replacements may be over before the reader has run much. Waiting for 200 lookups means
    // each of the 64 names was asked for at least three times.
    while (lookups.load() < 200)
        std::this_thread::yield();
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
