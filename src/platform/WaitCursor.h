#pragma once

#include <QApplication>

// The wait cursor for the lifetime of the object (nested uses stack).
class CWaitCursorScope {
public:
    CWaitCursorScope() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CWaitCursorScope() { QApplication::restoreOverrideCursor(); }
    CWaitCursorScope(const CWaitCursorScope&) = delete;
    CWaitCursorScope& operator=(const CWaitCursorScope&) = delete;
};
