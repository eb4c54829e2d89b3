// Fuzz target: the PDF image reader and its TIFF output on arbitrary bytes.
#include "formats/CPDFParse.h"
#include "imaging/AllocationLimit.h"

#include <QDir>
#include <QFile>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The page allocation limit is in force as in the program: an image whose header claims a
    // huge page is refused before anything of that size is allocated.
    SetPageAllocationLimit(int64_t(256) << 20);
    // The output goes below the run's own HOME, under the same name in every run.
    static const QString folder = [] {
        const QString path = QDir::homePath() + QStringLiteral("/pdfparse");
        QDir().mkpath(path);
        return path;
    }();
    const std::vector<uint8_t> bytes(data, data + size);
    for (bool firstPageOnly : {false, true}) {
        CPDFParse parser(bytes, firstPageOnly);
        if (parser.IsValid()) {
            const QString out = folder + QStringLiteral("/out.tif");
            parser.SaveAsTIFF(out);
            QFile::remove(out);
            QFile::remove(out + QStringLiteral(".br.tif"));
        }
    }
    return 0;
}
