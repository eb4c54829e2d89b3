#include "scanengine/CPageConverter.h"

#include "base/SizeUnits.h"
#include "formats/TiffToPdf.h"

#include <chrono>
#include <thread>

void CPageConverter::Configure(int timeoutMs, int tiffCompressionGray, int jpegQuality, int converters,
                               std::shared_ptr<CPageConverterHost> kept) {
    m_settings = {ConverterProgramPath(), timeoutMs, converters};
    m_tiffCompressionGray = tiffCompressionGray;
    m_jpegQuality = jpegQuality;
    // (No converter process starts before the first page that needs one.)
    m_host = kept ? std::move(kept) : std::make_shared<CPageConverterHost>();
}

std::unique_ptr<CPageConverterHost::Page> CPageConverter::Convert(const QString& page,
                                                                  const QString& target) const {
    return m_host ? m_host->Convert(Arguments(page, target), m_settings) : nullptr;
}

QStringList CPageConverter::Arguments(const QString& page, const QString& target) const {
    return {page, target, CompressionWord(m_tiffCompressionGray),
            QString::number(ConverterQuality(m_jpegQuality))};
}

int CPageConverter::Run(const QString& page, const QString& target) const {
    const std::unique_ptr<CPageConverterHost::Page> run = Convert(page, target);
    return run ? run->Finish() : -1;
}

std::unique_ptr<CPageConverterHost::Page> CPageConverter::Start(const QString& page, const QString& target) const {
    return Convert(page, target);
}

int CPageConverter::Finish(CPageConverterHost::Page& run) {
    return run.Finish();
}

int CPageConverter::RunAbandonable(const QString& page, const QString& target,
                                   const std::atomic<bool>& abandon) const {
    // Made, polled and destroyed here: a conversion given up is dropped, or its converter killed
    // with what it started.
    if (abandon || !m_host)
        return -1;
    const std::unique_ptr<CPageConverterHost::Page> run = Convert(page, target);
    while (!run->Ended() && !abandon)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (abandon)
        return -1;
    return Finish(*run);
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
