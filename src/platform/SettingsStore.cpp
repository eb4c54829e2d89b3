/*
 * Reads and writes grouped values through QSettings, using either a fresh object per call or one
 * kept for the store's life. The typed methods join section and key into a path and pass it to
 * Read or Write, which pick between the two modes. Write-through changes are synced before the
 * call returns. Batched changes wait in a QSettings object that copies of the store share, and
 * reads through it already see them.
 */
#include "platform/SettingsStore.h"

#include <QSettings>
#include <memory>

namespace {
std::unique_ptr<QSettings> Open(CSettingsStore::Scope scope) {
    // Fallbacks stay on here, so a key missing from the application's file is looked up in the
    // organisation's; SourceFiles lists both for that reason.
    if (scope == CSettingsStore::Machine)
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope,
                                           QStringLiteral("Quillmere"), QStringLiteral("Velmora/2.2"));
    auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                         QStringLiteral("Quillmere"), QStringLiteral("Velmora v2.2"));
    // The user's values only: no fallback to organisation-wide or system files.
    s->setFallbacksEnabled(false);
    return s;
}

// "View" and "Zoom" give "View/Zoom"; with an empty section the key stands alone, without a
// leading slash.
QString Path(const QString& section, const QString& key) {
    return section.isEmpty() ? key : section + u'/' + key;
}

bool Commit(QSettings& s) {
    // The status is read after sync, since setValue and remove change memory only and a failed
    // file write shows up here.
    s.sync();
    return s.status() == QSettings::NoError;
}
} // namespace

CSettingsStore::CSettingsStore(Scope scope, WriteMode mode) : m_scope(scope) {
    if (mode == Batched)
        m_batch = Open(scope);
}

bool CSettingsStore::Write(const QString& path, const QVariant& value) {
    if (m_batch) {
        m_batch->setValue(path, value);
        // Tells only of errors met so far; whether the value reached the file is known from Flush.
        return m_batch->status() == QSettings::NoError;
    }
    auto s = Open(m_scope);
    s->setValue(path, value);
    return Commit(*s);
}

QVariant CSettingsStore::Read(const QString& path) const {
    if (m_batch)
        return m_batch->value(path);
    return Open(m_scope)->value(path);
}

bool CSettingsStore::Flush() {
    return m_batch ? Commit(*m_batch) : true;
}

int CSettingsStore::GetInt(const QString& section, const QString& key, int defaultValue) const {
    const QVariant v = Read(Path(section, key));
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    // Goes through text because values read back from a settings file can be strings: " 42 " gives
    // 42, while "abc", "1.5" or a number too large for int gives the default.
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : defaultValue;
}

QString CSettingsStore::GetString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    const QVariant v = Read(Path(section, key));
    // A stored empty string is returned as it is; the default stands in only for a missing key.
    return v.isValid() ? v.toString() : defaultValue;
}

QByteArray CSettingsStore::GetBinary(const QString& section, const QString& key) const {
    return Read(Path(section, key)).toByteArray();
}

bool CSettingsStore::Contains(const QString& section, const QString& key) const {
    return Read(Path(section, key)).isValid();
}

QStringList CSettingsStore::Keys(const QString& section) const {
    // Shares the batch object or owns a temporary one, so the rest of the method is the same for
    // both modes.
    auto s = m_batch ? m_batch : std::shared_ptr<QSettings>(Open(m_scope));
    if (!section.isEmpty())
        s->beginGroup(section);
    // Only keys directly in the section are listed, not those of groups nested in it.
    QStringList keys = s->childKeys();
    // The batch object outlives this call, and a group left open would be put before the path of
    // each later read and write.
    if (!section.isEmpty())
        s->endGroup();
    return keys;
}

bool CSettingsStore::PutInt(const QString& section, const QString& key, int value) {
    return Write(Path(section, key), value);
}

bool CSettingsStore::PutString(const QString& section, const QString& key, const QString& value) {
    return Write(Path(section, key), value);
}

bool CSettingsStore::PutBinary(const QString& section, const QString& key, const QByteArray& value) {
    return Write(Path(section, key), value);
}

bool CSettingsStore::Remove(const QString& section, const QString& key) {
    if (m_batch) {
        m_batch->remove(Path(section, key));
        return m_batch->status() == QSettings::NoError;
    }
    auto s = Open(m_scope);
    // QSettings also removes what is nested below the key: removing "View" takes "View/Zoom" with
    // it.
    s->remove(Path(section, key));
    return Commit(*s);
}

QString CSettingsStore::FileName() const {
    return m_batch ? m_batch->fileName() : Open(m_scope)->fileName();
}

QStringList CSettingsStore::SourceFiles() const {
    QStringList files{FileName()};
    // Without an application name, QSettings opens the organisation-wide file.
    if (m_scope == Machine)
        files.append(QSettings(QSettings::NativeFormat, QSettings::SystemScope, QStringLiteral("Quillmere"))
                         .fileName());
    return files;
}
