/*
 * Keeps callback and user data as one pair, replaced together, so installing the returned pair
 * restores both.
 */
#include "imaging/ImagingStatus.h"

namespace {
ImgStatusHandler g_status;
} // namespace

ImgStatusHandler SetImgStatusCallback(ImgStatusCallback callback, void* userData) {
    const ImgStatusHandler previous = g_status;
    g_status = {callback, userData};
    return previous;
}

ImgStatusHandler ImgStatusCallbackInForce() {
    return g_status;
}

int ReportImgStatus(int percent) {
    return g_status.callback ? g_status.callback(percent, g_status.userData) : 1;
}
