/*
 * Gives setting pages access to their view's parameters, density pages and document through
 * guarded pointers, so that a destroyed view or page reads as null.
 */
#include "scanparam/ScanPageHost.h"

#include "platform/View.h"
#include "scanparam/PageSetup3.h"
#include "scanparam/ScanPrefDoc.h"

CViewPageHost::CViewPageHost(CView* view) : m_view(view) {}

CScanParam* CViewPageHost::GetViewScanParam() {
    // The leading :: picks the free function; without it the member would be found first.
    return ::GetViewScanParam(static_cast<CView*>(m_view.data()));
}

QList<CPageSetup3*> CViewPageHost::DensityPages() {
    QList<CPageSetup3*> pages;
    for (const QPointer<CPageSetup3>& p : m_densityPages)
        if (p)
            pages << p.data();
    return pages;
}

void CViewPageHost::RefreshActiveView() {
    if (!m_view)
        return;
    if (auto* doc = qobject_cast<CScanPrefDoc*>(static_cast<CView*>(m_view.data())->GetDocument()))
        doc->RefreshActiveView();
}

void CViewPageHost::AddDensityPage(CPageSetup3* page) {
    m_densityPages << QPointer<CPageSetup3>(page);
}
