#include "scanviews/ScanViewsHost.h"

#include "scanparam/ScanParam.h"

namespace {
IScanViewsHost* g_host = nullptr;
} // namespace

CScanViewsHostValues::CScanViewsHostValues()
    : m_lprServers(100, divFTPserverList{}), m_hotFolders(100, hotFolderServerList{}),
      m_pjSheetFolders(100, pjSheetFolderList{}) {}

void CScanViewsHostValues::SaveDefaultPrefSets(const CScanParam& param) {
    m_savedDefaults = param.BlockBytes();
}

CScanViewsHostValues& DefaultScanViewsHost() {
    static CScanViewsHostValues values;
    return values;
}

IScanViewsHost& ScanViewsHost() {
    return g_host ? *g_host : DefaultScanViewsHost();
}

void SetScanViewsHost(IScanViewsHost* host) {
    g_host = host;
}
