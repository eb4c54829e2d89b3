/*
 * Holds the one pointer through which the scan views reach their host and falls back to a static
 * holder, made on first use, while it is null. That holder keeps saved settings blocks as bytes in
 * memory.
 */
#include "scanviews/ScanViewsHost.h"

#include "outputcore/RipMediaList.h"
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

void CScanViewsHostValues::SaveDefaultPrefSetsCms(const CScanParam& param) {
    m_savedDefaultsCms = param.BlockBytes();
}

int CScanViewsHostValues::LoadRipMediaList(hotFolderServerList& record) {
    // The leading :: picks the free function; unqualified, the name would find this member.
    return ::LoadRipMediaList(record, m_ripMediaKeys, m_ripMediaValues);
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
