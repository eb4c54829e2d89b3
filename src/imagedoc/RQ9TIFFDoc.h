#pragma once

#include "platform/Document.h"

class CViewTIFF;

// The image document as the application shell sees it: it takes the application's open hint,
// counts itself in m_imageDocCount and names its image view. Loading, editing and saving pages
// belong to the image-document subsystem, which replaces this class.
class CRQ9TIFFDoc : public CDocument {
    Q_OBJECT
public:
    CRQ9TIFFDoc();
    ~CRQ9TIFFDoc() override;

    // Opens a file that exists; its pages are not read here.
    bool OnOpenDocument(const QString& path) override;
    // The last CViewTIFF among the document's views, or null.
    CViewTIFF* GetTIFFView() const;

    short m_openHint = 1;
};
