// praxsane-host: runs the SANE backends for the scanner driver library in a process of its own, so
// that a backend that hangs or crashes costs this process, never the program. The library starts
// it with its control socket on descriptor 3, the data pipe on descriptor 4, the frame memory on 5
// and the freed pipe on 6 (CSaneWire), and the program's process id as the only argument; it ends
// with the program.

#include "CSaneHostServer.h"
#include "praxsdrv/CSaneWire.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>

namespace {

pid_t g_parent = 0;

void ParentMayHaveDied(int) {
    if (getppid() != g_parent)
        _exit(1);
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    g_parent = pid_t(std::atol(argv[1]));
    // The death signal comes when the thread that started this process ends; the process may live
    // on, so the handler looks at who the parent is now. A thread of its own looks too, in case
    // the backend holds the main thread somewhere the signal cannot help.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGUSR1, ParentMayHaveDied);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    if (getppid() != g_parent)
        return 1;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            if (getppid() != g_parent)
                _exit(1);
        }
    }).detach();
    CSaneHostServer server(CSaneWire::kControlFd, CSaneWire::kDataFd, CSaneWire::kFramesFd,
                           CSaneWire::kFreedFd);
    const int code = server.Run();
    // Threads that may still be inside a backend are not waited for.
    _exit(code);
}
