#include "platform/SettingsStore.h"

#include <QSettings>
#include <memory>

namespace {
std::unique_ptr<QSettings> Open(CSettingsStore::Scope scope) {
    if (scope == CSettingsStore::Machine)
        return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::SystemScope,
                                           QStringLiteral("Quillmere"), QStringLiteral("Velmora/2.2"));
    auto s = std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                         QStringLiteral("Quillmere"), QStringLiteral("Velmora v2.2"));
    // The user's values only: no fallback to organisation-wide or system files.
    s->setFallbacksEnabled(false);
    return s;
}

QString Path(const QString& section, const QString& key) {
    return section.isEmpty() ? key : section + u'/' + key;
}

bool Commit(QSettings& s) {
    s.sync();
    return s.status() == QSettings::NoError;
}
} // namespace

CSettingsStore::CSettingsStore(Scope scope) : m_scope(scope) {}

int CSettingsStore::GetInt(const QString& section, const QString& key, int defaultValue) const {
    auto s = Open(m_scope);
    const QVariant v = s->value(Path(section, key));
    if (!v.isValid())
        return defaultValue;
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : defaultValue;
}

QString CSettingsStore::GetString(const QString& section, const QString& key,
                                  const QString& defaultValue) const {
    auto s = Open(m_scope);
    const QVariant v = s->value(Path(section, key));
    return v.isValid() ? v.toString() : defaultValue;
}

QByteArray CSettingsStore::GetBinary(const QString& section, const QString& key) const {
    auto s = Open(m_scope);
    return s->value(Path(section, key)).toByteArray();
}

bool CSettingsStore::Contains(const QString& section, const QString& key) const {
    auto s = Open(m_scope);
    return s->contains(Path(section, key));
}

QStringList CSettingsStore::Keys(const QString& section) const {
    auto s = Open(m_scope);
    if (!section.isEmpty())
        s->beginGroup(section);
    return s->childKeys();
}

bool CSettingsStore::PutInt(const QString& section, const QString& key, int value) {
    auto s = Open(m_scope);
    s->setValue(Path(section, key), value);
    return Commit(*s);
}

bool CSettingsStore::PutString(const QString& section, const QString& key, const QString& value) {
    auto s = Open(m_scope);
    s->setValue(Path(section, key), value);
    return Commit(*s);
}

bool CSettingsStore::PutBinary(const QString& section, const QString& key, const QByteArray& value) {
    auto s = Open(m_scope);
    s->setValue(Path(section, key), value);
    return Commit(*s);
}

bool CSettingsStore::Remove(const QString& section, const QString& key) {
    auto s = Open(m_scope);
    s->remove(Path(section, key));
    return Commit(*s);
}

QString CSettingsStore::FileName() const {
    return Open(m_scope)->fileName();
}
