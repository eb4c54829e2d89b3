/*
 * Keeps one process-wide settings record that is copied in and out whole under a mutex, so an
 * operation holds a consistent set while the user changes it, and maps two settings to libtiff and
 * libjpeg values.
 */
#include "formats/FormatSettings.h"

#include <mutex>

namespace {
std::mutex g_settingsMutex;
CFormatSettings g_settings;
} // namespace

void SetFormatSettings(const CFormatSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

CFormatSettings GetFormatSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}

const char* TiffWriteMode(const CFormatSettings& settings) {
    return settings.tiffByteOrderIntel != 0 ? "wl" : "wb";
}

int JpegLibQualityFromSetting(int setting) {
    switch (setting) {
    case 10:
        return 100;
    case 40:
        return 80;
    case 80:
        return 40;
    case 100:
        return 10;
    default:
        return 60;
    }
}
