/*
 * Reads comma- or tab-separated lines, choosing the separator anew for each line. Splitting and
 * counting use the same options and the same upper limit, so they agree on the number of fields.
 * The functions that take a path open the file exclusively, return 0 if that fails, and give up
 * the lock when their local file object is destroyed.
 */
#include "base/CsvFields.h"

#include "base/CLFStdioFile.h"
#include "base/CStringParser.h"

namespace {

// A tab outside double quotes makes the line tab-separated; a tab inside a quoted field is text.
bool HasSeparatingTab(const QString& line) {
    bool quoted = false;
    for (QChar c : line) {
        if (c == u'"')
            quoted = !quoted;
        else if (c == u'\t' && !quoted)
            return true;
    }
    return false;
}

CStringParser::Options OptionsFor(const QString& line) {
    CStringParser::Options o;
    if (HasSeparatingTab(line)) {
        o.delimiter = '\t';
        o.collapse = true;
        o.noTrailingEmpty = true;
    } else {
        o.delimiter = ',';
        // Empty comma fields keep their place, so "a,,b" has three fields, whereas a run of tabs
        // counts as one separator.
        o.collapse = false;
        o.noTrailingEmpty = false;
    }
    o.quote = '"';
    return o;
}

} // namespace

void SplitCsvLine(const QString& line, QStringList& fields) {
    CStringParser parser;
    const int count = parser.Split(OptionsFor(line), line);
    for (int i = 0; i < count && i < kMaxCsvFields; ++i) {
        const QString& f = parser.Fields()[i];
        // Fields are added to what the list already holds, so the caller passes an empty list to
        // get one line. A field of a single space becomes empty.
        fields.append(f == QLatin1String(" ") ? QString() : f);
    }
}

int CountCsvFields(const QString& line) {
    CStringParser parser;
    return qMin(parser.Split(OptionsFor(line), line), kMaxCsvFields);
}

bool CsvEscapeField(QString& field) {
    field.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    // True tells the caller that the field needs enclosing quotes, which are not added here: a"b
    // becomes a""b and returns true.
    return field.contains(u',') || field.contains(u'\t') || field.contains(u'"');
}

int GetCsvFileColumnCount(const QString& path) {
    CLFStdioFile file;
    if (!file.Open(path.trimmed(), true))
        return 0;
    QString line;
    if (!file.ReadString(line))
        return 0;
    return CountCsvFields(line);
}

int IsCsvJobFileFinished(const QString& path) {
    CLFStdioFile file;
    if (!file.Open(path.trimmed(), true))
        return 0;
    static const QString kDone = QStringLiteral("完了");
    int unfinished = 0;
    QString line;
    // ReadString is false for an empty line too, so the check covers the lines before the first
    // empty one.
    while (file.ReadString(line)) {
        QStringList fields;
        SplitCsvLine(line, fields);
        if (fields.size() < 2)
            return 0;
        if (fields[1] != kDone)
            ++unfinished;
    }
    return unfinished == 0 ? 1 : 0;
}
