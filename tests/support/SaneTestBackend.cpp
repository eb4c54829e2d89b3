/*
 * Sets up a SANE configuration folder and selects the device to drive, both through environment
 * variables, so the effect is process-wide.
 */
#include "support/SaneTestBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdlib>

namespace sanetest {

QString UseTestBackend() {
    // The static initialiser runs the lambda on the first call; later calls just return the
    // folder.
    static const QString folder = [] {
        // The process ID keeps test programs that run side by side from sharing a folder.
        const QString dir =
            QDir::tempPath() + QStringLiteral("/velmora-sane-%1").arg(QCoreApplication::applicationPid());
        QDir().mkpath(dir);
        auto write = [&](const char* name, const QByteArray& text) {
            QFile f(dir + "/" + name);
            if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
                f.write(text);
        };
        write("dll.conf", "test\n");
        write("test.conf", "number_of_devices 2\ngeometry_min 0.0\ngeometry_max 300.0\ngeometry_quant 1.0\n"
                           "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n");
        qputenv("SANE_CONFIG_DIR", QFile::encodeName(dir));
        return dir;
    }();
    return folder;
}

void DriveDevice(const QString& saneName) {
    if (saneName.isEmpty())
        qunsetenv("PRAXSDRV_DEVICE");
    else
        qputenv("PRAXSDRV_DEVICE", "sane:" + saneName.toUtf8());
}

} // namespace sanetest
