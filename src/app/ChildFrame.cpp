/*
 * Builds the five form views once and then only switches between them, so a view is never
 * recreated on a change. Both public switches run through Switch, which swaps control ids, shows
 * the view and then notifies it. One map holds the changing ids, the other the fixed creation ids.
 */
#include "app/ChildFrame.h"

#include "base/RegisteredMessages.h"
#include "csvjob/CheckinFormView.h"
#include "csvjob/CheckoutFormView.h"
#include "csvjob/ScanjobFormView.h"
#include "platform/RegisteredMessage.h"
#include "scanviews/ScanCMSView.h"
#include "scanviews/ScanPrefView.h"

CChildFrame::CChildFrame(QWidget* parent) : CChildFrameBase(parent) {
    setObjectName(QStringLiteral("CChildFrame"));
    OnCreateClient();
}

bool CChildFrame::OnCreateClient() {
    // The views learn their document when the template attaches the frame to it.
    auto add = [this](CView* view, int id) {
        AddView(view);
        m_ids.insert(view, id);
        m_created.insert(id, view);
        return view;
    };
    m_pScanPrefView = add(new CScanPrefView(nullptr), kFormViewShown);
    m_pScanjobView = add(new CScanjobFormView(nullptr), kFormViewScanjob);
    m_pCheckinView = add(new CCheckinFormView(nullptr), kFormViewCheckin);
    m_pCheckoutView = add(new CCheckoutFormView(nullptr), kFormViewCheckout);
    m_pScanCMSView = add(new CScanCMSView(nullptr), kFormViewScanCMS);
    // The base call skips the id swap and the message: this view already holds kFormViewShown.
    CChildFrameBase::SwitchView(m_pScanPrefView);
    return true;
}

CView* CChildFrame::SwitchView(CView* newView) {
    return Switch(newView, WM_CHANGE_FORMVIEW);
}

CView* CChildFrame::SwitchViewRescan(CView* newView) {
    return Switch(newView, WM_CHANGE_FORMVIEW_RESCAN);
}

CView* CChildFrame::Switch(CView* newView, int message) {
    if (!newView || !m_ids.contains(newView))
        return nullptr;
    CView* oldView = GetActiveView();
    if (!oldView)
        return nullptr;
    if (newView == oldView)
        return newView;
    // The new view takes the shown id, the old view the id the new one held.
    const int newId = m_ids.value(newView);
    // Swapping keeps the ids unique. From the start, showing the scan job view gives it 0xE900 and
    // the settings view 0xE901; check-in next takes 0xE900 and leaves 0xE902 to the scan job view.
    m_ids[newView] = m_ids.value(oldView);
    m_ids[oldView] = newId;
    CChildFrameBase::SwitchView(newView);
    // Sent last, so the view's handler finds the ids and the shown view already changed.
    SendRegisteredMessage(newView, message, 0, 0);
    return newView;
}
