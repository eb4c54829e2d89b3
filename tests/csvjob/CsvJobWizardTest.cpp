// The CSV link wizard: its pages driven offscreen, its checks, templates and the job it writes.
#include "base/AppPaths.h"
#include "base/FileUtils.h"
#include "controls/CFlatListCtrl.h"
#include "csvcore/CJobFileWriter.h"
#include "csvcore/COverwriteDlg.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CcsvtempleteRec.h"
#include "csvcore/CsvJobText.h"
#include "csvjob/CCSVWizard.h"
#include "csvjob/CWizPP1.h"
#include "csvjob/CWizPP2.h"
#include "csvjob/CWizPP2_1.h"
#include "csvjob/CWizPP4.h"
#include "csvjob/CWizPP5.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QtEndian>
#include <gtest/gtest.h>

namespace {

// ASSERT_TRUE inside a helper leaves the helper alone: a file that can't be opened marks the test
// as failed, but the calling test runs on. The macro is also why the return type has to be void.
// An existing file of the same name is replaced, which lets a loop write one path again and again.
void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Removes plain and hidden files directly in the folder; subfolders and what they hold stay.
void EmptyFolder(const QString& folder) {
    QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
}

// A fixed moment in place of the clock. Generated save names are built from it, so 13 December,
// 10:45 turns up as "12131045" in the name preview below.
QDateTime Opened() {
    return QDateTime(QDate(2026, 12, 13), QTime(10, 45));
}

// Each test builds its wizard or bare state from `settings`, so a test that needs another setting
// changes it before constructing them. Instruction files go to a folder of their own, apart from
// the job, template and label folders that the code under test works in.
class CsvJobWizard : public ::testing::Test {
protected:
    void SetUp() override {
        // The tests use the same three folders. A job left by an earlier test would bring up the
        // overwrite question, and a left template would shift the number the next one gets.
        for (const QString& f : {GetJobInProgressFolder(), GetJobTemplateFolder(), GetJobLabelFolder()})
            EmptyFolder(f);
        settings.openedAt = Opened();
        // Finishing the wizard calls this hook; counting the calls lets a test check that the scan
        // was started once without starting one.
        settings.startLinkScan = [this] { ++linkScans; };
        folder = testenv::NewFolder(QStringLiteral("instr"));
    }
    void TearDown() override {
        testenv::ClearBoxes();
        testenv::AnswerAllBoxes(0);
        // A write failure that was armed but never reached would otherwise hit the first write of
        // a later test.
        CAtomicFileWriter::ClearFailureForTest();
    }

    QString Instruction(const QString& name, const QString& text, bool cp932 = false) {
        const QString path = folder + QLatin1Char('/') + name;
        // The same text can be stored in either encoding, so a test can check that the reader
        // finds out which one it has.
        WriteFile(path, cp932 ? EncodeCp932(text) : text.toUtf8());
        return path;
    }

    // Page 1 filled and left forwards; true when the wizard stands on page 2.
    bool StartWith(CCSVWizard& w, const QString& path) {
        w.show();
        w.m_page1->m_path->setText(path);
        w.next();
        QCoreApplication::processEvents();
        return w.currentId() == CCSVWizard::Page2;
    }

    // Waits for the deferred box of a refusal.
    std::vector<int> DeferredBoxes() {
        // The box appears only after the call that refused has returned, so the event loop has to
        // run for a moment before the ids are read. Reading them at once would find none.
        QTest::qWait(40);
        return testenv::BoxIds();
    }

    CsvWizardSettings settings;
    QString folder;
    int linkScans = 0;
};

} // namespace

// The instruction file as a spreadsheet's "Unicode text" without its byte-order mark: read as the
// text it is, never as an empty job; a file of no sheet is refused.
class InputsCheckedNameLists : public CsvJobWizard {};

// Both byte forms of the helper must give the same three lines: line ends are stripped, and the CR
// LF after the last line adds no empty fourth one. The path is reused, so the second pass
// overwrites the first file.
TEST_F(InputsCheckedNameLists, InstructionFileInUtf16WithoutAByteOrderMarkIsRead) {
    const QString text = QStringLiteral("図面,番号\r\n配管A,12\r\n配管B,13\r\n");
    for (const QByteArray& bytes : {testenv::Utf16Bytes(text, true), testenv::Utf16Bytes(text, false)}) {
        const QString path = folder + QStringLiteral("/u16.csv");
        WriteFile(path, bytes);
        CCSVWizardState state(settings);
        ASSERT_EQ(state.ReadInstructionFile(path), 0);
        EXPECT_EQ(state.m_sourceLines, (QStringList{QStringLiteral("図面,番号"), QStringLiteral("配管A,12"),
                                                    QStringLiteral("配管B,13")}));
    }
}

// A result of 0 means the file was read, 1 that there is no such file, and 3 that its content is
// refused. After a refusal no source line is kept, not even the good ones that came before the bad
// one.
TEST_F(CsvJobWizard, InstructionFileChecks) {
    struct Case {
        const char* what;
        const char* text;
        int result;
        int lines;
    };
    // In the first case the lines have 3, 3 and 4 fields, so the result is 3 with 0 lines. In the
    // second the same odd line stands behind an empty one and is never reached: the result is 0
    // with the 2 lines before it. An empty first line therefore leaves nothing to read and is
    // refused like an empty file.
    const Case cases[] = {
        {"3, 3 and 4 fields", "a,b,c\r\nd,e,f\r\ng,h,i,j\r\n", 3, 0},
        {"reading stops at the first empty line", "a,b,c\r\nd,e,f\r\n\r\ng,h,i,j\r\n", 0, 2},
        {"tab-separated", "a\tb\tc\nd\te\tf\n", 0, 2},
        {"empty file", "", 3, 0},
        {"first line empty: no sheet", "\r\na,b\r\n", 3, 0},
    };
    for (const Case& c : cases) {
        CCSVWizardState state(settings);
        const QString path = Instruction(QStringLiteral("i.csv"), QString::fromUtf8(c.text));
        EXPECT_EQ(state.ReadInstructionFile(path), c.result) << c.what;
        EXPECT_EQ(state.m_sourceLines.size(), c.lines) << c.what;
    }
    CCSVWizardState state(settings);
    EXPECT_EQ(state.ReadInstructionFile(folder + QStringLiteral("/none.csv")), 1);

    // Through page 1: one box with 3002 and the reason.
    CCSVWizard w(settings);
    // The answer has to be queued before the wizard moves, because the box comes up while page 1
    // is being left. StartWith returning false shows that the refusal kept the wizard off page 2.
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(
        StartWith(w, Instruction(QStringLiteral("bad.csv"), QStringLiteral("a,b,c\nd,e,f\ng,h,i,j\n"))));
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    EXPECT_EQ(testenv::Boxes()[0].request.text,
              LoadResString(3002) + QLatin1Char('\n') + LoadResString(3007));
}

TEST_F(CsvJobWizard, SaveNameChecks) {
    // The limit covers the whole joined name, join string included: "abcd" + "-" + "efg" is 8
    // characters and passes, "abcd-efgh" is 9 and is refused with 3013.
    settings.maxFileNameLength = 8;
    struct Case {
        const char* what;
        const char* lines;
        QList<int> used;
        int messageId;
        int row;
    };
    // `row` is the zero-based line at fault, or -1 when there is no fault or it belongs to no
    // single line, as with no column chosen. For names that differ only in case the later one is
    // blamed: "A" and "a" give row 1.
    const Case cases[] = {
        {"names differing in case", "A,1\na,2\n", {0}, 3015, 1},
        {"longest name passes", "abcd,efg\n", {0, 1}, 0, -1},
        {"one more is too long", "abcd,efgh\n", {0, 1}, 3013, 0},
        {"forbidden character in a cell", "ok,1\nx:y,2\n", {0}, 3011, 1},
        {"reserved device name", "prn,1\n", {0}, 1002, 0},
        {"period last", "ab.,1\n", {0}, 3012, 0},
        {"all parts empty", ",\n", {0, 1}, 0, -1}, // the join string alone: "-"
        {"no column used", "a,b\n", {}, 3010, -1},
    };
    for (const Case& c : cases) {
        // A fresh state for each case, since the column flags set below would otherwise add up
        // from case to case.
        CCSVWizardState state(settings);
        const QString path = Instruction(QStringLiteral("n.csv"), QString::fromUtf8(c.lines));
        ASSERT_EQ(state.ReadInstructionFile(path), 0) << c.what;
        for (int col : c.used)
            state.m_saveNameColumnUsed[col] = 1;
        const auto refusal = state.CheckSaveNames();
        EXPECT_EQ(refusal.messageId, c.messageId) << c.what;
        EXPECT_EQ(refusal.row, c.row) << c.what;
        if (c.messageId == 3013) {
            // The length message carries the limit in its text, so here the text is compared as
            // well as the id.
            EXPECT_EQ(refusal.text, LoadResString(3013, QStringLiteral("8"))) << c.what;
        }
    }
    // An empty join string makes the all-empty name empty; a join string with "/" is refused.
    CCSVWizardState state(settings);
    // With both columns used and nothing between them, the first line "," gives an empty name,
    // which is 3014. Once that line is removed, "a,b" joined by "/" would be "a/b", and the join
    // string is then refused with the same id as a forbidden character in a cell.
    ASSERT_EQ(state.ReadInstructionFile(Instruction(QStringLiteral("e.csv"), QStringLiteral(",\na,b\n"))), 0);
    state.m_saveNameColumnUsed[0] = state.m_saveNameColumnUsed[1] = 1;
    state.m_joinString.clear();
    EXPECT_EQ(state.CheckSaveNames().messageId, 3014);
    state.m_joinString = QStringLiteral("/");
    state.m_sourceLines.removeFirst();
    EXPECT_EQ(state.CheckSaveNames().messageId, 3011);

    // Generated names need no column and follow the opening time.
    state.m_autoSaveName = 1;
    // The join string is still "/" here. It was refused a moment ago, but it no longer matters
    // once the names are generated.
    EXPECT_EQ(state.CheckSaveNames().messageId, 0);
    ASSERT_EQ(state.ReadInstructionFile(Instruction(QStringLiteral("g.csv"), QStringLiteral("h\nx\ny\n"))),
              0);
    state.m_skipFirstLine = 1;
    // The counter runs over sheets, not over lines of the file: with "h" skipped, "x" gets 0001
    // and "y" gets 0002. Each name in the preview, the last one too, ends with CR LF.
    EXPECT_EQ(state.SaveNamePreview(), QStringLiteral("image12131045-0001\r\nimage12131045-0002\r\n"));
}

TEST_F(CsvJobWizard, ResultExtensionChecks) {
    struct Case {
        const char* ext;
        int messageId;
    };
    // An extension starts with a period and doesn't end with one (3018), and a lone period counts
    // as empty (3017). The image extensions are refused whatever their case, as ".TIF" shows
    // (3019), and characters such as ":" and "~" give 1001.
    const Case cases[] = {{".att", 0}, {".TIF", 3019}, {".jpg", 3019}, {".a.", 3018}, {"att", 3018},
                          {"", 3017},  {".", 3017},    {".a:", 1001},  {".a~", 1001}};
    for (const Case& c : cases)
        EXPECT_EQ(CCSVWizardState::CheckResultExtension(QLatin1String(c.ext)), c.messageId) << c.ext;

    // On page 5 the extension is tested even with the result file off, and the page stays.
    CCSVWizard w(settings);
    ASSERT_TRUE(StartWith(w, Instruction(QStringLiteral("r.csv"), QStringLiteral("a,b\nc,d\n"))));
    // The save name needs at least one column; with none the check gives 3010. The three steps
    // that follow lead from page 2 to page 5.
    w.m_saveNameColumnUsed[0] = 1;
    w.next();
    w.next();
    w.next();
    ASSERT_EQ(w.currentId(), CCSVWizard::Page5);
    w.m_page5->m_dontMake->setChecked(true);
    w.m_page5->m_extension->clear();
    testenv::ExpectBoxes({IDOK});
    w.next();
    EXPECT_EQ(w.currentId(), CCSVWizard::Page5);
    // The page is checked right after next(), but the message only after a wait, because this
    // refusal shows its box later.
    EXPECT_EQ(DeferredBoxes(), std::vector<int>{3017});
    // Four characters: the period and three more, which matches the four bytes the job record
    // takes for ".att" below.
    EXPECT_EQ(w.m_page5->m_extension->maxLength(), 4);
}

namespace {

// The job the wizard should write for the TAB-separated CP932 instruction file below, built from
// the record's offsets and the file layouts one field at a time.
QByteArray GoldenJobFile(const QStringList& sourceLines) {
    // Starts as zeros, so any field not set below is expected to be zero in the written file too.
    // A stray value anywhere in the 6684 bytes makes the comparison fail.
    QByteArray rec(6684, '\0');
    auto put = [&rec](int offset, quint32 v) { qToLittleEndian(v, rec.data() + offset); };
    put(4, 0x52513930);
    put(8, 1);
    // Three tables of 256 four-byte entries in which each entry holds its own index. Each is
    // followed directly by a table of flags of the same size: 12 + 4 * 256 = 1036, where the save
    // name's flags start, and 1036 + 1024 = 2060, where the next index table starts.
    for (int base : {12, 2060, 4108})
        for (int p = 0; p < 256; ++p)
            put(base + 4 * p, quint32(p));
    put(1036 + 4 * 0, 1); // save name: column 0
    put(1036 + 4 * 1, 1); // and column 1
    put(3084 + 4 * 2, 1); // progress: column 2
    put(5132 + 4 * 1, 1); // result: column 1
    for (int offset : {6156, 6160, 6164, 6168})
        put(offset, 1);
    // Each replacement is as long as the bytes it takes out, one for one and four for four. A text
    // of another length would shift all the fields behind it and change the record's size.
    rec.replace(6176, 1, "-");
    rec.replace(6184, 4, ".att");
    rec.replace(6192, 1, ",");
    put(6272, 1); // header line skipped
    QByteArray file = QByteArray("PRM1") + rec;
    // A four-byte little-endian count of the bytes that follow it, here 2 for the CR LF alone.
    QByteArray n(4, '\0');
    qToLittleEndian(quint32(2), n.data()); // no label file: only CR LF
    file += n + "\r\n";
    // The instruction file's lines go in whole, header line included, and in UTF-8 although the
    // instruction file was CP932.
    for (const QString& line : sourceLines)
        file += line.toUtf8() + "\r\n";
    // This line ends the source lines; the row after it holds the progress columns' titles. Its
    // closing comma is why CScanjob reads back two titles, the second of them empty.
    file += "[HEADERDATA_RQ91]\r\n";
    file += QStringLiteral("金額,\r\n").toUtf8();
    return file;
}

} // namespace

TEST_F(CsvJobWizard, SixPagesMakeAJobFromACp932TabFile) {
    const QStringList lines = {QStringLiteral("番号\t氏名\t金額"), QStringLiteral("001\t山田\t1,000"),
                               QStringLiteral("002\t佐藤\t3,500")};
    const QString path = Instruction(QStringLiteral("請求.txt"), lines.join(QStringLiteral("\r\n")), true);
    // With the settings file off, the job's vl3 file is expected to equal the default scan
    // parameters, which the end of this test compares byte for byte.
    settings.useSettingsFile = 0;
    CCSVWizard w(settings);
    ASSERT_TRUE(StartWith(w, path));
    EXPECT_EQ(w.m_sourceLines, lines); // CP932 read as Japanese text

    // Page 2: header line skipped, columns 0 and 1 form the name.
    w.m_page2->SkipFirstLine()->click();
    EXPECT_EQ(w.m_skipFirstLine, 1);
    // The flags are set straight on the wizard in place of clicks in the list; the pages and the
    // job file take them from there.
    w.m_saveNameColumnUsed[0] = w.m_saveNameColumnUsed[1] = 1;
    w.next();
    ASSERT_EQ(w.currentId(), CCSVWizard::Page3);
    w.m_progressColumnUsed[2] = 1;
    w.m_page3->List()->headerItem()->setText(2, QStringLiteral("金額")); // as the title dialog does
    w.next();
    ASSERT_EQ(w.currentId(), CCSVWizard::Page4);
    w.next();
    ASSERT_EQ(w.currentId(), CCSVWizard::Page5);
    w.m_resultColumnUsed[1] = 1;
    w.m_page5->UpdatePreview();
    // The name position is 0, so the save name comes first and the chosen result column after it:
    // "001-山田", then "山田". The skipped header line gives no row.
    EXPECT_EQ(w.ResultPreview(), QStringLiteral("001-山田,山田\r\n002-佐藤,佐藤\r\n"));
    // A detour to check the other layout: position 1 puts the name after the first result column,
    // and a tab is shown as the visible text <TAB>. Both values are set back afterwards, because
    // the golden file expects the comma and position 0.
    w.m_separator = QStringLiteral("\t");
    w.m_saveNamePosition = 1;
    EXPECT_EQ(w.ResultPreview(), QStringLiteral("山田<TAB>001-山田\r\n佐藤<TAB>002-佐藤\r\n"));
    w.m_separator = QStringLiteral(",");
    w.m_saveNamePosition = 0;
    w.next();
    ASSERT_EQ(w.currentId(), CCSVWizard::Page6);
    w.button(QWizard::FinishButton)->click();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(linkScans, 1);
    EXPECT_EQ(w.m_jobFileName, QStringLiteral("請求.csv"));

    const QString stem = GetJobInProgressFolder() + QStringLiteral("請求.");
    // Byte-for-byte comparison with the file built by hand above, so a change in the record's
    // layout shows up here even if the writer and the reader were changed together.
    EXPECT_EQ(testenv::ReadFileBytes(stem + QStringLiteral("prm")), GoldenJobFile(lines));
    // Each row is the save name, the status and the progress column. The fields are parted by tabs
    // as in the instruction file, not by the result file's comma. "1,000" is quoted because of its
    // comma, and the quotes are gone again when GetCell returns the value.
    EXPECT_EQ(testenv::ReadFileBytes(stem + QStringLiteral("csv")),
              QStringLiteral("001-山田\t未実施\t\"1,000\"\r\n002-佐藤\t未実施\t\"3,500\"\r\n").toUtf8());
    CScanParam defaults;
    defaults.SetDefaults(true);
    EXPECT_EQ(testenv::ReadFileBytes(stem + QStringLiteral("vl3")), defaults.BlockBytes());

    // The job opens as CScanjob reads it.
    CScanjob job(stem + QStringLiteral("prm"));
    ASSERT_EQ(job.m_filesHeld, 1);
    // The header line is held apart from the sheets, so three source lines give two sheet lines,
    // and row 1 is the second sheet.
    EXPECT_EQ(job.m_headerLine, lines[0]);
    EXPECT_EQ(job.m_sheetLines.size(), 2);
    EXPECT_EQ(job.GetCell(2, 1), QStringLiteral("3,500"));
    EXPECT_EQ(job.m_columnTitles, (QStringList{QStringLiteral("金額"), QString()}));
    job.m_filesHeld = 0;
}

// From the first page to the last the wizard keeps its size, so that its buttons stay where the
// user's pointer is.
TEST_F(CsvJobWizard, KeepsItsSizeAndItsButtonsFromPageToPage) {
    const QString path = Instruction(QStringLiteral("sizes.csv"),
                                     QStringLiteral("no,name,amount\r\n001,Yamada,1000\r\n002,Sato,3500"));
    settings.useSettingsFile = 0;
    CCSVWizard w(settings);
    w.show();
    // The size and the button's place are final only after the pending layout events have run;
    // measured earlier, the later pages would be compared with the wrong values.
    QCoreApplication::processEvents();
    const QSize size = w.size();
    // The position is taken relative to the wizard, so a move of the window itself doesn't count
    // as a shift of the button.
    auto nextAt = [&w] { return w.button(QWizard::NextButton)->mapTo(&w, QPoint(0, 0)); };
    const QPoint next = nextAt();
    w.m_page1->m_path->setText(path);
    // The columns the pages ask for: the save name's and the progress's.
    w.m_saveNameColumnUsed[0] = 1;
    w.m_progressColumnUsed[1] = 1;
    w.m_resultColumnUsed[0] = 1;
    // Counts on the page ids being consecutive and in the order the wizard shows them.
    for (int id = CCSVWizard::Page2; id <= CCSVWizard::Page6; ++id) {
        w.next();
        QCoreApplication::processEvents();
        ASSERT_EQ(w.currentId(), id);
        EXPECT_EQ(w.size(), size) << "page " << id + 1 << ": " << w.width() << "x" << w.height();
        if (id != CCSVWizard::Page6) { // the last page shows Finish in Next's place
            EXPECT_EQ(nextAt(), next) << "page " << id + 1;
        }
    }
}

TEST_F(CsvJobWizard, TemplatesNumberKeepTitlesAndAdvanceByThemselves) {
    // Empty files are enough to take up numbers. The new template must get 0008, one above the
    // highest, and not the free 0002. Both files are also listed as templates, so the second
    // wizard sees three.
    WriteFile(GetJobTemplateFolder() + QStringLiteral("0001.tpl"), QByteArray());
    WriteFile(GetJobTemplateFolder() + QStringLiteral("0007.tpl"), QByteArray());
    const QString path = Instruction(QStringLiteral("t.csv"), QStringLiteral("a,b,c\nd,e,f\n"));
    {
        CCSVWizard w(settings);
        ASSERT_TRUE(StartWith(w, path));
        w.m_saveNameColumnUsed[1] = 1;
        w.m_resultColumnUsed[0] = 1;
        w.m_page2->List()->headerItem()->setText(1, QStringLiteral("顧客名"));
        // Differs from the default "-" on purpose: the second wizard must show "-" again, which
        // proves that the join string isn't stored in the template.
        w.m_joinString = QStringLiteral("+");
        for (int i = 0; i < 4; ++i)
            w.next();
        ASSERT_EQ(w.currentId(), CCSVWizard::Page6);
        w.m_page6->m_save->setChecked(true);
        // 21 characters of 3 bytes each are 63 bytes. The name must come back whole, as a cut one
        // would not match below.
        const QString longName = QString(21, u'名'); // 63 bytes in UTF-8, all the field holds
        w.m_page6->m_name->setText(longName);
        w.button(QWizard::FinishButton)->click();
        EXPECT_EQ(w.result(), QDialog::Accepted);
        EXPECT_TRUE(QFile::exists(GetJobTemplateFolder() + QStringLiteral("0008.tpl")));
        EXPECT_EQ(w.m_templateNames.last(), longName);
        // The saved template is listed at once: the same name asks before a second write.
        EXPECT_FALSE(w.IsNewTemplateName(longName));
        testenv::ExpectBoxes({IDNO});
        // Called directly, since the wizard has already finished. Answering No must make it return
        // false and write nothing, hence no 0009.
        EXPECT_FALSE(w.m_page6->OnWizardFinish());
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3009});
        EXPECT_FALSE(QFile::exists(GetJobTemplateFolder() + QStringLiteral("0009.tpl")));
    }
    testenv::ClearBoxes();
    EmptyFolder(GetJobInProgressFolder());

    // A second wizard starts from the template and runs to page 6 by itself.
    CCSVWizard w(settings);
    ASSERT_EQ(w.m_templateNames.size(), 3);
    // Looked up by name, because the two empty templates are in the list as well.
    const int index = int(w.m_templateNames.indexOf(QString(21, u'名')));
    ASSERT_GE(index, 0);
    w.m_page1->m_template->setChecked(true);
    w.m_page1->m_templates->setCurrentIndex(index);
    w.m_page1->m_auto->setChecked(true);
    w.show();
    w.m_page1->m_path->setText(path);
    w.next();
    // The automatic run goes on from the event loop after next() has returned, so the test waits
    // for page 6. The flag must be back at 0 by then.
    ASSERT_TRUE(QTest::qWaitFor([&] { return w.currentId() == CCSVWizard::Page6; }, testenv::kWaitDeadlineMs))
        << "page " << w.currentId();
    EXPECT_EQ(w.m_autoAdvance, 0);
    EXPECT_EQ(w.m_columnNames[1], QStringLiteral("顧客名"));
    EXPECT_EQ(w.m_saveNameColumnUsed[1], 1);
    // The template carries no join string: the one in force is used.
    EXPECT_EQ(w.m_joinString, QStringLiteral("-"));
    EXPECT_TRUE(testenv::BoxIds().empty());

    // Overwriting by name deletes the old file and writes under a new number.
    ASSERT_TRUE(w.SaveTemplate(QString(21, u'名'), true));
    EXPECT_FALSE(QFile::exists(GetJobTemplateFolder() + QStringLiteral("0008.tpl")));
    EXPECT_TRUE(QFile::exists(GetJobTemplateFolder() + QStringLiteral("0009.tpl")));
    EXPECT_EQ(w.m_templateNames.count(QString(21, u'名')), 1);
}

TEST_F(CsvJobWizard, AJobHeldOpenIsNotOverwritten) {
    CCSVWizardState state(settings);
    ASSERT_EQ(state.ReadInstructionFile(Instruction(QStringLiteral("j.csv"), QStringLiteral("a,b\nc,d\n"))),
              0);
    state.m_saveNameColumnUsed[0] = 1;
    state.m_jobFileName = QStringLiteral("job1.csv");
    ASSERT_TRUE(state.CreateProgressFile());
    const QString stem = GetJobInProgressFolder() + QStringLiteral("job1.");
    const QByteArray rows = testenv::ReadFileBytes(stem + QStringLiteral("csv"));

    // Stands for a document that has the job open. Until it is let go, the job's files must keep
    // their bytes whatever the user answers.
    auto held = std::make_unique<CScanjob>(stem + QStringLiteral("prm"));
    ASSERT_EQ(held->m_filesHeld, 1);
    QStringList asked;
    // The state asks through callbacks, so no dialog is needed. Here 5 means overwrite and,
    // further down, 1 means take another name. The question comes first; only after the answer 5
    // is the held job noticed and refused with 3024.
    state.m_askOverwrite = [&](const QString& message) {
        asked.append(message);
        return 5;
    };
    testenv::ExpectBoxes({IDOK});
    EXPECT_FALSE(state.CreateProgressFile());
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3024});
    // value(0) gives an empty string when nothing was asked, so a missing question fails the
    // comparison instead of reading past the end of the list. The message names the job without
    // its extension.
    EXPECT_EQ(asked.value(0), LoadResString(3023, QStringLiteral("job1")));
    EXPECT_EQ(testenv::ReadFileBytes(stem + QStringLiteral("csv")), rows);

    // Another name makes a second job beside it.
    state.m_askOverwrite = [](const QString&) { return 1; };
    // The comma expression stores the new name in the caller's string and then returns true,
    // meaning that a name was given.
    state.m_askNewName = [](QString& name) { return name = QStringLiteral("job2"), true; };
    EXPECT_TRUE(state.CreateProgressFile());
    EXPECT_EQ(state.m_jobFileName, QStringLiteral("job2.csv"));
    EXPECT_TRUE(QFile::exists(GetJobInProgressFolder() + QStringLiteral("job2.prm")));
    EXPECT_EQ(testenv::ReadFileBytes(stem + QStringLiteral("csv")), rows);

    // Once the job is closed, overwriting replaces it.
    held->m_filesHeld = 0;
    held.reset();
    state.m_jobFileName = QStringLiteral("job1.csv");
    state.m_askOverwrite = [](const QString&) { return 5; };
    // A second column turns the save name "a" into "a-b". Without it the rewritten rows would
    // equal the old ones, and the check below could not tell that the file was replaced.
    state.m_saveNameColumnUsed[1] = 1;
    EXPECT_TRUE(state.CreateProgressFile());
    EXPECT_NE(testenv::ReadFileBytes(stem + QStringLiteral("csv")), rows);
}

TEST_F(CsvJobWizard, AFailedCreationLeavesNoHalfJob) {
    struct Case {
        const char* suffix;
        CAtomicFileWriter::Step step;
    };
    // A job consists of these three files. Each is made to fail once, each time at another step of
    // the write, so that opening, writing and renaming are all covered.
    const Case cases[] = {{"prm", CAtomicFileWriter::StepOpen},
                          {"csv", CAtomicFileWriter::StepWrite},
                          {"vl3", CAtomicFileWriter::StepRename}};
    for (const Case& c : cases) {
        EmptyFolder(GetJobInProgressFolder());
        CCSVWizardState state(settings);
        ASSERT_EQ(state.ReadInstructionFile(Instruction(QStringLiteral("f.csv"), QStringLiteral("a\nb\n"))),
                  0);
        state.m_saveNameColumnUsed[0] = 1;
        state.m_jobFileName = QStringLiteral("f.csv");
        CJobFileWriter::FailNextWriteForTest(QLatin1String(c.suffix), c.step);
        testenv::ExpectBoxes({IDOK});
        EXPECT_FALSE(state.CreateProgressFile()) << c.suffix;
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{3025}) << c.suffix;
        // The folder must be empty, so files of the job that were already written have to go too.
        // Hidden files are listed so that a leftover temporary file is also found.
        EXPECT_TRUE(QDir(GetJobInProgressFolder()).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << c.suffix;
        testenv::ClearBoxes();
    }
}

TEST_F(CsvJobWizard, CancelAsksFirst) {
    CCSVWizard w(settings);
    w.show();
    // The answers are used in order: No keeps the wizard open, Yes closes it. The same question,
    // 3000, is asked both times.
    testenv::ExpectBoxes({IDNO, IDYES});
    w.reject();
    EXPECT_TRUE(w.isVisible());
    w.reject();
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(testenv::BoxIds(), (std::vector<int>{3000, 3000}));
}

TEST_F(CsvJobWizard, ColumnPagesShowTheColumnTitlesFromTheFirstColumnOn) {
    const QString path = Instruction(QStringLiteral("titles.csv"), QStringLiteral("a,b,c\r\n1,2,3\r\n"));
    settings.useSettingsFile = 0;
    CCSVWizard w(settings);
    ASSERT_TRUE(StartWith(w, path));
    const QStringList titles = {QStringLiteral("列1"), QStringLiteral("列2"), QStringLiteral("列3")};
    QStringList shown;
    // Every column of the list is collected, so a surplus column in front or behind fails the
    // comparison just as a wrong title does.
    for (int c = 0; c < w.m_page2->List()->columnCount(); ++c)
        shown << w.m_page2->List()->headerItem()->text(c);
    EXPECT_EQ(shown, titles);
    // Only the first three entries are compared, as the file has three columns.
    EXPECT_EQ(w.m_columnNames.mid(0, 3), titles);
    // The next page takes the titles over as they are.
    w.m_saveNameColumnUsed[0] = 1;
    w.next();
    ASSERT_EQ(w.currentId(), CCSVWizard::Page3);
    EXPECT_EQ(w.m_columnNames.mid(0, 3), titles);
}

namespace {
class InputsCheckedCsvJob : public CsvJobWizard {};
} // namespace

// A job's files are never replaced without the overwrite question: a new job whose rows file has
// another name but whose job file and settings share the old job's stem is asked about like one of
// the same name, and a job a document holds stays as it is even when the user says to overwrite.
TEST_F(InputsCheckedCsvJob, SameStemJobIsNeverReplacedSilently) {
    struct Case {
        const char* what;
        QString rowsName; // the new job's rows file
        bool dropOldRows; // the old job's rows file is gone
        int answer;       // the overwrite question's answer
        bool held;        // a document holds the old job
        bool replaced;
    };
    // The old job is always orders.csv with orders.prm. A new orders.txt has a rows file of its
    // own but would write the same orders.prm, so the question is due. In the second case
    // orders.csv is gone and the remaining orders.prm alone must bring it up.
    const Case cases[] = {
        {"other rows name, cancelled", QStringLiteral("orders.txt"), false, COverwriteDlg::Cancel, false,
         false},
        {"old rows gone, cancelled", QStringLiteral("orders.csv"), true, COverwriteDlg::Cancel, false, false},
        {"other rows name, held open", QStringLiteral("orders.txt"), false, COverwriteDlg::Overwrite, true,
         false},
        {"other rows name, overwritten", QStringLiteral("orders.txt"), false, COverwriteDlg::Overwrite, false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyFolder(GetJobInProgressFolder());
        const QString stem = GetJobInProgressFolder() + QStringLiteral("orders.");
        {
            CCSVWizardState old(settings);
            ASSERT_EQ(old.ReadInstructionFile(
                          Instruction(QStringLiteral("orders.csv"), QStringLiteral("a,b\nc,d\n"))),
                      0);
            old.m_saveNameColumnUsed[0] = 1;
            old.m_jobFileName = QStringLiteral("orders.csv");
            ASSERT_TRUE(old.CreateProgressFile());
        }
        if (c.dropOldRows) {
            ASSERT_TRUE(QFile::remove(stem + QStringLiteral("csv")));
        }
        const QByteArray oldJob = testenv::ReadFileBytes(stem + QStringLiteral("prm"));
        std::unique_ptr<CScanjob> holder;
        if (c.held) {
            holder = std::make_unique<CScanjob>(stem + QStringLiteral("prm"));
            ASSERT_EQ(holder->m_filesHeld, 1);
        }

        CCSVWizardState state(settings);
        // Three columns where the old job had two, so the source lines stored in the job file
        // differ. If the job is replaced, the comparison with the old bytes is sure to show it.
        ASSERT_EQ(
            state.ReadInstructionFile(Instruction(QStringLiteral("orders.txt"), QStringLiteral("x,y,z\n"))),
            0);
        state.m_saveNameColumnUsed[0] = 1;
        state.m_jobFileName = c.rowsName;
        int asked = 0;
        state.m_askOverwrite = [&](const QString&) {
            ++asked;
            return c.answer;
        };
        testenv::ClearBoxes();
        if (c.held)
            testenv::ExpectBoxes({IDOK});
        EXPECT_EQ(state.CreateProgressFile(), c.replaced);
        // Exactly one question in every case, also where both the rows file and the job file are
        // in the way, and also where the held job is refused afterwards.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(testenv::BoxIds(), c.held ? std::vector<int>{3024} : std::vector<int>{});
        // The job file keeps its old bytes exactly when the job was not to be replaced; a new file
        // written in spite of a cancel or a refusal fails here.
        EXPECT_EQ(testenv::ReadFileBytes(stem + QStringLiteral("prm")) == oldJob, !c.replaced);
        if (holder) {
            holder->m_filesHeld = 0;
            holder.reset();
        }
    }
}
