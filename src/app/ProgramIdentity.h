#pragma once

#include <QString>

// What every start of the program sets before it reads settings or files, whether it opens
// windows or only converts on the command line.

// The organisation, name and version the program is known by (Qt's application settings).
void SetProgramIdentity();
// "Velmora <version>": the program with the one version number it carries everywhere (the
// title bar, the usage text, the package).
QString ProgramNameAndVersion();
// Numbers and dates are formatted the Japanese way.
void SetProgramLocale();
