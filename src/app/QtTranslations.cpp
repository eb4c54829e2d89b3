#include "app/QtTranslations.h"

#include "app/CQtJapaneseTranslator.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <clocale>
#include <utility>
#include <vector>

bool InstallQtTranslations(QCoreApplication& app) {
    // Once per application: a second call finds the translator it installed.
    const QString name = QStringLiteral("qtbaseJapanese");
    if (app.findChild<QTranslator*>(name))
        return true;
    auto* translator = new CQtJapaneseTranslator(&app);
    translator->setObjectName(name);
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void ReadJapaneseDateLocale() {
    // The process locale comes from the environment as it stands; the Japanese time category
    // below is only for Qt's reading, as the C library may not have that locale installed.
    std::setlocale(LC_ALL, "");
    // Qt reads the system locale's categories from the environment once, on first use: with
    // Japanese dates then, the environment is put back at once.
    const char* const names[] = {"LC_ALL", "LC_TIME", "LC_NUMERIC", "LC_MONETARY", "LC_MESSAGES"};
    std::vector<std::pair<const char*, std::pair<bool, QByteArray>>> saved;
    for (const char* name : names)
        saved.push_back({name, {qEnvironmentVariableIsSet(name), qgetenv(name)}});
    const QByteArray all = qgetenv("LC_ALL");
    if (!all.isEmpty()) {
        // LC_ALL overrides every category: the other categories keep its value meanwhile.
        for (const char* name : {"LC_NUMERIC", "LC_MONETARY", "LC_MESSAGES"})
            qputenv(name, all);
        qunsetenv("LC_ALL");
    }
    qputenv("LC_TIME", QByteArrayLiteral("ja_JP.UTF-8"));
    (void)QLocale::system();
    for (const auto& [name, value] : saved) {
        if (value.first)
            qputenv(name, value.second);
        else
            qunsetenv(name);
    }
}
