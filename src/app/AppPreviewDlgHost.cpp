/*
 * Reads and writes the preview settings straight in the application's fields; both accessors go
 * through one lookup from setting to field address, so a setting's read and write cannot reach
 * different fields.
 */
#include "app/AppPreviewDlgHost.h"

#include "app/Velmora4App.h"

int* CAppPreviewDlgHost::Field(PreviewValue which) const {
    switch (which) {
    case PreviewValue::TabView:
        return &m_app.m_DISPLAY_PREVIEW_TABVIEW;
    case PreviewValue::ShowWholePage:
        return &m_app.m_previewAll;
    case PreviewValue::InitialScale:
        return &m_app.m_previewScale;
    case PreviewValue::InitialPosition:
        return &m_app.m_previewPosition;
    case PreviewValue::HatchPattern:
        return &m_app.m_FillpatPreview;
    case PreviewValue::StampColour:
        return &m_app.m_StrpatPreview;
    case PreviewValue::StampOnScan:
        return &m_app.m_StrpatOnScan;
    }
    // Reached for a value outside the cases above: Value() then gives 0 and SetValue() does
    // nothing.
    return nullptr;
}

int CAppPreviewDlgHost::Value(PreviewValue which) const {
    const int* field = Field(which);
    return field ? *field : 0;
}

void CAppPreviewDlgHost::SetValue(PreviewValue which, int value) {
    if (int* field = Field(which))
        *field = value;
}
