// The program's decoding of KVD documents, as "/C0" and "/C1" of a KVD file run it: CKVDDecoder
// reads the document's pages through the KVD library (loaded from the build's installation
// folder, as the program loads it) into a TIFF file, which the TIFF to PDF conversion then takes.
// The document's information and page information are asked as the windows ask them. The input
// is the KVD document; whatever it holds, a failed step leaves no target behind.
#include "FuzzEnvironment.h"
#include "FuzzTiff.h"
#include "formats/CKVDDecoder.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "imaging/AllocationLimit.h"
#include "platform/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <cstdint>
#include <dlfcn.h>

namespace {

// The pages of a larger document only repeat what a small one shows.
constexpr size_t kMaxInput = 512 * 1024;

struct Folder {
    QString path = QDir::homePath() + QStringLiteral("/kvd");
    QString input = path + QStringLiteral("/input.kvd");
    QString tiff = path + QStringLiteral("/out.tif");
    QString pdf = path + QStringLiteral("/out.pdf");
    Folder() { QDir().mkpath(path); }
};

void NoTargetAfterFailure(bool ok, const QString& target) {
    if (!ok && QFileInfo::exists(target))
        __builtin_trap();
}

// The application, the KVD library of this build as the installation's, and the page allocation
// limit in force as in the program.
void Prepare() {
    StartFuzzApplication("fuzz_kvddecoder", false, IDNO);
    static const bool ready = [] {
        CSettingsStore(CSettingsStore::Machine)
            .PutString(QString(), QStringLiteral("installpath"), QStringLiteral(VELMORA_FUZZ_KVDAPI_DIR));
        // The library stays mapped for the whole run: every decoder unloads it when it ends, and
        // libFuzzer keeps counting into the coverage counters of a library once it was loaded.
        ::dlopen(VELMORA_FUZZ_KVDAPI_DIR "/libkvdapi.so", RTLD_NOW | RTLD_NODELETE);
        SetPageAllocationLimit(int64_t(256) << 20);
        RegisterPdfPageFormats();
        return true;
    }();
    (void)ready;
}

// A KVD document made by the program from a TIFF file of the pages; empty when it could not be made.
QByteArray KvdSeed(const QString& work, const std::vector<fuzztiff::SeedPage>& pages) {
    return fuzztiff::ConvertedSeedBytes(work, pages, [](const QString& tiff, const QString& kvd) {
        QString source = tiff;
        return KVDCONVERTER::CKVDDecoder().CreateFromImage(source, kvd) == 0;
    });
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    const QString seeds = FuzzSeedFolder(*argc, *argv);
    if (seeds.isEmpty())
        return 0;
    Prepare();
    using fuzztiff::SeedPage;
    // Pages of at least 30 mm at 200 dpi, which the KVD writer takes without scaling.
    SeedPage bw, grey, rgb, palette;
    bw.width = grey.width = rgb.width = palette.width = 256;
    bw.height = grey.height = rgb.height = palette.height = 240;
    bw.bps = 1;
    bw.photometric = PHOTOMETRIC_MINISWHITE;
    bw.compression = COMPRESSION_CCITTFAX4;
    grey.compression = COMPRESSION_LZW;
    rgb.spp = 3;
    rgb.photometric = PHOTOMETRIC_RGB;
    rgb.compression = COMPRESSION_JPEG;
    palette.palette = true;
    const QString work = seeds + QStringLiteral("/seed-part");
    for (const auto& [name, pages] : std::initializer_list<std::pair<const char*, std::vector<SeedPage>>>{
             {"bw.kvd", {bw}},
             {"grey.kvd", {grey}},
             {"colour.kvd", {rgb}},
             {"palette.kvd", {palette}},
             {"three-pages.kvd", {bw, grey, rgb}}})
        WriteFuzzSeedBytes(seeds, name, KvdSeed(work, pages));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput)
        return 0;
    Prepare();
    static const Folder folder;
    if (!WriteFuzzFileNewTime(folder.input, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))))
        return 0;
    KVDCONVERTER::CKVDDecoder decoder;
    kvdDocumentInfoRec info{};
    int isProtected = 0;
    if (decoder.GetDocumentInfo(folder.input, info, isProtected) == 1) {
        kvdPageInfoRec page{};
        decoder.GetPageInfo(folder.input, page, 1);
    }
    const bool decoded = decoder.DecodeToTIFF(folder.input, folder.tiff) == 0;
    NoTargetAfterFailure(decoded, folder.tiff);
    if (decoded) {
        const bool converted = ConvertImageFile(folder.tiff, nullptr, folder.pdf) == 1;
        NoTargetAfterFailure(converted, folder.pdf);
    }
    QFile::remove(folder.tiff);
    QFile::remove(folder.tiff + QStringLiteral(".br.tif"));
    QFile::remove(folder.pdf);
    return 0;
}
