/*
 * Drives the document, view and frame classes through a template that builds all three from
 * factories. Opening a path makes a document, a child frame in the tabbed area and a view, then
 * runs the document's open hook, or its new hook if the path is empty. The test classes override
 * these hooks to record calls and to return answers the test has set. From there the tests follow
 * title changes, view updates, switching, saving and closing, up to the deletion of document and
 * frame.
 */
#include "platform/ChildFrameBase.h"
#include "platform/DocTemplate.h"
#include "platform/Document.h"
#include "platform/View.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMdiArea>
#include <QPointer>
#include <gtest/gtest.h>

namespace {
// Stands in for a real document: each hook notes its call, and the two flags decide whether
// opening and closing succeed. Opening and saving do no file access, so the paths in the tests
// need not exist.
struct TestDoc : CDocument {
    bool openOk = true;
    bool allowClose = true;
    QStringList calls;
    bool OnNewDocument() override {
        calls << "new";
        return CDocument::OnNewDocument();
    }
    bool OnOpenDocument(const QString& path) override {
        calls << "open:" + path;
        return openOk;
    }
    bool OnSaveDocument(const QString& path) override {
        calls << "save:" + path;
        // The path itself picks the outcome: "/x/fail.vl3" fails, "/x/good.vl3" succeeds.
        return !path.contains("fail");
    }
    bool SaveModified() override {
        calls << "ask";
        return allowClose;
    }
};

// Counts what the framework tells a view. Only activations are counted; a call with false adds
// nothing.
struct TestView : CView {
    using CView::CView;
    int initial = 0;
    QList<qintptr> hints;
    int activations = 0;
    void OnInitialUpdate() override { ++initial; }
    void OnUpdate(CView*, qintptr hint, QObject*) override { hints << hint; }
    void OnActivateView(bool active) override { activations += active ? 1 : 0; }
};

// A frame that carries a second view of its own, as a multi-view document frame does.
struct TwoViewFrame : CChildFrameBase {
    TestView* second = nullptr;
    TwoViewFrame() {
        // The view is made before the frame has a document, hence the null. It is attached later,
        // when the template opens one, and being added in the constructor it comes ahead of the
        // template's own view.
        second = new TestView(nullptr);
        AddView(second);
    }
};

// Read by the document factory at the moment a document is made. A test gets no pointer to the
// document before its open hook has run, so it cannot set openOk on the object in time.
bool g_failOpen = false;
CDocTemplate MakeTemplate(bool twoViews) {
    return CDocTemplate(
        130,
        [] {
            auto* d = new TestDoc;
            d->openOk = !g_failOpen;
            return d;
        },
        [twoViews]() -> CChildFrameBase* {
            // The branches return different pointer types, so the lambda has to spell out its
            // return type.
            if (twoViews)
                return new TwoViewFrame;
            return new CChildFrameBase;
        },
        [](CDocument* d) { return new TestView(d); });
}
} // namespace

TEST(DocView, NewAndOpenBuildFrameWithViewsInTabbedArea) {
    std::unique_ptr<QMdiArea> area(CreateTabbedMdiArea());
    EXPECT_EQ(area->viewMode(), QMdiArea::TabbedView);
    CDocTemplate tpl = MakeTemplate(false);
    tpl.SetDefaultTitle("Scan");

    auto* fresh = static_cast<TestDoc*>(tpl.OpenDocumentFile(QString(), area.get()));
    ASSERT_TRUE(fresh);
    // A document without a path is titled with the template's default title and a number: "Scan"
    // gives "Scan1".
    EXPECT_EQ(fresh->GetTitle(), "Scan1");
    EXPECT_TRUE(fresh->GetPathName().isEmpty());
    EXPECT_EQ(fresh->GetDocTemplate(), &tpl);
    // The whole list is compared, so a second call or a call to the open hook would fail the test.
    EXPECT_EQ(fresh->calls, QStringList{"new"});

    auto* opened = static_cast<TestDoc*>(tpl.OpenDocumentFile("/data/job 1.vl3", area.get()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->GetPathName(), "/data/job 1.vl3");
    EXPECT_EQ(opened->GetTitle(), "job 1.vl3");
    EXPECT_FALSE(opened->IsModified());

    ASSERT_EQ(area->subWindowList().size(), 2);
    auto* frame = qobject_cast<CChildFrameBase*>(area->subWindowList()[1]);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetDocument(), opened);
    EXPECT_EQ(frame->windowTitle(), "job 1.vl3");
    ASSERT_EQ(opened->GetViews().size(), 1);
    // The initial update must come exactly once for each opening.
    EXPECT_EQ(static_cast<TestView*>(opened->GetViews()[0])->initial, 1);
    EXPECT_EQ(tpl.GetDocuments().size(), 2);

    // A title change reaches the frame.
    opened->SetTitle("renamed");
    EXPECT_EQ(frame->windowTitle(), "renamed");
}

TEST(DocView, FailedOpenLeavesNothingBehind) {
    std::unique_ptr<QMdiArea> area(CreateTabbedMdiArea());
    CDocTemplate tpl = MakeTemplate(false);
    g_failOpen = true;
    CDocument* doc = tpl.OpenDocumentFile("/missing.vl3", area.get());
    // Set back before the checks, as the other tests share this global.
    g_failOpen = false;
    EXPECT_EQ(doc, nullptr);
    EXPECT_TRUE(area->subWindowList().isEmpty());
    EXPECT_TRUE(tpl.GetDocuments().isEmpty());
}

TEST(DocView, UpdateAllViewsSkipsSenderAndSwitchShowsOneView) {
    std::unique_ptr<QMdiArea> area(CreateTabbedMdiArea());
    CDocTemplate tpl = MakeTemplate(true);
    CDocument* doc = tpl.OpenDocumentFile(QString(), area.get());
    ASSERT_TRUE(doc);
    // TwoViewFrame has no Q_OBJECT macro, so qobject_cast cannot be used for it.
    auto* frame = dynamic_cast<TwoViewFrame*>(area->subWindowList()[0]);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->GetViews().size(), 2);
    // The frame's own view came first; the template's view is the second in the stack.
    auto* second = frame->second;
    ASSERT_EQ(frame->GetViews()[0], second);
    // The names run against the positions: second is at index 0 and first at index 1.
    auto* first = static_cast<TestView*>(frame->GetViews()[1]);
    // The view the frame made itself is attached to the document too.
    EXPECT_EQ(second->GetDocument(), doc);
    EXPECT_EQ(doc->GetViews().size(), 2);
    EXPECT_EQ(second->initial, 1);

    // The first argument is the sender, which is left out because it already knows of its change.
    // The exact match with {7} also shows that opening sent the other view no hint.
    doc->UpdateAllViews(first, 7);
    EXPECT_TRUE(first->hints.isEmpty());
    EXPECT_EQ(second->hints, QList<qintptr>{7});

    // isVisible is true only if the parent widgets are shown as well, so the area must be shown
    // before the checks below.
    area->show();
    EXPECT_EQ(frame->GetActiveView(), second);
    EXPECT_TRUE(frame->SwitchView(first));
    EXPECT_EQ(frame->GetActiveView(), first);
    EXPECT_EQ(first->activations, 1);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(second->isVisible());
    // Index 5 is out of range with two views: the switch is refused and index 1 stays active.
    EXPECT_FALSE(frame->SwitchView(5));
    EXPECT_EQ(frame->GetActiveViewIndex(), 1);
}

TEST(DocView, SaveAndCloseFollowTheHooks) {
    std::unique_ptr<QMdiArea> area(CreateTabbedMdiArea());
    CDocTemplate tpl = MakeTemplate(false);
    // QPointer turns null when its object is deleted, which lets the end of the test check the
    // deletion without touching freed memory.
    QPointer<TestDoc> doc = static_cast<TestDoc*>(tpl.OpenDocumentFile(QString(), area.get()));
    ASSERT_TRUE(doc);
    doc->SetModifiedFlag();

    // A failed save must keep the modified flag and must not take over the path, or unsaved work
    // would look saved.
    EXPECT_FALSE(doc->DoSave("/x/fail.vl3"));
    EXPECT_TRUE(doc->IsModified());
    EXPECT_TRUE(doc->GetPathName().isEmpty());
    EXPECT_TRUE(doc->DoSave("/x/good.vl3"));
    EXPECT_FALSE(doc->IsModified());
    EXPECT_EQ(doc->GetTitle(), "good.vl3");

    QPointer<QMdiSubWindow> frame = area->subWindowList()[0];
    doc->allowClose = false;
    // Closing the frame asks the document through SaveModified. The refusal must leave both frame
    // and document alive.
    EXPECT_FALSE(frame->close());
    ASSERT_TRUE(doc);
    EXPECT_TRUE(frame);

    doc->allowClose = true;
    EXPECT_TRUE(frame->close());
    // No event loop runs in this test, so the deletions that closing has deferred are carried out
    // here by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(doc);
    EXPECT_FALSE(frame);
    EXPECT_TRUE(tpl.GetDocuments().isEmpty());
}
