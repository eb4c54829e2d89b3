// The calibration's input files. The first byte chooses:
//   "R": the rest is the test chart's reference file ("testchart.txt");
//   anything else: the rest is the scanned chart that the analysis loads and measures, with the
//   installation's reference file and registration mark beside it (the profile maker is one
//   that does not exist, so no program runs).
// Whatever the files hold, every reference colour is a number from the file held to 0..255, and
// the analysis ends with one of its result codes.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "output/CCalibScan.h"
#include "platform/SettingsStore.h"
#include "platform/TextCodec.h"

#include <QDir>
#include <cmath>
#include <cstdint>

namespace {

constexpr size_t kMaxInput = 256 * 1024;
constexpr uint64_t kMaxPixels = 1 << 20;

QByteArray ReferenceText(int lines) {
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += QByteArray::number(i % 256) + ", " + QByteArray::number((i * 7) % 300) + ",\t" +
                QByteArray::number(i % 3 * 0.5) + "\r\n";
    return text;
}

// The installation folder with the chart's reference file and registration mark, named by the
// machine settings; the scanned chart goes into a work folder.
struct Calibration {
    QString install = QDir::homePath() + QStringLiteral("/install");
    QString chart = QDir::homePath() + QStringLiteral("/calib/chart.tif");
    Calibration() {
        QDir().mkpath(install + QStringLiteral("/testchart"));
        QDir().mkpath(QDir::homePath() + QStringLiteral("/calib"));
        CSettingsStore(CSettingsStore::Machine).PutString(QString(), QStringLiteral("installpath"), install);
        WriteFuzzFile(install + QStringLiteral("/testchart/testchart.txt"),
                      ReferenceText(CCalibScan::kPatches));
        fuzztiff::SeedPage mark;
        mark.width = mark.height = 6;
        fuzztiff::WriteSeed(install + QStringLiteral("/testchart/marker.tif"), {mark});
        CCalibScan::SetProfileMakerForTest(QDir::homePath() + QStringLiteral("/no-such-colprof"));
    }
};

void CheckReference(const std::vector<patchRec>& patches, qsizetype lines) {
    if (qsizetype(patches.size()) > lines)
        __builtin_trap();
    for (const patchRec& p : patches)
        for (const double v : {p.R, p.G, p.B})
            if (!std::isfinite(v) || v > 255.0)
                __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    if (seeds.isEmpty())
        return 0;
    WriteFuzzSeedBytes(seeds, "reference.txt", "R" + ReferenceText(4) + "1,2\n1,2,3,4\n 7.5e1 , 300 ,x\n");
    WriteFuzzSeedBytes(seeds, "reference-words.txt", "Rnan,inf,0x1p4\n-1e999,1e999,.5\n");
    fuzztiff::SeedPage rgb;
    rgb.width = 160;
    rgb.height = 24;
    rgb.spp = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_PACKBITS;
    WriteFuzzSeedBytes(seeds, "chart.tif",
                       "C" + fuzztiff::SeedBytes(seeds + QStringLiteral("/chart.part"), {rgb}));
    fuzztiff::SeedPage grey;
    WriteFuzzSeedBytes(seeds, "chart-grey.tif",
                       "C" + fuzztiff::SeedBytes(seeds + QStringLiteral("/chart.part"), {grey}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_calibfiles", false, IDOK);
    static const Calibration calibration;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] == 'R') {
        const QString text = DecodeText(bytes);
        CheckReference(CCalibScan::ParseReference(text), text.count(u'\n') + 1);
        return 0;
    }
    if (!WriteFuzzFile(calibration.chart, bytes) || !fuzztiff::WithinLimits(calibration.chart, kMaxPixels, 1))
        return 0;
    CCalibScan scan;
    const int result = scan.Run(calibration.chart);
    if (result < CCalibScan::ResultDone || result > CCalibScan::ResultCancelled)
        __builtin_trap();
    if (result != CCalibScan::ResultLoadFailed && result != CCalibScan::ResultNoChart)
        CheckReference(scan.Reference(), CCalibScan::kPatches);
    return 0;
}
