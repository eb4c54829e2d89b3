#pragma once

// What the check-in and check-out views read of and ask from the application object: the
// check-out switch and whether the check-in view shows its detail tab. The application installs
// its adapter with SetCsvViewsHost; without one (tools, tests) a plain holder answers.
class ICsvViewsHost {
public:
    virtual ~ICsvViewsHost() = default;

    // m_CSV_ENABLE_CHECKOUTVIEW: completing check-in leads to the check-out view.
    virtual bool CheckoutViewEnabled() const = 0;
    // m_DISPLAY_CHECKIN_TABVIEW: the check-in view's detail tab is shown.
    virtual bool CheckinTabShown() const = 0;
    virtual void SetCheckinTabShown(bool shown) = 0;
};

// A plain holder of the values.
class CCsvViewsHostValues : public ICsvViewsHost {
public:
    bool m_checkoutViewEnabled = true;
    bool m_checkinTabShown = false;

    bool CheckoutViewEnabled() const override { return m_checkoutViewEnabled; }
    bool CheckinTabShown() const override { return m_checkinTabShown; }
    void SetCheckinTabShown(bool shown) override { m_checkinTabShown = shown; }
};

// The host in force: the installed one, else the built-in holder.
ICsvViewsHost& CsvViewsHost();
// Installs a host (null puts the built-in holder back). The caller keeps ownership.
void SetCsvViewsHost(ICsvViewsHost* host);
// The built-in holder, for set-up and tests.
CCsvViewsHostValues& DefaultCsvViewsHost();
