/*
 * Holds one process-wide host pointer that stays null until a host is installed.
 */
#include "imagedoc/ImagePrintHost.h"

namespace {
IImagePrintHost* g_host = nullptr;
} // namespace

IImagePrintHost* ImagePrintHost() {
    return g_host;
}

void SetImagePrintHost(IImagePrintHost* host) {
    g_host = host;
}
