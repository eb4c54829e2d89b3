#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

// The naming rules of the scan views' name list, as plain functions so they run without a window.

// Names for the rows added when the list grows from oldCount to newCount rows; last is the
// single-page name of the old last row. A name ending in "-" and oldCount as four digits, or in
// "-" and a four-digit number, continues that numbering; any other name is numbered from 2.
QStringList SerialGrowthNames(const QString& last, int oldCount, int newCount);

// The base of the renumbered names after the first name was changed: the text before its
// "-0001." when it holds one, else the whole text; cut to 251 characters.
QString RenumberBase(const QString& text);

// The first field of a CSV line that names a ".tif" file (more than four characters, any case),
// or -1.
int FindTifColumn(const QStringList& fields);

// The names one CSV name list supplies, read from lines[firstRow..] in the 1-based column.
class CsvNameReader {
public:
    explicit CsvNameReader(const QDate& date = QDate::currentDate()) : m_date(date) {}
    void Read(const QStringList& lines, int firstRow, int column);
    // Appends a continuation of the last name read ("<last>-NNNN"), or a dated name when none
    // was read yet. The base is shortened (in bytes) so that the name, saved with its
    // extension, stays a name the file system takes.
    void AppendContinuation();

    QStringList m_names;
    bool m_cut = false; // a name or a continuation base had to be shortened

private:
    QDate m_date;
    QString m_lastName;
    int m_nextNumber = 2;
};
