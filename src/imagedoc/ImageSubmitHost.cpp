/*
 * Keeps the single installed host pointer, null until one is set.
 */
#include "imagedoc/ImageSubmitHost.h"

namespace {
IImageSubmitHost* g_host = nullptr;
} // namespace

IImageSubmitHost* ImageSubmitHost() {
    return g_host;
}

void SetImageSubmitHost(IImageSubmitHost* host) {
    g_host = host;
}
