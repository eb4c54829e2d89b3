#include "scanparam/ScanParamHost.h"

namespace {
CScanParamHostValues g_defaultHost;
IScanParamHost* g_host = nullptr;
} // namespace

IScanParamHost& ScanParamHost() {
    return g_host ? *g_host : g_defaultHost;
}

void SetScanParamHost(IScanParamHost* host) {
    g_host = host;
}

CScanParamHostValues& DefaultScanParamHost() {
    return g_defaultHost;
}
