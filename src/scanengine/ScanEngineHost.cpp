/*
 * Holds the process-wide host pointer through which the scan engine reaches the application, with
 * a built-in holder answering while none is installed.
 */
#include "scanengine/ScanEngineHost.h"

#include "outputcore/HotFolderSend.h"

std::atomic<int> g_scanColorMode{0};

namespace {
std::atomic<IScanEngineHost*> g_host{nullptr};
}

CScanEngineHostValues& DefaultScanEngineHost() {
    static CScanEngineHostValues values;
    return values;
}

IScanEngineHost& ScanEngineHost() {
    // Loaded once, so the pointer tested is the pointer used.
    IScanEngineHost* host = g_host.load();
    return host ? *host : DefaultScanEngineHost();
}

void SetScanEngineHost(IScanEngineHost* host) {
    g_host.store(host);
}

int CScanEngineHostValues::SendToHotFolder(const hotFolderServerList& folder, ftpQueryList& job) {
    return m_hotFolderSend ? m_hotFolderSend(folder, job) : ::SendToHotFolder(folder, job);
}
