#pragma once

#include <QList>
#include <QPointer>

class CScanParam;
class CPageSetup3;
class CView;
class QWidget;

// The host view of a set of scan-setting pages, as the pages see it. The scan-settings view, the
// simple-colour-copy view and the check-in view are hosts; the preview dialog's pages use the
// host of the scan view that owns the dialog, so both sets edit the same block.
class IScanPageHost {
public:
    virtual ~IScanPageHost() = default;

    // The parameters in force for the host view, resolved anew at every call: the CSV job's block
    // in CSV job mode, else the document's own. Null when there are none.
    virtual CScanParam* GetViewScanParam() = 0;
    // The per-colour density pages that reload after a colour-mode change: the host's own and the
    // one of the document's preview dialog.
    virtual QList<CPageSetup3*> DensityPages() { return {}; }
    // Lets the document refresh its active view after a colour-dependent change.
    virtual void RefreshActiveView() {}
};

// The host of a form view of a settings document: the parameters come from GetViewScanParam of
// the view, the refresh goes to the view's document.
class CViewPageHost : public IScanPageHost {
public:
    explicit CViewPageHost(CView* view);

    CScanParam* GetViewScanParam() override;
    QList<CPageSetup3*> DensityPages() override;
    void RefreshActiveView() override;

    // The density pages to reload (the view's own, the preview dialog's).
    void AddDensityPage(CPageSetup3* page);

private:
    QPointer<QWidget> m_view; // the CView
    QList<QPointer<CPageSetup3>> m_densityPages;
};
