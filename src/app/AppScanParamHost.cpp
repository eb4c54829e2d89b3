/*
 * Answers the scan parameter code's questions from the application's fields, read at the time of
 * the call. Flags and page settings are returned as copies, but the document counter is a
 * reference that callers can change in place.
 */
#include "app/AppScanParamHost.h"

#include "app/Velmora4App.h"
#include "base/CHeldFile.h"

int CAppScanParamHost::SaveDocType() const {
    return m_app.m_SAVE_DOCTYPE;
}

int CAppScanParamHost::DefaultOwnerIndex() const {
    return m_app.m_DefaultOwnerIndex;
}

int CAppScanParamHost::OwnerCount() const {
    return int(m_app.m_ownerNames.size());
}

bool CAppScanParamHost::CreatingCms() const {
    return m_app.m_creatingCMS != 0;
}

void CAppScanParamHost::SetCreatingCms(bool on) {
    m_app.m_creatingCMS = on ? 1 : 0;
}

const CScanParam* CAppScanParamHost::StandardSettings(bool cms) const {
    return cms ? m_app.m_pDefaultPrefSetsCMS : m_app.m_pDefaultPrefSets;
}

int& CAppScanParamHost::ScanDocCount() {
    return m_app.m_scanDocCount;
}

bool CAppScanParamHost::IsScanning() const {
    return m_app.m_scanning != 0;
}

// Points into the application's own table, so the pointer holds only as long as that table keeps
// its storage.
const tagStdSizeEntry* CAppScanParamHost::StdSizeTable() const {
    return m_app.m_stdSizes.m_stdSizeTable.data();
}

ScanPageSettings CAppScanParamHost::PageSettings() const {
    ScanPageSettings s;
    const CScannerInfo& info = m_app.m_scannerInfo;
    s.m_scanner.m_minResX = info.m_minResX;
    s.m_scanner.m_maxResX = info.m_maxResX;
    s.m_scanner.m_standardRes = info.m_standardRes;
    s.m_scanner.m_maxWidthPx = info.m_maxWidthPx;
    s.m_quitting = m_app.m_quitting;
    s.m_scanning = m_app.m_scanning;
    s.m_scanColorMode = m_app.m_scanColorMode;
    s.m_kvdNewApi = m_app.m_kvdNewApi;
    s.m_ActionModeSpeed = m_app.m_ActionModeSpeed;
    return s;
}

// With no list file the result is 0, so a caller cannot tell a missing file from one of length 0.
qint64 CAppScanParamHost::NameListFileLength() const {
    return m_app.m_pNameListFile ? m_app.m_pNameListFile->Length() : 0;
}
