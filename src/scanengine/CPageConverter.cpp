/*
 * Hands page files to a converter host and waits for their exit codes. Configure must come first,
 * since it sets the host and the settings that go with each page; until then conversions answer -1
 * or a null page. Run, Finish and RunAbandonable all wait in Await, which polls so that it can
 * notice an abandon or a stop of the scan.
 */
#include "scanengine/CPageConverter.h"

#include "base/SizeUnits.h"
#include "formats/TiffToPdf.h"

#include <algorithm>
#include <chrono>
#include <optional>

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
    return run ? Await(*run, nullptr) : -1;
}

std::unique_ptr<CPageConverterHost::Page> CPageConverter::Start(const QString& page,
                                                                const QString& target) const {
    return Convert(page, target);
}

int CPageConverter::Finish(CPageConverterHost::Page& run) const {
    return Await(run, nullptr);
}

int CPageConverter::RunAbandonable(const QString& page, const QString& target,
                                   const std::atomic<bool>& abandon) const {
    // Made, waited for and destroyed here: a conversion given up is dropped, or its converter
    // killed with what it started.
    if (abandon || !m_host)
        return -1;
    const std::unique_ptr<CPageConverterHost::Page> run = Convert(page, target);
    return Await(*run, &abandon);
}

int CPageConverter::Await(CPageConverterHost::Page& run, const std::atomic<bool>* abandon) const {
    // Short rounds, so that an abandon is seen at once.
    constexpr int kRoundMs = 5;
    // The time at which this wait first noticed the stop, so a wait begun after the stop still
    // grants the full deadline.
    std::optional<std::chrono::steady_clock::time_point> stopSeen;
    while (!run.WaitMs(kRoundMs)) {
        if (abandon && *abandon)
            return -1;
        // Without a stop query, or before a stop, the loop ends only through WaitMs or an abandon.
        if (!m_stopping || !m_stopping())
            continue;
        const auto now = std::chrono::steady_clock::now();
        if (!stopSeen)
            stopSeen = now;
        const int64_t sinceStop =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *stopSeen).count();
        // The smaller time must reach 10000 ms. Silent for 60 s but stopped 2 s ago gives 2000,
        // and stopped 12 s ago but silent for 3 s gives 3000: both wait on.
        if (std::min(sinceStop, run.QuietMs()) < kStopDeadlineMs)
            continue;
        run.GiveUp();
        const int code = run.Finish();
        return code >= 0 ? code : kUnanswered; // (an answer that came meanwhile holds)
    }
    return run.Finish();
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

// Qualities from 10 to 100 are converted to a Q factor; for others, such as the initial 0, the
// factor is 60 directly.
int CPageConverter::ConverterQuality(int jpegQuality) {
    return (jpegQuality >= 10 && jpegQuality <= 100) ? JpegQualityToQFactor(jpegQuality) : 60;
}
