#include "scanparam/ScanPrefDoc.h"

#include "app/Velmora4App.h"

CScanPrefDoc::CScanPrefDoc() {
    if (g_pApp)
        ++g_pApp->m_scanDocCount;
}

CScanPrefDoc::~CScanPrefDoc() {
    if (g_pApp)
        --g_pApp->m_scanDocCount;
}

void CScanPrefDoc::DisableIdleStartButtons() {
    ++m_disableIdleStartButtonsCalls;
}

void CScanPrefDoc::OnCsvLinkCommand() {
    m_csvJobMode = 1;
}
