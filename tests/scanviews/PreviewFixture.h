#pragma once
// The preview dialog against a settings document, fixture page files, and a worker thread that
// makes its requests through the scan engine's bridge as a scan session does.

#include "platform/View.h"
#include "scanengine/CScanBridge.h"
#include "scanengine/ScanOwner.h"
#include "scanparam/ScanFormView.h"
#include "scanparam/ScanPrefDoc.h"
#include "scanviews/CPreviewDlg.h"
#include "support/FixtureImages.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace previewtest {

// A scan view with only a file-name edit: the document's current file name.
class NameView : public CView, public IScanFormView {
public:
    explicit NameView(CDocument* doc) : CView(doc) {}
    QString FileNameText() const override { return m_name; }
    void SetFileNameText(const QString& name) override { m_name = name; }
    QString m_name = QStringLiteral("docname");
};

// The owner a scan session reaches the dialog through.
class BridgeOwner : public ScanOwner {
public:
    explicit BridgeOwner(PreviewHost* preview) : m_preview(preview) {}
    ScanOwnerKind Kind() const override { return ScanOwnerKind::SettingsView; }
    CScanParam* ViewScanParam() override { return nullptr; }
    QString DocumentTitle() const override { return QString(); }
    void ShowStatusText(int, long) override {}
    void ControlSysMenu(int, long) override {}
    void SetProgressPos(int) override {}
    void StorePageSettings(const tagScanParamBlock&) override {}
    PreviewHost* Preview() override { return m_preview; }

private:
    PreviewHost* m_preview;
};

// What the worker body calls: each request is one blocking call through the bridge.
class Requests {
public:
    explicit Requests(CScanBridge& bridge) : m_bridge(bridge) {}
    template <class F> void operator()(F&& f) {
        m_bridge.Call([&](ScanOwner& o) { f(*o.Preview()); });
    }

private:
    CScanBridge& m_bridge;
};

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a one-page TIFF and returns its path.
    QString WritePage(fixtures::Kind kind, int width, int height, const QString& name = QString(),
                      double dpi = 200.0);
    // Runs body on a worker thread; the test's thread pumps until it ends.
    void RunWorker(const std::function<void(Requests&)>& body);
    // Loads a page through a worker's request; false when it was not shown.
    bool Prepare(const QString& path, const QString& pageName = QStringLiteral("page0001"));
    // Pumps events until done() holds or 20 s passed; false on the time limit.
    static bool PumpUntil(const std::function<bool()>& done);

    CScanParam& Params() { return doc->m_scanParam; }

    std::unique_ptr<CScanPrefDoc> doc;
    std::unique_ptr<NameView> view;
    std::unique_ptr<CPreviewDlg> dlg;
    QString dir;
};

} // namespace previewtest

// The suites of the dialog and of its requests share the fixture.
class PreviewDialog : public previewtest::PreviewTest {};
class PreviewRequests : public previewtest::PreviewTest {
protected:
    // Saves the shown page through the request and reads it back.
    fixtures::ReadPage SaveAndRead(int* width = nullptr, int* height = nullptr) {
        const QString target = dir + QStringLiteral("/saved.tif");
        int w = -1, h = -1;
        RunWorker([&](previewtest::Requests& call) {
            call([&](PreviewHost& p) { p.SaveToFile(target, &w, &h); });
        });
        if (width)
            *width = w;
        if (height)
            *height = h;
        fixtures::ReadPage page;
        EXPECT_TRUE(fixtures::ReadTiffPage(target, 0, page));
        return page;
    }
};
