/*
 * Builds a per-user folder path from the environment and the effective uid, then makes the folder
 * or vets the one already there. PrivateTempFolderPath only composes text; GetPrivateTempFolder
 * hands it to EnsurePrivateFolder. That creates first and examines afterwards, so a new folder and
 * an existing one pass the same checks.
 */
#include "platform/PrivateTempFolder.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

bool EnsurePrivateFolder(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray p = path.toLocal8Bit();
    if (p.isEmpty())
        return fail(QStringLiteral("empty path"));
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return fail(
            QStringLiteral("cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    // lstat, not stat: stat would follow a link and report the type and owner of its target.
    if (::lstat(p.constData(), &st) != 0)
        return fail(
            QStringLiteral("cannot examine %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (S_ISLNK(st.st_mode))
        return fail(QStringLiteral("%1 is a symbolic link").arg(path));
    if (!S_ISDIR(st.st_mode))
        return fail(QStringLiteral("%1 is not a folder").arg(path));
    if (st.st_uid != ::geteuid())
        return fail(QStringLiteral("%1 belongs to another user").arg(path));
    // The mask takes in the set-id and sticky bits, so 01700 is reset just as 0755 is.
    if ((st.st_mode & 07777) != 0700 && ::chmod(p.constData(), 0700) != 0)
        return fail(QStringLiteral("cannot make %1 private: %2")
                        .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}

QString PrivateTempFolderPath() {
    QString base = qEnvironmentVariable("TMPDIR");
    // A relative value would make the folder depend on the working directory.
    if (base.isEmpty() || !base.startsWith(u'/'))
        base = QStringLiteral("/tmp");
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    return base + QStringLiteral("/velmora-") + QString::number(::geteuid());
}

QString GetPrivateTempFolder() {
    const QString folder = PrivateTempFolderPath();
    return EnsurePrivateFolder(folder) ? folder : QString();
}
