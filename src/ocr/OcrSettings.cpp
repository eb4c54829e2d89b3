/*
 * Holds the process's current OCR settings and moves the on/off switch and the language list to
 * and from the settings store. Reading repairs an unusable list; the current settings are set and
 * fetched as whole copies under a mutex, so a reader never sees half a change.
 */
#include "ocr/OcrSettings.h"

#include "ocr/OcrEngine.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"

#include <mutex>

namespace {
std::mutex g_settingsMutex;
COcrSettings g_settings;
} // namespace

QString COcrSettings::DefaultLanguages(const QString& dataPath) {
    QStringList present;
    for (const QString& name : {QStringLiteral("jpn"), QStringLiteral("eng")})
        if (COcrEngine::MissingLanguages(name, dataPath).isEmpty())
            present.append(name);
    // With only eng installed this gives "eng"; with neither, both names, so the list is never
    // empty.
    return present.isEmpty() ? QStringLiteral("jpn+eng") : present.join(u'+');
}

COcrSettings COcrSettings::Read(const CSettingsStore& store, QString* replaced) {
    const QString section = QStringLiteral("Settings");
    COcrSettings s;
    s.enabled = store.GetInt(section, QStringLiteral("OCR_ENABLED"), 0) != 0;
    const QString key = QStringLiteral("OCR_LANGUAGES");
    const QString languages = store.GetString(section, key);
    s.languages = COcrEngine::NormalLanguages(languages);
    if (replaced)
        replaced->clear();
    // A list that normalises to nothing, or holds even one name not meant for recognition, is
    // replaced whole.
    if (s.languages.isEmpty() || !COcrEngine::NonRecognitionLanguages(s.languages).isEmpty()) {
        s.languages = DefaultLanguages();
        // An absent value is a first start, not a replaced list.
        if (replaced && store.Contains(section, key))
            *replaced = LoadResString(7701, languages, s.languages);
    }
    return s;
}

bool COcrSettings::Write(CSettingsStore& store) const {
    const QString section = QStringLiteral("Settings");
    // If the first write fails, the languages are not written.
    return store.PutInt(section, QStringLiteral("OCR_ENABLED"), enabled ? 1 : 0) &&
           store.PutString(section, QStringLiteral("OCR_LANGUAGES"), languages);
}

void SetOcrSettings(const COcrSettings& settings) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_settings = settings;
}

COcrSettings GetOcrSettings() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_settings;
}
