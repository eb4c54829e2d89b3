#pragma once

#include "scanengine/CPageConverterHost.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

// The external page converter of a scan: the one place that gives a page file to the scan's
// converter (CPageConverterHost, started once for the scan) and takes its answer. Its time limit
// and settings are the scan's, taken when the session starts. Copies share the scan's converter.
class CPageConverter {
public:
    // converters: the most converter processes that may run at once.
    void Configure(int timeoutMs, int tiffCompressionGray, int jpegQuality, int converters);

    // Converts now: the converter's exit code (1 the page cannot be read, 2 the target cannot be
    // written), -1 when it never started, crashed or ran past its limit.
    int Run(const QString& page, const QString& target) const;
    // Queues a conversion that goes on beside the scan.
    std::unique_ptr<CPageConverterHost::Page> Start(const QString& page, const QString& target) const;
    // Waits for a conversion started by Start: its answer as Run gives it.
    static int Finish(CPageConverterHost::Page& run);
    // Converts on a save thread, waiting until it ends or `abandon` is set (then -1).
    int RunAbandonable(const QString& page, const QString& target, const std::atomic<bool>& abandon) const;

    // Whether the converter stores a page's samples unchanged ("NONE").
    bool StoresUncompressed() const;
    QStringList Arguments(const QString& page, const QString& target) const;

    // The compression word and quality the converter is given.
    static QString CompressionWord(int tiffCompressionGray);
    static int ConverterQuality(int jpegQuality);

private:
    int m_timeoutMs = 600000;
    int m_tiffCompressionGray = 0;
    int m_jpegQuality = 0;
    std::shared_ptr<CPageConverterHost> m_host; // made by Configure
};
