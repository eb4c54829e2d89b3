#pragma once

#include "base/SizeUnits.h"

class CSettingsStore;

// The per-user settings that decide how the file writers write: the compression types of TIFF,
// PDF and KVD files, the TIFF byte order, the JPEG quality and the KVD compatibility. Read with
// the rules of the settings loader (stored values out of range are clamped, an unknown JPEG
// quality becomes 60). The application object holds them as its own members (it derives from
// this record); FormatSettingsFrom takes either, and either is the compression settings that
// choose a save format.
struct CStoredFormatSettings : CompressionSettings {
    // The values of a first start (the rest are 0).
    CStoredFormatSettings() {
        m_TIFF_COMPRESSIONTYPE = 5;
        m_TIFF_COMPRESSIONTYPE_GRAY = 3;
        m_TIFF_COMPRESSIONTYPE_INDEX = 1;
        m_PDF_COMPRESSIONTYPE_GRAY = 1;
    }

    int m_JPEG_COMPRESS_JPEGQ = 60;
    int m_TIFF_BYTE_ORDER_INTEL = 1;
    int m_KD6_COMPATIBLE = 1;

    // The values of section "Settings" of the store (the defaults above for missing ones).
    static CStoredFormatSettings Read(const CSettingsStore& store);

    // Makes these values the ones every file writer of the process follows from now on, for a run
    // without the application object (which installs providers reading its own members). The KVD
    // writer keeps its paper and takes the newer library interface when the library it loads
    // offers it.
    void Install() const;
};
