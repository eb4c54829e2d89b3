/*
 * Moves the file-writing settings between a settings store, a plain record and the process. Read
 * fills a record from the store and changes nothing else; Install hands a record to the format,
 * KVD and image-file settings that the writers consult. The callbacks it registers hold copies, so
 * a later change to the record has no effect on them until Install runs again.
 */
#include "formats/StoredFormatSettings.h"

#include "base/SettingsRules.h"
#include "base/SizeUnits.h"
#include "formats/CKVDDecoder.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "platform/SettingsStore.h"

#include <QString>

CStoredFormatSettings CStoredFormatSettings::Read(const CSettingsStore& store) {
    const QString section = QStringLiteral("Settings");
    auto read = [&](const char* key, int defaultValue) {
        return store.GetInt(section, QString::fromLatin1(key), defaultValue);
    };
    CStoredFormatSettings s;
    s.m_KD6_COMPATIBLE = read("KD6_COMPATIBLE", 1);
    s.m_TIFF_COMPRESSIONTYPE = ClampUnsignedSetting(read("TIFF_COMPRESSIONTYPE", 5), 5);
    s.m_TIFF_COMPRESSIONTYPE_GRAY = ClampUnsignedSetting(read("TIFF_COMPRESSIONTYPE_GRAY", 3), 3);
    s.m_TIFF_COMPRESSIONTYPE_INDEX = ClampUnsignedSetting(read("TIFF_COMPRESSIONTYPE_INDEX", 1), 1);
    s.m_PDF_COMPRESSIONTYPE = ClampUnsignedSetting(read("PDF_COMPRESSIONTYPE", 5), 0);
    s.m_PDF_COMPRESSIONTYPE_GRAY = ClampUnsignedSetting(read("PDF_COMPRESSIONTYPE_GRAY", 1), 1);
    s.m_PDF_COMPRESSIONTYPE_INDEX = ClampUnsignedSetting(read("PDF_COMPRESSIONTYPE_INDEX", 0), 0);
    s.m_KVD_COMPRESSIONTYPE = ClampUnsignedSetting(read("KVD_COMPRESSIONTYPE", 0), 0);
    s.m_KVD_COMPRESSIONTYPE_GRAY = ClampUnsignedSetting(read("KVD_COMPRESSIONTYPE_GRAY", 0), 0);
    s.m_KVD_COMPRESSIONTYPE_INDEX = ClampUnsignedSetting(read("KVD_COMPRESSIONTYPE_INDEX", 0), 0);
    s.m_JPEG_COMPRESS_JPEGQ = NormaliseJpegQuality(read("JPEG_COMPRESS_JPEGQ", 60));
    // Taken as stored, like KD6_COMPATIBLE above: neither is clamped, so users of them must cope
    // with values other than 0 and 1.
    s.m_TIFF_BYTE_ORDER_INTEL = read("TIFF_BYTE_ORDER_INTEL", 1);
    return s;
}

void CStoredFormatSettings::Install() const {
    SetFormatSettings(FormatSettingsFrom(*this, GetFormatSettings()));

    // Fetched, changed and set again, so that the fields not named here keep their current values.
    KVDCONVERTER::KvdSettings kvd = KVDCONVERTER::GetKvdSettings();
    kvd.kd6Compatible = m_KD6_COMPATIBLE;
    kvd.kvdNewApi = -1;
    KVDCONVERTER::SetKvdSettings(kvd);

    ImageOpsSettings ops;
    ops.tiffByteOrderIntel = m_TIFF_BYTE_ORDER_INTEL;
    ops.jpegQFactor = m_JPEG_COMPRESS_JPEGQ;
    SetImageOpsSettingsProvider([ops] { return ops; });
    // The copy keeps just the CompressionSettings part, and by value, because the callback stays
    // registered after this call returns.
    const CompressionSettings compression = *this;
    SetSaveFormatChooser([compression](const QString& path, int bitsPerPixel, bool palette) {
        return GetSaveFileFormat(path, compression, bitsPerPixel, palette);
    });
}
