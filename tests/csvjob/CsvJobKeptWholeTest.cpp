// A CSV job never loses a row, a sheet or the user's folder choice: blank lines in the rows file,
// save folders measured in bytes (typed, browsed or dropped), sheets whose existing file the user
// keeps, the information file written after the results it lists, and part files that a killed
// delivery left in the save folder.
#include "CheckoutFixture.h"
#include "csvjob/CCheckinDelivery.h"
#include "platform/FileLock.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

using namespace csvviewstest;

namespace {

class CsvJobKeptWhole : public CheckoutFixture {
protected:
    // A black-and-white page, saved as it is.
    const Sheet kPage{fixtures::Kind::Bilevel};

    void TearDown() override {
        CScanjobFormView::SetFolderChooser({});
        CCheckinDelivery::SetOverwriteAskerForTest({});
        CheckoutFixture::TearDown();
    }
    QString Result(int sheet, const QString& ext = QStringLiteral(".tif")) const {
        return saveFolder + QStringLiteral("/s%1").arg(sheet) + ext;
    }
    // Every folder below `root`, so a test can tell that nothing new was made anywhere.
    static QStringList FoldersBelow(const QString& root) {
        QStringList all;
        QDir dir(root);
        for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            all << dir.filePath(name);
            all << FoldersBelow(dir.filePath(name));
        }
        return all;
    }
    // Drops the folder onto the widget as a file manager does.
    static void DropFolder(QWidget* target, const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        const QPoint pos = target->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    // Three scanned sheets of a job whose information file holds the save name and column 2.
    void ScannedWithInformation(bool perFile) {
        Scanned({kPage, kPage, kPage});
        CcsvtempleteRec& rec = Job()->m_template;
        rec.m_makeResultFile = 1;
        rec.m_resultPerScanFile = perFile ? 1 : 0;
        rec.m_resultLabel = 0;
        rec.m_resultColumnUsed[1] = 1;
        CopyToFixed(rec.m_resultExtension, QStringLiteral(".att"));
    }
    // Three scanned sheets, the second of which has a file in the save folder already, which the
    // user keeps (いいえ): that sheet's row stays open and no information file speaks of it.
    void CheckAKeptFile(bool perFile) {
        ScannedWithInformation(perFile);
        ASSERT_TRUE(QDir().mkpath(saveFolder));
        ASSERT_TRUE(testenv::WriteFileBytes(Result(1), "earlier"));
        CCheckinDelivery::SetOverwriteAskerForTest([](const QString&, int* applyToAll) {
            *applyToAll = 0;
            return false;
        });
        QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
        EXPECT_EQ(Statuses(), (QStringList{kCsvStatusDone, kCsvStatusNotDone, kCsvStatusDone}));
        EXPECT_EQ(testenv::ReadFileBytes(Result(1)), "earlier");
        EXPECT_TRUE(QFileInfo::exists(Result(0)));
        EXPECT_TRUE(QFileInfo::exists(Result(2)));
        if (perFile) {
            EXPECT_EQ(QString::fromUtf8(testenv::ReadFileBytes(Result(2, QStringLiteral(".att")))),
                      QStringLiteral("s2.tif,t2\r\n"));
            EXPECT_FALSE(QFileInfo::exists(Result(1, QStringLiteral(".att"))));
        } else {
            EXPECT_EQ(QString::fromUtf8(testenv::ReadFileBytes(saveFolder + QStringLiteral("/job1.att"))),
                      QStringLiteral("s0.tif,t0\r\ns2.tif,t2\r\n"));
        }
    }
    QStringList Statuses() const {
        QStringList s;
        for (int r = 0; r < Job()->m_rows.size(); ++r)
            s << Job()->GetCell(1, r);
        return s;
    }
};

TEST_F(CsvJobKeptWhole, BlankLinesInTheRowsFileLoseNoRow) {
    const QString kept = QStringLiteral("s1,未実施\r\ns2,未実施\r\ns3,完了\r\n");
    const char* const files[] = {"s1,未実施\r\n\r\ns2,未実施\r\ns3,完了\r\n",
                                 "s1,未実施\n\n   \ns2,未実施\n\ns3,完了",
                                 "\r\ns1,未実施\r\ns2,未実施\r\n\r\n\r\ns3,完了\r\n\r\n"};
    for (const char* rows : files) {
        SCOPED_TRACE(rows);
        const QString stem = testenv::NewFolder(QStringLiteral("blank")) + QStringLiteral("/job.");
        CcsvtempleteRec rec;
        CopyToFixed(rec.m_separator, QStringLiteral(","));
        ASSERT_TRUE(testenv::WriteFileBytes(
            stem + QStringLiteral("prm"),
            CScanjob::BuildJobFile(rec, QStringLiteral("L"), {"a", "b", "c", kCsvHeaderMarker, "T"})));
        ASSERT_TRUE(testenv::WriteFileBytes(stem + QStringLiteral("csv"), QByteArray(rows)));
        {
            CScanjob job(stem + QStringLiteral("prm"));
            ASSERT_EQ(job.m_filesHeld, 1);
            ASSERT_EQ(job.m_rows.size(), 3);
            EXPECT_EQ(job.GetCell(0, 2), QStringLiteral("s3"));
            EXPECT_EQ(job.GetCell(1, 2), kCsvStatusDone);
            EXPECT_TRUE(job.Save());
        }
        EXPECT_EQ(QString::fromUtf8(testenv::ReadFileBytes(stem + QStringLiteral("csv"))), kept);
    }
}

TEST_F(CsvJobKeptWhole, ASaveFolderTooLongInBytesIsRefusedHoweverItCame) {
    Scanned({kPage, kPage});
    const QString chosenBefore = Job()->GetSaveFolder();
    ASSERT_EQ(chosenBefore, saveFolder);
    // 90 kanji in two folders: few characters, but more bytes than the job's 260-byte field.
    const QString deep =
        folder + QLatin1Char('/') + QString(45, u'図') + QLatin1Char('/') + QString(45, u'面');
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_LT(deep.size(), 256);
    ASSERT_GT(deep.toUtf8().size(), 259);
    const QStringList foldersBefore = FoldersBelow(folder);

    struct Case {
        const char* how;
        std::function<void()> choose;
    };
    const Case cases[] = {
        {"typed",
         [&] {
             Ctl<QLineEdit>(1012)->setText(deep);
             QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
         }},
        {"browsed",
         [&] {
             CScanjobFormView::SetFolderChooser([&](QWidget*, const QString&) { return deep; });
             QTest::mouseClick(Ctl<QPushButton>(1006), Qt::LeftButton);
         }},
        {"dropped", [&] { DropFolder(Ctl<CDropEdit>(1012), deep); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        Ctl<QLineEdit>(1012)->setText(saveFolder);
        testenv::ClearBoxes();
        testenv::ExpectBoxes({IDOK});
        c.choose();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3544});
        EXPECT_EQ(Shown(), Checkout());
        EXPECT_EQ(Job()->GetSaveFolder(), chosenBefore);
        EXPECT_EQ(Statuses(), (QStringList{kCsvStatusNotDone, kCsvStatusNotDone}));
        // Nothing written anywhere: no result, and no folder made under a shortened name.
        EXPECT_EQ(FoldersBelow(folder), foldersBefore);
        EXPECT_TRUE(QDir(deep).entryList(QDir::Files | QDir::Hidden).isEmpty());
    }

    // A folder that fits, but with a save name makes a path past 252 bytes: the row is named.
    Jobs().GetJob(1)->m_saveName = QString(80, u'名');
    Ctl<QLineEdit>(1012)->setText(saveFolder);
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{3543});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.contains(QStringLiteral("2行目：") + QString(80, u'名')))
        << testenv::Boxes()[0].request.text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(Result(0)));
    EXPECT_EQ(Statuses(), (QStringList{kCsvStatusNotDone, kCsvStatusNotDone}));
}

TEST_F(CsvJobKeptWhole, AKeptFileLeavesItsRowOpenAndOutOfTheInformationFilePerFile) {
    CheckAKeptFile(true);
}

TEST_F(CsvJobKeptWhole, AKeptFileLeavesItsRowOpenAndOutOfTheInformationFileOneFile) {
    CheckAKeptFile(false);
}

TEST_F(CsvJobKeptWhole, TheOneFileInformationListsOnlyWhatWasWrittenAndComesAfterIt) {
    ScannedWithInformation(false);
    const QString info = saveFolder + QStringLiteral("/job1.att");
    // The third sheet's page is gone: its result fails after the first two were written.
    QFile::remove(Jobs().GetJob(2)->GetLastPageFile());
    testenv::ExpectBoxes({IDOK});
    QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{1010});
    EXPECT_EQ(Shown(), Checkout());
    EXPECT_EQ(Statuses(), (QStringList{kCsvStatusDone, kCsvStatusDone, kCsvStatusNotDone}));
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFileBytes(info)), QStringLiteral("s0.tif,t0\r\ns1.tif,t1\r\n"));
    // Written after the results it lists.
    EXPECT_GE(QFileInfo(info).lastModified(), QFileInfo(Result(1)).lastModified());
    EXPECT_FALSE(QFileInfo::exists(Result(2)));

    // The same job checked out again: the row still open is delivered now, and the information
    // file lists it alone.
    Jobs().GetJob(0)->m_state = CCheckinjob::Skipped;
    Jobs().GetJob(1)->m_state = CCheckinjob::Skipped;
    Jobs().GetJob(2)->m_pages = Jobs().GetJob(0)->m_pages;
    testenv::ClearBoxes();
    QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(Statuses(), (QStringList{kCsvStatusDone, kCsvStatusDone, kCsvStatusDone}));
    EXPECT_EQ(QString::fromUtf8(testenv::ReadFileBytes(info)), QStringLiteral("s2.tif,t2\r\n"));
}

TEST_F(CsvJobKeptWhole, PartFilesOfAKilledDeliveryGoButALiveOnesStay) {
    Scanned({kPage, kPage});
    ASSERT_TRUE(QDir().mkpath(saveFolder));
    const QString stale = saveFolder + QStringLiteral("/.~0123456789ab-s0.tif");
    const QString staleLock = saveFolder + QStringLiteral("/.~0123456789ab.lock");
    const QString orphan = saveFolder + QStringLiteral("/.~aaaaaaaaaaaa-s1.att");
    const QString live = saveFolder + QStringLiteral("/.~fedcba987654-other.tif");
    const QString liveLock = saveFolder + QStringLiteral("/.~fedcba987654.lock");
    const QString userFile = saveFolder + QStringLiteral("/.~notours-s0.tif");
    for (const QString& f : {stale, staleLock, orphan, live, liveLock, userFile})
        ASSERT_TRUE(testenv::WriteFileBytes(f, "part"));
    // Another delivery still running holds its lock.
    CFileLock running;
    ASSERT_TRUE(running.Open(liveLock, CFileLock::Exclusive));

    QTest::mouseClick(Ctl<QPushButton>(5), Qt::LeftButton);
    EXPECT_EQ(Statuses(), (QStringList{kCsvStatusDone, kCsvStatusDone}));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_FALSE(QFileInfo::exists(staleLock));
    EXPECT_FALSE(QFileInfo::exists(orphan));
    EXPECT_TRUE(QFileInfo::exists(live));
    EXPECT_TRUE(QFileInfo::exists(liveLock));
    EXPECT_TRUE(QFileInfo::exists(userFile));
    // The delivery's own lock and parts are gone once it has ended.
    QStringList left = QDir(saveFolder).entryList({QStringLiteral(".~*")}, QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral(".~fedcba987654-other.tif"),
                                 QStringLiteral(".~fedcba987654.lock"), QStringLiteral(".~notours-s0.tif")}));
}

TEST_F(CsvJobKeptWhole, PartNamesStayWithinTheFileSystemLimitForLongSaveNames) {
    Scanned({kPage});
    // The longest save name a job takes: with ".tif" it is a name the file system takes, and the
    // part built beside it must be one too.
    const QString name = QString(82, u'長') + QStringLiteral("ab"); // 248 bytes
    ASSERT_EQ(CheckSaveName(name, 0), 0);
    ASSERT_NE(CheckSaveName(name + QStringLiteral("x"), 0), 0);
    const QString out = testenv::NewFolder(QStringLiteral("o"));
    CCheckinDelivery delivery(*doc, *Job(), Jobs());
    for (const QString& ext : {QStringLiteral(".tif"), QStringLiteral(".pdf")}) {
        const QString target = out + QLatin1Char('/') + name + ext;
        EXPECT_EQ(delivery.SaveResultFile(Jobs().GetJob(0)->GetLastPageFile(), target),
                  CCheckinDelivery::SaveWritten)
            << ext.toStdString();
        EXPECT_TRUE(QFileInfo::exists(target));
    }
}

} // namespace
