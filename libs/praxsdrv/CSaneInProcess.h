#pragma once
// The SANE backend loaded into this process: every call goes straight to libsane. sane_init runs
// once per process; sane_exit never (see CSaneDevice). Kept for debugging
// (PRAXSDRV_SANE_INPROCESS=1).

#include "praxsdrv/CSaneBackend.h"
#include "praxsdrv/CSaneFrameTail.h"

class CSaneInProcess : public CSaneBackend {
public:
    CSaneInProcess() = default;

    SANE_Status Init(SANE_Int* version) override;
    SANE_Status GetDevices(std::vector<praxssane::DeviceEntry>* devices, bool localOnly) override;
    SANE_Status Open(const std::string& name) override;
    void Close() override;
    const SANE_Option_Descriptor* OptionDescriptor(int index) override;
    SANE_Status ControlOption(int index, SANE_Action action, void* value, SANE_Int* info) override;
    SANE_Status GetParameters(SANE_Parameters* params) override;
    SANE_Status Start() override;
    SANE_Status Read(uint8_t* data, int maxLength, int* length) override;
    void Cancel() override;
    std::string StatusText(SANE_Status status) override;
    bool Abandon() override { return false; }
    bool Gone() override { return false; }
    int ProcessId() override { return 0; }

private:
    SANE_Handle m_handle = nullptr;
    CSaneFrameTail m_tail;
};
