/*
 * Keeps one process-wide host pointer, not owned here; callers get the built-in holder while it is
 * null.
 */
#include "docparts/DocPartsHost.h"

namespace {
IDocPartsHost* g_host = nullptr;
} // namespace

CDocPartsHostValues& DefaultDocPartsHost() {
    static CDocPartsHostValues values;
    return values;
}

IDocPartsHost& DocPartsHost() {
    return g_host ? *g_host : DefaultDocPartsHost();
}

void SetDocPartsHost(IDocPartsHost* host) {
    g_host = host;
}
