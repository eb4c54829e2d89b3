#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class CChildFrameBase;
class CDocTemplate;
class CView;

// A document of the doc/view layer: the data behind one or more views, with its file path, the
// title shown on its frame and a modified flag. Subsystems derive their documents from it and
// override the hooks; the template creates documents and calls OnNewDocument / OnOpenDocument.
//
// Lifetime: a document is owned by its template until OnCloseDocument, which closes the frames of
// its views and deletes the document later (deleteLater), so callers on the stack stay safe.
class CDocument : public QObject {
    Q_OBJECT
public:
    CDocument();
    ~CDocument() override;

    CDocTemplate* GetDocTemplate() const { return m_template; }

    // The full path of the document's file; empty for a document never saved.
    QString GetPathName() const { return m_pathName; }
    // Sets the path and, by default, the title to the path's file name.
    void SetPathName(const QString& path, bool setTitle = true);
    QString GetTitle() const { return m_title; }
    void SetTitle(const QString& title);

    bool IsModified() const { return m_modified; }
    void SetModifiedFlag(bool modified = true);

    // Hooks. OnNewDocument prepares an empty document (default: clears the path, gives the
    // template's numbered default title and clears the modified flag); OnOpenDocument loads a file
    // and OnSaveDocument writes one (defaults: succeed without touching a file); returning false
    // tells the caller the step failed and the document keeps its previous state.
    virtual bool OnNewDocument();
    virtual bool OnOpenDocument(const QString& path);
    virtual bool OnSaveDocument(const QString& path);
    // Closes every frame showing the document and schedules the document's deletion.
    virtual void OnCloseDocument();
    // Asked before the document's last frame closes; false keeps it open (default: true).
    // Derived documents ask the user about unsaved changes here.
    virtual bool SaveModified() { return true; }
    // The close test of one of the document's frames (default: SaveModified). Documents that must
    // ask something more before their frame closes override it.
    virtual bool CanCloseFrame(CChildFrameBase* frame) {
        Q_UNUSED(frame);
        return SaveModified();
    }

    // True once OnCloseDocument has started.
    bool IsClosing() const { return m_closing; }

    // Saves to a path through OnSaveDocument; on success the path and title follow it and the
    // modified flag is cleared.
    bool DoSave(const QString& path);

    // Tells every view except the sender to refresh (CView::OnUpdate with the hint).
    void UpdateAllViews(CView* sender, qintptr hint = 0, QObject* hintObject = nullptr);

    // The views attached to this document, in the order they were added.
    QList<CView*> GetViews() const;
    void AddView(CView* view);
    void RemoveView(CView* view);

signals:
    void titleChanged(const QString& title);
    void modifiedChanged(bool modified);

private:
    friend class CDocTemplate;
    CDocTemplate* m_template = nullptr;
    QString m_pathName;
    QString m_title;
    bool m_modified = false;
    bool m_closing = false;
    QList<QPointer<CView>> m_views;
};
