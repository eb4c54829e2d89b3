#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Typed access to the program's two settings stores: the per-user store (organisation
// "Quillmere", application "Velmora v2.2") and the machine-wide store (application
// "Velmora/2.2", found through XDG_CONFIG_DIRS). Sections are groups; an empty section names the
// store's root. Every call opens the store afresh, so machine values are read again at every use.
class CSettingsStore {
public:
    enum Scope { User, Machine };

    explicit CSettingsStore(Scope scope = User);

    int GetInt(const QString& section, const QString& key, int defaultValue) const;
    QString GetString(const QString& section, const QString& key,
                      const QString& defaultValue = QString()) const;
    // A raw binary value, or an empty array when there is none.
    QByteArray GetBinary(const QString& section, const QString& key) const;
    bool Contains(const QString& section, const QString& key) const;
    QStringList Keys(const QString& section) const;

    bool PutInt(const QString& section, const QString& key, int value);
    bool PutString(const QString& section, const QString& key, const QString& value);
    bool PutBinary(const QString& section, const QString& key, const QByteArray& value);
    bool Remove(const QString& section, const QString& key);

    // The file that backs the store.
    QString FileName() const;

private:
    Scope m_scope;
};
