/*
 * Keeps one unowned host pointer, null until a host is installed.
 */
#include "imagedoc/ImageDocHost.h"

namespace {
IImageDocHost* g_host = nullptr;
} // namespace

IImageDocHost* ImageDocHost() {
    return g_host;
}

void SetImageDocHost(IImageDocHost* host) {
    g_host = host;
}
