#include "imagedoc/RQ9TIFFDoc.h"

#include "app/Velmora4App.h"
#include "imagedoc/ViewTIFF.h"

#include <QFileInfo>

CRQ9TIFFDoc::CRQ9TIFFDoc() {
    if (g_pApp) {
        m_openHint = g_pApp->m_openDocHint;
        g_pApp->m_openDocHint = 1;
        ++g_pApp->m_imageDocCount;
    }
}

CRQ9TIFFDoc::~CRQ9TIFFDoc() {
    if (g_pApp)
        --g_pApp->m_imageDocCount;
}

bool CRQ9TIFFDoc::OnOpenDocument(const QString& path) {
    return QFileInfo(path).isFile();
}

CViewTIFF* CRQ9TIFFDoc::GetTIFFView() const {
    CViewTIFF* found = nullptr;
    for (CView* v : GetViews())
        if (auto* t = qobject_cast<CViewTIFF*>(v))
            found = t;
    return found;
}
