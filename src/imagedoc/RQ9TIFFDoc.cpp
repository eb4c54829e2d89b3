#include "imagedoc/RQ9TIFFDoc.h"

#include "imagedoc/ImageDocHost.h"
#include "imagedoc/ViewTIFF.h"

#include <QFileInfo>

CRQ9TIFFDoc::CRQ9TIFFDoc() {
    if (IImageDocHost* host = ImageDocHost()) {
        m_openHint = host->TakeOpenDocHint();
        host->CountImageDocument(+1);
    }
}

CRQ9TIFFDoc::~CRQ9TIFFDoc() {
    if (IImageDocHost* host = ImageDocHost())
        host->CountImageDocument(-1);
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
