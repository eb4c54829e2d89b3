#include "scanparam/ScanParamHost.h"

#include "app/Velmora4App.h"

namespace {

// The application object as the host, once it exists.
class CAppScanParamHost : public IScanParamHost {
public:
    int SaveDocType() const override { return g_pApp->m_SAVE_DOCTYPE; }
    int DefaultOwnerIndex() const override { return g_pApp->m_DefaultOwnerIndex; }
    bool CreatingCms() const override { return g_pApp->m_creatingCMS != 0; }
    void SetCreatingCms(bool on) override { g_pApp->m_creatingCMS = on ? 1 : 0; }
    const CScanParam* StandardSettings(bool cms) const override {
        return cms ? g_pApp->m_pDefaultPrefSetsCMS : g_pApp->m_pDefaultPrefSets;
    }
    int& ScanDocCount() override { return g_pApp->m_scanDocCount; }
    bool IsScanning() const override { return g_pApp->m_scanning != 0; }
    const tagStdSizeEntry* StdSizeTable() const override { return g_pApp->m_stdSizes.m_stdSizeTable.data(); }
};

CScanParamHostValues g_defaultHost;
CAppScanParamHost g_appHost;
IScanParamHost* g_host = nullptr;

} // namespace

IScanParamHost& ScanParamHost() {
    if (g_host)
        return *g_host;
    if (g_pApp)
        return g_appHost;
    return g_defaultHost;
}

void SetScanParamHost(IScanParamHost* host) {
    g_host = host;
}

CScanParamHostValues& DefaultScanParamHost() {
    return g_defaultHost;
}
