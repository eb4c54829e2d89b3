/*
 * Sets the process-wide application identity and default locale through Qt, and builds the display
 * name from the same version macro.
 */
#include "app/ProgramIdentity.h"

#include <QCoreApplication>
#include <QLocale>
#include <QString>

void SetProgramIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Quillmere"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora v2.2"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION_STRING));
}

QString ProgramNameAndVersion() {
    // Adjacent literals join at compile time, so the macro must be a string literal.
    return QStringLiteral("Velmora " VELMORA_VERSION_STRING);
}

void SetProgramLocale() {
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
}
