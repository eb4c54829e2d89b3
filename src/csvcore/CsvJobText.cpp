/*
 * Quotes, joins and splits CSV fields, cuts text into lines and checks save names. The functions
 * keep no state. CheckSaveName hands back a message id instead of showing it, so that its callers
 * decide how to report a refusal and which row it belongs to.
 */
#include "csvcore/CsvJobText.h"

#include "base/CsvFields.h"
#include "base/FileNames.h"
#include "platform/StringTable.h"

QString QuoteCsvField(const QString& field) {
    // Works on a copy because CsvEscapeField changes its argument; its result says whether the
    // field must be enclosed.
    QString f = field;
    return CsvEscapeField(f) ? QLatin1Char('"') + f + QLatin1Char('"') : f;
}

QString JoinCsvFields(const QStringList& fields, const QString& separator) {
    QString line;
    for (qsizetype i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += separator;
        line += QuoteCsvField(fields[i]);
    }
    return line;
}

QStringList CsvFieldsOf(const QString& line) {
    QStringList fields;
    SplitCsvLine(line, fields);
    return fields;
}

QString DetectCsvSeparator(const QString& line) {
    return line.contains(u'\t') ? QStringLiteral("\t") : QStringLiteral(",");
}

QStringList SplitTextLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            lines.append(text.mid(start, i - start));
            // Takes CR LF as one line end, or the LF would add an empty line. The text a, CR LF,
            // LF, b gives three lines: a, an empty one and b.
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n')
                ++i;
            start = i + 1;
        }
        ++i;
    }
    // A text that ends with a line end leaves start at n, so no empty last line is added.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

bool IsAllowedNamePart(const QString& text) {
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (IsForbiddenFileNameChar(c))
            return false;
    return true;
}

int CheckSaveName(const QString& name, int maxLength) {
    for (QChar c : name)
        if (IsForbiddenFileNameChar(c))
            return 3011;
    // An empty name passes by this rule and the next ones and is refused by the last, as 3014.
    if (!name.isEmpty() && !IsNotReservedDeviceName(name))
        return 1002;
    if (name.startsWith(u'.') || name.endsWith(u'.'))
        return 3012;
    if (maxLength > 0 && name.size() > maxLength)
        return 3013;
    // A limit apart from the one above: characters outside ASCII take several bytes, so a name can
    // pass by its length and still fail here.
    if (StoredBytes(name) > kMaxSaveNameBytes)
        return 3027;
    if (name.trimmed().isEmpty())
        return 3014;
    return 0;
}

QString SaveNameTooLongText(int row) {
    return LoadResString(3026, QString::number(row), QString::number(kMaxSaveNameBytes));
}
