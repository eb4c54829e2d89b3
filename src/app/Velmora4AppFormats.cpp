// The application's settings as the file writers and page operations see them.
#include "app/Velmora4App.h"
#include "base/SizeUnits.h"
#include "formats/CKVDDecoder.h"
#include "formats/FormatSettings.h"
#include "formats/ImageFileOps.h"
#include "formats/PdfPageFormatHandler.h"
#include "formats/TextStamp.h"

#include <QPointer>

void CVelmora4App::ApplyFormatSettings() {
    // PDF files are read and written page by page through the imaging layer like TIFF files.
    RegisterPdfPageFormats();
    SetFormatSettings(FormatSettingsFrom(*this, GetFormatSettings()));

    KVDCONVERTER::KvdSettings kvd = KVDCONVERTER::GetKvdSettings();
    kvd.kd6Compatible = m_KD6_COMPATIBLE;
    kvd.kvdNewApi = m_kvdNewApi;
    kvd.paperWidthMm = m_kvdPref.values[4];
    kvd.paperHeightMm = m_kvdPref.values[5];
    KVDCONVERTER::SetKvdSettings(kvd);

    // The providers read the members at each call, so later changes reach the operations at once;
    // once the application object is gone they give the defaults.
    QPointer<CVelmora4App> app(this);
    SetImageOpsSettingsProvider([app]() {
        ImageOpsSettings s;
        if (app) {
            s.tiffByteOrderIntel = app->m_TIFF_BYTE_ORDER_INTEL;
            s.jpegQFactor = app->m_JPEG_COMPRESS_JPEGQ;
        }
        return s;
    });
    SetSaveFormatChooser([app](const QString& path, int bitsPerPixel, bool palette) {
        return GetSaveFileFormat(path, app ? CompressionSettings(*app) : CompressionSettings(), bitsPerPixel,
                                 palette);
    });
    SetViewerStampRecordProvider(
        [app]() { return app ? TextStampRecordFrom(app->m_StringPatternRecViewer) : TextStampRecord(); });
}
