/*
 * Answers the check-in and check-out views from the application's integer settings: nonzero reads
 * as true, and 0 or 1 is stored.
 */
#include "app/AppCsvViewsHost.h"

#include "app/Velmora4App.h"

bool CAppCsvViewsHost::CheckoutViewEnabled() const {
    return m_app.m_CSV_ENABLE_CHECKOUTVIEW != 0;
}

bool CAppCsvViewsHost::CheckinTabShown() const {
    return m_app.m_DISPLAY_CHECKIN_TABVIEW != 0;
}

void CAppCsvViewsHost::SetCheckinTabShown(bool shown) {
    m_app.m_DISPLAY_CHECKIN_TABVIEW = shown ? 1 : 0;
}
