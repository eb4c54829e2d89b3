/*
 * Holds a document's path, title and modified flag, and signals title or flag only when the value
 * really changes. AddView and RemoveView keep both ends of the link, the list here and the view's
 * m_document, in agreement. Closing goes from the views up to their frames and ends in a deferred
 * delete.
 */
#include "platform/Document.h"

#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/View.h"

#include <QFileInfo>

CDocument::CDocument() = default;

CDocument::~CDocument() {
    // Views may outlive the document, so their back pointers are cleared here or they would
    // dangle.
    for (const QPointer<CView>& v : m_views)
        if (v)
            v->m_document = nullptr;
}

void CDocument::SetPathName(const QString& path, bool setTitle) {
    m_pathName = path;
    if (setTitle)
        SetTitle(QFileInfo(path).fileName());
}

void CDocument::SetTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(m_title);
}

void CDocument::SetModifiedFlag(bool modified) {
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit modifiedChanged(m_modified);
}

bool CDocument::OnNewDocument() {
    m_pathName.clear();
    // With the template's base "Untitled" the first new document becomes "Untitled1"; without a
    // template the title stays as it was.
    if (m_template)
        SetTitle(m_template->NextDefaultTitle());
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnOpenDocument(const QString& path) {
    Q_UNUSED(path);
    SetModifiedFlag(false);
    return true;
}

bool CDocument::OnSaveDocument(const QString& path) {
    Q_UNUSED(path);
    return true;
}

void CDocument::OnCloseDocument() {
    if (m_closing)
        return;
    // Set before any frame closes, so a nested call returns at the top instead of closing the
    // frames again.
    m_closing = true;
    // Close each frame once; the frame's own close handling sees m_closing and does not ask again.
    QList<QPointer<CChildFrameBase>> frames;
    for (const QPointer<CView>& v : m_views) {
        if (!v)
            continue;
        // Climbs to the nearest enclosing frame; two views inside one frame add it only once.
        for (QWidget* w = v->parentWidget(); w; w = w->parentWidget()) {
            if (auto* f = qobject_cast<CChildFrameBase*>(w)) {
                if (!frames.contains(f))
                    frames.append(f);
                break;
            }
        }
    }
    for (const QPointer<CChildFrameBase>& f : frames)
        if (f)
            f->close();
    deleteLater();
}

bool CDocument::DoSave(const QString& path) {
    // Path, title and flag change only after the hook succeeds, so a failed save leaves the
    // document marked modified.
    if (!OnSaveDocument(path))
        return false;
    SetPathName(path);
    SetModifiedFlag(false);
    return true;
}

void CDocument::UpdateAllViews(CView* sender, qintptr hint, QObject* hintObject) {
    const QList<CView*> views = GetViews();
    for (CView* v : views)
        if (v != sender)
            v->OnUpdate(sender, hint, hintObject);
}

QList<CView*> CDocument::GetViews() const {
    QList<CView*> out;
    for (const QPointer<CView>& v : m_views)
        if (v)
            out.append(v.data());
    return out;
}

void CDocument::AddView(CView* view) {
    if (!view || m_views.contains(view))
        return;
    // Detaching from the former document first keeps a view in one list only.
    if (view->m_document && view->m_document != this)
        view->m_document->RemoveView(view);
    m_views.append(view);
    view->m_document = this;
}

void CDocument::RemoveView(CView* view) {
    m_views.removeAll(view);
    // Also drops entries whose views were deleted, since their QPointer has become null.
    m_views.removeAll(nullptr);
    if (view && view->m_document == this)
        view->m_document = nullptr;
}
