/*
 * Chooses who answers for the application's values: every lookup tries the override, then the
 * application's host, then a static holder, so callers need no null check.
 */
#include "scanparam/ScanParamHost.h"

namespace {

CScanParamHostValues g_defaultHost;
IScanParamHost* g_appHost = nullptr;
IScanParamHost* g_host = nullptr;

} // namespace

IScanParamHost& ScanParamHost() {
    if (g_host)
        return *g_host;
    if (g_appHost)
        return *g_appHost;
    return g_defaultHost;
}

void SetScanParamHost(IScanParamHost* host) {
    g_host = host;
}

void SetApplicationScanParamHost(IScanParamHost* host) {
    g_appHost = host;
}

CScanParamHostValues& DefaultScanParamHost() {
    return g_defaultHost;
}
