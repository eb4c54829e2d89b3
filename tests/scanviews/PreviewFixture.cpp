/*
 * Sets up a preview dialog on a settings document and drives it from a worker thread, as a scan
 * does. RunWorker carries requests over the bridge, and Prepare uses it to name and load a page.
 * The dialog and the view are built on the document, so SetUp creates it first and TearDown frees
 * it last.
 */
#include "PreviewFixture.h"

#include "scanengine/CScanWorker.h"
#include "scanviews/PreviewDlgHost.h"
#include "support/TestEnvironment.h"

#include <QApplication>
#include <QElapsedTimer>

namespace previewtest {

void PreviewTest::SetUp() {
    DefaultPreviewDlgHost() = CPreviewDlgHostValues();
    dir = testenv::NewFolder(QStringLiteral("preview"));
    doc = std::make_unique<CScanPrefDoc>();
    view = std::make_unique<NameView>(doc.get());
    doc->m_pActiveView = view.get();
    dlg = std::make_unique<CPreviewDlg>(doc.get(), nullptr);
}

void PreviewTest::TearDown() {
    dlg.reset();
    // Cleared before the view is freed, so the document is not left with a dangling pointer.
    doc->m_pActiveView = nullptr;
    view.reset();
    doc.reset();
}

QString PreviewTest::WritePage(fixtures::Kind kind, int width, int height, const QString& name, double dpi) {
    static int serial = 0;
    const QString path = dir + QStringLiteral("/") +
                         (name.isEmpty() ? QStringLiteral("page%1").arg(++serial) : name) +
                         QStringLiteral(".tif");
    const fixtures::Page page = fixtures::MakePage(kind, width, height, 1, 0, dpi);
    EXPECT_TRUE(fixtures::WriteTiff(path, {page})) << path.toStdString();
    return path;
}

void PreviewTest::RunWorker(const std::function<void(Requests&)>& body) {
    // Owner and bridge are declared before the worker and so outlive it, and the wait below keeps
    // the captured references valid.
    BridgeOwner owner(dlg.get());
    CScanBridge bridge(owner);
    CScanWorker worker;
    worker.Start([&] {
        Requests requests(bridge);
        body(requests);
    });
    ASSERT_TRUE(worker.WaitForEnd());
    EXPECT_EQ(bridge.RefusedCalls(), 0);
}

bool PreviewTest::Prepare(const QString& path, const QString& pageName) {
    int result = 0;
    RunWorker([&](Requests& call) {
        call([&](PreviewHost& p) { p.SetPageName(pageName); });
        call([&](PreviewHost& p) { result = p.PreparePreview(path); });
    });
    return result == 1 && dlg->m_pageLoaded == 1;
}

bool PreviewTest::PumpUntil(const std::function<bool()>& done) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > testenv::kWaitDeadlineMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace previewtest
