/*
 * Pages through a document's views and keeps the frame tied to that document. A switch by view
 * pointer resolves to an index and goes through SwitchView(int), which tells the old view it is
 * inactive, turns the page, then tells the new one. The document is held in a QPointer, so it
 * reads as null once the document is gone, and every use checks for that.
 */
#include "platform/ChildFrameBase.h"

#include "platform/Document.h"
#include "platform/View.h"

#include <QCloseEvent>
#include <QMdiArea>
#include <QStackedWidget>

CChildFrameBase::CChildFrameBase(QWidget* parent) : QMdiSubWindow(parent), m_stack(new QStackedWidget) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWidget(m_stack);
}

CChildFrameBase::~CChildFrameBase() = default;

int CChildFrameBase::AddView(CView* view) {
    if (!view)
        return -1;
    const int index = m_stack->addWidget(view);
    if (!m_document && view->GetDocument())
        AttachDocument(view->GetDocument());
    // The first page added to an empty stack becomes current by itself, so SwitchView(0) would
    // return early and never activate it. It is activated here instead, without activeViewChanged.
    if (m_stack->count() == 1)
        view->OnActivateView(true);
    return index;
}

QList<CView*> CChildFrameBase::GetViews() const {
    QList<CView*> out;
    for (int i = 0; i < m_stack->count(); ++i)
        if (auto* v = qobject_cast<CView*>(m_stack->widget(i)))
            out.append(v);
    return out;
}

CView* CChildFrameBase::GetActiveView() const {
    return qobject_cast<CView*>(m_stack->currentWidget());
}

int CChildFrameBase::GetActiveViewIndex() const {
    return m_stack->currentIndex();
}

bool CChildFrameBase::SwitchView(int index) {
    if (index < 0 || index >= m_stack->count())
        return false;
    // The view already shown counts as success, with no notifications sent.
    if (index == m_stack->currentIndex())
        return true;
    if (CView* old = GetActiveView())
        old->OnActivateView(false);
    m_stack->setCurrentIndex(index);
    if (CView* now = GetActiveView())
        now->OnActivateView(true);
    emit activeViewChanged(index);
    return true;
}

bool CChildFrameBase::SwitchView(CView* view) {
    // A view outside this stack gives index -1, which the range check refuses.
    return SwitchView(m_stack->indexOf(view));
}

CDocument* CChildFrameBase::GetDocument() const {
    return m_document;
}

void CChildFrameBase::AttachDocument(CDocument* document) {
    if (m_document == document)
        return;
    // Otherwise the old document's title changes would still reach this frame.
    if (m_document)
        disconnect(m_document, nullptr, this, nullptr);
    m_document = document;
    if (m_document) {
        connect(m_document, &CDocument::titleChanged, this, &CChildFrameBase::FollowTitle);
        FollowTitle();
    }
}

void CChildFrameBase::InitialUpdateFrame() {
    for (CView* v : GetViews())
        v->OnInitialUpdate();
}

void CChildFrameBase::closeEvent(QCloseEvent* event) {
    // A document already closing is not asked again; its frame just accepts.
    if (m_document && !m_document->IsClosing()) {
        if (!m_document->CanCloseFrame(this)) {
            event->ignore();
            return;
        }
        event->accept();
        m_document->OnCloseDocument();
        return;
    }
    event->accept();
}

void CChildFrameBase::FollowTitle() {
    if (m_document)
        setWindowTitle(m_document->GetTitle());
}

QMdiArea* CreateTabbedMdiArea(QWidget* parent) {
    auto* area = new QMdiArea(parent);
    area->setViewMode(QMdiArea::TabbedView);
    area->setDocumentMode(true);
    area->setTabsClosable(true);
    area->setTabsMovable(true);
    return area;
}

CView* CChildFrameBase::ShowFormView(CView* view) {
    return SwitchView(view) ? GetActiveView() : nullptr;
}
