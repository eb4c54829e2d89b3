#pragma once

#include "base/FileNames.h"
#include "csvcore/CcsvtempleteRec.h"
#include "platform/TextCodec.h"

#include <QString>
#include <QStringList>

// Text rules shared by the CSV job files and the wizard.

// A field as a CSV line holds it: double quotes doubled, and enclosed in double quotes when it
// holds a comma, a TAB or a double quote.
QString QuoteCsvField(const QString& field);
// The fields, each quoted as needed, with the separator between every two.
QString JoinCsvFields(const QStringList& fields, const QString& separator);
// The fields of a line (SplitCsvLine on a fresh list).
QStringList CsvFieldsOf(const QString& line);
// TAB when the line holds a TAB, else ",".
QString DetectCsvSeparator(const QString& line);
// The lines of a text, ended by CR, LF or CR LF; a last line without an end counts.
QStringList SplitTextLines(const QString& text);

// True when the text is not empty and holds neither a double quote, a control character nor one of
// \ / : , ; * ? < > | ~.
bool IsAllowedNamePart(const QString& text);

// The most bytes a save name may take. It becomes a file name twice: followed by the output
// extension (".tif", 4 bytes) and by the result extension (at most the 7 bytes its field holds),
// and each must stay within the file system's 255 bytes.
inline constexpr qsizetype kMaxSaveNameBytes =
    kMaxFileNameBytes - FixedTextBytes(sizeof(tag_csvtempleteRec::m_resultExtension));

// The check of a save name, which becomes a file name in the save folder: 0 when it passes, else
// the message id of the first failed rule: a forbidden or control character (3011), a reserved
// device name (1002), a period first or last (3012), longer than maxLength characters when
// maxLength > 0 (3013), longer than kMaxSaveNameBytes bytes (3027), empty once trimmed (3014).
int CheckSaveName(const QString& name, int maxLength);
// The refusal of a save name that is too long, naming its 1-based row.
QString SaveNameTooLongText(int row);

// The status texts of the progress rows.
inline const QString kCsvStatusNotDone = QStringLiteral("未実施");
inline const QString kCsvStatusDone = QStringLiteral("完了");
inline const QString kCsvStatusClosed = QStringLiteral("未実施完了");
// The marker line between the sheet lines and the title line of a job file.
inline const QString kCsvHeaderMarker = QStringLiteral("[HEADERDATA_RQ91]");
