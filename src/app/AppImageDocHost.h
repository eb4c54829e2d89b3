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

private:
    CVelmora4App& m_app;
};
