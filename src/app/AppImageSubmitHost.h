#pragma once

#include "imagedoc/ImageSubmitHost.h"

class CVelmora4App;

// The application object as the host of the image view's LPR print and simple colour copy: its
// LPR switch, owner name and destination lists, shown in the print-output dialogs.
class CAppImageSubmitHost : public IImageSubmitHost {
public:
    explicit CAppImageSubmitHost(CVelmora4App& app) : m_app(app) {}

    bool LprPrintEnabled() const override;
    QString CurrentOwnerName() const override;
    bool RunSubmitDialog(bool lprPrint, bool severalPages, QWidget* parent,
                         ImageSubmitChoice& choice) override;

private:
    CVelmora4App& m_app;
};
