// Output job records: clearing a job, and texts that do not fit their fields.
#include "outputcore/OutputRecords.h"
#include "base/FileUtils.h"
#include "platform/TextCodec.h"

#include <cstring>
#include <gtest/gtest.h>

TEST(OutputRecords, InitClearsTheJobButLeavesPageAndAllPages) {
    ftpQueryList job;
    std::memset(&job, 0xAB, sizeof(job));
    job.page = 7;
    job.allPages = 1;
    job.Init();

    EXPECT_EQ(job.copies, 1);
    EXPECT_EQ(job.page, 7);
    EXPECT_EQ(job.allPages, 1);
    EXPECT_EQ(job.collateLines, 0);
    for (const char* text : {job.lprServer.serverName, job.lprServer.aliasName, job.lprServer.queueName,
                             job.hotFolder.serverPath, job.hotFolder.iccfilename, job.hotFolder.aliasname,
                             job.fileToSend, job.namePath, job.ownerName})
        EXPECT_EQ(text[0], 0);
    // The hot-folder part as a new hot-folder record: ICC usage 1, paper type unset, the rest 0.
    const hotFolderServerList& h = job.hotFolder;
    EXPECT_EQ(h.iccUsage, 1);
    EXPECT_EQ(h.paperType, -1);
    for (int v : {h.colorMode, h.colorModeColor, h.colorModeBW, h.inkEconomy, h.stackerMode, h.collate,
                  h.reverse, h.isExternalCMS})
        EXPECT_EQ(v, 0);
    // Every byte of the texts is cleared, not only the first: records are copied whole.
    EXPECT_EQ(job.ownerName[sizeof(job.ownerName) - 1], 0);
    EXPECT_EQ(job.hotFolder.serverPath[sizeof(job.hotFolder.serverPath) - 1], 0);
}

TEST(OutputRecords, OwnerIsCutAtACharacterBoundary) {
    ftpQueryList job;
    job.Init();
    const struct {
        QString owner;
        QString stored;
        bool fits;
    } cases[] = {
        {QString(39, u'a'), QString(39, u'a'), true},
        {QString(40, u'a'), QString(39, u'a'), false},
        // Three bytes a character: 13 fit in 39 bytes, the 14th would be split.
        {QString(13, u'山'), QString(13, u'山'), true},
        {QString(14, u'山'), QString(13, u'山'), false},
        {QStringLiteral("ab") + QString(13, u'山'), QStringLiteral("ab") + QString(12, u'山'), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(job.SetOwnerName(c.owner), c.fits) << c.owner.toStdString();
        EXPECT_EQ(job.OwnerName(), c.stored) << c.owner.toStdString();
        EXPECT_TRUE(IsValidUtf8(QByteArray(job.ownerName)));
    }
}

TEST(OutputRecords, LongNamePathKeepsItsFileName) {
    ftpQueryList job;
    job.Init();
    const QString folder = QStringLiteral("/srv/") + QString(60, u'f') + u'/' + QString(60, u'g') + u'/' +
                           QString(30, u'部') + u'/' + QString(60, u'h');
    const QString path = folder + QStringLiteral("/図面 plan.pdf");
    ASSERT_GT(path.toUtf8().size(), 290);

    EXPECT_FALSE(job.SetNamePath(path));
    const QString stored = job.NamePath();
    EXPECT_LT(stored.toUtf8().size(), 260);
    EXPECT_TRUE(stored.startsWith(u'/'));
    EXPECT_TRUE(path.endsWith(stored));
    EXPECT_EQ(GetFileNamePart(stored), QStringLiteral("図面 plan.pdf"));
    EXPECT_EQ(GetFileBaseName(stored), QStringLiteral("図面 plan"));

    // A file name that fills most of the field still comes whole.
    const QString longName = QString(240, u'n') + QStringLiteral(".tif");
    EXPECT_FALSE(job.SetNamePath(folder + u'/' + longName));
    EXPECT_EQ(job.NamePath(), u'/' + longName);

    // A path that fits is kept as it is.
    EXPECT_TRUE(job.SetNamePath(QStringLiteral("/home/u/scan.tif")));
    EXPECT_EQ(job.NamePath(), QStringLiteral("/home/u/scan.tif"));
}

TEST(OutputRecords, FileToSendThatDoesNotFitIsRefused) {
    ftpQueryList job;
    job.Init();
    EXPECT_TRUE(job.SetFileToSend(QStringLiteral("/tmp/a.tif")));
    EXPECT_EQ(job.FileToSend(), QStringLiteral("/tmp/a.tif"));
    // A cut path would name another file: nothing is stored.
    EXPECT_FALSE(job.SetFileToSend(QStringLiteral("/tmp/") + QString(300, u'x')));
    EXPECT_TRUE(job.FileToSend().isEmpty());
}
