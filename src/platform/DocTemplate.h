#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>

class CChildFrameBase;
class CDocument;
class CView;
class QMdiArea;

// A document template binds a kind of document to the frame and the view that show it: an id and
// three factories. OpenDocumentFile makes the document, opens (or initialises) it, builds its frame
// with the first view, adds the frame to an MDI area and gives the views their initial update.
// A derived frame may add further views to itself in its constructor or in the frame factory.
// The template owns its open documents until they close (CDocument::OnCloseDocument).
class CDocTemplate {
public:
    using DocumentFactory = std::function<CDocument*()>;
    using FrameFactory = std::function<CChildFrameBase*()>;
    using ViewFactory = std::function<CView*(CDocument*)>;

    CDocTemplate(int id, DocumentFactory documentFactory, FrameFactory frameFactory, ViewFactory viewFactory);
    ~CDocTemplate();
    CDocTemplate(const CDocTemplate&) = delete;
    CDocTemplate& operator=(const CDocTemplate&) = delete;

    int GetId() const { return m_id; }

    // Base of the titles of new documents: "<base><n>" with n counting from 1.
    void SetDefaultTitle(const QString& base) { m_defaultTitle = base; }
    QString NextDefaultTitle();

    // An empty path makes a new document (OnNewDocument), otherwise the file is opened
    // (OnOpenDocument). Returns nullptr, with nothing left behind, when that hook fails.
    // With area == nullptr no frame is built (a document without a window).
    CDocument* OpenDocumentFile(const QString& path, QMdiArea* area);

    // The open documents of this template.
    QList<CDocument*> GetDocuments() const;

    // Makes a frame with the first view for a document and adds it to the area (no initial update).
    CChildFrameBase* CreateFrame(CDocument* document, QMdiArea* area);

private:
    int m_id;
    DocumentFactory m_documentFactory;
    FrameFactory m_frameFactory;
    ViewFactory m_viewFactory;
    QString m_defaultTitle;
    int m_untitledCount = 0;
    QList<QPointer<CDocument>> m_documents;
};
