// Media lists of the printing server ("CALDERA/medias.xml"): whatever the file holds, the two
// lists stay parallel, every group starts with "media", and the search never reads past them.
#include "outputcore/RipMediaList.h"

#include "FuzzScratchFile.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString path = WriteFuzzScratchFile("medias", ".xml", data, size);
    if (path.isEmpty())
        return 0;
    QStringList keys, values;
    ReadRipMediaFile(path, keys, values);
    if (keys.size() != values.size() || (!keys.isEmpty() && keys.first() != QLatin1String("media")))
        __builtin_trap();
    FindRipMedia(keys, values, QStringLiteral("x"));
    if (!values.isEmpty())
        FindRipMedia(keys, values, values.last());
    return 0;
}
