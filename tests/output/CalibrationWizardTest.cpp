/*
 * Drives the calibration wizard through its widgets, against a simulated scanner and a scripted
 * profile maker. Page 1 puts the chart and its ticket into a hot folder, page 2 scans the printed
 * chart and has it analysed, and page 3 stores the resulting profile; the profile path passes from
 * page 2 through the sheet. Message boxes are answered from a list given to ExpectBoxes before the
 * action that raises them, and BoxIds then tells which ones appeared. Queue, clock, scanner and
 * profile maker are global, so the fixture installs them before each test and takes them back
 * after it.
 */
#include "CalibrationFixture.h"

#include "base/AppPaths.h"
#include "controls/CMyProgressCtrl.h"
#include "output/CCalibScan.h"
#include "output/CCalibWizard1.h"
#include "output/CCalibWizard2.h"
#include "output/CCalibWizard3.h"
#include "output/CCalibWizardSheet.h"
#include "output/CalibCancel.h"
#include "outputcore/OutputQueue.h"
#include "platform/AtomicFileWriter.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "praxsdrv/PraxsSimControl.h"
#include "scanengine/ScanEngineHost.h"
#include "support/TestEnvironment.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace calibtest;

namespace {

// The ampersand in the name makes the ticket test prove that XML text is escaped: A&B has to
// appear as A&amp;B.
class OwnerQueue : public COutputQueue {
public:
    QString TicketOwnerName() const override { return QStringLiteral("A&B"); }
};

QDateTime FixedClock() {
    return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
}
const QString kFixedStamp = QStringLiteral("20260304050607089");

// Gives each test one hot folder, one default profile named "factory" and one user profile named
// "used". The tests rely on these names and counts, so another profile added here changes what
// they expect.
class CalibrationWizard : public ::testing::Test {
protected:
    void SetUp() override {
        testenv::ClearBoxes();
        SetInstallFolder(testenv::InstallDir());
        GetInstallPath();
        UseFakeProfileMaker(QStringLiteral("ok"));
        CalibCancelFlag().store(0);
        SetScanEngineHost(nullptr);
        DefaultScanEngineHost().m_scanning = 0;
        SetOutputQueue(&queue);
        hotFolder = testenv::NewFolder(QStringLiteral("hot"));
        QDir().mkpath(hotFolder + QStringLiteral("/CALDERA"));
        // Print takes a folder as a hot folder only if it has this media list; without it the
        // answer is message 198.
        testenv::WriteFileBytes(hotFolder + QStringLiteral("/CALDERA/medias.xml"), "<medias/>");
        defaults = testenv::NewFolder(QStringLiteral("defaults"));
        testenv::WriteFileBytes(defaults + QStringLiteral("/factory.icc"), "default profile");
        QDir().mkpath(GetUserProfilesFolder());
        testenv::WriteFileBytes(GetUserProfilesFolder() + QStringLiteral("/used.icc"), "used profile");
        // Loaded after both profile files are written, because the store learns of them by reading
        // the folders.
        store.LoadFrom(defaults, GetUserProfilesFolder());
        hotFolders.resize(100);
        CopyToFixed(hotFolders[0].serverPath, hotFolder);
        // The first hot folder is set to use the profile "used"; RefusedNames below needs this for
        // its last case.
        CopyToFixed(hotFolders[0].iccfilename, QStringLiteral("used"));
    }
    void TearDown() override {
        // The wizard goes first, while the queue, the store and the hot folder list it was opened
        // with still exist.
        wizard.reset();
        // The queue is a member of this fixture, so the global pointer must not outlive the test.
        SetOutputQueue(nullptr);
        CCalibWizard1::SetClockForTest(nullptr);
        CCalibScan::SetProfileMakerForTest(QString());
        CAtomicFileWriter::ClearFailureForTest();
        praxssim::ResetDevice();
        // The profiles made and the scanned chart must not reach the next test.
        QDir(GetUserProfilesFolder()).removeRecursively();
        testenv::RemoveNewFolders();
    }
    CCalibWizardSheet& Open() {
        wizard = std::make_unique<CCalibWizardSheet>(store, hotFolders);
        wizard->show();
        return *wizard;
    }
    // Hidden entries and folders are listed too, so that a leftover temporary file, whose name
    // starts with a point, is seen as well.
    QStringList HotFiles() const {
        return QDir(hotFolder).entryList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot,
                                         QDir::Name);
    }
    // The text is typed key by key into the combo box's edit field, so it takes the same way as a
    // user's input.
    void TypeHotFolder(const QString& text) {
        QLineEdit* edit = wizard->Page1()->hotFolderCombo()->lineEdit();
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    void Print() { QTest::mouseClick(wizard->Page1()->printButton(), Qt::LeftButton); }

    OwnerQueue queue;
    tagIccProfileStore store;
    std::vector<hotFolderServerList> hotFolders;
    QString hotFolder;
    QString defaults;
    std::unique_ptr<CCalibWizardSheet> wizard;
};

} // namespace

// Pins the order of the checks by removing one obstacle at a time: a blank path gives 171, a good
// path without paper 177, and a chosen paper with an ordinary folder 198. Nothing may be written
// in any of these cases.
TEST_F(CalibrationWizard, PrintChecksPathThenPaper) {
    Open();
    EXPECT_EQ(wizard->Page1()->hotFolderCombo()->currentText(), hotFolder)
        << "the first hot folder is offered";
    TypeHotFolder(QStringLiteral("   "));
    testenv::ExpectBoxes({IDOK});
    Print();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{171}) << "a blank path is refused before the paper";
    testenv::ClearBoxes();
    // The blanks around the path have to be trimmed: the check gets past the path and stops at the
    // missing paper.
    TypeHotFolder(QStringLiteral("  ") + hotFolder + QStringLiteral("  "));
    testenv::ExpectBoxes({IDOK});
    Print();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{177});
    EXPECT_TRUE(HotFiles().filter(QStringLiteral("testchart")).isEmpty());

    // A folder without the printing server's media list is no hot folder: 198, nothing written.
    const QString plain = testenv::NewFolder(QStringLiteral("plain"));
    TypeHotFolder(plain);
    // With a paper chosen, message 177 is out of the way and only the folder itself can be
    // refused.
    wizard->Page1()->paperCombo()->setCurrentIndex(0);
    testenv::ClearBoxes();
    testenv::ExpectBoxes({IDOK});
    Print();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{198});
    EXPECT_TRUE(QDir(plain).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST_F(CalibrationWizard, PrintPutsChartAndTicketInTheHotFolder) {
    Open();
    TypeHotFolder(QStringLiteral(" ") + hotFolder + QStringLiteral(" "));
    wizard->Page1()->paperCombo()->setCurrentIndex(2); // 光沢紙
    EXPECT_EQ(wizard->paperType, 2);
    testenv::ExpectBoxes({IDOK});
    Print();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{173});
    // The filter leaves out the media list's folder, which HotFiles lists too.
    const QStringList files = HotFiles().filter(QStringLiteral("testchart"));
    ASSERT_EQ(files.size(), 2) << files.join(u' ').toStdString();
    // Both names must carry the same 17 digits, which tie the ticket to its chart. The list is
    // sorted by name, so the .tif comes before the .xml.
    const QRegularExpression name(QStringLiteral("^testchart-(\\d{17})\\.(tif|xml)$"));
    const auto tif = name.match(files[0]);
    const auto xml = name.match(files[1]);
    ASSERT_TRUE(tif.hasMatch() && xml.hasMatch());
    EXPECT_EQ(tif.captured(1), xml.captured(1));
    // The chart is compared byte for byte, since a chart that was converted on the way would no
    // longer match its reference.
    EXPECT_EQ(testenv::ReadFileBytes(hotFolder + u'/' + files[0]), testenv::ReadFileBytes(ChartPath()));

    const QString ticket = QString::fromUtf8(testenv::ReadFileBytes(hotFolder + u'/' + files[1]));
    EXPECT_TRUE(ticket.endsWith(QStringLiteral("</qzjobinfo>\r\n")));
    EXPECT_EQ(ticket.count(u'\n'), ticket.count(QStringLiteral("\r\n")));
    // Each element is looked for together with its CR LF, so it has to end its line. Row 2 of the
    // paper list appears as the media type Glossy.
    for (const QString& line :
         {QStringLiteral("<mainfile>") + files[0] + QStringLiteral("</mainfile>"),
          QStringLiteral("<owner>A&amp;B</owner>"), QStringLiteral("<copies>1</copies>"),
          QStringLiteral("<colormode>RGB</colormode>"),
          QStringLiteral("<renderintent>RelativeColorimetric</renderintent>"),
          QStringLiteral("<mediatype>Glossy</mediatype>"), QStringLiteral("<mediasource>Auto</mediasource>")})
        EXPECT_TRUE(ticket.contains(line + QStringLiteral("\r\n"))) << line.toStdString();
    EXPECT_FALSE(ticket.contains(QStringLiteral("<economymode>")));
}

// A folder is put at a name where the print needs a file, which makes that write fail. Whichever
// file is blocked, no .tif may stay in the hot folder, where it would be a chart without a ticket.
TEST_F(CalibrationWizard, PrintFailuresLeaveNoChart) {
    // The blockers' names contain the time stamp, so the clock has to stand still before Print
    // builds its names.
    CCalibWizard1::SetClockForTest(FixedClock);
    Open();
    wizard->Page1()->paperCombo()->setCurrentIndex(0);
    const struct {
        const char* name;
        QString blocker; // a folder where the print needs to write a file
        int message;
    } cases[] = {
        {"ticket cannot be written", QStringLiteral("testchart-") + kFixedStamp + QStringLiteral(".xml"),
         172},
        {"folder cannot be written", QStringLiteral(".testchart-") + kFixedStamp + QStringLiteral(".part"),
         174},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        ASSERT_TRUE(QDir().mkpath(hotFolder + u'/' + c.blocker));
        testenv::ExpectBoxes({IDOK});
        Print();
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{c.message});
        EXPECT_TRUE(HotFiles().filter(QStringLiteral(".tif")).isEmpty())
            << HotFiles().join(u' ').toStdString();
        // Each case needs its own blocker alone; one left over would make the next print fail for
        // the wrong reason.
        QDir(hotFolder + u'/' + c.blocker).removeRecursively();
    }
}

// Follows a whole calibration: the distorted chart is scanned, analysed and turned into a profile,
// and the wizard then moves on to page 3.
TEST_F(CalibrationWizard, ScanOfTheChartMakesAProfile) {
    ASSERT_TRUE(FeedDistortedChart());

    Open();
    wizard->next();
    CCalibWizard2* page = wizard->Page2();
    ASSERT_EQ(wizard->currentPage(), page);
    testenv::ExpectBoxes({IDOK});
    wizard->next();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{193}) << "Next before a profile is made";
    EXPECT_EQ(wizard->currentPage(), page);
    // Cleared because the check inside the stage handler below counts any recorded box as a
    // question asked by Cancel.
    testenv::ClearBoxes();

    std::vector<int> stages;
    bool cancelRefused = false;
    // The handler notes the stages in the order in which the page deals with them and, during
    // stage 1, tries to close the wizard. The wizard has to stay visible and show no box.
    QObject::connect(page, &CCalibWizard2::stageHandled, page, [&](int stage, int) {
        stages.push_back(stage);
        if (stage == 1) { // Cancel while scanning is refused without a question
            wizard->reject();
            cancelRefused = wizard->isVisible() && testenv::Boxes().empty();
        }
    });
    int highestPosition = 0;
    QObject::connect(page->calibrationBar(), &QProgressBar::valueChanged, page,
                     [&](int value) { highestPosition = std::max(highestPosition, value); });
    QTest::mouseClick(page->scanButton(), Qt::LeftButton);
    // The scan button doubles as the stop button, and its text has to change within the click
    // itself, before further events are handled.
    EXPECT_EQ(page->scanButton()->text(), LoadResString(1025));
    // qWaitFor keeps the event loop running, which the page needs to receive its stages. Stage 0
    // closes the sequence; the host's scanning flag is waited for separately, as it need not drop
    // at the same moment.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !stages.empty() && stages.back() == 0; }, testenv::kWaitDeadlineMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return DefaultScanEngineHost().m_scanning.load() == 0; },
                                testenv::kWaitDeadlineMs));
    // The whole list is compared, so a stage that is repeated, missing or out of order fails the
    // test.
    EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 0}));
    EXPECT_TRUE(cancelRefused);
    EXPECT_EQ(page->statusText()->text(), LoadResString(185));
    EXPECT_EQ(page->scanButton()->text(), LoadResString(1027));
    ASSERT_FALSE(page->ProfilePath().isEmpty());
    EXPECT_TRUE(page->ProfilePath().endsWith(QLatin1String(".icc")));
    EXPECT_TRUE(QFile::exists(page->ProfilePath()));
    // Cutting the four characters ".icc" gives back the scanned file's path, beside which the
    // measurement file lies: x.tif.icc leads to x.tif.ti3.
    EXPECT_TRUE(QFile::exists(page->ProfilePath().chopped(4) + QStringLiteral(".ti3")));
    EXPECT_EQ(page->calibrationBar()->value(), page->calibrationBar()->maximum());
    EXPECT_GE(highestPosition, 900) << "the measuring's progress reached the calibration bar";

    wizard->next();
    EXPECT_EQ(wizard->currentPage(), wizard->Page3());
    // Leaving page 2 hands the path to the sheet, from which the last page can take it.
    EXPECT_EQ(wizard->profilePath, page->ProfilePath());
}

// With no sheet in the feeder and none to refill, the scan cannot finish by itself, so the second
// click is sure to come while it runs.
TEST_F(CalibrationWizard, StopMidScanRunsNoAnalysis) {
    praxssim::SetRefillSheets({}, true);
    praxssim::SetFeeder({}); // the scanner waits for paper until the scan is stopped
    Open();
    wizard->next();
    CCalibWizard2* page = wizard->Page2();
    std::vector<int> stages;
    QObject::connect(page, &CCalibWizard2::stageHandled, page,
                     [&](int stage, int) { stages.push_back(stage); });
    QTest::mouseClick(page->scanButton(), Qt::LeftButton);
    // Waits for the first stage, so that the click below stops a scan that has begun.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !stages.empty(); }, testenv::kWaitDeadlineMs));
    EXPECT_FALSE(wizard->CancelEnabled());
    QTest::mouseClick(page->scanButton(), Qt::LeftButton); // stop; returns once the thread has ended
    // Checked without another wait. Stages 2 and 3 are absent, so a stopped scan goes straight to
    // the end and starts no analysis.
    EXPECT_EQ(stages, (std::vector<int>{1, 0}));
    EXPECT_EQ(page->Stopped(), 1);
    EXPECT_TRUE(page->ProfilePath().isEmpty());
    EXPECT_EQ(DefaultScanEngineHost().m_scanning.load(), 0);
    EXPECT_TRUE(wizard->CancelEnabled());
    EXPECT_EQ(page->scanButton()->text(), LoadResString(1027));
    // Cancel now asks first; Yes closes the wizard.
    testenv::ExpectBoxes({IDYES});
    wizard->reject();
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{170});
    EXPECT_FALSE(wizard->isVisible());
}

namespace {

// Starts each test on page 3 with a finished profile, without a scan. The paper is chosen on page
// 1 because page 3 preselects it, and the profile path is set between the two calls of next(),
// since page 2 does not let go without one.
class CalibrationWizardFinish : public CalibrationWizard {
protected:
    void SetUp() override {
        CalibrationWizard::SetUp();
        profile = testenv::NewFolder(QStringLiteral("made")) + QStringLiteral("/chart.tif.icc");
        testenv::WriteFileBytes(profile, "made profile");
        Open();
        wizard->Page1()->paperCombo()->setCurrentIndex(2);
        wizard->next();
        wizard->Page2()->SetCalibrationProfilePath(profile);
        wizard->next();
    }
    void Finish(const QString& name) {
        // Replaces the whole text of the name box, so several names can be tried one after another
        // on the same page.
        wizard->Page3()->nameCombo()->setEditText(name);
        QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
    }
    QString profile;
};

} // namespace

TEST_F(CalibrationWizardFinish, StoresTheProfileUnderItsName) {
    ASSERT_EQ(wizard->currentPage(), wizard->Page3());
    EXPECT_EQ(wizard->Page3()->paperCombo()->currentIndex(), 2) << "page 1's paper is preselected";
    EXPECT_EQ(wizard->Page3()->nameCombo()->count(), 1) << "the user profiles are offered";
    wizard->Page3()->paperCombo()->setCurrentIndex(1); // マットコート紙
    QTest::keyClicks(wizard->Page3()->commentEdit(), QStringLiteral("first run"));
    // The blanks around the name must not reach the file name: " scanner-a " is stored as
    // scanner-a.icc.
    Finish(QStringLiteral(" scanner-a "));
    EXPECT_TRUE(testenv::Boxes().empty());
    EXPECT_EQ(wizard->result(), QDialog::Accepted);
    const QString path = GetUserProfilesFolder() + QStringLiteral("/scanner-a.icc");
    EXPECT_EQ(testenv::ReadFileBytes(path), QByteArray("made profile"));
    const QStringList info =
        QString::fromUtf8(testenv::ReadFileBytes(path + QStringLiteral(".info"))).split(u'\n');
    // Three entries mean that the file has no line end after the comment. The order is paper type,
    // time, comment.
    ASSERT_EQ(info.size(), 3);
    // Row 1 of page 3's list is stored as paper type 2, one more than the row, and the store below
    // holds the same number. The sheet's own paperType differs: on page 1 it equals the row.
    EXPECT_EQ(info[0], QLatin1String("2"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d$")).match(info[1]).hasMatch());
    EXPECT_EQ(info[2], QLatin1String("first run"));
    EXPECT_EQ(store.FindProfilePath(QStringLiteral("scanner-a")), path);
    // The new profile is added behind "used", so the list grows to two and back() is the new one.
    ASSERT_EQ(store.UserProfiles().size(), 2u);
    EXPECT_EQ(store.UserProfiles().back().paperType, 2);
    // The store read from the folder again finds it the same.
    tagIccProfileStore reread;
    reread.LoadFrom(defaults, GetUserProfilesFolder());
    EXPECT_EQ(reread.FindProfilePath(QStringLiteral("scanner-a")), path);
}

// Each name meets one check: empty 178, a slash 179, a default profile's name 180, an existing
// user profile's name question 181. No ends it there. Yes leads to 183 for "used", the profile
// SetUp assigned to a hot folder. The wizard stays on page 3 each time, so one wizard serves all
// cases.
TEST_F(CalibrationWizardFinish, RefusedNames) {
    const struct {
        const char* name;
        std::vector<int> answers;
        std::vector<int> boxes;
    } cases[] = {
        {"", {IDOK}, {178}},
        {"a/b", {IDOK}, {179}},
        {"factory", {IDOK}, {180}},
        {"used", {IDNO}, {181}},
        {"used", {IDYES, IDOK}, {181, 183}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::ClearBoxes();
        testenv::ExpectBoxes(c.answers);
        Finish(QString::fromUtf8(c.name));
        EXPECT_EQ(testenv::BoxIds(), c.boxes);
        EXPECT_EQ(wizard->currentPage(), wizard->Page3());
    }
    // Even after the Yes in the last case the old profile keeps its content, and the store has
    // gained nothing.
    EXPECT_EQ(testenv::ReadFileBytes(GetUserProfilesFolder() + QStringLiteral("/used.icc")),
              QByteArray("used profile"));
    EXPECT_EQ(store.UserProfiles().size(), 1u);
}

TEST_F(CalibrationWizardFinish, NoPaperAndWriteFailureChangeNothing) {
    // Index -1 takes away the choice that came from page 1, which leads to the same message, 177,
    // as printing without a paper.
    wizard->Page3()->paperCombo()->setCurrentIndex(-1);
    testenv::ExpectBoxes({IDOK});
    Finish(QStringLiteral("scanner-b"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{177});

    wizard->Page3()->paperCombo()->setCurrentIndex(0);
    testenv::ClearBoxes();
    // No path is given, so the failure strikes the first file written after this point, whichever
    // it is.
    CAtomicFileWriter::FailNextAtStepForTest(CAtomicFileWriter::StepWrite);
    testenv::ExpectBoxes({IDOK});
    Finish(QStringLiteral("scanner-b"));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{182});
    ASSERT_EQ(testenv::Boxes().size(), 1u);
    // The message ends with the profiles folder, which tells the user where the write failed.
    EXPECT_TRUE(testenv::Boxes()[0].request.text.endsWith(GetUserProfilesFolder()));
    EXPECT_FALSE(QFile::exists(GetUserProfilesFolder() + QStringLiteral("/scanner-b.icc")));
    // Neither the profile nor its .info file may remain, and the store must not list a profile
    // that was not saved.
    EXPECT_FALSE(QFile::exists(GetUserProfilesFolder() + QStringLiteral("/scanner-b.icc.info")));
    EXPECT_EQ(store.UserProfiles().size(), 1u);
}
