#pragma once

#include "base/CStdSizeTable.h"

#include <QtGlobal>

class CScanParam;

// What the scan parameters and the settings documents read from the application object.
//
// The application sits above this library, so it is reached through this role interface: the
// application object installs its adapter with SetApplicationScanParamHost while it exists;
// without it (tools, tests) a plain holder of the same values answers, CScanParamHostValues.
// SetScanParamHost (tests) overrides both.
class IScanParamHost {
public:
    virtual ~IScanParamHost() = default;

    // Output file type of new settings (0 TIFF, 1 PDF, 2 JPEG, 3 KVD).
    virtual int SaveDocType() const = 0;
    // Owner-name index that new settings start with.
    virtual int DefaultOwnerIndex() const = 0;
    // Set while a simple-colour-copy document or its standard block is being built.
    virtual bool CreatingCms() const = 0;
    virtual void SetCreatingCms(bool on) = 0;
    // The standard settings (simple colour copy or ordinary), or null when none are held.
    virtual const CScanParam* StandardSettings(bool cms) const = 0;
    // Number of open settings documents.
    virtual int& ScanDocCount() = 0;
    // True while a scan runs.
    virtual bool IsScanning() const = 0;
    // The application's standard-size table (77 entries).
    virtual const tagStdSizeEntry* StdSizeTable() const = 0;
    // Size of the multipage target a running scan holds open (m_pNameListFile); 0 when none.
    virtual qint64 NameListFileLength() const = 0;
    // Number of owner names the owner index can select; -1 when not known.
    virtual int OwnerCount() const { return -1; }
};

// A plain holder of the application values; the default host.
class CScanParamHostValues : public IScanParamHost {
public:
    int m_saveDocType = 0;
    int m_defaultOwnerIndex = 0;
    bool m_creatingCms = false;
    const CScanParam* m_standard = nullptr;
    const CScanParam* m_standardCms = nullptr;
    int m_scanDocCount = 0;
    bool m_scanning = false;

    int SaveDocType() const override { return m_saveDocType; }
    int DefaultOwnerIndex() const override { return m_defaultOwnerIndex; }
    bool CreatingCms() const override { return m_creatingCms; }
    void SetCreatingCms(bool on) override { m_creatingCms = on; }
    const CScanParam* StandardSettings(bool cms) const override { return cms ? m_standardCms : m_standard; }
    int& ScanDocCount() override { return m_scanDocCount; }
    CStdSizeTable m_sizeTable; // built-in values

    qint64 m_nameListFileLength = 0;

    bool IsScanning() const override { return m_scanning; }
    qint64 NameListFileLength() const override { return m_nameListFileLength; }
    const tagStdSizeEntry* StdSizeTable() const override { return m_sizeTable.m_stdSizeTable.data(); }
};

// The host in force: an installed host, else the application's, else the built-in holder.
IScanParamHost& ScanParamHost();
// Installs a host that overrides the application's (null removes it). The caller keeps ownership.
void SetScanParamHost(IScanParamHost* host);
// Installs the application object's host (null while there is no application object).
void SetApplicationScanParamHost(IScanParamHost* host);
// The built-in holder, for set-up and tests.
CScanParamHostValues& DefaultScanParamHost();
