#pragma once

#include "platform/ChildFrameBase.h"
#include "platform/Document.h"

#include <QHash>

class CView;

// Control ids of the five form views of a settings document.
enum FormViewId : int {
    kFormViewShown = 0xE900, // the shown view always holds this id
    kFormViewScanjob = 0xE901,
    kFormViewCheckin = 0xE902,
    kFormViewCheckout = 0xE903,
    kFormViewScanCMS = 0xE904,
};

// The MDI child window of a scan-settings document. It carries all five form views of the
// document (scan settings, CSV job list, check-in, check-out, simple colour copy) and shows one
// at a time; the shown view holds id 0xE900.
class CChildFrame : public CChildFrameBase {
    Q_OBJECT
public:
    explicit CChildFrame(QWidget* parent = nullptr);

    // Creates the five views in their order with their ids; the scan-settings view is shown first.
    bool OnCreateClient();
    using CChildFrameBase::SwitchView;
    // Shows a view of this frame and sends it WM_CHANGE_FORMVIEW. Returns the view now shown, or
    // null (no view given, no active view, or a view of another frame).
    CView* SwitchView(CView* newView);
    // The settings document's view switching: the same as SwitchView(CView*).
    CView* ShowFormView(CView* view) override { return SwitchView(view); }
    CView* ShowFormViewRescan(CView* view) override { return SwitchViewRescan(view); }
    // The same, sending WM_CHANGE_FORMVIEW_RESCAN.
    CView* SwitchViewRescan(CView* newView);

    // The control id a view holds now (0 for a view of another frame).
    int ControlId(CView* view) const { return m_ids.value(view, 0); }
    // The view created with an id (its creation id, whatever it holds now).
    CView* ViewCreatedAs(int id) const { return m_created.value(id); }

    CView* m_pScanPrefView = nullptr;
    CView* m_pScanjobView = nullptr;
    CView* m_pCheckinView = nullptr;
    CView* m_pCheckoutView = nullptr;
    CView* m_pScanCMSView = nullptr;

private:
    CView* Switch(CView* newView, int message);

    QHash<CView*, int> m_ids;
    QHash<int, CView*> m_created;
};
