#pragma once
// libjpeg error handling of the simulated scanner: a fatal libjpeg error jumps back to the caller's
// setjmp(jump) instead of ending the process.

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct SimJpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;

    // Sets up the manager; the answer goes into the codec's `err`.
    jpeg_error_mgr* Install() {
        jpeg_error_mgr* m = jpeg_std_error(&mgr);
        mgr.error_exit = Exit;
        return m;
    }

private:
    static void Exit(j_common_ptr cinfo) { longjmp(reinterpret_cast<SimJpegError*>(cinfo->err)->jump, 1); }
};
