#pragma once

#include "imagedoc/ImagePrintHost.h"

class CVelmora4App;

// The application object as the host of image printing and print preview: its shrink setting,
// its printer, the command-line printer and the print state of the main frame.
class CAppImagePrintHost : public IImagePrintHost {
public:
    explicit CAppImagePrintHost(CVelmora4App& app) : m_app(app) {}

    bool ShrinkPrint() const override;
    void SetShrinkPrint(bool on) override;
    void ConfigurePrinter(QPrinter& printer) override;
    bool SelectNamedPrinter(QPrinter& printer, const QString& name) override;
    void DirectPrintFailed(const QString& reason) override;
    void BeginPrinting(bool preview) override;
    void EndPrinting(bool preview) override;

private:
    CVelmora4App& m_app;
};
