#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

class QSettings;

// Typed access to the program's two settings stores: the per-user store (organisation
// "Quillmere", application "Velmora v2.2") and the machine-wide store (application
// "Velmora/2.2", found through XDG_CONFIG_DIRS). Sections are groups; an empty section names the
// store's root. Every call opens the store afresh, so machine values are read again at every use.
// A batched store keeps one open store for its lifetime: its writes reach the file together at
// Flush() or when the last copy of the store object ends, so writing a long list costs one file
// write instead of one per value.
class CSettingsStore {
public:
    enum Scope { User, Machine };
    enum WriteMode { WriteThrough, Batched };

    explicit CSettingsStore(Scope scope = User, WriteMode mode = WriteThrough);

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

    // Writes a batched store's pending values to the file; true when written (always true for a
    // write-through store, whose values are written at once).
    bool Flush();

    // The file that backs the store.
    QString FileName() const;
    // Every file the store's values come from: its own, then (for the machine store) the
    // organisation's file it falls back to for keys its own lacks.
    QStringList SourceFiles() const;

private:
    bool Write(const QString& path, const QVariant& value);
    QVariant Read(const QString& path) const;

    Scope m_scope;
    std::shared_ptr<QSettings> m_batch;
};
