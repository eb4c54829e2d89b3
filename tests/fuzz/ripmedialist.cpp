// Media lists of the printing server ("CALDERA/medias.xml"): whatever the file holds, the two
// lists stay parallel, every group starts with "media", and the search never reads past them.
#include "app/RipMediaList.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const struct Scratch {
        QString path = QDir::homePath() + QStringLiteral("/velmora-fuzz-medias-%1.xml").arg(::getpid());
        ~Scratch() { QFile::remove(path); }
    } scratch;
    static const bool homeReady = QDir().mkpath(QDir::homePath());
    if (!homeReady)
        return 0;
    {
        QFile f(scratch.path);
        if (!f.open(QIODevice::WriteOnly))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    QStringList keys, values;
    ReadRipMediaFile(scratch.path, keys, values);
    if (keys.size() != values.size() || (!keys.isEmpty() && keys.first() != QLatin1String("media")))
        __builtin_trap();
    FindRipMedia(keys, values, QStringLiteral("x"));
    if (!values.isEmpty())
        FindRipMedia(keys, values, values.last());
    return 0;
}
