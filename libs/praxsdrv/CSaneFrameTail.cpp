#include "praxsdrv/CSaneFrameTail.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

std::vector<int> CSaneFrameTail::Threads() {
    std::vector<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                ids.push_back(std::atoi(e->d_name));
        closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool CSaneFrameTail::Alive(int tid) {
    // A thread's entry goes when the kernel has ended it, after everything the C library does on
    // its way out.
    const std::string path = "/proc/self/task/" + std::to_string(tid);
    return access(path.c_str(), F_OK) == 0;
}

void CSaneFrameTail::BeforeStart() {
    m_before = Threads();
    m_started.clear();
    m_total = -1;
    m_taken = 0;
    m_cancelled = false;
}

void CSaneFrameTail::Started(const SANE_Parameters& params) {
    const std::vector<int> now = Threads();
    m_started.clear();
    std::set_difference(now.begin(), now.end(), m_before.begin(), m_before.end(),
                        std::back_inserter(m_started));
    m_total = params.lines >= 0 ? int64_t(params.lines) * params.bytes_per_line : -1;
    m_taken = 0;
}

int CSaneFrameTail::NextLength(int maxLength) {
    if (m_started.empty() || m_total < 0)
        return maxLength;
    const int64_t left = m_total - m_taken;
    if (left > kTailBytes)
        return int(std::min<int64_t>(maxLength, left - kTailBytes));
    // Looked at often at first (a thread that has written its last bytes is usually gone within
    // a millisecond), then less often, so that a long wait on a busy machine costs it nothing.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_waitMs);
    auto pause = std::chrono::microseconds(50);
    while (!m_cancelled && std::chrono::steady_clock::now() < until) {
        m_started.erase(
            std::remove_if(m_started.begin(), m_started.end(), [](int tid) { return !Alive(tid); }),
            m_started.end());
        if (m_started.empty())
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(2000));
    }
    m_started.clear(); // waited for once a frame
    return maxLength;
}
