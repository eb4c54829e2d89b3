/*
 * Keeps one process-wide host pointer that it does not own; while that is null, lookups answer
 * from a static holder built on first use.
 */
#include "viewer/ViewerFrameHost.h"

#include <QWidget>

namespace {
IViewerFrameHost* g_host = nullptr;
} // namespace

CViewerFrameHostValues& DefaultViewerFrameHost() {
    static CViewerFrameHostValues values;
    return values;
}

IViewerFrameHost& ViewerFrameHost() {
    return g_host ? *g_host : DefaultViewerFrameHost();
}

void SetViewerFrameHost(IViewerFrameHost* host) {
    g_host = host;
}
