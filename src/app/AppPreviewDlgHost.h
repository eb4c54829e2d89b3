#pragma once

#include "scanviews/PreviewDlgHost.h"

class CVelmora4App;

// The application object as the host of the preview dialog: the dialog's view and stamp settings
// are the application's fields, written back to the settings at exit. Installed by the application
// object for its lifetime.
class CAppPreviewDlgHost : public IPreviewDlgHost {
public:
    explicit CAppPreviewDlgHost(CVelmora4App& app) : m_app(app) {}

    int Value(PreviewValue which) const override;
    void SetValue(PreviewValue which, int value) override;

private:
    int* Field(PreviewValue which) const;

    CVelmora4App& m_app;
};
