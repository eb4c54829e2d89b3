#pragma once

#include <QString>
#include <QStringList>

// Splits one line into fields at a delimiter, with an optional quote character.
class CStringParser {
public:
    struct Options {
        char delimiter = ',';
        char quote = '"';            // 0: no quoting
        char escape = 0;             // 0: none; else the next character is taken literally
        bool collapse = true;        // a run of delimiters counts as one
        bool noTrailingEmpty = true; // a delimiter at the very end adds no empty field
        bool keepQuotes = false;     // quote characters stay in the field text
    };

    virtual ~CStringParser() = default;

    // Splits the text and returns the field count. An empty text has no field. Every quote
    // character switches the quoted state, in which delimiters are field text; inside the quoted
    // state two quote characters in a row stand for one literal quote.
    int Split(const Options& options, const QString& text);

    int Count() const { return static_cast<int>(m_fields.size()); }
    const QStringList& Fields() const { return m_fields; }
    QString Field(int i) const { return m_fields.value(i); }

private:
    QStringList m_fields;
};
