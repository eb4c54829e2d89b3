#pragma once

#include "csvcore/CcsvtempleteRec.h"

#include <QString>
#include <QStringList>

// A template file (".tpl"): the record image, a u32 byte length and the 256 column names, each
// quoted as a CSV field needs and followed by ",".

// The 256 default column names "列1" .. "列256".
QStringList DefaultCsvColumnNames();
// The whole file content.
QByteArray BuildCsvTemplateFile(const CcsvtempleteRec& rec, const QStringList& columnNames);
// Writes the file whole (never half: a failed write leaves any old file as it was).
bool WriteCsvTemplateFile(const QString& path, const CcsvtempleteRec& rec, const QStringList& columnNames,
                          QString* error = nullptr);

enum class CsvTemplateRead { Ok, CannotOpen, ReadError };
// Reads a template file into a fresh record and the column names (reset to the defaults first;
// names the file does not hold keep them). A short file leaves the rest at the constructed values.
CsvTemplateRead ReadCsvTemplateFile(const QString& path, CcsvtempleteRec& rec, QStringList* columnNames,
                                    QString* error = nullptr);
// The same on bytes already read.
void ParseCsvTemplateFile(const QByteArray& bytes, CcsvtempleteRec& rec, QStringList* columnNames);
