#pragma once

class QCoreApplication;

// Qt's own texts (standard buttons, file and page set-up dialogs) in the program's language:
// loads "qtbase_ja" from Qt's translations folder and installs it into the application, whatever
// the system's locale, because the program's own texts are Japanese. False when Qt's
// translations are not installed; the program then runs with Qt's English texts.
bool InstallQtTranslations(QCoreApplication& app);

// Dates in Qt's own dialogs (the modification dates of the file dialogs) in the program's
// language, whatever the system's locale: the system locale that Qt reads takes Japanese for its
// time category. Called once, before the application object exists; the process environment and
// the C library's locale stay as they are.
void ReadJapaneseDateLocale();
