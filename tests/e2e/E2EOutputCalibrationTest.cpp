// Output and colour from end to end, on the started program: the LPR and hot-folder settings
// entered in their dialogs, the test chart printed into a hot folder by the calibration wizard,
// scanned back from the simulated scanner through the real driver library and the scan thread,
// measured and turned into a profile by the real colprof, stored under a name, chosen for the
// hot folder, and then used by a simple colour copy of an image document that the output worker
// converts and sends; the same document printed over LPR with rlpr to a test LPD.

#include "AppCoreTestSupport.h"
#include "CalibrationFixture.h"
#include "OutputDialogsFixture.h"
#include "OutputWorkerTestSupport.h"
#include "app/AppCommands.h"
#include "base/AppPaths.h"
#include "base/DiskUtils.h"
#include "base/FileUtils.h"
#include "imagedoc/ImageSubmission.h"
#include "output/CCMSDlg.h"
#include "output/CCalibWizard1.h"
#include "output/CCalibWizard2.h"
#include "output/CCalibWizard3.h"
#include "output/CCalibWizardSheet.h"
#include "output/CFtpDlg.h"
#include "output/CProfileDlg.h"
#include "output/CSelPageCMS.h"
#include "output/CSelPageFTP.h"
#include "output/CalibCancel.h"
#include "outputcore/LprPrint.h"
#include "platform/StringTable.h"
#include "praxsdrv/PraxsSimControl.h"
#include "support/FixtureImages.h"
#include "support/TestLpd.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <lcms2.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

using workertest::AllSent;

const char* const kMedias = R"(<?xml version="1.0"?>
<medias>
  <media><name>Glossy</name><mediatype>glossy</mediatype>
    <mode><colormode>RGB</colormode><renderintent>Perceptual</renderintent></mode>
  </media>
</medias>
)";

// What happened to the names of one folder since the watch began (inotify), so a test can tell a
// file renamed into place from one written where it lies.
class CFolderEvents {
public:
    explicit CFolderEvents(const QString& folder) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0)
            m_wd = inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                     IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    }
    ~CFolderEvents() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Watching() const { return m_wd >= 0; }
    // The events so far, as (mask, name).
    std::vector<std::pair<uint32_t, QString>> Take() {
        std::vector<std::pair<uint32_t, QString>> out;
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                return out;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                out.emplace_back(e->mask, e->len ? QFile::decodeName(e->name) : QString());
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_wd = -1;
};

// Closes a modal dialog that a driving function left open on a failed assertion, so the command
// that runs it returns and the test reports instead of hanging.
class CCloseIfLeftOpen {
public:
    explicit CCloseIfLeftOpen(QDialog* dialog) : m_dialog(dialog) {}
    ~CCloseIfLeftOpen() {
        if (m_dialog && m_dialog->isVisible())
            m_dialog->QDialog::done(QDialog::Rejected);
    }

private:
    QPointer<QDialog> m_dialog;
};

// Runs `drive` on the modal dialog of type D once shown; it is closed if `drive` leaves it open.
template <typename D> void DriveWhenShown(std::function<void(D*)> drive) {
    WhenShown<D>([drive](D* dialog) {
        CCloseIfLeftOpen guard(dialog);
        drive(dialog);
    });
}

void Choose(QComboBox* box, const QString& text) {
    const int i = box->findText(text);
    ASSERT_GE(i, 0) << text.toStdString();
    box->setCurrentIndex(i);
    emit box->activated(i);
}

int RowNamed(QTableWidget* list, const QString& name) {
    for (int r = 0; r < list->rowCount(); ++r)
        if (list->item(r, 0) && list->item(r, 0)->text() == name)
            return r;
    return -1;
}

QStringList EntriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// Patches as the calibrated scanner sees them: each true colour c became 0.9 c + 10 per channel.
// The true greys 60, 131 and 211 are seen as 64, 128 and 200.
struct Patches {
    static constexpr int kSide = 8;
    static constexpr int kPerRow = 16;
    std::vector<std::array<uint8_t, 3>> truth;
    std::vector<std::array<uint8_t, 3>> seen;
    fixtures::Page page;

    Patches() {
        const int levels[] = {30, 80, 130, 180, 230};
        for (int r : levels)
            for (int g : levels)
                for (int b : levels)
                    truth.push_back({uint8_t(r), uint8_t(g), uint8_t(b)});
        for (int grey : {60, 131, 211})
            truth.push_back({uint8_t(grey), uint8_t(grey), uint8_t(grey)});
        for (const auto& c : truth)
            seen.push_back({Seen(c[0]), Seen(c[1]), Seen(c[2])});
        const int rows = (static_cast<int>(truth.size()) + kPerRow - 1) / kPerRow;
        page.kind = fixtures::Kind::Rgb;
        page.width = kPerRow * kSide;
        page.height = rows * kSide;
        page.compression = 5; // LZW: the sends rewrite it as PackBits
        page.pixels.assign(size_t(page.width) * page.height * 3, 255);
        for (size_t i = 0; i < seen.size(); ++i)
            for (int y = 0; y < kSide; ++y)
                for (int x = 0; x < kSide; ++x) {
                    uint8_t* px = Pixel(page.pixels, int(i), x, y);
                    std::copy(seen[i].begin(), seen[i].end(), px);
                }
    }
    static uint8_t Seen(int c) { return static_cast<uint8_t>(std::lround(0.9 * c + 10)); }
    // The pixel (x, y) of patch i in a page's pixels.
    uint8_t* Pixel(std::vector<uint8_t>& pixels, int i, int x, int y) const {
        const int px = (i % kPerRow) * kSide + x;
        const int py = (i / kPerRow) * kSide + y;
        return pixels.data() + (size_t(py) * page.width + px) * 3;
    }
    std::array<uint8_t, 3> Centre(std::vector<uint8_t>& pixels, int i) const {
        const uint8_t* p = Pixel(pixels, i, kSide / 2, kSide / 2);
        return {p[0], p[1], p[2]};
    }
};

// The pixels converted as a hot folder with that profile converts them: from sRGB into the
// profile's space, absolute colorimetric, full adaptation, no flags.
std::vector<uint8_t> ConvertedWithProfile(const std::vector<uint8_t>& pixels, const QString& profilePath) {
    cmsSetAdaptationState(1.0);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE profile = cmsOpenProfileFromFile(QFile::encodeName(profilePath).constData(), "r");
    std::vector<uint8_t> out;
    if (srgb && profile) {
        cmsHTRANSFORM t =
            cmsCreateTransform(srgb, TYPE_RGB_8, profile, TYPE_RGB_8, INTENT_ABSOLUTE_COLORIMETRIC, 0);
        if (t) {
            out.resize(pixels.size());
            cmsDoTransform(t, pixels.data(), out.data(), static_cast<cmsUInt32Number>(pixels.size() / 3));
            cmsDeleteTransform(t);
        }
    }
    if (profile)
        cmsCloseProfile(profile);
    if (srgb)
        cmsCloseProfile(srgb);
    return out;
}

// Mean CIE76 colour difference between two lists of sRGB colours.
double MeanDeltaE(const std::vector<std::array<uint8_t, 3>>& a,
                  const std::vector<std::array<uint8_t, 3>>& b) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM t =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        cmsCIELab la, lb;
        cmsDoTransform(t, a[i].data(), &la, 1);
        cmsDoTransform(t, b[i].data(), &lb, 1);
        sum += cmsDeltaE(&la, &lb);
    }
    cmsDeleteTransform(t);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    return a.empty() ? 0 : sum / double(a.size());
}

QStringList FtpTempFiles() {
    return QDir(GetTempWorkPath()).entryList({QStringLiteral("ftptemp*")}, QDir::Files);
}

class E2EOutputCalibration : public OutputDialogsApp {
protected:
    void SetUp() override {
        OutputDialogsApp::SetUp();
        // The chart files, and colprof from the system, come with the build's installation.
        calibtest::SetInstallFolder(testenv::InstallDir());
        GetInstallPath();
        QDir(GetUserProfilesFolder()).removeRecursively();
        QDir().mkpath(GetUserProfilesFolder());
        app.m_iccProfiles.LoadFrom(testenv::NewFolder(QStringLiteral("defaults")), GetUserProfilesFolder());
        hot = testenv::NewFolder(QStringLiteral("hot"));
        QDir().mkpath(hot + QStringLiteral("/CALDERA"));
        ASSERT_TRUE(testenv::WriteFileBytes(hot + QStringLiteral("/CALDERA/medias.xml"), kMedias));
        patchFile = testenv::NewFolder(QStringLiteral("scans")) + QStringLiteral("/patches.tif");
        ASSERT_TRUE(fixtures::WriteTiff(patchFile, {patches.page}));
    }
    void TearDown() override {
        SetCopyWriteHookForTest(nullptr);
        praxssim::ResetDevice();
        OutputDialogsApp::TearDown();
    }

    // Runs a submission command on the patch file's image document (opened the first time), the
    // destination dialog answered by `drive`.
    template <typename D> void Submit(int command, std::function<void(D*)> drive) {
        if (!patchDocument)
            patchDocument = AppOpenDocumentFile(app, patchFile);
        ASSERT_NE(patchDocument, nullptr);
        ASSERT_EQ(frame->ActiveDocument(), patchDocument);
        DriveWhenShown<D>(drive);
        ASSERT_TRUE(frame->SendCommand(command));
    }
    bool WaitAllSent(int timeoutMs = testenv::kWaitDeadlineMs) {
        QElapsedTimer t;
        t.start();
        while (!AllSent(app) && t.elapsed() < timeoutMs)
            QTest::qWait(20);
        return AllSent(app);
    }
    // The new entries of the hot folder beside its media-list folder.
    QStringList HotFiles() const {
        QStringList all = EntriesOf(hot);
        all.removeAll(QStringLiteral("CALDERA"));
        return all;
    }

    Patches patches;
    QString hot;
    QString patchFile;
    CDocument* patchDocument = nullptr;
};

TEST_F(E2EOutputCalibration, ChartToProfileToCorrectedCopiesAndPrints) {
    // 1. The LPR setting and the hot folder, entered in their dialogs.
    DriveWhenShown<CFtpDlg>([](CFtpDlg* d) {
        if (!d->enableBox()->isChecked())
            d->enableBox()->click();
        d->list()->setCurrentCell(0, 0);
        d->serverEdit()->setText(QStringLiteral("127.0.0.1"));
        d->queueEdit()->setText(QStringLiteral("rawq"));
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_LPR_SETTINGS));
    DriveWhenShown<CCMSDlg>([this](CCMSDlg* d) {
        d->list()->setCurrentCell(0, 0);
        d->pathEdit()->setText(hot);
        d->CommitPath();
        Choose(d->cmsList(), QStringLiteral("なし"));
        d->modeButton(0)->click(); // RGB
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    {
        QSettings fresh(CSettingsStore().FileName(), QSettings::IniFormat);
        EXPECT_EQ(fresh.value("FTP_SERVERS/FTP_SERVER#0").toString(), "127.0.0.1");
        EXPECT_EQ(fresh.value("FTP_SERVERS/FTP_QUENAME#0").toString(), "rawq");
        EXPECT_EQ(fresh.value("HOTFOLDER_SERVERS/HOTFOLER_serverPath#0").toString(), hot);
        EXPECT_EQ(fresh.value("HOTFOLDER_SERVERS/HOTFOLER_colorMode#0").toString(), "0");
        EXPECT_EQ(fresh.value("HOTFOLDER_SERVERS/HOTFOLER_iccUsage#0").toString(), "0");
    }
    ASSERT_EQ(app.m_ENABLEFTPPRINT, 1);

    // 2. The wizard: the chart printed into the hot folder, scanned back and made a profile.
    ASSERT_TRUE(calibtest::FeedDistortedChart()); // our chart as the scanner sees it

    CFolderEvents events(hot);
    ASSERT_TRUE(events.Watching());
    std::vector<int> stages;
    bool finished = false;
    DriveWhenShown<CCalibWizardSheet>([&](CCalibWizardSheet* wizard) {
        CCalibWizard1* page1 = wizard->Page1();
        EXPECT_EQ(page1->hotFolderCombo()->currentText(), hot);
        page1->paperCombo()->setCurrentIndex(page1->paperCombo()->findText(QStringLiteral("光沢紙")));
        testenv::ExpectBoxes({IDOK});
        QTest::mouseClick(page1->printButton(), Qt::LeftButton);
        EXPECT_EQ(testenv::BoxIds(), std::vector<int>{173});
        testenv::ClearBoxes();

        wizard->next();
        CCalibWizard2* page2 = wizard->Page2();
        ASSERT_EQ(wizard->currentPage(), page2);
        QObject::connect(page2, &CCalibWizard2::stageHandled, page2,
                         [&](int stage, int) { stages.push_back(stage); });
        QTest::mouseClick(page2->scanButton(), Qt::LeftButton);
        // Scan, measuring and colprof: a minute or two on a loaded machine, several on a very busy one.
        const auto runOver = [&] { return !stages.empty() && stages.back() == 0; };
        const bool over = QTest::qWaitFor(runOver, testenv::kWaitDeadlineMs);
        if (!over) {
            // The wizard is closed when this function returns: its run is cancelled and waited for
            // first, so a run that outlived the deadline fails the test instead of its tear-down.
            CalibCancelFlag().store(1);
            EXPECT_TRUE(QTest::qWaitFor(runOver, testenv::kWaitDeadlineMs))
                << "the cancelled run did not end";
        }
        ASSERT_TRUE(over);
        EXPECT_EQ(stages, (std::vector<int>{1, 2, 3, 0}));
        EXPECT_EQ(page2->statusText()->text(), LoadResString(185));
        ASSERT_FALSE(page2->ProfilePath().isEmpty());

        wizard->next();
        ASSERT_EQ(wizard->currentPage(), wizard->Page3());
        EXPECT_EQ(wizard->Page3()->paperCombo()->currentText(), QStringLiteral("光沢紙"));
        wizard->Page3()->nameCombo()->setEditText(QStringLiteral("scanner-a"));
        QTest::mouseClick(wizard->button(QWizard::FinishButton), Qt::LeftButton);
        finished = wizard->result() == QDialog::Accepted;
    });
    ASSERT_TRUE(frame->SendCommand(ID_CALIBRATION));
    ASSERT_TRUE(finished);

    // The chart and its ticket arrived whole: the TIFF only ever appeared by a rename.
    const QStringList printed = HotFiles();
    ASSERT_EQ(printed.size(), 2) << printed.join(u' ').toStdString();
    const QRegularExpression chartName(QStringLiteral("^testchart-(\\d{17})\\.(tif|xml)$"));
    ASSERT_TRUE(chartName.match(printed[0]).hasMatch() && chartName.match(printed[1]).hasMatch());
    EXPECT_EQ(testenv::ReadFileBytes(hot + u'/' + printed[0]),
              testenv::ReadFileBytes(calibtest::ChartPath()));
    EXPECT_TRUE(
        testenv::ReadFileBytes(hot + u'/' + printed[1]).contains("<mediatype>Glossy</mediatype>\r\n"));
    bool renamedIn = false;
    for (const auto& [mask, name] : events.Take()) {
        if (!name.endsWith(QLatin1String(".tif")))
            continue;
        EXPECT_EQ(mask & ~IN_ISDIR, uint32_t(IN_MOVED_TO)) << "written in place: " << name.toStdString();
        renamedIn = renamedIn || name == printed[0];
    }
    EXPECT_TRUE(renamedIn);

    const QString profile = GetUserProfilesFolder() + QStringLiteral("/scanner-a.icc");
    ASSERT_TRUE(QFileInfo::exists(profile));
    EXPECT_TRUE(testenv::ReadFileBytes(profile + QStringLiteral(".info")).startsWith("3\n"));
    EXPECT_EQ(app.m_iccProfiles.FindProfilePath(QStringLiteral("scanner-a")), profile);
    DriveWhenShown<CProfileDlg>([](CProfileDlg* d) {
        const int row = RowNamed(d->list(), QStringLiteral("scanner-a"));
        ASSERT_GE(row, 0);
        EXPECT_EQ(d->list()->item(row, 1)->text(), QStringLiteral("光沢紙"));
        d->closeButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_COLOR_PROFILES));

    // 3. The hot folder takes the profile; the profile manager then keeps it.
    DriveWhenShown<CCMSDlg>([](CCMSDlg* d) {
        d->list()->setCurrentCell(0, 0);
        Choose(d->cmsList(), QStringLiteral("scanner-a"));
        d->okButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_CMS_SETTINGS));
    EXPECT_EQ(FromFixed(app.m_hotFolderServers[0].iccfilename), QStringLiteral("scanner-a"));
    EXPECT_EQ(app.m_hotFolderServers[0].isExternalCMS, 0);
    testenv::ExpectBoxes({IDOK});
    DriveWhenShown<CProfileDlg>([](CProfileDlg* d) {
        d->list()->selectRow(RowNamed(d->list(), QStringLiteral("scanner-a")));
        d->deleteButton()->click();
        d->closeButton()->click();
    });
    ASSERT_TRUE(frame->SendCommand(ID_COLOR_PROFILES));
    EXPECT_EQ(testenv::BoxIds(), std::vector<int>{156});
    testenv::ClearBoxes();
    ASSERT_TRUE(QFileInfo::exists(profile));

    // 4. Simple colour copy of the patches, 2 copies, to the hot folder: converted with the profile.
    const QStringList tempBefore = FtpTempFiles();
    Submit<CSelPageCMS>(CImageSubmission::kSimpleColorCopyCommand, [](CSelPageCMS* d) {
        ASSERT_EQ(d->destinationList()->count(), 1);
        d->copiesEdit()->setValue(2);
        d->printButton()->click();
    });
    ASSERT_TRUE(WaitAllSent());
    EXPECT_EQ(app.m_outputResult.load(), 0);
    QStringList sent = HotFiles();
    for (const QString& name : printed)
        sent.removeAll(name);
    ASSERT_EQ(sent.size(), 2) << sent.join(u' ').toStdString();
    const QRegularExpression copyName(QStringLiteral("^patches-(\\d{17})\\.(tif|xml)$"));
    const auto tif = copyName.match(sent[0]);
    const auto xml = copyName.match(sent[1]);
    ASSERT_TRUE(tif.hasMatch() && xml.hasMatch()) << sent.join(u' ').toStdString();
    EXPECT_EQ(tif.captured(1), xml.captured(1));
    EXPECT_TRUE(testenv::ReadFileBytes(hot + u'/' + sent[1]).contains("<copies>2</copies>"));
    fixtures::ReadPage copy;
    ASSERT_TRUE(fixtures::ReadTiffPage(hot + u'/' + sent[0], 0, copy));
    EXPECT_EQ(copy.compression, 32773); // PackBits
    EXPECT_EQ(copy.photometric, 2);     // RGB
    EXPECT_EQ(copy.samplesPerPixel, 3);
    EXPECT_EQ(copy.bitsPerSample, 8);
    ASSERT_EQ(copy.width, patches.page.width);
    ASSERT_EQ(copy.height, patches.page.height);
    const std::vector<uint8_t> expected = ConvertedWithProfile(patches.page.pixels, profile);
    ASSERT_FALSE(expected.empty()) << "Little CMS cannot use the profile";
    EXPECT_TRUE(copy.pixels == expected) << "the copy is not the profile's transform of the page";

    std::vector<std::array<uint8_t, 3>> corrected;
    for (size_t i = 0; i < patches.truth.size(); ++i)
        corrected.push_back(patches.Centre(copy.pixels, int(i)));
    const double before = MeanDeltaE(patches.seen, patches.truth);
    const double after = MeanDeltaE(corrected, patches.truth);
    EXPECT_LE(after * 3, before) << "mean ΔE scanned " << before << ", corrected " << after;
    const size_t greys = patches.truth.size() - 3;
    const int trueGreys[] = {60, 131, 211};
    for (int g = 0; g < 3; ++g)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(corrected[greys + g][size_t(c)], trueGreys[g], 2)
                << "grey seen as " << int(patches.seen[greys + g][0]) << ", channel " << c;
    EXPECT_EQ(FtpTempFiles(), tempBefore);

    // 5. LPR print of the same page, 2 copies, to the LPD of the LPR setting.
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), lpd.Port());
    Submit<CSelPageFTP>(CImageSubmission::kLprPrintCommand, [](CSelPageFTP* d) {
        ASSERT_EQ(d->destinationList()->currentText(), QStringLiteral("127.0.0.1"));
        d->copiesEdit()->setValue(2);
        d->printButton()->click();
    });
    ASSERT_TRUE(WaitAllSent());
    EXPECT_EQ(app.m_outputResult.load(), 0);
    const std::vector<QByteArray> jobs = lpd.WaitForJobs(2);
    ASSERT_EQ(jobs.size(), 2u);
    for (const QByteArray& job : jobs) {
        const QString arrived = testenv::NewFolder(QStringLiteral("arrived")) + QStringLiteral("/job.tif");
        ASSERT_TRUE(testenv::WriteFileBytes(arrived, job));
        fixtures::ReadPage page;
        ASSERT_TRUE(fixtures::ReadTiffPage(arrived, 0, page));
        EXPECT_EQ(page.compression, 32773);
        EXPECT_TRUE(page.pixels == patches.page.pixels);
    }
    EXPECT_EQ(FtpTempFiles(), tempBefore);
    EXPECT_EQ(HotFiles().size(), printed.size() + sent.size()) << "nothing more in the hot folder";
}

TEST_F(E2EOutputCalibration, FailedSendsAreReportedAndLeaveNothingBehind) {
    app.m_hotFolderServers[0] = HotRow(hot);
    app.m_ENABLEFTPPRINT = 1;
    app.m_lprServers[0] = LprRow("127.0.0.1", "", "nosuchq");

    // A hot-folder copy that fails: result 6, nothing in the hot folder.
    {
        COutputHold hold(&app); // the job waits until its copy is made to fail
        Submit<CSelPageCMS>(CImageSubmission::kSimpleColorCopyCommand,
                            [](CSelPageCMS* d) { d->printButton()->click(); });
        SetCopyWriteHookForTest([](const QString&, qint64) { return false; });
    }
    // The result pane names the first failure the user has not seen yet, and how many there are.
    const auto failureShown = [&](int resultText) {
        const std::vector<OutputFailure> failures = app.OutputFailures();
        if (failures.empty())
            return QString();
        return CStringTable::Instance().Text(221).arg(LoadResString(resultText), failures.front().jobName,
                                                      failures.front().destination,
                                                      QString::number(failures.size()));
    };
    ASSERT_TRUE(WaitAllSent());
    EXPECT_EQ(app.m_outputResult.load(), 6);
    EXPECT_TRUE(HotFiles().isEmpty()) << HotFiles().join(u' ').toStdString();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame->PaneText(5) == failureShown(219); }, testenv::kWaitDeadlineMs))
        << frame->PaneText(5).toStdString();
    SetCopyWriteHookForTest(nullptr);
    // The user has seen it.
    ASSERT_TRUE(app.ResolveOutputFailure(app.OutputFailures().front().id, false));

    // An LPR queue the server does not know: result 3, text 205, never the job's name.
    CTestLpd lpd;
    START_TEST_LPD_OR_SKIP(lpd);
    if (QStandardPaths::findExecutable(QStringLiteral("rlpr")).isEmpty())
        GTEST_SKIP() << "rlpr is not installed";
    CSettingsStore(CSettingsStore::Machine).PutInt(QString(), QStringLiteral("lprport"), lpd.Port());
    const QStringList tempBefore = FtpTempFiles();
    // Every text the result pane shows from the submission until the error has stood for a while
    // (the one-second status timer sets it; a sample every 20 ms sees each one).
    QStringList shown;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        if (shown.isEmpty() || shown.last() != frame->PaneText(5))
            shown << frame->PaneText(5);
    });
    sampler.start(20);
    Submit<CSelPageFTP>(CImageSubmission::kLprPrintCommand,
                        [](CSelPageFTP* d) { d->printButton()->click(); });
    ASSERT_TRUE(WaitAllSent());
    EXPECT_EQ(app.m_outputResult.load(), int(OutputLprFailed));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return frame->PaneText(5) == failureShown(205); }, testenv::kWaitDeadlineMs))
        << frame->PaneText(5).toStdString();
    QTest::qWait(2500); // the worker's next, idle cycles
    sampler.stop();
    EXPECT_EQ(LoadResString(205), QStringLiteral("LPR転送エラー"));
    EXPECT_EQ(shown.last(), failureShown(205)) << shown.join(u'|').toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("patches.tif"))) << shown.join(u'|').toStdString();
    EXPECT_TRUE(lpd.Jobs().empty());
    EXPECT_EQ(FtpTempFiles(), tempBefore);
}

} // namespace
