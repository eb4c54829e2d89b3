// CSV job and name-list files: line reading with every kind of line end, field splitting,
// field counting and the escape round trip.
#include "base/CsvFields.h"
#include "base/CLFStdioFile.h"
#include "base/CToken.h"

#include "FuzzScratchFile.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <unistd.h>

// Takes the same input down two paths: as a file read line by line, where splitting and counting
// must agree and each loop must end, and as a list of fields that must survive escaping and
// splitting.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = WriteFuzzScratchFile("csv", ".csv", data, size);
    if (path.isEmpty())
        return 0;
    CLFStdioFile file;
    if (file.Open(path)) {
        QString line;
        qint64 lines = 0;
        while (file.ReadString(line)) {
            QStringList fields;
            SplitCsvLine(line, fields);
            if (fields.size() > kMaxCsvFields || fields.size() != CountCsvFields(line))
                __builtin_trap();
            // Bounds the loop by the input: three bytes may give at most four lines, so a reader
            // that stops advancing traps instead of hanging.
            if (++lines > static_cast<qint64>(size) + 1)
                __builtin_trap();
            CToken token(line);
            int n = 0;
            while (token.MoreTokens()) {
                token.NextToken();
                if (++n > line.size() + 1)
                    __builtin_trap();
            }
        }
    }
    (void)IsCsvJobFileFinished(path);
    (void)GetCsvFileColumnCount(path);

    // Fields made from the input, escaped and written comma-separated, come back unchanged.
    QStringList original = QString::fromUtf8(bytes).split(u'\n');
    // Line feeds are already gone through the split; fields with a carriage return or of one space
    // are exempt from the round trip.
    original.removeIf([](const QString& f) { return f.contains(u'\r') || f == QLatin1String(" "); });
    if (original.size() >= 2 && original.size() <= kMaxCsvFields) {
        QStringList written;
        // Each f is a copy, escaped in the condition before either branch reads it, so original
        // stays intact for the comparison.
        for (QString f : original)
            written << (CsvEscapeField(f) ? u'"' + f + u'"' : f);
        QStringList back;
        SplitCsvLine(written.join(u','), back);
        if (back != original)
            __builtin_trap();
    }
    return 0;
}
