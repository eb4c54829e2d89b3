/*
 * Decides whether a text may serve as a file name and mends one that may not. The test of a single
 * character and the test for reserved names are the shared base: the silent checks just answer,
 * the check with messages reports the first rule broken, and two functions return a changed text
 * instead. Nothing is kept between calls, and the disk is never asked.
 */
#include "base/FileNames.h"

#include "platform/MessageBox.h"
#include "platform/TextCodec.h"

#include <QDate>

namespace {

QString NameWithoutFolder(const QString& path) {
    return path.mid(path.lastIndexOf(u'/') + 1);
}

bool HasForbiddenChar(const QString& text) {
    for (QChar c : text) {
        if (IsForbiddenFileNameChar(c))
            return true;
    }
    return false;
}

// A name longer than the file system allows is cut to this many bytes.
constexpr qsizetype kCutNameBytes = 252;

} // namespace

// The length counts UTF-8 bytes, not characters: 84 kana of three bytes take 252, which fits alone
// but not with a four-byte extension (256).
bool FitsFileNameBytes(const QString& name, qsizetype extensionBytes) {
    return name.toUtf8().size() + extensionBytes <= kMaxFileNameBytes;
}

bool IsForbiddenFileNameChar(QChar c) {
    // NUL and the other control characters (C0, DEL, C1) have no place in a file name.
    if (c.category() == QChar::Other_Control)
        return true;
    // Text beyond ASCII is allowed. Leaving here also keeps the toLatin1 comparison below exact,
    // since that call gives 0 for characters outside Latin-1.
    if (c.unicode() > 0x7F)
        return false;
    for (const char* p = kForbiddenFileNameChars; *p; ++p) {
        if (c.toLatin1() == *p)
            return true;
    }
    return false;
}

bool IsNotReservedDeviceName(const QString& name) {
    QString part = NameWithoutFolder(name.trimmed());
    // The cut is at the last dot, so "con.txt" is reserved while "con.tar.gz" leaves "con.tar" and
    // passes.
    const qsizetype dot = part.lastIndexOf(u'.');
    if (dot >= 0)
        part.truncate(dot);
    part = part.toLower();
    static const QString fixed[] = {QStringLiteral("con"), QStringLiteral("aux"), QStringLiteral("prn"),
                                    QStringLiteral("nul"), QStringLiteral("clock$")};
    for (const QString& f : fixed) {
        if (part == f)
            return false;
    }
    // One digit from 1 to 9 must end the name: "com0" and "com10" pass.
    if (part.size() == 4 &&
        (part.startsWith(QStringLiteral("com")) || part.startsWith(QStringLiteral("lpt"))) &&
        part[3] >= u'1' && part[3] <= u'9')
        return false;
    return true;
}

bool IsValidFileName(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || !IsNotReservedDeviceName(trimmed))
        return false;
    const QString file = NameWithoutFolder(trimmed);
    const qsizetype dot = file.lastIndexOf(u'.');
    // A name such as ".tif" has nothing before its dot and counts as empty.
    if ((dot >= 0 ? file.left(dot) : file).isEmpty())
        return false;
    return !HasForbiddenChar(file);
}

bool CheckFileNameWithMessage(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        AppMessageBoxId(2004, MB_OK | MB_ICONWARNING);
        return false;
    }
    if (!IsNotReservedDeviceName(trimmed)) {
        AppMessageBoxId(1002, MB_OK);
        return false;
    }
    if (!FitsFileNameBytes(trimmed, 0)) {
        AppMessageBoxId(2005, MB_OK | MB_ICONWARNING);
        return false;
    }
    if (HasForbiddenChar(trimmed)) {
        AppMessageBoxId(1001, MB_OK | MB_ICONWARNING);
        return false;
    }
    return true;
}

QString MakeValidFileName(const QString& name) {
    QString result = name.trimmed();
    // The prefix goes in before the length test, so its six bytes count towards the limit.
    if (!result.isEmpty() && !IsNotReservedDeviceName(result))
        result.prepend(QStringLiteral("image-"));
    if (result.isEmpty()) {
        const QDate today = QDate::currentDate();
        result = QString::asprintf("image%2.2d%2.2d", today.month(), today.day());
    }
    // The removal of characters further down can only shorten the text, so the limit still holds
    // after it.
    if (!FitsFileNameBytes(result, 0))
        result = CutToBytes(result, kCutNameBytes);
    QString clean;
    clean.reserve(result.size());
    for (QChar c : result) {
        if (!IsForbiddenFileNameChar(c))
            clean.append(c);
    }
    return clean;
}

bool IsCleanFileName(const QString& name) {
    return !name.isEmpty() && !HasForbiddenChar(name);
}

QString RemoveInvalidFileNameChars(const QString& name) {
    qsizetype end = 0;
    // For "ab?c" the end stops at 2 and "ab" is returned; an end of 0 means an empty name or a
    // forbidden first character.
    while (end < name.size() && !IsForbiddenFileNameChar(name[end]))
        ++end;
    if (end > 0) {
        if (end < name.size())
            AppMessageBoxId(1001, MB_OK | MB_ICONWARNING);
        return name.left(end);
    }
    // Empty, or starting with a forbidden character: drop the leading forbidden run and keep
    // the usable run that follows.
    qsizetype start = name.isEmpty() ? 0 : 1;
    while (start < name.size() && IsForbiddenFileNameChar(name[start]))
        ++start;
    end = start;
    while (end < name.size() && !IsForbiddenFileNameChar(name[end]))
        ++end;
    AppMessageBoxId(1001, MB_OK | MB_ICONWARNING);
    return name.mid(start, end - start);
}
