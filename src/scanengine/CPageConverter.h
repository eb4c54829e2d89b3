#pragma once

#include "scanengine/CPageConverterHost.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

// The external page converter of a scan: the one place that gives a page file to the scan's
// converter (CPageConverterHost) and takes its answer. Its time limit and settings are the scan's,
// taken when the session starts; they go with every page. Copies share the scan's converter.
//
// Once the scan is being stopped, a conversion is waited for only while its converter works: one
// that shows no sign of work (no processor time used, no word said) for the stop deadline, counted
// from the stop at the earliest, is ended (killed and reaped) and its page answers kUnanswered. A
// converter that works on a large page is waited for as before, up to its time limit.
class CPageConverter {
public:
    // What a conversion answers when its converter was ended at the scan's stop for showing no
    // sign of work.
    static constexpr int kUnanswered = -4;
    // How long a converter may show no sign of work once the scan is being stopped: as long as
    // the scanner itself is given to let go of a sheet at a stop.
    static constexpr int kStopDeadlineMs = 10000;

    // converters: the most converter processes that may run at once. `kept`: the host kept between
    // scans, whose running converter the scan then uses; without one the scan has a host of its own.
    void Configure(int timeoutMs, int tiffCompressionGray, int jpegQuality, int converters,
                   std::shared_ptr<CPageConverterHost> kept = nullptr);

    // The scan's question whether it is being stopped (from any thread); without one, no stop
    // cuts a wait short.
    void SetStopQuery(std::function<bool()> stopping) { m_stopping = std::move(stopping); }

    // Converts now: the converter's exit code (1 the page cannot be read, 2 the target cannot be
    // written), -1 when it never started, crashed or ran past its limit, kUnanswered.
    int Run(const QString& page, const QString& target) const;
    // Queues a conversion that goes on beside the scan.
    std::unique_ptr<CPageConverterHost::Page> Start(const QString& page, const QString& target) const;
    // Waits for a conversion started by Start: its answer as Run gives it.
    int Finish(CPageConverterHost::Page& run) const;
    // Converts on a save thread, waiting until it ends or `abandon` is set (then -1).
    int RunAbandonable(const QString& page, const QString& target, const std::atomic<bool>& abandon) const;

    // Whether the converter stores a page's samples unchanged ("NONE").
    bool StoresUncompressed() const;
    QStringList Arguments(const QString& page, const QString& target) const;

    // The compression word and quality the converter is given.
    static QString CompressionWord(int tiffCompressionGray);
    static int ConverterQuality(int jpegQuality);

private:
    std::unique_ptr<CPageConverterHost::Page> Convert(const QString& page, const QString& target) const;
    // Waits for the conversion to end (or `abandon`, when given, to be set: then -1), ending a
    // converter that stops answering once the scan is being stopped.
    int Await(CPageConverterHost::Page& run, const std::atomic<bool>* abandon) const;

    CPageConverterHost::Settings m_settings{QString(), 600000, 1};
    int m_tiffCompressionGray = 0;
    int m_jpegQuality = 0;
    std::shared_ptr<CPageConverterHost> m_host; // set by Configure
    std::function<bool()> m_stopping;
};
