#pragma once

#include <QString>

namespace fixtures {

// Writes `to` as a copy of the language file `from` whose first part (Tesseract's network) is
// overwritten with noise: its table of parts is sound, loading it trips Tesseract's own checks.
bool WriteCorruptLanguageData(const QString& from, const QString& to);

} // namespace fixtures
