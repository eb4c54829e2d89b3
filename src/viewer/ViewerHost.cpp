/*
 * Chooses the viewer's host afresh at each lookup, so a reference kept from before SetViewerHost
 * still names the former host.
 */
#include "viewer/ViewerHost.h"

namespace {
IViewerHost* g_host = nullptr;
} // namespace

CViewerHostValues& DefaultViewerHost() {
    static CViewerHostValues values;
    return values;
}

IViewerHost& ViewerHost() {
    return g_host ? *g_host : DefaultViewerHost();
}

void SetViewerHost(IViewerHost* host) {
    g_host = host;
}
