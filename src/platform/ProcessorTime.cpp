#include "platform/ProcessorTime.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int64_t ProcessorMsOf(pid_t pid, bool withReapedChildren) {
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/stat", int(pid));
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[1024];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    text[n] = 0;
    // The fields after the command's name (which may hold anything) from the third on; the user
    // and system times are the 14th and 15th, those of the reaped children the 16th and 17th.
    const char* after = std::strrchr(text, ')');
    unsigned long long user = 0, system = 0, childUser = 0, childSystem = 0;
    if (!after || std::sscanf(after + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %llu %llu",
                              &user, &system, &childUser, &childSystem) != 4)
        return -1;
    unsigned long long ticks = user + system;
    if (withReapedChildren)
        ticks += childUser + childSystem;
    static const long perSecond = std::max(1L, ::sysconf(_SC_CLK_TCK));
    return int64_t(ticks * 1000ULL / static_cast<unsigned long long>(perSecond));
}
