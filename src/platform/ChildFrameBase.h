#pragma once

#include <QList>
#include <QMdiSubWindow>
#include <QPointer>

class CDocument;
class CView;
class QMdiArea;
class QStackedWidget;

// The MDI child window of one document. It holds the document's views in a stack and shows one of
// them at a time (SwitchView), so a document can carry several form views in a single frame.
// The frame's title follows the document's title. Closing the frame asks the document
// (SaveModified) and, when allowed, closes the document.
class CChildFrameBase : public QMdiSubWindow {
    Q_OBJECT
public:
    explicit CChildFrameBase(QWidget* parent = nullptr);
    ~CChildFrameBase() override;

    // Adds a view (the frame takes ownership); the first view added becomes the shown one.
    // Returns the view's index.
    // A frame that lays its views out itself (a splitter) overrides AddView and GetViews.
    virtual int AddView(CView* view);
    virtual QList<CView*> GetViews() const;
    CView* GetActiveView() const;
    int GetActiveViewIndex() const;
    // Shows the view at an index and hides the others; false for an index out of range.
    virtual bool SwitchView(int index);
    bool SwitchView(CView* view);
    // Shows a view of this frame as a document asks for it; returns the view now shown, or null.
    // A frame that tells its views they were shown (form views) overrides it.
    virtual CView* ShowFormView(CView* view);
    // The same for a view entered again to scan sheets a second time (the program's frame tells
    // the view so with its own message); by default as ShowFormView.
    virtual CView* ShowFormViewRescan(CView* view) { return ShowFormView(view); }

    // The document of the frame's views. Set by the first view added that knows its document, or
    // explicitly (the title then follows the document's title).
    CDocument* GetDocument() const;
    void AttachDocument(CDocument* document);

    // Sends every view its OnInitialUpdate (called once the document is ready).
    void InitialUpdateFrame();

signals:
    void activeViewChanged(int index);

protected:
    void closeEvent(QCloseEvent* event) override;
    // The stack the frame's views are held in.
    QStackedWidget* Stack() const { return m_stack; }

private:
    void FollowTitle();

    QStackedWidget* m_stack;
    QPointer<CDocument> m_document;
};

// Makes an MDI area that shows its child frames as closable, movable tabs.
QMdiArea* CreateTabbedMdiArea(QWidget* parent = nullptr);
