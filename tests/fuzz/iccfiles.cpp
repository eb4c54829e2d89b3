// The profile store's files and the colour conversion of hot-folder pages. The first byte chooses:
//   "I": the rest is a profile's ".icc.info" description file, read alone and with its folder;
//   "P": the rest is an ICC profile, applied to a small RGB page;
//   anything else: the rest is a TIFF page, converted with an sRGB and a grey profile.
// Whatever the files hold, a description's comment stays within its byte limit, and a failed
// conversion leaves no target behind.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "outputcore/IccProfileStore.h"
#include "outputcore/IccTransform.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <cstring>
#include <lcms2.h>

namespace {

// Profiles and pages beyond this only repeat the structures a small one has.
constexpr size_t kMaxInput = 256 * 1024;
constexpr uint64_t kMaxPixels = 1 << 20;

// A profile made by Little CMS as bytes. The header's creation date (the time of the call) is
// set to a fixed one, so that every run starts from the same inputs.
QByteArray ProfileBytes(cmsHPROFILE profile) {
    QByteArray bytes;
    cmsUInt32Number size = 0;
    if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
        bytes.resize(qsizetype(size));
        if (!cmsSaveProfileToMem(profile, bytes.data(), &size))
            bytes.clear();
    }
    // Year, month, day, hour, minute, second as big-endian 16-bit numbers at offset 24.
    constexpr unsigned char kFixedDate[12] = {0x07, 0xe4, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    if (bytes.size() >= 24 + qsizetype(sizeof kFixedDate))
        std::memcpy(bytes.data() + 24, kFixedDate, sizeof kFixedDate);
    if (profile)
        cmsCloseProfile(profile);
    return bytes;
}

QByteArray GreyProfile() {
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    const QByteArray bytes = ProfileBytes(gamma ? cmsCreateGrayProfile(cmsD50_xyY(), gamma) : nullptr);
    if (gamma)
        cmsFreeToneCurve(gamma);
    return bytes;
}

struct Folder {
    QString path = QDir::homePath() + QStringLiteral("/icc");
    QString page = path + QStringLiteral("/page.tif");
    QString target = path + QStringLiteral("/converted.tif");
    QString srgb = path + QStringLiteral("/srgb.icc");
    QString grey = path + QStringLiteral("/grey.icc");
    Folder() {
        QDir().mkpath(path);
        fuzztiff::SeedPage rgb;
        rgb.spp = 3;
        rgb.photometric = PHOTOMETRIC_RGB;
        fuzztiff::WriteSeed(page, {rgb});
        WriteFuzzFile(srgb, ProfileBytes(cmsCreate_sRGBProfile()));
        WriteFuzzFile(grey, GreyProfile());
    }
};

void Convert(const QString& source, const QString& target, const QString& profile) {
    if (!ApplyIccToTiff(source, target, profile) && QFileInfo::exists(target))
        __builtin_trap();
    QFile::remove(target);
}

void ReadDescription(const Folder& f, const QByteArray& bytes) {
    const QString icc = f.path + QStringLiteral("/described.icc");
    const QString info = icc + QStringLiteral(".info");
    if (!WriteFuzzFile(info, bytes))
        return;
    iccProfileRec rec;
    if (!ReadIccProfileDescription(rec, info))
        __builtin_trap();
    // The comment holds at most 1023 bytes of the file, so at most 1023 characters.
    if (rec.comment.size() > 1023 || rec.created.contains(u'\n') || rec.comment.contains(QChar(0)))
        __builtin_trap();
    IccProfileDescriptionText(rec);

    WriteFuzzFile(icc, QByteArray());
    IccProfileList list;
    LoadIccProfileFolder(list, f.path);
    bool found = false;
    for (const iccProfileRec& r : list)
        found = found || (r.name == QStringLiteral("described") && r.comment == rec.comment);
    if (!found)
        __builtin_trap();
    QFile::remove(icc);
    QFile::remove(info);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    if (seeds.isEmpty())
        return 0;
    WriteFuzzSeedBytes(seeds, "info.txt",
                       QByteArrayLiteral("I2\r\n2024/07/01 10:30\r\nmatte paper\r\nsecond line\0tail"));
    WriteFuzzSeedBytes(seeds, "info-cp932.txt", "I 3x\n\x83\x65\x83\x58\x83\x67\n\x83\x65\x83");
    WriteFuzzSeedBytes(seeds, "profile-srgb.bin", "P" + ProfileBytes(cmsCreate_sRGBProfile()));
    WriteFuzzSeedBytes(seeds, "profile-grey.bin", "P" + GreyProfile());
    WriteFuzzSeedBytes(seeds, "profile-lab.bin", "P" + ProfileBytes(cmsCreateLab4Profile(nullptr)));
    const QString work = seeds + QStringLiteral("/seed.tif.part");
    fuzztiff::SeedPage rgb, grey, cmyk, lab, tiled;
    rgb.spp = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_LZW;
    cmyk.spp = 4;
    cmyk.photometric = PHOTOMETRIC_SEPARATED;
    lab.spp = 3;
    lab.photometric = PHOTOMETRIC_CIELAB;
    tiled = rgb;
    tiled.tiled = true;
    tiled.width = tiled.height = 20;
    WriteFuzzSeedBytes(seeds, "page-rgb-grey.tif", "T" + fuzztiff::SeedBytes(work, {rgb, grey}));
    WriteFuzzSeedBytes(seeds, "page-cmyk-lab.tif", "T" + fuzztiff::SeedBytes(work, {cmyk, lab}));
    WriteFuzzSeedBytes(seeds, "page-tiled.tif", "T" + fuzztiff::SeedBytes(work, {tiled}));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxInput)
        return 0;
    StartFuzzApplication("fuzz_iccfiles", false, IDOK);
    static const Folder folder;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] == 'I') {
        ReadDescription(folder, bytes);
    } else if (data[0] == 'P') {
        const QString profile = folder.path + QStringLiteral("/input.icc");
        if (WriteFuzzFile(profile, bytes))
            Convert(folder.page, folder.target, profile);
    } else {
        const QString page = folder.path + QStringLiteral("/input.tif");
        if (!WriteFuzzFile(page, bytes) || !fuzztiff::WithinLimits(page, kMaxPixels, 4))
            return 0;
        Convert(page, folder.target, folder.srgb);
        Convert(page, folder.target, folder.grey);
    }
    return 0;
}
