#pragma once

#include <QString>

class QTabWidget;
class QWidget;

// Saves and restores a window's or dialog's geometry, and the active page of its tab widget, under
// a key in the per-user settings store (section "WindowState", values "<key>_geometry" and
// "<key>_page"), so resizable dialogs and property sheets reopen as the user left them.
class CWindowStateStore {
public:
    explicit CWindowStateStore(const QString& key);

    void SaveGeometry(const QWidget* window);
    // Returns false (and leaves the window as it is) when nothing usable was stored.
    bool RestoreGeometry(QWidget* window) const;

    void SaveActivePage(const QTabWidget* tabs);
    // Selects the stored page when it exists in the tab widget; returns whether it did.
    bool RestoreActivePage(QTabWidget* tabs) const;

    // Both at once; tabs may be null.
    void Save(const QWidget* window, const QTabWidget* tabs = nullptr);
    bool Restore(QWidget* window, QTabWidget* tabs = nullptr) const;

private:
    QString m_key;
};
