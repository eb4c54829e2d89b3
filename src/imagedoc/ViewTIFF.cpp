#include "imagedoc/ViewTIFF.h"

#include "imagedoc/ImageDocHost.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "platform/Document.h"

#include <QFileInfo>
#include <QLabel>
#include <QVBoxLayout>

CViewTIFF::CViewTIFF(CDocument* document, QWidget* parent)
    : CView(document, parent), m_label(new QLabel(this)) {
    setObjectName(QStringLiteral("CViewTIFF"));
    auto* layout = new QVBoxLayout(this);
    m_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_label);
}

void CViewTIFF::OnInitialUpdate() {
    CDocument* doc = GetDocument();
    if (!doc)
        return;
    m_label->setText(QFileInfo(doc->GetPathName()).fileName());
    // The document's current page is loaded now; the opening progress dialog ends here until the
    // thumbnail pane takes that over.
    if (auto* image = qobject_cast<CRQ9TIFFDoc*>(doc)) {
        image->m_pView = this;
        image->LoadCurrentPage();
        image->CloseOpenProgress();
    }
}

void CViewTIFF::OnFilePrint() {
    ++m_printRequests;
    if (IImageDocHost* host = ImageDocHost(); host && host->DirectPrint())
        m_lastPrinterName = host->DirectPrintPrinterName();
}
