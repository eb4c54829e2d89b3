/*
 * Finds the running executable through /proc/self/exe and executes the windowed program from the
 * same folder.
 */
#include "app/WindowedProgramStart.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

int StartWindowedProgram(char** argv) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::fprintf(stderr, "velmora: the program's own path cannot be read: %s\n", std::strerror(errno));
        return 127;
    }
    // readlink writes no terminating null, so the length comes from n.
    std::string path(self, size_t(n));
    // /opt/bin/velmora gives /opt/bin/velmora-gui.
    path = path.substr(0, path.rfind('/') + 1) + kWindowedProgramName;
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "velmora: %s cannot be started: %s\n", path.c_str(), std::strerror(errno));
    return 127;
}
