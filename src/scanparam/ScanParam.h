#pragma once

#include <QByteArray>
#include <cstdint>

// The 1820-byte scan-parameter block as the application stores it ("defaultPrefSets",
// "defaultPrefSetsCMS"). Only the header words are spelled out here; the settings fields, their
// defaults and comparisons belong to the scan-settings subsystem, which replaces this holder.
struct tagScanParam {
    uint32_t version;   // 0x7000
    uint32_t signature; // 0xAA55
    unsigned char settings[1812];
};
static_assert(sizeof(tagScanParam) == 1820);

// A current and a saved block. The constructor fills the defaults; while the application's
// m_creatingCMS is set they are the simple-colour-copy defaults (m_cmsDefaults records that).
class CScanParam {
public:
    CScanParam();

    // Replaces the current block by a stored image; refused (false, block unchanged) unless the
    // image is exactly one block long.
    bool SetCurrentBlock(const QByteArray& image);
    QByteArray CurrentBlock() const;

    tagScanParam m_current;
    tagScanParam m_saved;
    bool m_cmsDefaults = false;
};
