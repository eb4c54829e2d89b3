#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>

class CPageConverterRun;

// The external page converter of a scan: the one place that starts a conversion of a page file
// into its target and takes the converter's answer. Its time limit and settings are the scan's,
// taken when the session starts.
class CPageConverter {
public:
    void Configure(int timeoutMs, int tiffCompressionGray, int jpegQuality);

    // Converts now: the converter's exit code (1 the page cannot be read, 2 the target cannot be
    // written), -1 when it never started, crashed or ran past its limit.
    int Run(const QString& page, const QString& target) const;
    // Starts a conversion that goes on beside the scan; nullptr when the converter did not start.
    std::unique_ptr<CPageConverterRun> Start(const QString& page, const QString& target) const;
    // Waits for a conversion started by Start: its answer as Run gives it.
    static int Finish(CPageConverterRun& run);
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
};
