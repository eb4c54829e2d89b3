#include "formats/JpegErrorManager.h"

#include <cstring>

namespace {

void FatalError(j_common_ptr cinfo) {
    JpegErrorManager* m = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, m->message);
    // libjpeg cannot continue after a fatal error: back to the caller, which cleans up.
    std::longjmp(m->recover, 1);
}

void EmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0)
        cinfo->err->num_warnings++;
}

} // namespace

jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager& manager) {
    std::memset(manager.message, 0, sizeof manager.message);
    jpeg_error_mgr* err = jpeg_std_error(&manager.mgr);
    err->error_exit = FatalError;
    err->emit_message = EmitMessage;
    return err;
}
