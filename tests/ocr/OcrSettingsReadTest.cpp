// The stored OCR language list: a list that is no list of recognition languages is replaced by
// the default and the replacement is said (one message), a repeated language is taken once, an
// absent list is a first start (the default, nothing said).

#include "ocr/OcrSettings.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"

#include <QFile>
#include <gtest/gtest.h>

TEST(OcrTextLayerFaults, StoredLanguageListsAreCheckedAndAReplacementIsSaid) {
    const QString section = QStringLiteral("Settings");
    const QString key = QStringLiteral("OCR_LANGUAGES");
    const QString fallback = COcrSettings::DefaultLanguages();
    struct Case {
        const char* stored; // nullptr: no value
        QString read;
        bool said;
    };
    const Case cases[] = {
        {"../../x", fallback, true},
        {"jpn+eng;rm -rf x", fallback, true},
        {"osd", fallback, true},
        {"jpn+osd", fallback, true},
        {"", fallback, true},
        {"jpn+", fallback, true},
        {"eng\n", fallback, true},
        {"jpn+eng\n", fallback, true},
        {"ｊｐｎ", fallback, true},
        {"eng+eng", QStringLiteral("eng"), false},
        {"jpn+eng+jpn", QStringLiteral("jpn+eng"), false},
        {"eng", QStringLiteral("eng"), false},
        {nullptr, fallback, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        QFile::remove(CSettingsStore().FileName());
        CSettingsStore store;
        if (c.stored) {
            ASSERT_TRUE(store.PutString(section, key, QString::fromUtf8(c.stored)));
        }
        QString said = QStringLiteral("left over");
        const COcrSettings s = COcrSettings::Read(store, &said);
        EXPECT_EQ(s.languages, c.read);
        if (c.said)
            EXPECT_EQ(said, LoadResString(7701, QString::fromUtf8(c.stored), fallback));
        else
            EXPECT_TRUE(said.isEmpty()) << said.toStdString();
    }
    QFile::remove(CSettingsStore().FileName());
}
