#pragma once

// What every start of the program sets before it reads settings or files, whether it opens
// windows or only converts on the command line.

// The organisation, name and version the program is known by (Qt's application settings).
void SetProgramIdentity();
// Numbers and dates are formatted the Japanese way.
void SetProgramLocale();
