/*
 * Keeps window geometry and the current tab in the settings store, under value names built from
 * the key given at construction. Saving with a null widget stores nothing, and restoring without
 * usable data changes nothing.
 */
#include "platform/WindowStateStore.h"

#include "platform/SettingsStore.h"

#include <QTabWidget>
#include <QWidget>

namespace {
const QString kSection = QStringLiteral("WindowState");
}

CWindowStateStore::CWindowStateStore(const QString& key) : m_key(key) {}

void CWindowStateStore::SaveGeometry(const QWidget* window) {
    if (window)
        CSettingsStore().PutBinary(kSection, m_key + QStringLiteral("_geometry"), window->saveGeometry());
}

bool CWindowStateStore::RestoreGeometry(QWidget* window) const {
    if (!window)
        return false;
    const QByteArray g = CSettingsStore().GetBinary(kSection, m_key + QStringLiteral("_geometry"));
    return !g.isEmpty() && window->restoreGeometry(g);
}

void CWindowStateStore::SaveActivePage(const QTabWidget* tabs) {
    if (tabs)
        CSettingsStore().PutInt(kSection, m_key + QStringLiteral("_page"), tabs->currentIndex());
}

bool CWindowStateStore::RestoreActivePage(QTabWidget* tabs) const {
    if (!tabs)
        return false;
    // The default -1 stands for "nothing stored"; an index past the present tabs is refused too,
    // as when page 3 was saved and only three tabs exist.
    const int page = CSettingsStore().GetInt(kSection, m_key + QStringLiteral("_page"), -1);
    if (page < 0 || page >= tabs->count())
        return false;
    tabs->setCurrentIndex(page);
    return true;
}

void CWindowStateStore::Save(const QWidget* window, const QTabWidget* tabs) {
    SaveGeometry(window);
    SaveActivePage(tabs);
}

bool CWindowStateStore::Restore(QWidget* window, QTabWidget* tabs) const {
    // Both run before the results are combined, so a failed geometry does not keep the page from
    // being restored.
    const bool g = RestoreGeometry(window);
    const bool p = tabs ? RestoreActivePage(tabs) : true;
    return g && p;
}
