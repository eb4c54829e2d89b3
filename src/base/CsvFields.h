#pragma once

#include <QString>
#include <QStringList>

// CSV fields of the program's job and name-list files.
//
// A line holding a tab outside double quotes is tab-separated (a run of tabs counts as one separator),
// otherwise comma-separated (every comma separates, so empty fields stay, and a comma at the end
// adds an empty last field). Double quotes enclose text holding separators; inside quotes a
// doubled quote stands for one quote. A field of exactly one blank comes back empty.

inline constexpr int kMaxCsvFields = 256;

// Appends the line's fields (at most 256) to the array; the array is not emptied first.
void SplitCsvLine(const QString& line, QStringList& fields);
// The number of fields SplitCsvLine gives for the line, at most 256.
int CountCsvFields(const QString& line);
// Doubles every double quote of the field; true when the field then needs enclosing quotes
// (it holds a comma, a tab or a double quote). Such a field, written between double quotes,
// comes back unchanged from SplitCsvLine.
bool CsvEscapeField(QString& field);

// The number of fields of the file's first line; 0 when the file cannot be opened (missing, or
// held locked by another holder) or its first line is empty.
int GetCsvFileColumnCount(const QString& path);
// 1 when every row up to the end of the file (or its first empty line) has "完了" as its second
// field, else 0 (also 0 when a row has fewer than 2 fields or the file cannot be opened).
int IsCsvJobFileFinished(const QString& path);
