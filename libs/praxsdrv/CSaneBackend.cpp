/*
 * Chooses between the two kinds of backend from an environment variable, read afresh at each
 * Create.
 */
#include "praxsdrv/CSaneBackend.h"

#include "praxsdrv/CSaneHostClient.h"
#include "praxsdrv/CSaneInProcess.h"

#include <cstdlib>
#include <cstring>

CSaneBackend::~CSaneBackend() = default;

bool CSaneBackend::InProcessChosen() {
    const char* env = std::getenv("PRAXSDRV_SANE_INPROCESS");
    // Unset, empty and exactly "0" mean no; other text, even "false", means yes.
    return env && *env && std::strcmp(env, "0") != 0;
}

std::shared_ptr<CSaneBackend> CSaneBackend::Create() {
    if (InProcessChosen())
        return std::make_shared<CSaneInProcess>();
    return std::make_shared<CSaneHostClient>();
}
