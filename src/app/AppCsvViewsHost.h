#pragma once

#include "csvjob/CsvViewsHost.h"

class CVelmora4App;

// The application object as the host of the check-in and check-out views: the check-out switch
// and the check-in view's detail tab setting. Installed by the application object for its
// lifetime.
class CAppCsvViewsHost : public ICsvViewsHost {
public:
    explicit CAppCsvViewsHost(CVelmora4App& app) : m_app(app) {}

    bool CheckoutViewEnabled() const override;
    bool CheckinTabShown() const override;
    void SetCheckinTabShown(bool shown) override;

private:
    CVelmora4App& m_app;
};
