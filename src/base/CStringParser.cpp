/*
 * Cuts one line into fields in a single pass over its characters. The order of the tests matters:
 * escape comes first, then quote, then delimiter, so an escaped quote does not switch the quoted
 * state and a quoted delimiter stays text. Each call discards the fields of the one before.
 */
#include "base/CStringParser.h"

int CStringParser::Split(const Options& options, const QString& text) {
    m_fields.clear();
    if (text.isEmpty())
        return 0;
    const QChar delimiter = QLatin1Char(options.delimiter);
    const bool quoting = options.quote != 0;
    const QChar quote = QLatin1Char(options.quote);
    const bool escaping = options.escape != 0;
    const QChar escape = QLatin1Char(options.escape);

    QString field;
    bool quoted = false;
    bool endedByDelimiter = false;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        endedByDelimiter = false;
        if (escaping && c == escape && i + 1 < n) {
            field.append(text[++i]);
            continue;
        }
        if (quoting && c == quote) {
            if (quoted && i + 1 < n && text[i + 1] == quote) {
                field.append(quote);
                if (options.keepQuotes)
                    field.append(quote);
                ++i;
                continue;
            }
            quoted = !quoted;
            if (options.keepQuotes)
                field.append(c);
            continue;
        }
        if (!quoted && c == delimiter) {
            m_fields.append(field);
            field.clear();
            if (options.collapse) {
                // With collapsing, "a,,b" gives two fields; a delimiter at the very start still
                // gives one empty field.
                while (i + 1 < n && text[i + 1] == delimiter)
                    ++i;
            }
            // Survives the loop only if the delimiter was the last character, as every turn resets
            // it. Thus "a," gives one field with noTrailingEmpty and two without.
            endedByDelimiter = true;
            continue;
        }
        field.append(c);
    }
    if (!endedByDelimiter || !options.noTrailingEmpty)
        m_fields.append(field);
    return Count();
}
