/*
 * Checks the chart analysis in parts (colour conversion, reference parsing, patch grid) and as
 * whole runs of CCalibScan::Run on chart files. A run leaves its output beside the chart, so the
 * tests judge how far it got from the result code together with the files present: the green
 * plane, then the measurement file, then the profile maker's log. The cancel flag, the
 * installation folder and the profile maker's path outlive a single test, so the fixture sets them
 * before each test, and a test that needs other values changes them after that.
 */
#include "CalibrationFixture.h"

#include "imaging/ImageCodec.h"
#include "output/CCalibScan.h"
#include "output/CalibCancel.h"
#include "platform/AtomicFileWriter.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <signal.h>
#include <thread>

using namespace calibtest;

namespace {

class CalibrationScan : public ::testing::Test {
protected:
    void SetUp() override {
        SetInstallFolder(testenv::InstallDir());
        UseFakeProfileMaker(QStringLiteral("ok"));
        // A flag left at 1 would end the next run with result 8, as the cancel tests below show.
        CalibCancelFlag().store(0);
        folder = testenv::NewFolder(QStringLiteral("scan"));
    }
    void TearDown() override {
        CalibCancelFlag().store(0);
        CCalibScan::SetProfileMakerForTest(QString());
        testenv::RemoveNewFolders(); // every chart is some 100 MB
    }
    QString Chart(const QString& name, const std::function<void(CPageBitmap&)>& change = {}) {
        const QString path = folder + u'/' + name;
        // EXPECT, not ASSERT, because an ASSERT returns without a value and so does not compile in
        // a function that returns a path.
        EXPECT_TRUE(WriteChart(path, change));
        return path;
    }
    static QStringList Lines(const QString& path) {
        QString text = QString::fromUtf8(testenv::ReadFileBytes(path));
        EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n")));
        EXPECT_EQ(text.count(u'\n'), text.count(QStringLiteral("\r\n"))) << "every line ends in CR LF";
        // The last CR LF is cut off first; otherwise the split would add an empty entry at the end
        // and the line counts below would be one too high.
        text.chop(2);
        return text.split(QStringLiteral("\r\n"));
    }
    QString folder;
};

// Formats a colour as the measurement file does, with two decimals and a point in every locale, so
// that the results can be compared as text.
QString LabText(double R, double G, double B) {
    double L = 0, a = 0, b = 0;
    SrgbToLab(R, G, B, L, a, b);
    return QString::asprintf("%.2f %.2f %.2f", L, a, b);
}

} // namespace

TEST(CalibrationColour, LabTextsOfKnownColours) {
    // Lab of the profile connection space (white D50), as the profile maker reads it.
    const struct {
        int r, g, b;
        const char* lab;
    } cases[] = {
        {255, 255, 255, "100.00 0.00 0.00"},
        {0, 0, 0, "0.00 0.00 0.00"},
        {255, 0, 0, "54.29 80.82 69.89"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LabText(c.r, c.g, c.b), QLatin1String(c.lab)) << c.r << "," << c.g << "," << c.b;
    // Little CMS's own sRGB profile and Lab (D50) agree, saturated colours included (a D65 white
    // would put blue's a* 10 away).
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // A null white point means D50 to Little CMS, the same white that SrgbToLab is expected to
    // use.
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    cmsHTRANSFORM toLab =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    const uint8_t colours[][3] = {{0, 0, 255}, {0, 255, 0}, {255, 255, 0}, {30, 200, 160}, {128, 64, 220}};
    for (const auto& c : colours) {
        cmsCIELab want{};
        cmsDoTransform(toLab, c, &want, 1);
        double L = 0, a = 0, b = 0;
        SrgbToLab(c[0], c[1], c[2], L, a, b);
        // The channels are cast to int for the message because a stream prints a uint8_t as a
        // character.
        EXPECT_NEAR(L, want.L, 0.1) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
        EXPECT_NEAR(a, want.a, 0.1) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
        EXPECT_NEAR(b, want.b, 0.1) << int(c[0]) << "," << int(c[1]) << "," << int(c[2]);
    }
    cmsDeleteTransform(toLab);
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
    // Midtones follow the sRGB curve of exponent 2.4: mid-grey has Y = 0.2159 (2.2 would give 0.2453).
    double X = 0, Y = 0, Z = 0;
    // Worked through: 128/255 is 0.50196; (0.50196 + 0.055) / 1.055 is 0.52793; raised to 2.4 that
    // is 0.21586. For a grey, Y equals this linear value.
    SrgbToXyz(128, 128, 128, X, Y, Z);
    EXPECT_NEAR(Y, 0.21586, 0.0002);
}

// Of the six lines, the ones with two fields, four fields and none are dropped without leaving a
// gap, so patches[1] comes from the fourth line. The last line counts although no line end follows
// it, and 300 is held at 255.
TEST(CalibrationReference, LinesWithThreeFieldsCountAndAreCapped) {
    const std::vector<patchRec> patches =
        CCalibScan::ParseReference(QStringLiteral("10,300,20\r\n1,2\n1,2,3,4\n 7, x,255\n\n5,6,7"));
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].R, 10);
    EXPECT_EQ(patches[0].G, 255);
    EXPECT_EQ(patches[0].B, 20);
    EXPECT_EQ(patches[1].R, 7); // leading blank skipped
    EXPECT_EQ(patches[1].G, 0); // no number
    EXPECT_EQ(patches[2].B, 7);
}

// Only decimal numbers are numbers: words and hexadecimal forms give 0 (a "nan" would reach the
// measurement file), the point is "." whatever the locale, and a number past the double range is
// held like any other large one.
TEST(CalibrationReference, FieldsAreReadAsDecimalNumbersOnly) {
    const std::vector<patchRec> patches =
        CCalibScan::ParseReference(QStringLiteral("nan,inf,0x1p4\n12.5e1, -.5,7.9x\n1e999,+3,\t2.\n"));
    ASSERT_EQ(patches.size(), 3u);
    EXPECT_EQ(patches[0].R, 0);
    EXPECT_EQ(patches[0].G, 0);
    EXPECT_EQ(patches[0].B, 0);
    EXPECT_EQ(patches[1].R, 125);
    // The limit works at the upper end only: a negative number is kept as it is, not raised to 0.
    EXPECT_EQ(patches[1].G, -0.5);
    // Text after a valid number is ignored, so "7.9x" gives 7.9, while a field that starts with no
    // number gives 0.
    EXPECT_EQ(patches[1].B, 7.9);
    EXPECT_EQ(patches[2].R, 255);
    EXPECT_EQ(patches[2].G, 3);
    EXPECT_EQ(patches[2].B, 2);
}

// The arguments are the top-left corners of marks A, B and C. The grid has 27 rows of 34 patches,
// stored row by row, so a row starts at its index times 34: 34 is B1, and 26 * 34 = 884 is the row
// after Z, named 2A. The last patch is 884 + 33 = 917.
TEST(CalibrationGrid, FirstPatchBesideMarkerBAndLastRowNamed2A) {
    const std::vector<patchRec> grid = CCalibScan::LayGrid(722, 268, 6237, 268, 722, 4636);
    ASSERT_EQ(grid.size(), 918u);
    EXPECT_EQ(grid[0].name, QLatin1String("A1"));
    EXPECT_EQ(grid[0].left, 6237 - 154);
    EXPECT_EQ(grid[0].top, 268 + 65);
    EXPECT_EQ(grid[0].right - grid[0].left, 130);
    EXPECT_EQ(grid[33].name, QLatin1String("A34"));
    EXPECT_LT(grid[33].left, grid[0].left) << "columns run toward marker A";
    EXPECT_EQ(grid[34].name, QLatin1String("B1"));
    EXPECT_EQ(grid[884].name, QLatin1String("2A1"));
    EXPECT_EQ(grid[917].name, QLatin1String("2A34"));
}

TEST_F(CalibrationScan, UndistortedChartMeasuresEveryPatchAsItsReference) {
    const QString chart = Chart(QStringLiteral("plain.tif"));
    CCalibScan scan;
    EXPECT_EQ(scan.Run(chart), 0);
    // The sizes are asserted before the loop indexes both lists by the same number; patch i of the
    // grid belongs to line i of the reference.
    ASSERT_EQ(scan.Measured().size(), 918u);
    ASSERT_GE(scan.Reference().size(), 918u);
    int off = 0;
    for (size_t i = 0; i < 918; ++i) {
        const patchRec& m = scan.Measured()[i];
        const patchRec& r = scan.Reference()[i];
        if (std::abs(m.R - r.R) > 1 || std::abs(m.G - r.G) > 1 || std::abs(m.B - r.B) > 1) {
            // Only the first four bad patches are reported one by one, so that a misplaced grid
            // does not flood the output; the total is still checked after the loop.
            if (++off < 5)
                ADD_FAILURE() << m.name.toStdString() << " measured " << m.R << "," << m.G << "," << m.B
                              << " reference " << r.R << "," << r.G << "," << r.B;
        }
    }
    EXPECT_EQ(off, 0);
    EXPECT_EQ(scan.GetProfilePath(), chart + QStringLiteral(".icc"));
    EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral(".icc")));
    EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral("-planeG.tif")));
    EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral("-Filter.tif")));

    // The measurement file: 11 header lines, one line per patch, END_DATA; reference values
    // scaled to 0..100, the measured Lab beside them.
    const QStringList ti3 = Lines(chart + QStringLiteral(".ti3"));
    ASSERT_EQ(ti3.size(), 11 + 918 + 1);
    // Lines() has removed the line ends, so the header is joined again with plain LF, the form
    // GetTi3Header returns, although the file itself has CR LF.
    EXPECT_EQ((ti3.mid(0, 11).join(u'\n') + u'\n'), CCalibScan::GetTi3Header());
    EXPECT_EQ(ti3[7], QLatin1String("SAMPLE_ID  RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B"));
    EXPECT_EQ(ti3.last(), QLatin1String("END_DATA"));
    // Patch 8 of the grid is (0, 0, 255); patch 917 is white.
    EXPECT_EQ(ti3[11 + 8], QStringLiteral("A9 0.00 0.00 100.00  ") + LabText(0, 0, 255));
    // Index 917 is the last patch, 2A34. Its reference 255 is written as 100.00, and two blanks
    // part the RGB values from the Lab values.
    EXPECT_EQ(ti3[11 + 917], QStringLiteral("2A34 100.00 100.00 100.00  100.00 0.00 0.00"));

    const QStringList dump = Lines(chart + QStringLiteral(".datadump.csv"));
    // The column titles take entry 0, so patch i stands in entry i + 1 and the last patch, 917, in
    // entry 918.
    ASSERT_EQ(dump.size(), 1 + 918);
    EXPECT_EQ(dump[0], QLatin1String("patchname,R(ORG),G(ORG),B(ORG),R,G,B,X,Y,Z,L,a,b"));
    // The compared text stops after L, so the a and b of white are left open here.
    EXPECT_TRUE(dump[918].startsWith(
        QLatin1String("2A34,255.00,255.00,255.00,255.00,255.00,255.00,0.95,1.00,1.09,100.00,")))
        << dump[918].toStdString();

    // The profile maker got one argument each, the base path last.
    const QStringList args =
        QString::fromUtf8(testenv::ReadFileBytes(LogPath())).split(u'\n', Qt::SkipEmptyParts);
    // The script's log holds one argument per line. The description contains blanks and still
    // arrives as one entry, which shows that the arguments are not split at blanks.
    ASSERT_EQ(args.size(), 7);
    EXPECT_EQ(args[0], QStringLiteral("-O") + chart + QStringLiteral(".icc"));
    EXPECT_EQ(args[1], QLatin1String("-qm"));
    EXPECT_TRUE(args[2].startsWith(QLatin1String("-A")));
    EXPECT_TRUE(args[3].startsWith(QLatin1String("-M")));
    EXPECT_TRUE(args[4].startsWith(QLatin1String("-C")));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^-DProfile for Velmora-\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$"))
            .match(args[5])
            .hasMatch())
        << args[5].toStdString();
    EXPECT_EQ(args[6], chart);
}

TEST_F(CalibrationScan, DistortedChartIsFoundAndMeasuredAsScanned) {
    const QString chart = Chart(QStringLiteral("scanned.tif"), Distort);
    CCalibScan scan;
    ASSERT_EQ(scan.Run(chart), 0);
    // Every patch reads its own colour as the scanner changed it.
    for (size_t i = 0; i < 918; i += 37) {
        const patchRec& m = scan.Measured()[i];
        const patchRec& r = scan.Reference()[i];
        // Green stands for all three channels: a reference of 200 must read about 0.9 * 200 + 10 =
        // 190. The tolerance leaves room for rounding and for the turned page.
        EXPECT_NEAR(m.G, 0.9 * r.G + 10, 1.5) << m.name.toStdString();
    }
}

// Pins the limit from both sides. Marks A and B normally share the top edge 268, so the drop is
// the height difference between them: 200 pixels still goes on to measuring, 201 is refused as
// askew.
TEST_F(CalibrationScan, TopMarkersSkewLimit) {
    const struct {
        int drop;
        int result;
    } cases[] = {
        // 200 passes the skew test; only the mark moved, not the patches, so the grid laid from it
        // misses them and the measured colours no longer follow the reference.
        {200, CCalibScan::ResultChartMismatch},
        {201, CCalibScan::ResultAskew},
    };
    for (const auto& c : cases) {
        const QString chart = Chart(QStringLiteral("skew%1.tif").arg(c.drop), [&](CPageBitmap& p) {
            // The mark is wiped from its old place first, otherwise the page would carry two marks
            // on the right.
            EraseMark(p, 6237, 268);
            DrawMark(p, 6237, 268 + c.drop);
        });
        CCalibScan scan;
        EXPECT_EQ(scan.Run(chart), c.result) << "marker B lowered by " << c.drop;
    }
}

// The green plane is written before the marks are searched, so it remains after this failure,
// while the measurement file is not reached.
TEST_F(CalibrationScan, MissingMarkerGives4AndKeepsTheGreenPlane) {
    const QString chart =
        Chart(QStringLiteral("nomark.tif"), [](CPageBitmap& p) { EraseMark(p, 722, 4636); });
    CCalibScan scan;
    EXPECT_EQ(scan.Run(chart), 4);
    EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral("-planeG.tif")));
    EXPECT_FALSE(QFileInfo::exists(chart + QStringLiteral(".ti3")));
}

TEST_F(CalibrationScan, MissingOrBadInputFiles) {
    CCalibScan scan;
    EXPECT_EQ(scan.Run(folder + QStringLiteral("/absent.tif")), 1);
    const QString notImage = folder + QStringLiteral("/text.tif");
    testenv::WriteFileBytes(notImage, "not an image");
    EXPECT_EQ(scan.Run(notImage), 2);

    // A reference file one line short has no orderly pairing: result 2.
    const QString install = CopyOfChartFolder();
    QByteArray text = testenv::ReadFileBytes(ReferencePath());
    // Without its final line end the text's last LF is the one that closes the line before, so
    // cutting after it drops exactly one line: 918 become 917.
    text.chop(1);
    text = text.left(text.lastIndexOf('\n') + 1);
    ASSERT_EQ(text.count('\n'), 917);
    testenv::WriteFileBytes(install + QStringLiteral("/testchart/testchart.txt"), text);
    SetInstallFolder(install);
    // Only the reference comes from the changed folder. Chart() still starts from the build's own
    // chart, because ChartPath does not read the installation setting. SetUp points the setting
    // back before the next fixture test.
    EXPECT_EQ(scan.Run(Chart(QStringLiteral("short.tif"))), 2);
}

// A profile maker that reports failure and one that cannot be started give the same result, 7. The
// profile path is already set by then, so a path from GetProfilePath does not prove that the file
// exists.
TEST_F(CalibrationScan, ProfileMakerFailures) {
    const QString chart = Chart(QStringLiteral("fail.tif"));
    {
        UseFakeProfileMaker(QStringLiteral("fail"));
        CCalibScan scan;
        EXPECT_EQ(scan.Run(chart), 7);
        EXPECT_EQ(scan.GetProfilePath(), chart + QStringLiteral(".icc"));
        EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral(".ti3")));
    }
    {
        CCalibScan::SetProfileMakerForTest(folder + QStringLiteral("/no-such-colprof"));
        CCalibScan scan;
        EXPECT_EQ(scan.Run(chart), 7);
    }
}

TEST_F(CalibrationScan, CancelWhileTheProfileMakerRunsKillsIt) {
    const QString chart = Chart(QStringLiteral("cancel.tif"));
    UseFakeProfileMaker(QStringLiteral("sleep"));
    const QString pidFile = LogPath() + QStringLiteral(".pid");
    // Run blocks this thread until it ends, so the cancel has to come from another one. The
    // process id file shows that the profile maker has started; cancelling earlier would test the
    // measuring stage instead.
    std::thread canceller([&] {
        testenv::WaitUntil([&] { return QFileInfo::exists(pidFile); });
        QThread::msleep(100);
        CalibCancelFlag().store(1);
    });
    CCalibScan scan;
    const int result = scan.Run(chart);
    // Joined before any ASSERT can leave the test, since destroying a thread that is still
    // joinable ends the program.
    canceller.join();
    EXPECT_EQ(result, 8);
    const int pid = testenv::ReadFileBytes(pidFile).trimmed().toInt();
    // Must hold before the next check: an id of 0 would make kill() address the test's own process
    // group.
    ASSERT_GT(pid, 0);
    // Signal 0 delivers nothing and only asks whether the process exists. An ended child that
    // nobody has waited for still counts as existing, so this also demands that Run has collected
    // it.
    EXPECT_NE(::kill(pid, 0), 0) << "the profile maker still runs";
    EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral(".ti3"))) << "the measurement files stay";
}

TEST_F(CalibrationScan, CancelDuringMeasuringStopsBeforeTheFiles) {
    const QString chart = Chart(QStringLiteral("early.tif"));
    // Set before Run, so the test also shows that Run does not clear the flag itself; a caller has
    // to reset it before a new analysis.
    CalibCancelFlag().store(1);
    CCalibScan scan;
    EXPECT_EQ(scan.Run(chart), 8);
    EXPECT_TRUE(QFileInfo::exists(chart + QStringLiteral("-planeG.tif")));
    EXPECT_FALSE(QFileInfo::exists(chart + QStringLiteral(".ti3")));
    EXPECT_FALSE(QFileInfo::exists(LogPath())) << "the profile maker did not run";
}

TEST(CalibrationChart, GeneratorWritesTheSameFilesEveryRun) {
    const QString program = testenv::BuildDir() + QStringLiteral("/tools/testchart/testchart_gen");
    for (int run = 0; run < 2; ++run) {
        const QString out = testenv::NewFolder(QStringLiteral("chart"));
        ASSERT_EQ(QProcess::execute(program, {out}), 0);
        for (const char* name : {"testchart.tif", "marker.tif", "testchart.txt"}) {
            const QByteArray made = testenv::ReadFileBytes(out + u'/' + QLatin1String(name));
            EXPECT_FALSE(made.isEmpty()) << name;
            EXPECT_EQ(made, testenv::ReadFileBytes(testenv::InstallDir() + QStringLiteral("/testchart/") +
                                                   QLatin1String(name)))
                << name << " differs from the build's";
        }
        // This test has no fixture to clean up after it, so each large output folder is removed at
        // once.
        QDir(out).removeRecursively();
    }
    CPageBitmap chart, marker;
    // Here depth 0 is passed instead of the 24 of WriteChart, and each file shows its own depth:
    // 24 bits for the chart, 8 for the marker. At 600 dpi, 7016 by 4961 pixels is A4 lying on its
    // side.
    ASSERT_EQ(CImageCodec::LoadPage(ChartPath(), 1, 0, LoadNormal, chart), ImgOk);
    EXPECT_EQ(chart.Width(), 7016);
    EXPECT_EQ(chart.Height(), 4961);
    EXPECT_EQ(chart.BitsPerPixel(), 24);
    EXPECT_EQ(chart.XResolution(), 600);
    ASSERT_EQ(CImageCodec::LoadPage(testenv::InstallDir() + QStringLiteral("/testchart/marker.tif"), 1, 0,
                                    LoadNormal, marker),
              ImgOk);
    EXPECT_EQ(marker.BitsPerPixel(), 8);
    EXPECT_EQ(CCalibScan::ParseReference(QString::fromUtf8(testenv::ReadFileBytes(ReferencePath()))).size(),
              918u);
}

TEST_F(CalibrationScan, MeasurementFileWriteFailureGives6AndNoPartialFile) {
    const QString chart = Chart(QStringLiteral("full.tif"));
    for (const auto step :
         {CAtomicFileWriter::StepOpen, CAtomicFileWriter::StepWrite, CAtomicFileWriter::StepRename}) {
        SCOPED_TRACE(static_cast<int>(step));
        // The measurement file's write fails; the plane files before it are written.
        CAtomicFileWriter::FailNextAtStepForTest(step, chart + QStringLiteral(".ti3"));
        CCalibScan scan;
        EXPECT_EQ(scan.Run(chart), 6);
        EXPECT_FALSE(QFileInfo::exists(chart + QStringLiteral(".ti3")));
        EXPECT_FALSE(QFileInfo::exists(LogPath())) << "the profile maker did not run";
        // Disarmed in every round, so that a failure that was not used up cannot strike in the
        // next one.
        CAtomicFileWriter::ClearFailureForTest();
    }
}
