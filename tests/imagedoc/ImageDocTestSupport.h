#pragma once

#include "docparts/DocPartsHost.h"
#include "imagedoc/ImageDocHost.h"
#include "imagedoc/RQ9TIFFDoc.h"
#include "platform/DocTemplate.h"
#include "support/FixtureImages.h"
#include "support/TestEnvironment.h"

#include <QByteArray>
#include <QMdiArea>
#include <QString>
#include <QStringList>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

// The image documents' tests: a host that stands for the application, documents opened through
// the image template into an MDI area (frame, view, initial update), fixture files of every
// source kind and the checks on files the tests share.
namespace doctest {

class TestHost : public IImageDocHost {
public:
    short hint = 1;
    int count = 0;
    bool scanning = false;
    bool kvdAvailable = true;
    bool kvdNewApi = true;
    int dialogs = 0;
    ImageSaveAsRequest lastRequest;
    std::function<QString(const ImageSaveAsRequest&)> saveAs;
    bool enableThumbView = true;
    bool canEdit = false;
    int displayMode = 0;
    bool highRes = true;
    bool highResThumb = false;
    QToolBar* toolBar = nullptr;
    QWidget* mainWindow = nullptr;

    short TakeOpenDocHint() override {
        const short h = hint;
        hint = 1;
        return h;
    }
    void CountImageDocument(int delta) override { count += delta; }
    bool DirectPrint() const override { return false; }
    QString DirectPrintPrinterName() const override { return QString(); }
    bool IsScanning() const override { return scanning; }
    bool KvdAvailable() const override { return kvdAvailable; }
    bool KvdNewApi() const override { return kvdNewApi; }
    bool EnableThumbView() const override { return enableThumbView; }
    void SetEnableThumbView(bool on) override { enableThumbView = on; }
    bool CanEditImage() const override { return canEdit; }
    int DisplayMode() const override { return displayMode; }
    bool DisplayHighRes() const override { return highRes; }
    void SetDisplayHighRes(bool on) override { highRes = on; }
    bool DisplayHighResThumb() const override { return highResThumb; }
    void SetDisplayHighResThumb(bool on) override { highResThumb = on; }
    void SetThumbnailSize(const QSize& size) override { DefaultDocPartsHost().m_thumbnailSize = size; }
    QToolBar* ImageToolBar() const override { return toolBar; }
    QWidget* MainWindow() const override { return mainWindow; }
    QStringList openedFiles; // files the views asked the program to open
    bool OpenDocumentFile(const QString& path) override {
        openedFiles << path;
        return true;
    }
    QString RunSaveAsDialog(const ImageSaveAsRequest& request) override {
        ++dialogs;
        lastRequest = request;
        return saveAs ? saveAs(request) : QString();
    }
};

class ImageDocTestBase : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens a file as the program does (null when the open fails).
    CRQ9TIFFDoc* Open(const QString& path);
    // Closes the document and lets it be destroyed.
    void Close(CRQ9TIFFDoc* doc);
    QString Path(const QString& name) const { return dir + QLatin1Char('/') + name; }

    TestHost host;
    QString dir;
    std::unique_ptr<QMdiArea> area;
    std::unique_ptr<CDocTemplate> tmpl;
};

// Fixture files.
QString WriteTiffFile(const QString& path, const std::vector<fixtures::Page>& pages);
QString WriteJpegFile(const QString& path, int width = 64, int height = 48);
// A one-page PDF with a black Group 4 image and a red image mask over it (width pixels at 300 dpi).
QString WriteRedLayerPdf(const QString& path, int width, int height);
// A KVD document made by our KVD library from a TIFF file.
QString WriteKvdFile(const QString& path, const std::vector<fixtures::Page>& pages);

QByteArray ReadAll(const QString& path);
QByteArray Checksum(const QString& path);
using testenv::RunTool;

// Draws a black and a white 8 x 8 square at (8, 8) and (24, 8) into the current page.
void DrawMarks(CPageBitmap& bmp);
// True when the page shows those marks (a JPEG-tolerant test of the colours).
bool HasMarks(const CPageBitmap& bmp);

} // namespace doctest
