#pragma once

#include <QDialog>
#include <functional>

class QAction;
class QCheckBox;
class QPrinter;
class QPrintPreviewWidget;

// The print preview of the image views: one page at a time, with a toolbar of print (closes the
// preview and asks for the print command), zoom in, zoom out, close and the check box that
// shrinks the page to the printable area (the print dialog's setting, stored at once).
class CMyPreviewView : public QDialog {
    Q_OBJECT
public:
    CMyPreviewView(QPrinter* printer, QWidget* parent = nullptr);

    QPrintPreviewWidget* Preview() const { return m_preview; }
    // 0 = zoomed out (the whole page); 1 and 2 = zoomed in.
    int ZoomState() const { return m_zoomState; }
    void ZoomIn();
    void ZoomOut();
    // The print button was pressed: the caller runs the print command after the preview.
    bool PrintRequested() const { return m_printRequested; }
    QAction* PrintAction() const { return m_print; }
    QAction* ZoomInAction() const { return m_zoomIn; }
    QAction* ZoomOutAction() const { return m_zoomOut; }
    QAction* CloseAction() const { return m_close; }
    QCheckBox* ShrinkBox() const { return m_shrink; }

    // Shows the preview modally (or lets the test runner drive it).
    int Run();
    // Test seam: runs in place of the modal loop, with the preview built; empty restores it.
    using Runner = std::function<int(CMyPreviewView& preview)>;
    static void SetRunnerForTest(Runner runner);

signals:
    void paintRequested(QPrinter* printer);

private:
    void ApplyZoom();

    QPrintPreviewWidget* m_preview = nullptr;
    QAction* m_print = nullptr;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_close = nullptr;
    QCheckBox* m_shrink = nullptr;
    int m_zoomState = 0;
    bool m_printRequested = false;
};
