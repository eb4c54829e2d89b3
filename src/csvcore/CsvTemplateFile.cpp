/*
 * Converts between a settings record with its 256 column names and the bytes of a template file.
 * Building and parsing work in memory only, and the write and read functions put the file access
 * around them. Parsing reports no errors: whatever the bytes do not supply keeps its default, so
 * an Ok from reading says that the bytes could be read, not that they were complete.
 */
#include "csvcore/CsvTemplateFile.h"

#include "csvcore/CsvJobText.h"
#include "platform/AtomicFileWriter.h"
#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QtEndian>

QStringList DefaultCsvColumnNames() {
    QStringList names;
    names.reserve(kCsvColumns);
    for (int i = 1; i <= kCsvColumns; ++i)
        names.append(QStringLiteral("列%1").arg(i));
    return names;
}

QByteArray BuildCsvTemplateFile(const CcsvtempleteRec& rec, const QStringList& columnNames) {
    QString names;
    // value(i) gives an empty string past the end of the list, so a shorter list still makes 256
    // fields.
    for (int i = 0; i < kCsvColumns; ++i)
        names += QuoteCsvField(columnNames.value(i)) + QLatin1Char(',');
    const QByteArray text = names.toUtf8();
    QByteArray bytes = rec.ToImage();
    // Counts bytes of UTF-8, not characters: the default name "列1" with its comma is 3 characters
    // but 5 bytes.
    const quint32 n = qToLittleEndian(quint32(text.size()));
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes.append(text);
    return bytes;
}

bool WriteCsvTemplateFile(const QString& path, const CcsvtempleteRec& rec, const QStringList& columnNames,
                          QString* error) {
    return CAtomicFileWriter::WriteFile(path, BuildCsvTemplateFile(rec, columnNames), error);
}

void ParseCsvTemplateFile(const QByteArray& bytes, CcsvtempleteRec& rec, QStringList* columnNames) {
    rec = CcsvtempleteRec();
    rec.FromImage(bytes.left(qsizetype(kCsvTemplateImageSize)));
    if (!columnNames)
        return;
    *columnNames = DefaultCsvColumnNames();
    const qsizetype at = qsizetype(kCsvTemplateImageSize);
    if (bytes.size() < at + 4)
        return;
    const quint32 n = qFromLittleEndian<quint32>(bytes.constData() + at);
    // Compared in 64 bits because n can be as large as 4294967295. The size test above keeps the
    // subtraction from going below zero. A length that runs past the bytes present leaves the
    // default names.
    if (quint64(n) > quint64(bytes.size() - at - 4))
        return;
    const QStringList fields = CsvFieldsOf(DecodeText(bytes.mid(at + 4, qsizetype(n))));
    // The bound keeps the writes inside the 256 names, even if the comma after the last name
    // yields one more, empty field.
    for (qsizetype i = 0; i < fields.size() && i < kCsvColumns; ++i)
        (*columnNames)[i] = fields[i];
}

CsvTemplateRead ReadCsvTemplateFile(const QString& path, CcsvtempleteRec& rec, QStringList* columnNames,
                                    QString* error) {
    QFile file;
    if (!OpenRegularFile(file, path, QIODevice::ReadOnly))
        return CsvTemplateRead::CannotOpen;
    // A template holds one record and at most 256 names of a few dozen bytes each.
    const QByteArray bytes = file.read(qint64(kCsvTemplateImageSize) + 4 + 4 * 1024 * 1024);
    // Tested before parsing, so a read that breaks off leaves the caller's record and names as
    // they were.
    if (file.error() != QFileDevice::NoError) {
        if (error)
            *error = file.errorString();
        return CsvTemplateRead::ReadError;
    }
    ParseCsvTemplateFile(bytes, rec, columnNames);
    return CsvTemplateRead::Ok;
}
