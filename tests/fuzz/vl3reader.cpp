// The ".vl3" settings file reader: the parameter block (current or old format), the page lines
// after it, and the settings document's open of a whole file.
#include "platform/MessageBox.h"
#include "scanparam/ScanParam.h"
#include "scanparam/ScanParamHost.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanparam/ScanPrefFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstring>

namespace {

struct FuzzSetup {
    FuzzSetup() {
        static int argc = 1;
        static char name[] = "fuzz_vl3reader";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
        SetMessageBoxResponder([](const MessageBoxRequest&) { return int(IDNO); });
        // Below the run's own HOME, under the same name in every run.
        folder = QDir::homePath() + QStringLiteral("/vl3reader");
        QDir().mkpath(folder);
    }
    QString folder;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzSetup setup;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The block on its own: a refused header changes nothing; an accepted one is held to its
    // ranges and writes back to the same block.
    CScanParam param;
    const QByteArray before = param.BlockBytes();
    if (param.LoadFromBytes(bytes.left(int(SCANPARAM_BLOCK_SIZE)))) {
        if (param.m_nameCount < 1 || param.m_nameCount > SCANPARAM_MAX_NAMES || param.m_currentIndex < 0 ||
            param.m_currentIndex >= param.m_nameCount || !(param.m_scale >= 25.0 && param.m_scale <= 400.0) ||
            std::memchr(param.m_saveFolder, 0, sizeof param.m_saveFolder) == nullptr)
            __builtin_trap();
        const int offset = int(param.m_convertedFromOld ? SCANPARAM_OLD_SIZE : SCANPARAM_BLOCK_SIZE);
        ReadPageLines(bytes.mid(offset), param);
        if (param.m_fileNames.size() < param.m_nameCount || param.m_multipageNames.size() < param.m_nameCount)
            __builtin_trap();
        QByteArray image;
        if (!BuildPrefFileImage(param, image))
            __builtin_trap();
        CScanParam again;
        if (!again.LoadFromBytes(image.left(int(SCANPARAM_BLOCK_SIZE))) ||
            again.BlockBytes() != param.BlockBytes())
            __builtin_trap();
    } else if (param.BlockBytes() != before) {
        __builtin_trap();
    }

    // The document's open of the same bytes as a file.
    const QString path = setup.folder + QStringLiteral("/input.vl3");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(bytes);
    }
    {
        CScanPrefDoc doc;
        doc.OnOpenDocument(path);
        const CScanParam& p = doc.m_scanParam;
        if (p.m_nameCount < 1 || p.m_nameCount > SCANPARAM_MAX_NAMES)
            __builtin_trap();
    }
    DefaultScanParamHost().m_scanDocCount = 0;
    return 0;
}
