// The CSV job's settings record, template files and job files: golden bytes, hostile files,
// the held-open job, saving and the result lines.
#include "csvcore/CJobFileWriter.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"
#include "csvcore/CsvTemplateFile.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtEndian>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Overwrites four bytes in place in little-endian order and does not check the size, so offset + 4
// must not exceed the array's length. Calling data() detaches a shared array, which means that a
// copy taken earlier keeps its bytes.
void PutU32(QByteArray& b, int offset, quint32 v) {
    qToLittleEndian(v, b.data() + offset);
}

// A failed assertion here ends only this helper; the calling test goes on.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// The default image, built from the record's offsets one field at a time.
QByteArray GoldenDefaultImage() {
    QByteArray b(6684, '\0');
    // Stored in little-endian order these bytes are 30 39 51 52, which read as "09QR" at offset 4.
    PutU32(b, 4, 0x52513930);
    PutU32(b, 8, 1);
    // Three column orders, each holding 0 to 255 in sequence. An order takes 256 * 4 = 1024 bytes,
    // so the first runs from 12 to 1036, where its used flags begin; another 1024 bytes lead to
    // 2060, the next order.
    for (int base : {12, 2060, 4108})
        for (int p = 0; p < 256; ++p)
            PutU32(b, base + 4 * p, quint32(p));
    for (int offset : {6156, 6160, 6164, 6168})
        PutU32(b, offset, 1);
    return b;
}

} // namespace

TEST(CsvJobTemplate, DefaultImageHasTheRecordLayout) {
    const QByteArray image = CcsvtempleteRec().ToImage();
    ASSERT_EQ(image.size(), 6684);
    EXPECT_EQ(image.mid(4, 4), QByteArray("09QR"));
    // The expected bytes are put together without the class, so a moved field or a changed default
    // shows up here instead of cancelling out in a round trip.
    EXPECT_EQ(image, GoldenDefaultImage());
}

TEST(CsvJobTemplate, HostileImagesAreHeldToTheRecordsRules) {
    // A case changes one 32-bit value in an otherwise valid image. what names it in failure
    // messages, and offset counts from the start of the record.
    struct Case {
        const char* what;
        int offset;
        quint32 value;
    };
    const Case cases[] = {
        {"save-name order out of range", 12 + 4 * 3, 999},
        {"progress order with a repeated column", 2060 + 4 * 5, 0},
        {"result order negative", 4108, quint32(-1)},
        {"used flag 7", 1036 + 4 * 2, 7},
        {"save-name position 5", 6284, 5},
        {"added-text column 300", 6288, 300},
        {"label index negative", 6172, quint32(-4)},
        {"make-result flag 9", 6156, 9},
    };
    // The image is still accepted, since FromImage replaces a bad value instead of refusing the
    // record. Writing the record back must therefore give the default image. For example, 999 at
    // offset 24, the fourth save-name order entry, comes back as 3.
    for (const Case& c : cases) {
        QByteArray image = GoldenDefaultImage();
        PutU32(image, c.offset, c.value);
        CcsvtempleteRec rec;
        ASSERT_TRUE(rec.FromImage(image)) << c.what;
        const QByteArray back = rec.ToImage();
        QByteArray expected = GoldenDefaultImage();
        // The used flag is the exception: 7 is not zero, so it is kept as "used" and comes back as
        // 1, not as the default 0.
        if (c.offset == 1036 + 8)
            PutU32(expected, c.offset, 1);
        EXPECT_EQ(back, expected) << c.what;
    }
    // Texts without a terminating NUL end inside their arrays; a foreign tag is reported.
    QByteArray image = GoldenDefaultImage();
    // All 64 bytes are filled, so no terminator is left. The last place is reserved for one, which
    // gives 63 characters here and 7 for the array of 8.
    image.replace(6200, 64, QByteArray(64, 'x'));
    image.replace(6176, 8, QByteArray(8, 'y'));
    CcsvtempleteRec rec;
    EXPECT_TRUE(rec.FromImage(image));
    EXPECT_EQ(FromFixed(rec.m_templateName), QString(63, u'x'));
    EXPECT_EQ(FromFixed(rec.m_joinString), QString(7, u'y'));
    image.replace(4, 4, "XXXX");
    EXPECT_FALSE(CcsvtempleteRec().FromImage(image));
}

TEST(CsvJobTemplate, TemplateFileRoundTripsSettingsAndColumnNames) {
    const QString path = testenv::NewFolder() + QStringLiteral("/0001.tpl");
    CcsvtempleteRec rec;
    rec.m_saveNameColumnUsed[2] = 1;
    // Swapping 1 and 0 keeps every column in the order exactly once. An order with a repeated
    // column would not survive the reading.
    rec.m_resultColumnOrder[0] = 1;
    rec.m_resultColumnOrder[1] = 0;
    CopyToFixed(rec.m_templateName, QStringLiteral("請求書"));
    QStringList names = DefaultCsvColumnNames();
    // The four names cover the encoding and quoting rules: characters of several bytes, a comma,
    // quotation marks and a tab.
    names[0] = QStringLiteral("顧客番号");
    names[1] = QStringLiteral("a,b");
    names[2] = QStringLiteral("say \"hi\"");
    names[3] = QStringLiteral("x\ty");
    ASSERT_TRUE(WriteCsvTemplateFile(path, rec, names));

    const QByteArray bytes = testenv::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 6688);
    EXPECT_EQ(bytes.left(6684), rec.ToImage());
    // The record is followed by a 4-byte length at 6684 and the names at 6688. The length counts
    // bytes, not characters: 顧客番号 is 4 characters but 12 bytes in UTF-8.
    const quint32 n = qFromLittleEndian<quint32>(bytes.constData() + 6684);
    EXPECT_EQ(qsizetype(n), bytes.size() - 6688);
    // Names with a comma, quotation mark or tab are put in quotes, and inner quotation marks are
    // doubled. The fifth name was not changed and appears as its default, 列5.
    EXPECT_TRUE(bytes.mid(6688).startsWith(
        QStringLiteral("顧客番号,\"a,b\",\"say \"\"hi\"\"\",\"x\ty\",列5,").toUtf8()));

    CcsvtempleteRec back;
    QStringList backNames;
    ASSERT_EQ(ReadCsvTemplateFile(path, back, &backNames), CsvTemplateRead::Ok);
    EXPECT_EQ(back.ToImage(), rec.ToImage());
    EXPECT_EQ(backNames, names);
}

TEST(CsvJobTemplate, ShortAndHostileTemplateFilesKeepDefaults) {
    const QString folder = testenv::NewFolder();
    CcsvtempleteRec rec;
    // One setting differs from the default, which shows below whether the record was taken from
    // the file.
    rec.m_skipFirstLine = 1;
    QByteArray full = BuildCsvTemplateFile(rec, DefaultCsvColumnNames());

    // Cut inside the record: the rest keeps the constructed values.
    CcsvtempleteRec back;
    QStringList names;
    // The record needs 6684 bytes, so 6000 end inside it, and the names behind it are missing as
    // well.
    ParseCsvTemplateFile(full.left(6000), back, &names);
    EXPECT_EQ(back.ToImage(), CcsvtempleteRec().ToImage());
    EXPECT_EQ(names, DefaultCsvColumnNames());

    // A names length beyond the end of the file: the names stay at their defaults.
    QByteArray lying = full;
    // Claims 2147483647 bytes of names, far more than the file holds.
    PutU32(lying, 6684, 0x7fffffff);
    ParseCsvTemplateFile(lying, back, &names);
    // The record in front of the bad length is complete and is still used; only the names fall
    // back.
    EXPECT_EQ(back.m_skipFirstLine, 1);
    EXPECT_EQ(names, DefaultCsvColumnNames());

    CcsvtempleteRec none;
    EXPECT_EQ(ReadCsvTemplateFile(folder + QStringLiteral("/missing.tpl"), none, &names),
              CsvTemplateRead::CannotOpen);
}

TEST(CsvJobText, SaveNameRules) {
    // expected is the message number, with 0 for a permitted name, and max is the greatest length.
    // "A001" passes with max 0, so 0 sets no limit; with 4, "abcd" just fits and "abcde" gives
    // 3013.
    struct Case {
        const char* name;
        int max;
        int expected;
    };
    const Case cases[] = {
        {"A001", 0, 0},     {"a/b", 0, 3011},  {"..", 0, 3012},   {"x.", 0, 3012},
        {"con", 0, 1002},   {"   ", 0, 3014},  {"", 0, 3014},     {"abcd", 4, 0},
        {"abcde", 4, 3013}, {"a\"b", 0, 3011}, {"請求-01", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSaveName(QString::fromUtf8(c.name), c.max), c.expected) << c.name;
    EXPECT_FALSE(IsAllowedNamePart(QString()));
    EXPECT_FALSE(IsAllowedNamePart(QStringLiteral("a~")));
    EXPECT_TRUE(IsAllowedNamePart(QStringLiteral("-")));
}

// ---- CScanjob

namespace {

// Creates a job on disk in a folder of its own. The tests fill in rec as needed, call MakeJob to
// write the .prm and .csv files, and then open them with CScanjob.
class CsvJobScanjob : public ::testing::Test {
protected:
    void SetUp() override {
        folder = testenv::NewFolder(QStringLiteral("jobs"));
        // The stem ends with the dot, so a suffix such as "prm" is appended directly.
        stem = folder + QStringLiteral("/job1.");
    }
    void TearDown() override {
        // Runs after a failed assertion too, so a write failure still armed or an unanswered
        // message does not carry over into the next test.
        CAtomicFileWriter::ClearFailureForTest();
        testenv::ClearBoxes();
    }

    // A job of three sheets with a header line; the first sheet's first field is empty.
    void MakeJob(const QList<QStringList>& rows, const QString& sep = QStringLiteral(",")) {
        // The settings must be in rec before BuildJobFile, which stores them in the file. sep is
        // the separator of the result lines; the rows file is written with a comma in any case.
        rec.m_skipFirstLine = 1;
        CopyToFixed(rec.m_separator, sep);
        CopyToFixed(rec.m_resultExtension, QStringLiteral(".att"));
        const QStringList lines = {QStringLiteral("No,名前,金額"),
                                   QStringLiteral(",山田,100"),
                                   QStringLiteral("2,佐藤,200"),
                                   QStringLiteral("3,\"a,b\",300"),
                                   kCsvHeaderMarker,
                                   QStringLiteral("名前,")};
        WriteFile(stem + QStringLiteral("prm"),
                  CScanjob::BuildJobFile(rec, QStringLiteral("L1,L2\r\n"), lines));
        WriteFile(stem + QStringLiteral("csv"), CScanjob::BuildRowsFile(rows, QStringLiteral(",")));
    }
    // A row holds the save name, the status and a text, so the status is in column 1.
    QList<QStringList> ThreeRows(const QString& s1, const QString& s2, const QString& s3) {
        return {{QStringLiteral("s1"), s1, QStringLiteral("山田")},
                {QStringLiteral("s2"), s2, QStringLiteral("佐藤")},
                {QStringLiteral("s3"), s3, QStringLiteral("a,b")}};
    }

    QString folder;
    QString stem;
    CcsvtempleteRec rec;
};

} // namespace

TEST_F(CsvJobScanjob, OpensWhatTheFilesHold) {
    MakeJob(ThreeRows(kCsvStatusNotDone, kCsvStatusNotDone, kCsvStatusDone));
    // Opening happens in the constructor. Whether it worked is told by m_filesHeld, and the reason
    // by LastOpenResult.
    CScanjob job(stem + QStringLiteral("prm"));
    ASSERT_EQ(job.m_filesHeld, 1);
    EXPECT_EQ(job.m_labelLine, QStringLiteral("L1,L2"));
    EXPECT_EQ(job.m_headerLine, QStringLiteral("No,名前,金額"));
    // Six lines were written. The first is taken as the header because m_skipFirstLine is 1, and
    // the marker ends the sheets, so the line after it supplies the titles and three sheets
    // remain.
    ASSERT_EQ(job.m_sheetLines.size(), 3);
    EXPECT_EQ(job.m_sheetLines[0], (QStringList{QString(), QStringLiteral("山田"), QStringLiteral("100")}));
    EXPECT_EQ(job.m_sheetLines[2][1], QStringLiteral("a,b"));
    // The title line ends with a separator: one empty title after the real ones.
    EXPECT_EQ(job.m_columnTitles, (QStringList{QStringLiteral("名前"), QString()}));
    // The column comes first and the row second. Positions outside the table give an empty string,
    // as the next two checks show.
    EXPECT_EQ(job.GetCell(2, 2), QStringLiteral("a,b"));
    EXPECT_EQ(job.GetCell(3, 0), QString());
    EXPECT_EQ(job.GetCell(0, 9), QString());
    EXPECT_FALSE(job.IsAllDone());
    EXPECT_EQ(job.GetJobName(), QStringLiteral("job1"));
    EXPECT_EQ(job.GetResultExtension(), QStringLiteral(".att"));
}

TEST_F(CsvJobScanjob, AnOpenJobIsHeldAgainstThisAndOtherProcesses) {
    MakeJob(ThreeRows(kCsvStatusNotDone, kCsvStatusNotDone, kCsvStatusNotDone));
    // Held by pointer so that the test can end the job, and with it the locks, at a chosen point.
    auto first = std::make_unique<CScanjob>(stem + QStringLiteral("prm"));
    ASSERT_EQ(first->m_filesHeld, 1);
    CScanjob second(stem + QStringLiteral("prm"));
    EXPECT_EQ(second.m_filesHeld, 0);
    EXPECT_EQ(second.LastOpenResult(), CScanjob::InUse);
    // Another process of ours asks for the same exclusive lock and cannot have it.
    for (const char* ext : {"prm", "csv"}) {
        const int code =
            QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-x"),
                                                        stem + QLatin1String(ext), QStringLiteral("true")});
        // With -n, flock does not wait and exits with 1 if the lock is taken. Had it got the lock,
        // it would have run true and given 0.
        EXPECT_EQ(code, 1) << ext;
    }
    // Saving keeps the job held: the locks move with the renamed files.
    ASSERT_TRUE(first->Save());
    // The temporary job is destroyed at the end of the statement, so it cannot get in the way of
    // the steps that follow.
    EXPECT_EQ(CScanjob(stem + QStringLiteral("prm")).m_filesHeld, 0);
    EXPECT_EQ(
        QProcess::execute(QStringLiteral("flock"), {QStringLiteral("-n"), QStringLiteral("-x"),
                                                    stem + QStringLiteral("vl3"), QStringLiteral("true")}),
        1);
    // Destroying the job releases its files, and the next open succeeds.
    first.reset();
    EXPECT_EQ(CScanjob(stem + QStringLiteral("prm")).m_filesHeld, 1);
}

TEST_F(CsvJobScanjob, AllDoneMovesTheRowsToDatAndBack) {
    MakeJob(ThreeRows(kCsvStatusNotDone, kCsvStatusClosed, kCsvStatusDone));
    {
        // The job lives in a block of its own because its locks must be gone before the files are
        // opened again below.
        CScanjob job(stem + QStringLiteral("prm"));
        ASSERT_EQ(job.m_filesHeld, 1);
        job.SetCell(1, 0, kCsvStatusDone);
        job.SetCell(1, 7, kCsvStatusDone); // no such row: nothing grows
        job.SetCell(9, 0, QStringLiteral("x"));
        // Row 1 is closed and not done, yet the job counts as finished, so the closed status is
        // enough for a row.
        EXPECT_TRUE(job.IsAllDone());
        ASSERT_TRUE(job.Save());
        EXPECT_TRUE(QFile::exists(stem + QStringLiteral("dat")));
        EXPECT_FALSE(QFile::exists(stem + QStringLiteral("csv")));
        EXPECT_EQ(job.GetJobName(), QStringLiteral("job1"));
        // The writes outside the table must have added neither a row nor a column.
        EXPECT_EQ(job.m_rows.size(), 3);
        EXPECT_EQ(job.m_rows[0].size(), 3);
    }
    CScanjob again(stem + QStringLiteral("prm"));
    ASSERT_EQ(again.m_filesHeld, 1);
    // Opening through the .prm finds the rows in the .dat file when there is no .csv.
    EXPECT_EQ(again.m_rowsPath, stem + QStringLiteral("dat"));
    EXPECT_EQ(again.GetCell(1, 0), kCsvStatusDone);
    EXPECT_EQ(again.m_sheetLines[0][0], QString());
    EXPECT_EQ(again.m_sheetLines[2][1], QStringLiteral("a,b"));
    EXPECT_EQ(again.m_headerLine, QStringLiteral("No,名前,金額"));
    EXPECT_EQ(again.m_labelLine, QStringLiteral("L1,L2"));
    EXPECT_EQ(again.m_template.ToImage(), rec.ToImage());
    // One row back at not done is enough to undo the finished state, so saving moves all rows to
    // the .csv again.
    again.SetCell(1, 1, kCsvStatusNotDone);
    ASSERT_TRUE(again.Save());
    EXPECT_TRUE(QFile::exists(stem + QStringLiteral("csv")));
    EXPECT_FALSE(QFile::exists(stem + QStringLiteral("dat")));
}

TEST_F(CsvJobScanjob, ResultLinesAndSample) {
    // Marked before MakeJob because the flags travel into the job through the file.
    rec.m_resultColumnUsed[1] = 1;
    rec.m_resultColumnUsed[2] = 1;
    MakeJob(ThreeRows(kCsvStatusNotDone, kCsvStatusNotDone, kCsvStatusNotDone), QStringLiteral("\t"));
    CScanjob job(stem + QStringLiteral("prm"));
    ASSERT_EQ(job.m_filesHeld, 1);
    job.m_template.m_saveNamePosition = 1;
    // Sheet 0 holds an empty field, 山田 and 100. Columns 1 and 2 are used, and position 1 puts the
    // save name with its extension last. With true the label line comes first, its comma turned
    // into the result separator.
    EXPECT_EQ(job.FormatResultLine(0, true), QStringLiteral("L1\tL2\r\n山田\t100\ts1.tif\r\n"));
    // The field is quoted for its comma although the separator is a tab.
    EXPECT_EQ(job.FormatResultLine(2, false), QStringLiteral("\"a,b\"\t300\ts3.tif\r\n"));
    // There is no sheet 5, so only the label line is left.
    EXPECT_EQ(job.FormatResultLine(5, true), QStringLiteral("L1\tL2\r\n"));
    // The sample is meant for display: tabs appear as <TAB>, the save name has no extension and
    // the last line has no line end.
    EXPECT_EQ(job.FormatResultSample(), QStringLiteral("L1<TAB>L2\r\n山田<TAB>100<TAB>s1"));

    job.m_template.m_saveNamePosition = 0;
    job.m_template.m_addText = 1;
    job.m_template.m_addTextColumn = 2;
    CopyToFixed(job.m_template.m_textBefore, QStringLiteral("¥"));
    CopyToFixed(job.m_template.m_textAfter, QStringLiteral("円"));
    // Position 0 moves the save name to the front. The added texts surround only column 2, so 200
    // becomes ¥200円 and 佐藤 stays as it is.
    EXPECT_EQ(job.FormatResultLine(1, false), QStringLiteral("s2.tif\t佐藤\t¥200円\r\n"));

    // The save name last and no used column that the sheet line has: the line starts with the
    // separator.
    std::fill(std::begin(job.m_template.m_resultColumnUsed), std::end(job.m_template.m_resultColumnUsed), 0);
    // The sheet line has three fields, so column 200 adds nothing.
    job.m_template.m_resultColumnUsed[200] = 1;
    job.m_template.m_saveNamePosition = 1;
    EXPECT_EQ(job.FormatResultLine(0, false), QStringLiteral("\ts1.tif\r\n"));
}

TEST_F(CsvJobScanjob, AFailedWriteKeepsTheOldFileAndTheJob) {
    struct Case {
        const char* suffix;
        CAtomicFileWriter::Step step;
    };
    // A different file fails in each case, and each at a different step of the writing, from
    // opening the new file to renaming it.
    const Case cases[] = {{"vl3", CAtomicFileWriter::StepOpen},
                          {"prm", CAtomicFileWriter::StepWrite},
                          {"csv", CAtomicFileWriter::StepSync},
                          {"dat", CAtomicFileWriter::StepRename}};
    for (const Case& c : cases) {
        MakeJob(ThreeRows(kCsvStatusDone, kCsvStatusNotDone, kCsvStatusNotDone));
        // The rows file has to be the .csv at the start of a case, so a .dat must not lie beside
        // it.
        QFile::remove(stem + QStringLiteral("dat"));
        {
            CScanjob seed(stem + QStringLiteral("prm")); // writes the .vl3 at its end
        }
        const QString target = stem + QLatin1String(c.suffix);
        // The content is read after the seed job has ended, as its closing save may have rewritten
        // the file.
        const QByteArray before = testenv::ReadFileBytes(target);
        {
            CScanjob job(stem + QStringLiteral("prm"));
            ASSERT_EQ(job.m_filesHeld, 1) << c.suffix;
            // The changes give the files new content: the label belongs to the .prm, the cells to
            // the rows file and the save folder to the scan settings. A file that was overwritten
            // after all would then differ from before.
            job.m_labelLine = QStringLiteral("changed");
            // Row 0 is done already. For the .dat case rows 1 and 2 must be done too, or Save
            // would write a .csv; in the other cases row 2 stays open and keeps the rows in the
            // .csv.
            job.SetCell(1, 1,
                        QLatin1String(c.suffix) == QLatin1String("dat") ? kCsvStatusDone : kCsvStatusClosed);
            job.SetCell(1, 2,
                        QLatin1String(c.suffix) == QLatin1String("dat") ? kCsvStatusDone : kCsvStatusNotDone);
            job.m_scanParam.m_saveFolder[0] = 'Q';
            // Arms one failure for the file with this suffix, so it has to come directly before
            // the Save under test.
            CJobFileWriter::FailNextWriteForTest(QLatin1String(c.suffix), c.step);
            testenv::ExpectBoxes({IDOK});
            EXPECT_FALSE(job.Save()) << c.suffix;
            ASSERT_EQ(testenv::BoxIds(), std::vector<int>{3025}) << c.suffix;
            EXPECT_FALSE(testenv::Boxes().back().request.text.endsWith(u'\n')) << c.suffix;
            EXPECT_EQ(testenv::ReadFileBytes(target), before) << c.suffix;
            testenv::ClearBoxes();
            job.m_filesHeld = 0; // no second save at destruction
        }
        if (QLatin1String(c.suffix) == QLatin1String("dat")) {
            // The old rows stay where they were, beside the job.
            EXPECT_TRUE(QFile::exists(stem + QStringLiteral("csv")));
        }
        // The job must open normally after the failed save, which also shows that the block above
        // gave up its locks.
        CScanjob reopened(stem + QStringLiteral("prm"));
        EXPECT_EQ(reopened.m_filesHeld, 1) << c.suffix;
        // The job's own files have one dot in their names. A name with two or more dots would be a
        // temporary file left behind by the failed write.
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("*.*.*")}, QDir::Files), QStringList()) << c.suffix;
    }
}

TEST_F(CsvJobScanjob, HostileJobFilesAreRefused) {
    MakeJob(ThreeRows(kCsvStatusNotDone, kCsvStatusNotDone, kCsvStatusNotDone));
    const QString prm = stem + QStringLiteral("prm");
    const QByteArray good = testenv::ReadFileBytes(prm);

    struct Case {
        const char* what;
        QByteArray bytes;
        CScanjob::OpenResult expected;
    };
    QByteArray wrongMagic = good;
    // The file starts with a 4-byte magic and the record follows at offset 4. The record's own
    // tag, at 4 within it, is therefore at 8 in the file.
    wrongMagic.replace(0, 4, "PRM2");
    QByteArray wrongTag = good;
    wrongTag.replace(8, 4, "XXXX");
    QByteArray longLabel = good;
    // The label length follows the record, at 4 + 6684 = 6688. The value is close to the 32-bit
    // maximum, so adding it to an offset in 32 bits would wrap round to a small number.
    PutU32(longLabel, 6688, 0xfffffff0);
    QByteArray badOrder = good;
    // The first save-name order entry, at 12 in the record. As in the template tests, 4000 is
    // replaced and does not prevent opening, so the entry reads 0 afterwards.
    PutU32(badOrder, 4 + 12, 4000);
    const Case cases[] = {
        {"wrong magic", wrongMagic, CScanjob::Foreign},
        {"wrong tag", wrongTag, CScanjob::Foreign},
        {"label length past the end", longLabel, CScanjob::Foreign},
        {"cut inside the record", good.left(3000), CScanjob::Foreign},
        {"order out of range", badOrder, CScanjob::Opened},
    };
    for (const Case& c : cases) {
        WriteFile(prm, c.bytes);
        CScanjob job(prm);
        EXPECT_EQ(job.LastOpenResult(), c.expected) << c.what;
        if (job.m_filesHeld) {
            EXPECT_EQ(job.m_template.m_saveNameColumnOrder[0], 0) << c.what;
            // Keeps the destructor from saving, which would write to the files this test prepares
            // itself.
            job.m_filesHeld = 0;
        }
    }

    // Save names that would leave the save folder: the job is not opened, with the message.
    WriteFile(prm, good);
    // The .prm is good again, so only the save name in the rows can cause the refusal.
    WriteFile(stem + QStringLiteral("csv"),
              CScanjob::BuildRowsFile({{QStringLiteral("../../x"), kCsvStatusNotDone}}, QStringLiteral(",")));
    testenv::ExpectBoxes({IDOK});
    CScanjob job(prm);
    EXPECT_EQ(job.LastOpenResult(), CScanjob::BadNames);
    // The number is the one CheckSaveName gives for a name with a slash.
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3011});
    // No rows file at all.
    QFile::remove(stem + QStringLiteral("csv"));
    // The refused job is still in scope, yet the result is NoRows and not InUse, so a refused job
    // does not keep the files locked.
    EXPECT_EQ(CScanjob(prm).LastOpenResult(), CScanjob::NoRows);
}
