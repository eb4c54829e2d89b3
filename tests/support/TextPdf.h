#pragma once

#include <QString>

namespace fixtures {

// A one-page PDF whose page draws text only (no image), written to path; path is returned ("" when
// it could not be written).
QString WriteTextPdf(const QString& path);

} // namespace fixtures
