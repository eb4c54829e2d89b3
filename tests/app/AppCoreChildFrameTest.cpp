// The child frame of a settings document: its five form views and the view switching.
#include "app/ChildFrame.h"
#include "app/Velmora4App.h"
#include "base/RegisteredMessages.h"
#include "csvjob/CheckinFormView.h"
#include "platform/DocTemplate.h"
#include "platform/RegisteredMessage.h"
#include "scanparam/PlaceholderFormView.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanPrefDoc.h"

#include <QMdiArea>
#include <gtest/gtest.h>

namespace {

// Builds one document through a template and window area of its own, apart from the application's.
// Members are destroyed in reverse order, so the template and the area go before the application.
class AppCoreChildFrame : public ::testing::Test {
protected:
    void SetUp() override {
        // The unchecked cast holds because the template's factory makes nothing but CScanPrefDoc.
        doc = static_cast<CScanPrefDoc*>(tmpl.OpenDocumentFile(QString(), &area));
        ASSERT_NE(doc, nullptr);
        // value(0) gives null for an empty list, so a missing window stops at the assertion below
        // instead of an invalid index.
        frame = qobject_cast<CChildFrame*>(area.subWindowList().value(0));
        ASSERT_NE(frame, nullptr);
    }
    // An unchecked cast, valid only for the check-in view; it gives access to that view's
    // notification counters.
    static CCheckinFormView* P(CView* v) { return static_cast<CCheckinFormView*>(v); }

    CVelmora4App app;
    QMdiArea area;
    CDocTemplate tmpl{130, [] { return new CScanPrefDoc; }, [] { return new CChildFrame; }, nullptr};
    CScanPrefDoc* doc = nullptr;
    CChildFrame* frame = nullptr;
};

TEST_F(AppCoreChildFrame, FiveViewsOfTheDocumentScanSettingsShownFirst) {
    const QList<CView*> views = frame->GetViews();
    ASSERT_EQ(views.size(), 5);
    // The order matters: position i in this list is also the offset of the view's id from 0xE900.
    const char* names[] = {"CScanPrefView", "CScanjobFormView", "CCheckinFormView", "CCheckoutFormView",
                           "CScanCMSView"};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(views[i]->objectName(), QString::fromLatin1(names[i]));
        EXPECT_EQ(views[i]->GetDocument(), doc);
        EXPECT_EQ(frame->ControlId(views[i]), 0xE900 + i);
        // This lookup goes by the id a view was created with, which at the start equals the id it
        // holds.
        EXPECT_EQ(frame->ViewCreatedAs(0xE900 + i), views[i]);
    }
    EXPECT_EQ(frame->GetActiveView(), frame->m_pScanPrefView);
    EXPECT_EQ(doc->GetViews().size(), 5);
}

TEST_F(AppCoreChildFrame, SwitchingExchangesIdsAndNotifiesTheNewViewOnce) {
    CView* scan = frame->m_pScanPrefView;
    CView* checkin = frame->m_pCheckinView;
    // The scan-settings view, told it is shown, drops the document's CSV job object.
    QPointer<QObject> job = new QObject;
    // The job stands in as a plain QObject. Both pointers are QPointers, so they turn null by
    // themselves when it is deleted.
    doc->m_pScanjob = job;
    EXPECT_EQ(frame->SwitchView(checkin), checkin);
    EXPECT_EQ(frame->GetActiveView(), checkin);
    EXPECT_TRUE(checkin->isVisibleTo(frame));
    EXPECT_FALSE(scan->isVisibleTo(frame));
    // The two views trade ids: check-in takes the id of the shown view and the settings view takes
    // the one check-in had.
    EXPECT_EQ(frame->ControlId(checkin), kFormViewShown);
    EXPECT_EQ(frame->ControlId(scan), kFormViewCheckin);
    EXPECT_EQ(P(checkin)->m_changeFormViewCount, 1);
    // Showing another view must leave the job alone; only the return to the settings view further
    // down deletes it.
    EXPECT_FALSE(job.isNull());

    // The shown view again: no notification.
    EXPECT_EQ(frame->SwitchView(checkin), checkin);
    EXPECT_EQ(P(checkin)->m_changeFormViewCount, 1);

    // Back again: the first ids return.
    EXPECT_EQ(frame->SwitchView(scan), scan);
    EXPECT_EQ(frame->ControlId(scan), kFormViewShown);
    EXPECT_EQ(frame->ControlId(checkin), kFormViewCheckin);
    // The test's own pointer shows that the object was really deleted, and not merely forgotten by
    // the document.
    EXPECT_TRUE(job.isNull());
    EXPECT_TRUE(doc->m_pScanjob.isNull());

    // Through three views, every id is still held by exactly one view.
    frame->SwitchView(frame->m_pScanCMSView);
    frame->SwitchView(frame->m_pCheckoutView);
    QList<int> ids;
    for (CView* v : frame->GetViews())
        ids.append(frame->ControlId(v));
    // Sorting drops the question of who holds which id and leaves one check: all five are present,
    // none lost or doubled.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<int>{0xE900, 0xE901, 0xE902, 0xE903, 0xE904}));
    EXPECT_EQ(frame->ControlId(frame->m_pCheckoutView), kFormViewShown);
}

TEST_F(AppCoreChildFrame, RescanSendsTheRescanNotification) {
    CView* checkin = frame->m_pCheckinView;
    // A rescan has its own counter, so the zero below shows that the plain notification is not
    // sent along with it.
    EXPECT_EQ(frame->SwitchViewRescan(checkin), checkin);
    EXPECT_EQ(P(checkin)->m_changeFormViewRescanCount, 1);
    EXPECT_EQ(P(checkin)->m_changeFormViewCount, 0);
}

TEST_F(AppCoreChildFrame, NoViewOrAForeignViewChangesNothing) {
    EXPECT_EQ(frame->SwitchView(nullptr), nullptr);
    // This view was never added to the frame, so the switch has to fail without touching ids or
    // notifying anyone.
    CPlaceholderFormView foreign(nullptr, QStringLiteral("foreign"));
    EXPECT_EQ(frame->SwitchView(&foreign), nullptr);
    EXPECT_EQ(frame->GetActiveView(), frame->m_pScanPrefView);
    EXPECT_EQ(frame->ControlId(frame->m_pScanPrefView), kFormViewShown);
    EXPECT_EQ(foreign.m_changeFormViewCount, 0);
}

} // namespace

// The local area hides the fixture's member of that name, so these two documents share a window
// area apart from the fixture's document.
TEST_F(AppCoreChildFrame, TheProgramsChildFrameTellsTheShownViewOfItsOwnDocument) {
    QMdiArea area;
    CDocTemplate scanTemplate(
        130, [] { return new CScanPrefDoc; }, [] { return new CChildFrame; }, nullptr);
    auto* a = static_cast<CScanPrefDoc*>(scanTemplate.OpenDocumentFile(QString(), &area));
    auto* b = static_cast<CScanPrefDoc*>(scanTemplate.OpenDocumentFile(QString(), &area));
    ASSERT_TRUE(a && b);
    auto* frameA = qobject_cast<CChildFrame*>(a->GetOwnFrame());
    auto* frameB = qobject_cast<CChildFrame*>(b->GetOwnFrame());
    ASSERT_TRUE(frameA && frameB && frameA != frameB);
    // The other document's window is made active on purpose: document a must reach its own frame,
    // not whichever is in front.
    area.setActiveSubWindow(frameB);

    CView* shown = a->ShowCheckinView();
    ASSERT_EQ(shown, frameA->m_pCheckinView);
    EXPECT_EQ(frameA->ControlId(shown), 0xE900);
    // After the exchange the settings view holds 0xE902, the id check-in was created with.
    EXPECT_EQ(frameA->ControlId(frameA->m_pScanPrefView), 0xE902);
    EXPECT_EQ(static_cast<CCheckinFormView*>(shown)->m_changeFormViewCount, 1);
    EXPECT_EQ(frameB->GetActiveView(), frameB->m_pScanPrefView);
    // The address is compared, so the view must use the very settings object of its document and
    // not an equal one.
    EXPECT_EQ(GetViewScanParam(shown), &a->m_scanParam);

    // Showing the view already shown sends nothing more.
    a->ShowCheckinView();
    EXPECT_EQ(static_cast<CCheckinFormView*>(shown)->m_changeFormViewCount, 1);

    // The CSV linkage command enters CSV job mode and leaves it again.
    a->ShowSettingsView();
    // The same command toggles: the first call enters the mode and shows the job view, the second
    // returns to the view it came from, here the settings view.
    a->OnCsvLinkCommand();
    EXPECT_EQ(a->m_csvJobMode, 1);
    EXPECT_EQ(a->m_pActiveView, frameA->m_pScanjobView);
    a->OnCsvLinkCommand();
    EXPECT_EQ(a->m_csvJobMode, 0);
    EXPECT_EQ(a->m_pActiveView, frameA->m_pScanPrefView);
    // Entered from the simple colour copy view, the mode records that origin in m_csvFromCmsView,
    // and leaving it goes back there instead of to the settings view.
    b->ShowSimpleColourCopyView();
    b->OnCsvLinkCommand();
    EXPECT_EQ(b->m_csvFromCmsView, 1);
    b->OnCsvLinkCommand();
    EXPECT_EQ(b->m_pActiveView, frameB->m_pScanCMSView);
}
