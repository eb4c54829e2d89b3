#include "scanengine/CPageConverter.h"

#include "base/SizeUnits.h"
#include "formats/TiffToPdf.h"
#include "platform/ChildProcess.h"
#include "scanengine/CPageConverterRun.h"

#include <chrono>
#include <thread>

void CPageConverter::Configure(int timeoutMs, int tiffCompressionGray, int jpegQuality) {
    m_timeoutMs = timeoutMs;
    m_tiffCompressionGray = tiffCompressionGray;
    m_jpegQuality = jpegQuality;
}

QStringList CPageConverter::Arguments(const QString& page, const QString& target) const {
    return {page, target, CompressionWord(m_tiffCompressionGray),
            QString::number(ConverterQuality(m_jpegQuality))};
}

int CPageConverter::Run(const QString& page, const QString& target) const {
    return RunChildProcess(ConverterProgramPath(), Arguments(page, target), nullptr, m_timeoutMs);
}

std::unique_ptr<CPageConverterRun> CPageConverter::Start(const QString& page, const QString& target) const {
    auto run = std::make_unique<CPageConverterRun>();
    if (!run->Start(ConverterProgramPath(), Arguments(page, target), m_timeoutMs))
        return nullptr;
    return run;
}

int CPageConverter::Finish(CPageConverterRun& run) {
    return run.Finish();
}

int CPageConverter::RunAbandonable(const QString& page, const QString& target,
                                   const std::atomic<bool>& abandon) const {
    // Made, polled and destroyed here: a run given up is killed with what it started.
    CPageConverterRun run;
    if (abandon || !run.Start(ConverterProgramPath(), Arguments(page, target), m_timeoutMs))
        return -1;
    while (!run.Ended() && !abandon)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (abandon)
        return -1;
    return Finish(run);
}

bool CPageConverter::StoresUncompressed() const {
    return CompressionWord(m_tiffCompressionGray) == QLatin1String("NONE");
}

QString CPageConverter::CompressionWord(int tiffCompressionGray) {
    switch (tiffCompressionGray) {
    case 0:
        return QStringLiteral("NONE");
    case 1:
        return QStringLiteral("PB");
    case 2:
        return QStringLiteral("LZW");
    default:
        return QStringLiteral("JPEG");
    }
}

int CPageConverter::ConverterQuality(int jpegQuality) {
    return (jpegQuality >= 10 && jpegQuality <= 100) ? JpegQualityToQFactor(jpegQuality) : 60;
}
