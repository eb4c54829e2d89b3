/*
 * Hands out the application's installed host, falling back to a static holder, so callers need no
 * null check.
 */
#include "csvjob/CsvViewsHost.h"

namespace {
CCsvViewsHostValues g_defaultHost;
ICsvViewsHost* g_host = nullptr;
} // namespace

ICsvViewsHost& CsvViewsHost() {
    return g_host ? *g_host : g_defaultHost;
}

void SetCsvViewsHost(ICsvViewsHost* host) {
    g_host = host;
}

CCsvViewsHostValues& DefaultCsvViewsHost() {
    return g_defaultHost;
}
