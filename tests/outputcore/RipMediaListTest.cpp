/*
 * Checks how a medium is looked up in a hot folder's CALDERA/medias.xml, which conditions end the
 * lookup early, and how the host of a share is probed. A test writes the XML, calls
 * LoadRipMediaList with two lists and a flag passed by reference, then compares the result, lists,
 * flag and message boxes. Answers to boxes are queued through testenv before the call that raises
 * them. The echo counter and the choice of ping method are static in CIcmpPing, so tests compare
 * counts with a value taken beforehand and set the method back at the end.
 */
#include "outputcore/RipMediaList.h"
#include "base/CIcmpPing.h"
#include "outputcore/OutputRecords.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace {

QString HotFolderWithMedia(const QByteArray& xml) {
    const QString hot = testenv::NewFolder(QStringLiteral("hot"));
    QDir().mkpath(hot + QStringLiteral("/CALDERA"));
    QFile f(hot + QStringLiteral("/CALDERA/medias.xml"));
    // EXPECT rather than ASSERT, because a gtest ASSERT can only be used in a function returning
    // void. The file is closed when f goes out of scope on return, so the caller finds the XML on
    // disk.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(xml);
    return hot;
}

// The two media are uneven on purpose: the first yields 6 entries, the second 8, as it has two
// modes and the last lacks a render intent. Tests below rely on the sum of 14.
const QByteArray kTwoMedia = R"(<?xml version="1.0" encoding="UTF-8"?>
<medias>
  <media><name>Plain Paper</name><mediatype>bond</mediatype>
    <mode><colormode>CMYK</colormode><renderintent>perceptual</renderintent></mode>
  </media>
  <media><name>光沢紙</name><mediatype>glossy</mediatype>
    <mode><colormode>CMYK</colormode><renderintent>saturation</renderintent></mode>
    <mode><colormode>Gray</colormode></mode>
  </media>
</medias>)";

// Starts with one stale entry in each list, so that a test can tell lists that were cleared or
// refilled from lists that were left alone.
struct Lists {
    QStringList keys{QStringLiteral("old")}, values{QStringLiteral("entry")};
};

} // namespace

TEST(LoadRipMediaList, MediaListAnswers) {
    struct Case {
        const char* what;
        QByteArray xml;
        QString wanted;
        int result;
        std::vector<int> boxes;
        QStringList keys;
    };
    // One key for each element below the root, in document order; the medias element itself gives
    // none. A name that is not found still leaves the lists filled, as the "case differs" row
    // shows, while an unreadable file leaves them empty.
    const QStringList allKeys = {"media",        "name",         "mediatype", "mode",      "colormode",
                                 "renderintent", "media",        "name",      "mediatype", "mode",
                                 "colormode",    "renderintent", "mode",      "colormode"};
    // The cut at 120 bytes falls just after the "<" that follows the first mode tag. The wanted
    // name "Plain Paper" is complete by then, yet the lookup must fail and the entries read so far
    // must not stay in the lists.
    const Case cases[] = {
        {"second media matches", kTwoMedia, QStringLiteral("光沢紙"), 1, {}, allKeys},
        {"case differs", kTwoMedia, QStringLiteral("plain paper"), 0, {199}, allKeys},
        {"empty file", QByteArray(), QStringLiteral("Plain Paper"), 0, {199}, {}},
        {"not XML", QByteArray("media name Plain Paper"), QStringLiteral("Plain Paper"), 0, {199}, {}},
        {"cut-off XML", kTwoMedia.left(120), QStringLiteral("Plain Paper"), 0, {199}, {}},
    };
    for (const Case& c : cases) {
        // Boxes recorded for an earlier row would otherwise show up in this row's BoxIds.
        testenv::ClearBoxes();
        if (!c.boxes.empty())
            testenv::ExpectBoxes({IDOK});
        const QString hot = HotFolderWithMedia(c.xml);
        Lists l;
        int external = 1;
        EXPECT_EQ(LoadRipMediaList(hot, 1, c.wanted, external, l.keys, l.values), c.result) << c.what;
        EXPECT_EQ(testenv::BoxIds(), c.boxes) << c.what;
        EXPECT_EQ(l.keys, c.keys) << c.what;
        EXPECT_EQ(l.keys.size(), l.values.size());
        EXPECT_EQ(external, 1);
    }
}

TEST(LoadRipMediaList, EntriesInDocumentOrder) {
    QStringList keys, values;
    ReadRipMediaFile(HotFolderWithMedia(kTwoMedia) + QStringLiteral("/CALDERA/medias.xml"), keys, values);
    // Elements that only hold other elements, media and mode, get a single blank as value, which
    // keeps both lists the same length and lets an index in one serve the other.
    EXPECT_EQ(values, QStringList({" ", "Plain Paper", "bond", " ", "CMYK", "perceptual", " ", "光沢紙",
                                   "glossy", " ", "CMYK", "saturation", " ", "Gray"}));
}

TEST(LoadRipMediaList, ChecksBeforeTheLookup) {
    const QString hot = HotFolderWithMedia(kTwoMedia);
    // Taken before the first call, so the comparison further down covers the three calls on this
    // folder path and the empty one.
    const int echoes = CIcmpPing::EchoCountForTest();
    Lists l;

    // No hot folder: nothing to check.
    int external = 1;
    EXPECT_EQ(LoadRipMediaList(QString(), 1, QStringLiteral("x"), external, l.keys, l.values), 1);

    // Server-side colour management off: go on, lists untouched.
    external = 0;
    // No medium in the file is called "x", so a result of 1 can only mean that the lookup was
    // skipped.
    EXPECT_EQ(LoadRipMediaList(hot, 1, QStringLiteral("x"), external, l.keys, l.values), 1);
    EXPECT_EQ(l.keys, QStringList{QStringLiteral("old")});

    // No ICC use: the record stops leaving colour management to the server.
    external = 1;
    EXPECT_EQ(LoadRipMediaList(hot, 0, QStringLiteral("x"), external, l.keys, l.values), 1);
    EXPECT_EQ(external, 0);
    EXPECT_EQ(l.keys, QStringList{QStringLiteral("old")});

    // A local hot folder is never pinged.
    EXPECT_EQ(CIcmpPing::EchoCountForTest(), echoes);

    // Media file missing: message 198, naming the file and the folder it was looked for in.
    testenv::ExpectBoxes({IDOK});
    // The call with ICC usage 0 cleared the flag. Left at 0, it would end the next call with 1
    // before the media file was looked for.
    external = 1;
    const QString bare = testenv::NewFolder();
    EXPECT_EQ(LoadRipMediaList(bare, 1, QStringLiteral("x"), external, l.keys, l.values), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{198});
    // ASSERT stops the test here, since back() on an empty list is undefined.
    ASSERT_FALSE(testenv::Boxes().empty());
    EXPECT_TRUE(testenv::Boxes().back().request.text.contains(bare + QStringLiteral("/CALDERA/medias.xml")))
        << testenv::Boxes().back().request.text.toStdString();
}

TEST(CIcmpPing, ReachabilityOfPaths) {
    // The system ping program is the way here when the kernel refuses unprivileged ICMP sockets;
    // both ways are exercised.
    for (bool forceProgram : {false, true}) {
        CIcmpPing::UseProgramForTest(forceProgram);
        CIcmpPing ping;
        ASSERT_TRUE(ping.IsReady());
        // Read again on each pass, because the counter runs on from the first method to the
        // second.
        const int before = CIcmpPing::EchoCountForTest();
        EXPECT_FALSE(ping.IsPathReachable(QString()));
        EXPECT_TRUE(ping.IsPathReachable(QStringLiteral("/srv/hot")));
        // Neither an empty path nor a local one sends an echo, though the first counts as
        // unreachable and the second as reachable.
        EXPECT_EQ(CIcmpPing::EchoCountForTest(), before);
        EXPECT_TRUE(ping.IsPathReachable(QStringLiteral("//127.0.0.1/share/hot")));
        EXPECT_TRUE(ping.IsPathReachable(QStringLiteral("\\\\localhost\\share")));
        // One echo for each share path: the host is found behind leading slashes and backslashes
        // alike.
        EXPECT_EQ(CIcmpPing::EchoCountForTest(), before + 2);
        // An unresolvable name, or one that would read as an option, sends nothing.
        EXPECT_FALSE(ping.Ping(QStringLiteral("no-such-host.invalid")));
        EXPECT_FALSE(ping.IsPathReachable(QStringLiteral("//-c/share")));
        EXPECT_EQ(CIcmpPing::EchoCountForTest(), before + 2);
    }
    CIcmpPing::UseProgramForTest(false);
}

TEST(CIcmpPing, WithoutAnyWayToPingEveryShareIsUnreachable) {
    CIcmpPing::UseProgramForTest(true, QStringLiteral("no-such-ping-program"));
    testenv::ExpectBoxes({IDOK, IDOK, IDOK});
    {
        CIcmpPing ping;
        EXPECT_FALSE(ping.IsReady());
        EXPECT_FALSE(ping.Ping(QStringLiteral("127.0.0.1")));
    }
    Lists l;
    // The flag must be 1 here; with 0 the call would return 1 without needing the share.
    int external = 1;
    EXPECT_EQ(LoadRipMediaList(QStringLiteral("//127.0.0.1/hot"), 1, QStringLiteral("x"), external, l.keys,
                               l.values),
              0);
    // An unreachable share ends with the same message as a missing media file. Only the last box
    // is compared, not those raised before it.
    EXPECT_EQ(testenv::BoxIds().back(), 198);
    CIcmpPing::UseProgramForTest(false);
}

TEST(LoadRipMediaList, HotFolderRecordFillsTheMediaLists) {
    struct {
        QStringList m_ripMediaKeys, m_ripMediaValues; // as the application holds them
    } app;
    hotFolderServerList record;
    record.Init();
    CopyToFixed(record.serverPath, HotFolderWithMedia(kTwoMedia));
    // The record's ICC file name field carries the medium name to look for.
    CopyToFixed(record.iccfilename, QStringLiteral("Plain Paper"));
    record.iccUsage = 1;
    // Init leaves this at 0, which would make the call succeed with the lists untouched.
    record.isExternalCMS = 1;
    EXPECT_EQ(LoadRipMediaList(record, app.m_ripMediaKeys, app.m_ripMediaValues), 1);
    EXPECT_EQ(app.m_ripMediaKeys.size(), 14);
    // Index 0 is the blank value of the first media element, so its name stands at index 1.
    EXPECT_EQ(app.m_ripMediaValues.at(1), QStringLiteral("Plain Paper"));
    record.iccUsage = 0;
    EXPECT_EQ(LoadRipMediaList(record, app.m_ripMediaKeys, app.m_ripMediaValues), 1);
    // This overload takes the flag from the record and writes the change back into it.
    EXPECT_EQ(record.isExternalCMS, 0);
}
