/*
 * Drives a scanner through libsane on one handle, which Open fills and Close clears. Start, Read
 * and Cancel also keep m_tail informed about the frame, and it picks the length each sane_read
 * asks for. SANE's status codes go back to the caller unchanged.
 */
#include "praxsdrv/CSaneInProcess.h"

#include <mutex>

namespace {
std::mutex g_initMutex;
bool g_inited = false;
SANE_Int g_version = 0;
} // namespace

SANE_Status CSaneInProcess::Init(SANE_Int* version) {
    std::lock_guard<std::mutex> lock(g_initMutex);
    // A failed sane_init leaves g_inited false, so the next Init tries again; *version is then not
    // written.
    if (!g_inited) {
        const SANE_Status s = sane_init(&g_version, nullptr);
        if (s != SANE_STATUS_GOOD)
            return s;
        g_inited = true;
    }
    *version = g_version;
    return SANE_STATUS_GOOD;
}

SANE_Status CSaneInProcess::GetDevices(std::vector<praxssane::DeviceEntry>* devices, bool localOnly) {
    devices->clear();
    const SANE_Device** list = nullptr;
    const SANE_Status s = sane_get_devices(&list, localOnly ? SANE_TRUE : SANE_FALSE);
    if (s != SANE_STATUS_GOOD)
        return s;
    // The list ends with a null pointer; a null text becomes an empty one.
    for (const SANE_Device** d = list; d && *d; ++d) {
        praxssane::DeviceEntry e;
        e.name = (*d)->name ? (*d)->name : "";
        e.vendor = (*d)->vendor ? (*d)->vendor : "";
        e.model = (*d)->model ? (*d)->model : "";
        e.type = (*d)->type ? (*d)->type : "";
        devices->push_back(e);
    }
    return SANE_STATUS_GOOD;
}

SANE_Status CSaneInProcess::Open(const std::string& name) {
    return sane_open(name.c_str(), &m_handle);
}

void CSaneInProcess::Close() {
    // The handle is cleared afterwards, so a second Close does nothing.
    if (m_handle)
        sane_close(m_handle);
    m_handle = nullptr;
}

const SANE_Option_Descriptor* CSaneInProcess::OptionDescriptor(int index) {
    return m_handle ? sane_get_option_descriptor(m_handle, index) : nullptr;
}

SANE_Status CSaneInProcess::ControlOption(int index, SANE_Action action, void* value, SANE_Int* info) {
    return sane_control_option(m_handle, index, action, value, info);
}

SANE_Status CSaneInProcess::GetParameters(SANE_Parameters* params) {
    return sane_get_parameters(m_handle, params);
}

SANE_Status CSaneInProcess::Start() {
    m_tail.BeforeStart();
    const SANE_Status s = sane_start(m_handle);
    SANE_Parameters p{};
    // Parameters are sure only after sane_start. If they can't be had, the start still counts as
    // good, but m_tail gets no Started.
    if (s == SANE_STATUS_GOOD && sane_get_parameters(m_handle, &p) == SANE_STATUS_GOOD)
        m_tail.Started(p);
    return s;
}

SANE_Status CSaneInProcess::Read(uint8_t* data, int maxLength, int* length) {
    SANE_Int n = 0;
    // n starts at 0 and is reported even when the read fails.
    const SANE_Status s = sane_read(m_handle, data, m_tail.NextLength(maxLength), &n);
    m_tail.Took(n);
    *length = n;
    return s;
}

void CSaneInProcess::Cancel() {
    sane_cancel(m_handle);
    m_tail.Cancel(); // a reader waiting for the frame's tail goes on to find the frame cancelled
}

std::string CSaneInProcess::StatusText(SANE_Status status) {
    return sane_strstatus(status);
}
