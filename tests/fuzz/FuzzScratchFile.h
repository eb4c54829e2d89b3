#pragma once

// A scratch file for fuzz targets whose readers take a path: one file per run in the run's own
// HOME, rewritten with each input and removed when the run ends. Its name is the same in every
// run (no process number), so that no run reads a path of another length than the last.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <cstddef>
#include <cstdint>

// Writes the input to the scratch file named after the tag and suffix and returns its path, or
// an empty string when it cannot be written.
inline QString WriteFuzzScratchFile(const char* tag, const char* suffix, const uint8_t* data, size_t size) {
    static const bool homeReady = QDir().mkpath(QDir::homePath());
    if (!homeReady)
        return QString();
    struct Scratch {
        QString path;
        ~Scratch() { QFile::remove(path); }
    };
    static Scratch scratch{
        QDir::homePath() +
        QStringLiteral("/velmora-fuzz-%1%2").arg(QLatin1String(tag), QLatin1String(suffix))};
    QFile f(scratch.path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return scratch.path;
}
