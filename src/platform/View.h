#pragma once

#include <QPointer>
#include <QWidget>

class CDocument;

// A view of the doc/view layer: a widget that shows (part of) one document. Derived views
// override OnInitialUpdate (first fill, after the document was created or opened) and OnUpdate
// (the document changed; called by CDocument::UpdateAllViews).
class CView : public QWidget {
    Q_OBJECT
public:
    explicit CView(CDocument* document, QWidget* parent = nullptr);
    ~CView() override;

    CDocument* GetDocument() const { return m_document; }

    // Default: OnUpdate(nullptr, 0, nullptr).
    virtual void OnInitialUpdate();
    // Default: repaints the widget.
    virtual void OnUpdate(CView* sender, qintptr hint, QObject* hintObject);
    // Called by the child frame when the view becomes (or stops being) the one shown.
    virtual void OnActivateView(bool active) { Q_UNUSED(active); }

private:
    friend class CDocument;
    QPointer<CDocument> m_document;
};
