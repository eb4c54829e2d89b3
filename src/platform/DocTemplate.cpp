#include "platform/DocTemplate.h"

#include "platform/ChildFrameBase.h"
#include "platform/Document.h"
#include "platform/View.h"

#include <QMdiArea>

CDocTemplate::CDocTemplate(int id, DocumentFactory documentFactory, FrameFactory frameFactory,
                           ViewFactory viewFactory)
    : m_id(id), m_documentFactory(std::move(documentFactory)), m_frameFactory(std::move(frameFactory)),
      m_viewFactory(std::move(viewFactory)), m_defaultTitle(QStringLiteral("Untitled")) {}

CDocTemplate::~CDocTemplate() {
    // Documents still open belong to the template; their frames see them go (QPointer).
    for (const QPointer<CDocument>& d : m_documents)
        delete d.data();
}

QString CDocTemplate::NextDefaultTitle() {
    return m_defaultTitle + QString::number(++m_untitledCount);
}

CDocument* CDocTemplate::OpenDocumentFile(const QString& path, QMdiArea* area) {
    CDocument* doc = m_documentFactory ? m_documentFactory() : nullptr;
    if (!doc)
        return nullptr;
    doc->m_template = this;
    const bool ok = path.isEmpty() ? doc->OnNewDocument() : doc->OnOpenDocument(path);
    if (!ok) {
        delete doc;
        return nullptr;
    }
    if (!path.isEmpty()) {
        doc->SetPathName(path);
        doc->SetModifiedFlag(false);
    }
    m_documents.removeAll(nullptr);
    m_documents.append(doc);
    if (area) {
        CChildFrameBase* frame = CreateFrame(doc, area);
        if (!frame) {
            delete doc;
            return nullptr;
        }
        frame->show();
        // A new document is the active one at once, also the first of a start, which the MDI
        // area activates only once the window manager has given the main window the focus.
        area->setActiveSubWindow(frame);
        frame->InitialUpdateFrame();
    }
    return doc;
}

CChildFrameBase* CDocTemplate::CreateFrame(CDocument* document, QMdiArea* area) {
    CChildFrameBase* frame = m_frameFactory ? m_frameFactory() : new CChildFrameBase;
    if (!frame)
        return nullptr;
    if (m_viewFactory) {
        CView* view = m_viewFactory(document);
        if (view) {
            document->AddView(view);
            frame->AddView(view);
        }
    }
    // A frame whose views came from its own constructor takes the document from them; make sure
    // every view knows the document.
    for (CView* v : frame->GetViews())
        if (!v->GetDocument())
            document->AddView(v);
    frame->AttachDocument(document);
    if (area)
        area->addSubWindow(frame);
    return frame;
}

QList<CDocument*> CDocTemplate::GetDocuments() const {
    QList<CDocument*> out;
    for (const QPointer<CDocument>& d : m_documents)
        if (d)
            out.append(d.data());
    return out;
}
