#include "scanengine/ScanEngineHost.h"

std::atomic<int> g_scanColorMode{0};

namespace {
std::atomic<IScanEngineHost*> g_host{nullptr};
}

CScanEngineHostValues& DefaultScanEngineHost() {
    static CScanEngineHostValues values;
    return values;
}

IScanEngineHost& ScanEngineHost() {
    IScanEngineHost* host = g_host.load();
    return host ? *host : DefaultScanEngineHost();
}

void SetScanEngineHost(IScanEngineHost* host) {
    g_host.store(host);
}
