#pragma once

#include "scanparam/ScanPageSettings.h"
#include "scanparam/ScanParamHost.h"

class CVelmora4App;

// The application object as the host of the scan parameters, the settings documents and the
// scan-setting pages; installed by the application object for its lifetime.
class CAppScanParamHost : public IScanParamHost {
public:
    explicit CAppScanParamHost(CVelmora4App& app) : m_app(app) {}

    int SaveDocType() const override;
    int DefaultOwnerIndex() const override;
    int OwnerCount() const override;
    bool CreatingCms() const override;
    void SetCreatingCms(bool on) override;
    const CScanParam* StandardSettings(bool cms) const override;
    int& ScanDocCount() override;
    bool IsScanning() const override;
    const tagStdSizeEntry* StdSizeTable() const override;
    qint64 NameListFileLength() const override;

    // What the scan-setting pages read of the application, read again at every call.
    ScanPageSettings PageSettings() const;

private:
    CVelmora4App& m_app;
};
