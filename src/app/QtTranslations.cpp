#include "app/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool InstallQtTranslations(QCoreApplication& app) {
    // Once per application: a second call finds the translator it installed.
    const QString name = QStringLiteral("qtbaseJapanese");
    if (app.findChild<QTranslator*>(name))
        return true;
    auto* translator = new QTranslator(&app);
    translator->setObjectName(name);
    if (!translator->load(QStringLiteral("qtbase_ja"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}
