// Names and jobs of the CSV workflow kept whole: an overwritten job stays whole until the new one
// is written, Japanese texts go into the record's fixed fields whole or not at all, names are
// measured in bytes before a sheet is scanned, control characters and UTF-16 files, and template
// numbers past 9999.
#include "base/AppPaths.h"
#include "base/FileNames.h"
#include "csvcore/CGetfilenameDlg.h"
#include "csvcore/CJobFileWriter.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CsvJobText.h"
#include "csvcore/CsvTemplateFile.h"
#include "csvjob/CCSVWizard.h"
#include "csvjob/CWizPP4.h"
#include "csvjob/CWizPP5.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

namespace {

void EmptyFolder(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

class CsvNamesAndJobs : public ::testing::Test {
protected:
    void SetUp() override {
        for (const QString& f : {GetJobInProgressFolder(), GetJobTemplateFolder(), GetJobLabelFolder()})
            EmptyFolder(f);
        folder = testenv::NewFolder(QStringLiteral("names"));
    }
    void TearDown() override {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(0);
        CAtomicFileWriter::ClearFailureForTest();
    }
    QString Instruction(const QString& text) {
        const QString path = folder + QStringLiteral("/f.csv");
        EXPECT_TRUE(testenv::WriteFileBytes(path, text.toUtf8()));
        return path;
    }
    // A wizard state that makes job "f" of these instruction lines, named by column 1.
    std::unique_ptr<CCSVWizardState> State(const QString& lines) {
        auto state = std::make_unique<CCSVWizardState>();
        EXPECT_EQ(state->ReadInstructionFile(Instruction(lines)), 0);
        state->m_saveNameColumnUsed[0] = 1;
        state->m_progressColumnUsed[1] = 1;
        state->m_jobFileName = QStringLiteral("f.csv");
        state->m_askOverwrite = [](const QString&) { return 5; };
        return state;
    }
    // The job's files, by extension.
    QMap<QString, QByteArray> JobFiles() const {
        QMap<QString, QByteArray> files;
        const QDir dir(GetJobInProgressFolder());
        for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
            files.insert(name, testenv::ReadFileBytes(dir.filePath(name)));
        return files;
    }
    // Tries to overwrite job "f" with other sheets and expects the attempt to fail with 3025,
    // leaving the old job's files as they were and openable.
    void ExpectFailedOverwriteKeepsTheOldJob(const QMap<QString, QByteArray>& before) {
        auto state = State(QStringLiteral("x,1\ny,2\nz,3\n"));
        testenv::ExpectBoxes({IDOK});
        EXPECT_FALSE(state->CreateProgressFile());
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3025});
        EXPECT_EQ(JobFiles(), before);
        CScanjob old(GetJobInProgressFolder() + QStringLiteral("f.prm"));
        EXPECT_EQ(old.m_filesHeld, 1);
        EXPECT_EQ(old.GetCell(0, 1), QStringLiteral("b"));
        old.m_filesHeld = 0; // no save at its end
        testenv::ClearBoxes();
    }

    QString folder;
};

TEST_F(CsvNamesAndJobs, AnOverwriteThatFailsToWriteKeepsTheOldJob) {
    ASSERT_TRUE(State(QStringLiteral("a,1\nb,2\n"))->CreateProgressFile());
    const QMap<QString, QByteArray> before = JobFiles();
    ASSERT_EQ(before.keys(), (QStringList{"f.csv", "f.prm", "f.vl3"}));
    struct Case {
        const char* suffix;
        CAtomicFileWriter::Step step;
    };
    // Each file of the new job failing in turn, at each step of its writing.
    const Case cases[] = {{"prm", CAtomicFileWriter::StepOpen},
                          {"csv", CAtomicFileWriter::StepWrite},
                          {"vl3", CAtomicFileWriter::StepWrite},
                          {"vl3", CAtomicFileWriter::StepSync}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        CJobFileWriter::FailNextWriteForTest(QLatin1String(c.suffix), c.step);
        ExpectFailedOverwriteKeepsTheOldJob(before);
    }
    // Without a failure the new job takes the old one's place whole.
    ASSERT_TRUE(State(QStringLiteral("x,1\ny,2\nz,3\n"))->CreateProgressFile());
    CScanjob job(GetJobInProgressFolder() + QStringLiteral("f.prm"));
    ASSERT_EQ(job.m_filesHeld, 1);
    EXPECT_EQ(job.m_rows.size(), 3);
}

TEST_F(CsvNamesAndJobs, AnOverwriteOnAFullDiskKeepsTheOldJob) {
    // A small file system of its own over the job folder, in a mount namespace of this test
    // process only (needs the right to mount; skipped where the test cannot make one).
    const QString jobs = GetJobInProgressFolder();
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", QFile::encodeName(jobs).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "no file system of its own can be mounted here";
    ASSERT_TRUE(State(QStringLiteral("a,1\nb,2\n"))->CreateProgressFile());
    // Fill the disk to the last byte.
    {
        QFile filler(jobs + QStringLiteral("filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(512, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    QMap<QString, QByteArray> before = JobFiles();
    ASSERT_TRUE(before.contains(QStringLiteral("f.prm")));
    ExpectFailedOverwriteKeepsTheOldJob(before);
    EXPECT_TRUE(testenv::Boxes().empty());
    ::umount(QFile::encodeName(jobs).constData());
}

TEST_F(CsvNamesAndJobs, JapaneseTextsAreStoredWholeOrNotTakenAtAll) {
    const QString full = QString(21, u'前'); // 63 bytes: all a 64-byte field holds
    const QString longer = QString(30, u'前');
    CCSVWizard w;
    // Typing 30 kanji into the added-text and template-name edits stops where the field is full.
    for (QLineEdit* edit : {w.m_page5->m_before, w.m_page5->m_after, w.m_page6->m_name}) {
        edit->setEnabled(true);
        edit->clear();
        testenv::TypeText(edit, longer);
        EXPECT_EQ(edit->text(), full) << edit->objectName().toStdString();
        testenv::TypeText(edit, QStringLiteral("a"));
        EXPECT_EQ(edit->text(), full);
    }
    // The extension takes four characters and no more bytes than its 8-byte field holds.
    w.m_page5->m_extension->clear();
    testenv::TypeText(w.m_page5->m_extension, QStringLiteral(".結果票"));
    EXPECT_EQ(w.m_page5->m_extension->text(), QStringLiteral(".結果"));

    // What was typed reads back the same from a template and from the job.
    auto state = State(QStringLiteral("a,1\nb,2\n"));
    state->m_textBefore = full;
    state->m_textAfter = QString(20, u'後') + QStringLiteral("ab");
    state->m_addText = 1;
    state->m_addTextColumn = 1;
    state->m_resultColumnUsed[1] = 1;
    const QString nameA = QString(20, u'名') + QStringLiteral("甲");
    const QString nameB = QString(20, u'名') + QStringLiteral("乙");
    ASSERT_TRUE(state->SaveTemplate(nameA, false));
    EXPECT_TRUE(state->IsNewTemplateName(nameB));
    ASSERT_TRUE(state->SaveTemplate(nameB, false));
    EXPECT_EQ(CCSVWizardState::ReadTemplateName(state->m_templateFiles.value(0)), nameA);
    EXPECT_EQ(CCSVWizardState::ReadTemplateName(state->m_templateFiles.value(1)), nameB);
    CCSVWizardState loaded;
    ASSERT_EQ(loaded.m_templateNames, (QStringList{nameA, nameB}));
    ASSERT_TRUE(loaded.LoadTemplate(1));
    EXPECT_EQ(loaded.m_textBefore, full);
    EXPECT_EQ(loaded.m_textAfter, state->m_textAfter);
    ASSERT_TRUE(state->CreateProgressFile());
    {
        CScanjob job(GetJobInProgressFolder() + QStringLiteral("f.prm"));
        ASSERT_EQ(job.m_filesHeld, 1);
        EXPECT_TRUE(job.FormatResultLine(1, false).contains(full + QStringLiteral("2") + state->m_textAfter));
        job.m_filesHeld = 0;
    }
    // A name the field cannot hold whole is refused, and no template is written.
    const int templates = int(QDir(GetJobTemplateFolder()).entryList(QDir::Files).size());
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(state->SaveTemplate(QString(22, u'名'), false));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3028});
    EXPECT_EQ(int(QDir(GetJobTemplateFolder()).entryList(QDir::Files).size()), templates);
}

TEST_F(CsvNamesAndJobs, NamesPastTheFileSystemLimitAreRefusedBeforeAScan) {
    // 248 bytes: with ".tif" or a result extension of up to 7 bytes within 255 bytes.
    const QString fits = QString(82, u'図') + QStringLiteral("ab");
    const QString tooLong = QString(100, u'図'); // 300 bytes
    ASSERT_EQ(StoredBytes(fits), kMaxSaveNameBytes);
    ASSERT_TRUE(FitsFileNameBytes(fits, 7));
    EXPECT_EQ(CheckSaveName(fits, 0), 0);
    EXPECT_EQ(CheckSaveName(fits + QStringLiteral("a"), 0), 3027);
    EXPECT_EQ(CheckSaveName(tooLong, 0), 3027);

    // Typed: the wizard's page 2 names the row.
    auto state = State(QStringLiteral("ok,1\n") + tooLong + QStringLiteral(",2\n"));
    const CCSVWizardState::Refusal refusal = state->CheckSaveNames();
    EXPECT_EQ(refusal.row, 1);
    EXPECT_EQ(refusal.messageId, 3026);
    EXPECT_TRUE(refusal.text.startsWith(QStringLiteral("2行目"))) << refusal.text.toStdString();
    EXPECT_TRUE(refusal.text.contains(QString::number(kMaxSaveNameBytes)));
    EXPECT_EQ(State(QStringLiteral("ok,1\n") + fits + QStringLiteral(",2\n"))->CheckSaveNames().messageId, 0);

    // Loaded: a rows file holding such a name does not open, and the row is named.
    const QString stem = folder + QStringLiteral("/j.");
    ASSERT_TRUE(testenv::WriteFileBytes(
        stem + QStringLiteral("prm"),
        CScanjob::BuildJobFile(CcsvtempleteRec(), QStringLiteral("L"), {"a", "b", kCsvHeaderMarker, "T"})));
    ASSERT_TRUE(testenv::WriteFileBytes(
        stem + QStringLiteral("csv"),
        (QStringLiteral("a,未実施\r\n") + tooLong + QStringLiteral(",未実施\r\n")).toUtf8()));
    testenv::ExpectBoxes({IDOK});
    CScanjob job(stem + QStringLiteral("prm"));
    EXPECT_EQ(job.m_filesHeld, 0);
    EXPECT_EQ(job.LastOpenResult(), CScanjob::BadNames);
    ASSERT_EQ(testenv::BoxIds(), std::vector<int>{3026});
    EXPECT_TRUE(testenv::Boxes()[0].request.text.startsWith(QStringLiteral("2行目")));

    // A job name for the save-as dialog is held to the same limit.
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    CGetfilenameDlg dlg;
    dlg.Edit()->setText(QString(84, u'図')); // 252 bytes: a file name, but too long for a job
    dlg.accept();
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3027});
}

TEST_F(CsvNamesAndJobs, ControlCharactersAreRefusedAndUtf16FilesRead) {
    for (const QString& name :
         {QStringLiteral("a\x01"
                         "b"),
          QStringLiteral("a") + QChar(0) + QStringLiteral("b"), QStringLiteral("a\x1b[1m"),
          QStringLiteral("a\x7f"), QStringLiteral("a\tb")}) {
        EXPECT_EQ(CheckSaveName(name, 0), 3011) << name.toStdString();
        EXPECT_FALSE(IsAllowedNamePart(name));
    }
    // An instruction file saved as a spreadsheet's "Unicode text", either byte order.
    const QString text = QStringLiteral("図面1\t値\r\n図面2\t値2\r\n");
    for (const bool little : {true, false}) {
        SCOPED_TRACE(little ? "UTF-16LE" : "UTF-16BE");
        const QString path = folder + QStringLiteral("/u16.csv");
        ASSERT_TRUE(testenv::WriteFileBytes(path, testenv::Utf16WithByteOrderMark(text, little)));
        CCSVWizardState state;
        ASSERT_EQ(state.ReadInstructionFile(path), 0);
        EXPECT_EQ(state.m_sourceLines,
                  (QStringList{QStringLiteral("図面1\t値"), QStringLiteral("図面2\t値2")}));
        state.m_saveNameColumnUsed[0] = 1;
        EXPECT_EQ(state.SaveNameOfSheet(1), QStringLiteral("図面2"));
        EXPECT_EQ(state.CheckSaveNames().messageId, 0);
    }
}

TEST_F(CsvNamesAndJobs, TemplateNumbersPast9999NeverReplaceATemplate) {
    const QString tpl = GetJobTemplateFolder();
    CcsvtempleteRec old;
    CopyToFixed(old.m_templateName, QStringLiteral("old"));
    ASSERT_TRUE(WriteCsvTemplateFile(tpl + QStringLiteral("9999.tpl"), old, DefaultCsvColumnNames()));
    auto state = State(QStringLiteral("a,1\n"));
    ASSERT_TRUE(state->SaveTemplate(QStringLiteral("A"), false));
    ASSERT_TRUE(state->SaveTemplate(QStringLiteral("B"), false));
    EXPECT_EQ(CCSVWizardState::ReadTemplateName(tpl + QStringLiteral("9999.tpl")), QStringLiteral("old"));
    EXPECT_EQ(CCSVWizardState::ReadTemplateName(tpl + QStringLiteral("10000.tpl")), QStringLiteral("A"));
    EXPECT_EQ(CCSVWizardState::ReadTemplateName(tpl + QStringLiteral("10001.tpl")), QStringLiteral("B"));
    EXPECT_EQ(CCSVWizardState().m_templateNames.size(), 3);
}

} // namespace
