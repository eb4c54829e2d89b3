#include "imagedoc/ViewTIFF.h"

#include "imagedoc/ImageDocHost.h"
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
    if (CDocument* doc = GetDocument())
        m_label->setText(QFileInfo(doc->GetPathName()).fileName());
}

void CViewTIFF::OnFilePrint() {
    ++m_printRequests;
    if (IImageDocHost* host = ImageDocHost(); host && host->DirectPrint())
        m_lastPrinterName = host->DirectPrintPrinterName();
}
