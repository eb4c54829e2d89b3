/*
 * Repeats pread with the buffer and the file offset moved on by the same count; an error after
 * some bytes still gives -1, not the partial count.
 */
#include "platform/PreadFully.h"

#include <cerrno>
#include <unistd.h>

ssize_t PreadFully(int fd, uint64_t offset, void* buf, size_t n) {
    auto* out = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break; // the end of the file
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}
