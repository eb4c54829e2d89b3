#pragma once

#include "imagedoc/ImageDocHost.h"

class CVelmora4App;

// The application object as the host of the image documents; installed by the application
// object for its lifetime.
class CAppImageDocHost : public IImageDocHost {
public:
    explicit CAppImageDocHost(CVelmora4App& app) : m_app(app) {}

    short TakeOpenDocHint() override;
    void CountImageDocument(int delta) override;
    bool DirectPrint() const override;
    QString DirectPrintPrinterName() const override;
    bool IsScanning() const override;
    bool EnableThumbView() const override;
    void SetEnableThumbView(bool on) override;
    int DisplayMode() const override;
    bool DisplayHighRes() const override;
    void SetDisplayHighRes(bool on) override;
    bool DisplayHighResThumb() const override;
    void SetDisplayHighResThumb(bool on) override;
    // Also writes the binary value "thumbnailSize" at once.
    void SetThumbnailSize(const QSize& size) override;
    QToolBar* ImageToolBar() const override;
    bool CanEditImage() const override;
    bool KvdAvailable() const override;
    bool KvdNewApi() const override;
    QWidget* MainWindow() const override;
    void ToolbarStateChanged() override;
    // The program's save dialog (four-type checks on the offered types, with their notes).
    QString RunSaveAsDialog(const ImageSaveAsRequest& request) override;
    bool OpenDocumentFile(const QString& path) override;

private:
    CVelmora4App& m_app;
};
