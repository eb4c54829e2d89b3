#pragma once

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

// The program's libjpeg message handlers: a fatal error formats the library's message and
// returns control to the caller's recovery point (setjmp on `recover`); warnings are counted.
struct JpegErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf recover;
    char message[JMSG_LENGTH_MAX > 200 ? JMSG_LENGTH_MAX : 200];
};

// Installs the handlers on the standard error manager and returns it for cinfo.err.
jpeg_error_mgr* InstallJpegErrorManager(JpegErrorManager& manager);
