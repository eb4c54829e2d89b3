/*
 * Routes the preview's settings to an installed host or, without one, to a single built-in holder
 * that lives until the program ends. Reads and writes in that holder both go through Slot, so a
 * new PreviewValue needs a case there.
 */
#include "scanviews/PreviewDlgHost.h"

namespace {
IPreviewDlgHost* g_host = nullptr;
}

int* CPreviewDlgHostValues::Slot(PreviewValue which) {
    switch (which) {
    case PreviewValue::TabView:
        return &m_tabView;
    case PreviewValue::ShowWholePage:
        return &m_showWholePage;
    case PreviewValue::InitialScale:
        return &m_initialScale;
    case PreviewValue::InitialPosition:
        return &m_initialPosition;
    case PreviewValue::HatchPattern:
        return &m_hatchPattern;
    case PreviewValue::StampColour:
        return &m_stampColour;
    case PreviewValue::StampOnScan:
        return &m_stampOnScan;
    }
    // A value outside the enumeration has no slot: Value then gives 0 and SetValue does nothing.
    return nullptr;
}

int CPreviewDlgHostValues::Value(PreviewValue which) const {
    // The cast only lets Slot be shared; the slot is just read here.
    const int* slot = const_cast<CPreviewDlgHostValues*>(this)->Slot(which);
    return slot ? *slot : 0;
}

void CPreviewDlgHostValues::SetValue(PreviewValue which, int value) {
    if (int* slot = Slot(which))
        *slot = value;
}

CPreviewDlgHostValues& DefaultPreviewDlgHost() {
    static CPreviewDlgHostValues values;
    return values;
}

IPreviewDlgHost& PreviewDlgHost() {
    return g_host ? *g_host : DefaultPreviewDlgHost();
}

void SetPreviewDlgHost(IPreviewDlgHost* host) {
    g_host = host;
}
