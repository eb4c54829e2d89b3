/*
 * Ties a widget to its document: registered on construction, removed on destruction unless the
 * document went first and the QPointer turned null.
 */
#include "platform/View.h"

#include "platform/Document.h"

CView::CView(CDocument* document, QWidget* parent) : QWidget(parent) {
    if (document)
        document->AddView(this);
}

CView::~CView() {
    if (m_document)
        m_document->RemoveView(this);
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView* sender, qintptr hint, QObject* hintObject) {
    Q_UNUSED(sender);
    Q_UNUSED(hint);
    Q_UNUSED(hintObject);
    update();
}
