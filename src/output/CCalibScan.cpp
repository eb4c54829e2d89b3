/*
 * Measures a scanned colour chart and has a scanner profile made from it. Run loads the page and
 * the reference colours, finds three marks in the green plane, lays the patch grid between them
 * and averages the middle of each patch. The measured patches are paired with the reference by
 * position, so both lists must keep the chart's order. A chart that does not fit its reference is
 * refused before the measurements are written and the external profile maker starts. Each stage
 * ends the run with its own result code, and the cancel flag is polled while measuring and while
 * the profile maker runs.
 */
#include "output/CCalibScan.h"

#include "base/AppPaths.h"
#include "imaging/ChartImageOps.h"
#include "imaging/ImageCodec.h"
#include "output/CalibCancel.h"
#include "output/CalibProgress.h"
#include "platform/AtomicFileWriter.h"
#include "platform/ChildProcess.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringList>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <lcms2.h>
#include <limits>
#include <locale.h>
#include <numeric>
#include <stdlib.h>

namespace {

// The marker search boxes (left, top, right, bottom) of marks A, B and C.
constexpr int kBoxes[3][4] = {{500, 0, 1800, 1000}, {5500, 0, 6500, 1000}, {500, 4200, 1800, 5400}};
constexpr int kMatchPercent = 80;
constexpr int kMaxTopMarkerSkew = 200;

// The decimal number at the start of a field: leading white space skipped, then the longest
// prefix of the form [sign] digits [. digits] [exponent]; 0 when there is none. Words such as
// "nan" or "inf" and hexadecimal forms are no decimal numbers, and the decimal point is "."
// whatever the locale. A number too large for a double is taken as the largest one of its sign.
double LeadingDecimal(const QString& field) {
    // The prefix is marked out by hand first, so that strtod_l sees plain decimal text only. From
    // " 12.5abc" it gets "12.5".
    const QByteArray text = field.toUtf8();
    // Includes the bounds test, so the loops below stop at the end of the text.
    const auto digit = [&](qsizetype k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
    qsizetype start = 0;
    while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start])))
        ++start;
    qsizetype end = start;
    if (end < text.size() && (text[end] == '+' || text[end] == '-'))
        ++end;
    bool digits = false;
    for (; digit(end); ++end)
        digits = true;
    if (end < text.size() && text[end] == '.') {
        ++end;
        for (; digit(end); ++end)
            digits = true;
    }
    // A lone sign or point is no number: "+" and "." both give 0.
    if (!digits)
        return 0.0;
    // The exponent is taken only when at least one digit follows; "1e+" is read as 1.
    if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
        qsizetype e = end + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-'))
            ++e;
        if (digit(e)) {
            while (digit(e))
                ++e;
            end = e;
        }
    }
    // Made once and kept. Plain strtod would follow the process locale and stop at the point where
    // that locale uses a decimal comma.
    static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t(0));
    const QByteArray number = text.mid(start, end - start);
    const double value = ::strtod_l(number.constData(), nullptr, cLocale); // infinite when it overflows
    if (std::isfinite(value))
        return value;
    // "1e999" overflows to infinity and becomes the largest double, "-1e999" the lowest.
    return value < 0 ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
}

QString g_profileMakerForTest;
// Guards g_profileMakerForTest, which may be set in one thread while a run reads it in another.
QMutex g_seamLock;

// Little CMS's own sRGB tone curve, evaluated on a 0..1 value.
double SrgbLinear(double v) {
    // Built at the first call and reused. The tag belongs to the profile and goes when that is
    // closed, so the curve is duplicated before.
    static const cmsToneCurve* curve = [] {
        cmsHPROFILE srgb = cmsCreate_sRGBProfile();
        const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(srgb, cmsSigRedTRCTag));
        cmsToneCurve* copy = trc ? cmsDupToneCurve(trc) : nullptr;
        cmsCloseProfile(srgb);
        return copy;
    }();
    if (!curve) // never expected: the same curve written out (exponent 2.4)
        return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
    return cmsEvalToneCurveFloat(curve, static_cast<cmsFloat32Number>(v));
}

bool Cancelled() {
    return CalibCancelFlag().load() != 0;
}

QString Ti3Line(const QString& text) {
    return text + QStringLiteral("\n");
}

} // namespace

// Takes 0 to 255 and gives XYZ with Y on a scale of 0 to 1. White (255, 255, 255) gives about
// 0.9505, 1.0000, 1.0890, the D65 white.
void SrgbToXyz(double R, double G, double B, double& X, double& Y, double& Z) {
    const double r = SrgbLinear(R / 255.0);
    const double g = SrgbLinear(G / 255.0);
    const double b = SrgbLinear(B / 255.0);
    X = 0.412424 * r + 0.357579 * g + 0.180464 * b;
    Y = 0.212656 * r + 0.715158 * g + 0.0721856 * b;
    Z = 0.0193324 * r + 0.119193 * g + 0.950444 * b;
}

void SrgbToLab(double R, double G, double B, double& L, double& a, double& b) {
    // The profile maker reads the measured Lab as that of the profile connection space, whose
    // white is D50: the colour's XYZ (white D65) is adapted to D50 (Bradford) first. Lab taken
    // against the D65 white instead would be read as other colours, and the profile would shift
    // every saturated colour it corrects (blues most).
    static const cmsCIEXYZ white = [] {
        // Taken through the same matrix as the colours, so that scanned white lands on the D50
        // white and gives L = 100 with a and b at 0, but for rounding.
        cmsCIEXYZ w{};
        SrgbToXyz(255, 255, 255, w.X, w.Y, w.Z);
        return w;
    }();
    cmsCIEXYZ xyz{};
    SrgbToXyz(R, G, B, xyz.X, xyz.Y, xyz.Z);
    cmsCIEXYZ adapted{};
    cmsAdaptToIlluminant(&adapted, &white, cmsD50_XYZ(), &xyz);
    // The straight piece near black avoids the steep start of the cube root. For 0 it gives
    // 16/116, which makes L exactly 0 up to rounding.
    auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 0.13793103448275862; };
    const cmsCIEXYZ* d50 = cmsD50_XYZ();
    const double fx = f(adapted.X / d50->X), fy = f(adapted.Y / d50->Y), fz = f(adapted.Z / d50->Z);
    L = 116.0 * fy - 16.0;
    a = 500.0 * (fx - fy);
    b = 200.0 * (fy - fz);
}

// An empty name brings back the installed profile maker, as MeasureAndMakeProfile tests for that.
void CCalibScan::SetProfileMakerForTest(const QString& program) {
    QMutexLocker lock(&g_seamLock);
    g_profileMakerForTest = program;
}

int CCalibScan::Run(const QString& chartPath) {
    // The output names are made by appending to the whole chart path, ending included: "scan.tif"
    // leads to "scan.tif.ti3" and "scan.tif.icc".
    m_basePath = chartPath;
    if (!QFileInfo(chartPath).isFile())
        return ResultNoChart;
    if (const int r = LoadChart(chartPath); r != 0)
        return r;
    return MeasureAndMakeProfile();
}

std::vector<patchRec> CCalibScan::ParseReference(const QString& text) {
    std::vector<patchRec> patches;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        const QStringList fields = line.split(u',');
        // Blank lines and lines with another number of fields are skipped without a message; the
        // count in LoadChart shows whether enough remain.
        if (fields.size() != 3)
            continue;
        double values[3];
        // A field without a number becomes 0, and values above 255 are cut to 255.
        for (int i = 0; i < 3; ++i)
            values[i] = std::min(LeadingDecimal(fields[i]), 255.0);
        patchRec p;
        p.R = values[0];
        p.G = values[1];
        p.B = values[2];
        patches.push_back(p);
    }
    return patches;
}

int CCalibScan::LoadChart(const QString& chartPath) {
    m_chart.Free();
    // A result other than 24 bits is refused, because the colour planes and the pixel reading
    // below build on it.
    if (CImageCodec::LoadPage(chartPath, 1, 24, LoadNormal, m_chart) != ImgOk || m_chart.BitsPerPixel() != 24)
        return ResultLoadFailed;
    m_red.Free();
    m_green.Free();
    m_blue.Free();
    if (SplitColourPlanes(m_chart, m_red, m_green, m_blue) != ImgOk)
        return ResultLoadFailed;
    m_reference.clear();
    GetInstallPath(); // refreshes the installation folder the chart files are found in
    QFile file(GetTestChartDataPath());
    // A file that cannot be opened leaves m_reference empty, and the count below then fails the
    // load.
    if (file.open(QIODevice::ReadOnly))
        m_reference = ParseReference(DecodeText(file.readAll()));
    // The file pairs its colours with the patches by order: without all of them there is
    // nothing to pair the measurements with.
    if (m_reference.size() < static_cast<size_t>(kPatches))
        return ResultLoadFailed;
    return 0;
}

// Returns false only when the marker picture cannot be loaded. A mark that is not found stays at
// (0, 0), which the caller tests; a real match cannot lie there, as each search box starts at x =
// 500 or further right.
bool CCalibScan::FindMarkers(double points[3][2]) {
    CPageBitmap marker;
    if (CImageCodec::LoadPage(GetTestChartMarkerPath(), 1, 8, LoadNormal, marker) != ImgOk)
        return false;
    for (int i = 0; i < 3; ++i) {
        const int* box = kBoxes[i];
        points[i][0] = points[i][1] = 0;
        // Limits the following steps to the search box, so the stretch and contrast adapt to the
        // surroundings of this mark alone.
        m_green.SetRegionRect(QRect(QPoint(box[0], box[1]), QPoint(box[2], box[3])));
        StretchIntensity(m_green);
        ChangeContrast(m_green, 500);
        TemplateMatch m = FindTemplate(m_green, marker, kMatchPercent);
        if (!m.found) {
            // The second try works on the picture already changed by the first, made darker and
            // stretched again. These changes stay in m_green and show in the plane saved
            // afterwards.
            ChangeIntensity(m_green, -500);
            StretchIntensity(m_green);
            m = FindTemplate(m_green, marker, kMatchPercent);
        }
        if (m.found) {
            // The match counts from the corner of the box: x = 120 in the second box, which starts
            // at 5500, is 5620 on the page.
            points[i][0] = m.x + box[0];
            points[i][1] = m.y + box[1];
        }
    }
    // Without this the plane would keep the last box as its region when it is saved.
    m_green.FreeRegion();
    return true;
}

// The marks are A top left, B top right and C bottom left. The grid starts beside B and runs
// leftwards, so patch A1 is the rightmost of the top row.
std::vector<patchRec> CCalibScan::LayGrid(double ax, double ay, double bx, double by, double cx, double cy) {
    std::vector<patchRec> grid;
    grid.reserve(kPatches);
    const double colStepX = (bx - ax - 75.0) / kColumns;
    // The slant of the page goes into both directions. With B lower than A the step is positive,
    // and y gets smaller towards the left; in the same way rowStepX shifts the rows when C is not
    // straight below A.
    const double colStepY = (by - ay) / kColumns;
    const double rowStepY = (cy - ay - 48.0) / kRows;
    const double rowStepX = (ax - cx) / kRows;
    for (int r = 0; r < kRows; ++r) {
        // Rows 0 to 25 are named A to Z. The one name "2A" serves a single further row; more rows
        // would repeat it.
        const QString rowName = r <= 25 ? QString(QChar(u'A' + r)) : QStringLiteral("2A");
        double x = (bx - 154.0) - r * rowStepX;
        double y = (by + 65.0) + r * rowStepY;
        for (int k = 1; k <= kColumns; ++k) {
            patchRec p;
            // Adding 0.5 and cutting rounds to the nearest pixel. For x = 5846.0 the patch runs
            // from 5846 to 5976.
            p.left = static_cast<int>(std::trunc(x + 0.5));
            p.top = static_cast<int>(std::trunc(y + 0.5));
            p.right = static_cast<int>(std::trunc(x + 130.5));
            p.bottom = static_cast<int>(std::trunc(y + 130.5));
            p.name = rowName + QString::number(k);
            grid.push_back(p);
            x -= colStepX;
            y -= colStepY;
        }
    }
    return grid;
}

bool CCalibScan::PatchesOnPage(const std::vector<patchRec>& grid, int64_t width, int64_t height) {
    // Tests only the ten by ten pixels that are read, 65 to 74 from the corner; the rest of a
    // patch may reach over the edge. The numbers must agree with the loops in
    // MeasureAndMakeProfile.
    return std::all_of(grid.begin(), grid.end(), [&](const patchRec& p) {
        return p.left + 65 >= 0 && p.top + 65 >= 0 && p.left + 74 < width && p.top + 74 < height;
    });
}

// Two tests on lightness: the patches meant to be darkest and lightest must really differ, and the
// order of all patches must agree with the reference. Ranks are compared instead of values, so a
// scan that is darker or flatter overall still passes the second test.
bool CCalibScan::ChartFollowsReference(const std::vector<patchRec>& measured,
                                       const std::vector<patchRec>& reference) {
    const size_t n = std::min(measured.size(), reference.size());
    // Below ten patches a tenth would be 0 and the mean below would divide by it.
    if (n < 10)
        return false;
    std::vector<double> refL(n), measuredL(n);
    for (size_t i = 0; i < n; ++i) {
        double a = 0, b = 0;
        SrgbToLab(reference[i].R, reference[i].G, reference[i].B, refL[i], a, b);
        measuredL[i] = measured[i].L;
    }
    // Patches in the order of their reference lightness.
    std::vector<size_t> order(n);
    std::iota(order.begin(), order.end(), size_t{0});
    // Stable, so patches of equal reference lightness stay in chart order and the tenths are the
    // same on each run.
    std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) { return refL[x] < refL[y]; });
    const size_t tenth = n / 10;
    double darkest = 0, lightest = 0;
    for (size_t i = 0; i < tenth; ++i) {
        darkest += measuredL[order[i]];
        lightest += measuredL[order[n - 1 - i]];
    }
    // For 918 patches a tenth is 91. A blank page has nearly the same mean at both ends and fails
    // here.
    if ((lightest - darkest) / static_cast<double>(tenth) < kMinLightnessSpread)
        return false;

    // Spearman's rank correlation, ties given their mean rank.
    const auto ranks = [n](const std::vector<double>& v) {
        std::vector<size_t> idx(n);
        std::iota(idx.begin(), idx.end(), size_t{0});
        std::sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return v[x] < v[y]; });
        std::vector<double> r(n);
        // Walks over groups of equal values and gives each member the mean position: 5, 7, 7, 9
        // get the ranks 0, 1.5, 1.5, 3.
        for (size_t i = 0; i < n;) {
            size_t j = i;
            while (j + 1 < n && v[idx[j + 1]] == v[idx[i]])
                ++j;
            const double mean = (static_cast<double>(i) + static_cast<double>(j)) / 2.0;
            for (size_t k = i; k <= j; ++k)
                r[idx[k]] = mean;
            i = j + 1;
        }
        return r;
    };
    const std::vector<double> rx = ranks(refL), ry = ranks(measuredL);
    // The ranks 0 to n - 1 have this mean, and ties do not change it, as they only share out their
    // own positions.
    const double mean = (static_cast<double>(n) - 1.0) / 2.0;
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < n; ++i) {
        sxy += (rx[i] - mean) * (ry[i] - mean);
        sxx += (rx[i] - mean) * (rx[i] - mean);
        syy += (ry[i] - mean) * (ry[i] - mean);
    }
    // When all values of one list are equal, the variance is 0 and the division below is
    // impossible.
    if (sxx <= 0 || syy <= 0)
        return false;
    return sxy / std::sqrt(sxx * syy) >= kMinRankCorrelation;
}

QString CCalibScan::GetTi3Header() {
    QString h;
    h += Ti3Line(QStringLiteral("CTI3"));
    h += Ti3Line(QStringLiteral("KEYWORD \"DEVICE_CLASS\""));
    h += Ti3Line(QStringLiteral("DEVICE_CLASS \"INPUT\""));
    h += Ti3Line(QStringLiteral("KEYWORD \"COLOR_REP\""));
    h += Ti3Line(QStringLiteral("COLOR_REP \"LAB_RGB\""));
    h += Ti3Line(QStringLiteral("NUMBER_OF_FIELDS 7"));
    h += Ti3Line(QStringLiteral("BEGIN_DATA_FORMAT"));
    h += Ti3Line(QStringLiteral("SAMPLE_ID  RGB_R RGB_G RGB_B LAB_L LAB_A LAB_B"));
    h += Ti3Line(QStringLiteral("END_DATA_FORMAT"));
    // A fixed count, which must equal the number of lines Ti3Text writes. The seven fields above
    // are likewise the columns of its format string.
    h += Ti3Line(QStringLiteral("NUMBER_OF_SETS 918"));
    h += Ti3Line(QStringLiteral("BEGIN_DATA"));
    return h;
}

// The RGB columns take the reference colours, scaled from 255 to 100 (51 becomes 20.00), the Lab
// columns what was measured. asprintf writes a decimal point in each locale, as the format needs.
QByteArray CCalibScan::Ti3Text() const {
    QString t = GetTi3Header();
    for (size_t i = 0; i < m_measured.size() && i < m_reference.size(); ++i) {
        const patchRec& m = m_measured[i];
        const patchRec& r = m_reference[i];
        t += QString::asprintf("%s %.2f %.2f %.2f  %.2f %.2f %.2f\n", m.name.toUtf8().constData(),
                               r.R * 100.0 / 255.0, r.G * 100.0 / 255.0, r.B * 100.0 / 255.0, m.L, m.a, m.b);
    }
    t += QStringLiteral("END_DATA\n");
    // Done once at the end, so header and data lines alike are built with plain line feeds.
    t.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return t.toUtf8();
}

// Holds the same pairs for reading by people or a spreadsheet. Here RGB stays on 0 to 255, while
// X, Y and Z are on 0 to 1.
QByteArray CCalibScan::DataDumpText() const {
    QString t = QStringLiteral("patchname,R(ORG),G(ORG),B(ORG),R,G,B,X,Y,Z,L,a,b\r\n");
    for (size_t i = 0; i < m_measured.size() && i < m_reference.size(); ++i) {
        const patchRec& m = m_measured[i];
        const patchRec& r = m_reference[i];
        t += QString::asprintf("%s,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f\r\n",
                               m.name.toUtf8().constData(), r.R, r.G, r.B, m.R, m.G, m.B, m.X, m.Y, m.Z, m.L,
                               m.a, m.b);
    }
    return t.toUtf8();
}

// The last argument is the base name without an ending: colprof adds ".ti3" itself and so reads
// the file written just before.
QStringList CCalibScan::ProfileMakerArguments(const QString& basePath, const QDateTime& now) {
    const QDate d = now.date();
    const QTime t = now.time();
    return {QStringLiteral("-O") + basePath + QStringLiteral(".icc"),
            QStringLiteral("-qm"),
            QStringLiteral("-AQuillmere"),
            QStringLiteral("-MVelmora scanner"),
            QStringLiteral("-CCopyright Quillmere"),
            QStringLiteral("-D") + QString::asprintf("Profile for Velmora-%04d-%02d-%02d %02d:%02d", d.year(),
                                                     d.month(), d.day(), t.hour(), t.minute()),
            basePath};
}

int CCalibScan::MeasureAndMakeProfile() {
    double points[3][2] = {};
    if (!FindMarkers(points))
        return ResultLoadFailed;
    // Saved before the marks are judged, so that the picture is there to look at when one was not
    // found.
    const bool saved = CImageCodec::SavePage(m_basePath + QStringLiteral("-planeG.tif"), m_green, FmtTiffNone,
                                             8, 0, SaveFlagGrey, nullptr) == ImgOk;
    for (const auto& p : points)
        if (p[0] == 0 && p[1] == 0)
            return ResultMarkerNotFound;
    if (!saved)
        return ResultMarkerNotFound;
    // Marks at heights 300 and 520 differ by 220 and end the run.
    if (std::abs(points[0][1] - points[1][1]) > kMaxTopMarkerSkew)
        return ResultAskew;

    m_measured = LayGrid(points[0][0], points[0][1], points[1][0], points[1][1], points[2][0], points[2][1]);
    const int64_t width = m_chart.Width(), height = m_chart.Height();
    // Must come before the measuring loop, which reads pixels without a test of its own.
    if (!PatchesOnPage(m_measured, width, height))
        return ResultPatchesOffPage;
    if (m_progress) {
        m_progress->StopAnimation();
        m_progress->SetRange(0, kPatches);
        m_progress->SetPos(0);
    }
    for (int i = 0; i < kPatches; ++i) {
        if (m_progress)
            m_progress->SetPos(i);
        patchRec& p = m_measured[static_cast<size_t>(i)];
        // Limits the smoothing to this patch, so that the pixels averaged below are already evened
        // out.
        m_chart.SetRegionRect(QRect(QPoint(p.left, p.top), QPoint(p.right, p.bottom)));
        ApplyEffectFilter(m_chart, kFilterSmooth);
        double sums[3] = {0, 0, 0};
        for (int y = p.top + 65; y <= p.top + 74; ++y)
            for (int x = p.left + 65; x <= p.left + 74; ++x) {
                const RgbQuad c = m_chart.PixelColour(x, y); // on the page, checked above
                sums[0] += c.red;
                sums[1] += c.green;
                sums[2] += c.blue;
            }
        // The loops cover ten by ten pixels, hence 100.
        p.R = sums[0] / 100.0;
        p.G = sums[1] / 100.0;
        p.B = sums[2] / 100.0;
        SrgbToLab(p.R, p.G, p.B, p.L, p.a, p.b);
        SrgbToXyz(p.R, p.G, p.B, p.X, p.Y, p.Z);
        // Asked after each patch, so a cancel takes effect within one patch. The region is
        // released first, as on the normal way out.
        if (Cancelled()) {
            m_chart.FreeRegion();
            return ResultCancelled;
        }
    }
    m_chart.FreeRegion();
    // Only a by-product to look at: a failure to save it does not stop the run.
    CImageCodec::SavePage(m_basePath + QStringLiteral("-Filter.tif"), m_chart, FmtTiffNone, 0, 0, 0, nullptr);
    // A chart whose patches do not follow their reference would only make the profile maker
    // work for minutes and fail, or make a wrong profile: it is refused here.
    if (!ChartFollowsReference(m_measured, m_reference))
        return ResultChartMismatch;

    // Each file is written whole under a temporary name and renamed in: a failed write leaves
    // no partial file for the profile maker to read.
    if (!CAtomicFileWriter::WriteFile(m_basePath + QStringLiteral(".ti3"), Ti3Text()) ||
        !CAtomicFileWriter::WriteFile(m_basePath + QStringLiteral(".datadump.csv"), DataDumpText()))
        return ResultWriteFailed;

    // The profile maker reports no progress here, so the bar changes from counting to a plain
    // animation.
    if (m_progress)
        m_progress->StartAnimation();
    m_profilePath = m_basePath + QStringLiteral(".icc");
    QString program;
    {
        // Held only for the copy, so the lock is free while the profile maker works for minutes.
        QMutexLocker lock(&g_seamLock);
        program = g_profileMakerForTest;
    }
    if (program.isEmpty())
        program = GetColprofPath();
    const int code = RunChildProcessPolled(
        program, ProfileMakerArguments(m_basePath, QDateTime::currentDateTime()), [] { return Cancelled(); },
        50);
    // Tested before the exit code, or a cancelled run would be reported as a failure of the
    // profile maker.
    if (code == kChildProcessCancelled)
        return ResultCancelled;
    return code == 0 ? ResultDone : ResultProfileMakerFailed;
}
