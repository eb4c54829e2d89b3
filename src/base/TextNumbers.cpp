/*
 * Reads a leading decimal integer through strtol; the two clamps matter where long is wider than
 * int.
 */
#include "base/TextNumbers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

int LeadingNumber(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    errno = 0;
    const long v = std::strtol(bytes.constData(), nullptr, 10);
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}
