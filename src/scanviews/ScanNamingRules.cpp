/*
 * Builds the names of the scan name list from plain strings: it continues a numbering when the
 * list grows, cuts the base for a renumbering, finds the image column of a CSV line and turns CSV
 * lines into names. CsvNameReader carries the last name and the next number from line to line, so
 * an empty line continues the name before it, and further Read calls on one reader go on with the
 * same list.
 */
#include "scanviews/ScanNamingRules.h"

#include "base/CsvFields.h"
#include "base/FileNames.h"
#include "base/TextNumbers.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanPrefFiles.h"

namespace {

constexpr int kMaxBaseLength = 251;
constexpr int kNumberSuffixLength = 5; // "-NNNN"

} // namespace

QStringList SerialGrowthNames(const QString& last, int oldCount, int newCount) {
    QString base;
    int number = 2;
    // With oldCount 12 the marker is "-0012": the name "plan-0012" gives the base "plan", and the
    // next name gets number 13.
    const QString marker = QString::asprintf("-%4.4d", oldCount);
    const int at = last.indexOf(marker);
    if (at >= 0) {
        base = last.left(at);
        number = oldCount + 1;
    } else if (last.size() > 5 && last.at(last.size() - 5) == QLatin1Char('-') &&
               LeadingNumber(last.right(4)) > 0) {
        base = last.left(last.lastIndexOf(QLatin1Char('-')));
        number = LeadingNumber(last.right(4)) + 1;
    } else {
        base = last;
    }
    base += QStringLiteral(".tif");
    QStringList names;
    for (int i = oldCount; i < newCount; ++i) {
        const QString tail = base.right(4).toLower();
        if (tail == QLatin1String(".tif") || tail == QLatin1String(".pdf") || tail == QLatin1String(".kvd"))
            base.chop(4);
        names << base + QString::asprintf("-%4.4d", number++);
    }
    return names;
}

QString RenumberBase(const QString& text) {
    QString base = text;
    const int at = text.indexOf(QLatin1String("-0001."));
    if (at >= 0)
        base = text.left(at);
    return base.left(kMaxBaseLength);
}

int FindTifColumn(const QStringList& fields) {
    for (int i = 0; i < fields.size(); ++i) {
        const QString& f = fields.at(i);
        if (f.size() > 4 && f.right(4).toLower() == QLatin1String(".tif"))
            return i;
    }
    return -1;
}

void CsvNameReader::Read(const QStringList& lines, int firstRow, int column) {
    for (int i = std::max(firstRow, 0); i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        QString name;
        if (!line.isEmpty()) {
            QStringList fields;
            SplitCsvLine(line, fields);
            // A column outside the line's fields takes the whole line as the value, for example
            // column 3 of a line with two fields.
            const QString value = column >= 1 && column <= fields.size() ? fields.at(column - 1) : line;
            // A line whose chosen field is empty counts as an empty line.
            if (!value.isEmpty())
                name = StripImageExtension(MakeValidFileName(value));
        }
        if (name.isEmpty()) {
            AppendContinuation();
            continue;
        }
        m_lastName = name;
        m_nextNumber = 2;
        m_names << name;
    }
}

void CsvNameReader::AppendContinuation() {
    if (m_lastName.isEmpty()) {
        // The dated name is numbered by the place it takes in the list, 1 for the first. Kept as
        // the last name, it is continued from 2 by the next empty line.
        m_lastName = Numbered(DatedImageBase(m_date), int(m_names.size()) + 1);
        m_names << m_lastName;
        return;
    }
    // The base is shortened before the number is added, so that the continuations of a long
    // name stay distinct.
    QString base = m_lastName;
    if (StoredBytes(base) > kMaxSaveFileNameBytes - kNumberSuffixLength) {
        base = CutToBytes(base, kMaxSaveFileNameBytes - kNumberSuffixLength);
        m_cut = true;
    }
    m_names << Numbered(base, m_nextNumber++);
}
