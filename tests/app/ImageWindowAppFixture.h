#pragma once

#include "app/AppImageViewCommands.h"
#include "app/MainFrame.h"
#include "app/Velmora4App.h"
#include "imagedoc/ChildViewTIFF.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "imagedoc/ViewTIFF.h"
#include "platform/DocTemplate.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// A grey TIFF of `count` pages in a new folder; page i is 8 i pixels wider than the first, so pages
// tell apart.
inline QString WriteGreyPages(const QString& name, int count, int width, int height) {
    const QString path = testenv::NewFolder(QStringLiteral("pages")) + u'/' + name;
    std::vector<fixtures::Page> pages;
    for (int i = 0; i < count; ++i)
        pages.push_back(fixtures::MakePage(fixtures::Kind::Grey, width + 8 * i, height));
    EXPECT_TRUE(fixtures::WriteTiff(path, pages));
    return path;
}

// A main window with the image template and the image view's commands installed, shown, in
// which image documents are opened and made active.
class ImageWindowAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        imageTemplate = std::make_unique<CDocTemplate>(
            382, [] { return new CRQ9TIFFDoc; }, [] { return new CChildViewTIFF; },
            [](CDocument* d) { return new CViewTIFF(d); });
        app.m_pImageDocTemplate = imageTemplate.get();
        frame = new CMainFrame(&app);
        ASSERT_TRUE(frame->OnCreate());
        app.m_pMainFrame = frame;
        InstallImageViewCommands(*frame);
        frame->show();
    }
    void TearDown() override {
        delete frame;
        imageTemplate.reset();
    }
    // Opens a file into the main window as its active document (null when the open fails).
    CRQ9TIFFDoc* OpenActive(const QString& file) {
        auto* doc = qobject_cast<CRQ9TIFFDoc*>(imageTemplate->OpenDocumentFile(file, frame->MdiArea()));
        if (doc)
            frame->MdiArea()->setActiveSubWindow(frame->MdiArea()->subWindowList().last());
        return doc;
    }

    CVelmora4App app;
    std::unique_ptr<CDocTemplate> imageTemplate;
    CMainFrame* frame = nullptr;
};
