/*
 * Repeats pwrite from where the last call stopped; bytes written before a failure stay in the
 * file, and n of 0 succeeds without a call.
 */
#include "platform/PwriteFully.h"

#include <cerrno>
#include <unistd.h>

bool PwriteFully(int fd, uint64_t offset, const void* buf, size_t n) {
    const auto* in = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t put = ::pwrite(fd, in + done, n - done, static_cast<off_t>(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}
