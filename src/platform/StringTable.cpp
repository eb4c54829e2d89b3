#include "platform/StringTable.h"

#include <QResource>
#include <algorithm>
#include <limits>

const CStringTable& CStringTable::Instance() {
    static const CStringTable table;
    return table;
}

namespace {
// The id before a line's tab: decimal digits with an optional sign, blanks allowed around them.
// Read by hand: a conversion that fails reads every line of the table to say one text.
bool ParseId(QByteArrayView field, int* id) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    qsizetype from = 0;
    qsizetype to = field.size();
    while (from < to && blank(field[from]))
        ++from;
    while (to > from && blank(field[to - 1]))
        --to;
    bool negative = false;
    if (from < to && (field[from] == '+' || field[from] == '-'))
        negative = field[from++] == '-';
    if (from == to)
        return false;
    qint64 value = 0;
    for (qsizetype i = from; i < to; ++i) {
        const char c = field[i];
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
        if (value > qint64(std::numeric_limits<int>::max()) + 1)
            return false;
    }
    value = negative ? -value : value;
    if (value > std::numeric_limits<int>::max())
        return false;
    *id = static_cast<int>(value);
    return true;
}

// A folder of the compiled-in files: its entries' names come from the resource tree itself,
// without the file information a folder listing builds for every entry.
class CResourceFolder : public QResource {
public:
    using QResource::children;
    using QResource::QResource;
};

// Calls visit(data) for each table file compiled into the program, in name order, so that a later
// file's id replaces an earlier one's. The files are picked by their ending rather than by a name
// filter, which would compile a pattern.
template <typename Visit> void ForEachTableFile(Visit visit) {
    const QString folder = QStringLiteral(":/strings");
    QStringList names = CResourceFolder(folder).children();
    std::sort(names.begin(), names.end());
    for (const QString& name : std::as_const(names)) {
        if (!name.endsWith(QLatin1String(".tsv")))
            continue;
        // An uncompressed file is taken where the program holds it, without a copy.
        const QResource file(folder + u'/' + name);
        if (!file.isValid())
            continue;
        visit(file.compressionAlgorithm() == QResource::NoCompression
                  ? QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), file.size())
                  : file.uncompressedData());
    }
}

// Calls visit(id, text) for each text line of a table file's content, in order; the text is
// still stored (its escapes not undone).
template <typename Visit> void ForEachText(QByteArrayView all, Visit visit) {
    for (qsizetype from = 0; from < all.size();) {
        qsizetype end = all.indexOf('\n', from);
        if (end < 0)
            end = all.size();
        QByteArrayView line = all.sliced(from, end - from);
        from = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const qsizetype tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        int id = 0;
        if (ParseId(line.first(tab), &id))
            visit(id, line.sliced(tab + 1));
    }
}

// A stored text with its escapes undone.
QString Decoded(QByteArrayView stored) {
    const QString text = QString::fromUtf8(stored);
    if (!stored.contains('\\'))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const QChar n = text[i + 1];
            if (n == u'n' || n == u't' || n == u'\\') {
                out += n == u'n' ? u'\n' : n == u't' ? u'\t' : u'\\';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}
} // namespace

CStringTable::CStringTable() {
    m_texts.reserve(1024);
    ForEachTableFile([this](const QByteArray& data) { AddFromData(data); });
}

void CStringTable::AddFromData(const QByteArray& data) {
    // The bytes stay where they are (a QByteArray's data does not move with the object holding
    // it); the index points into them.
    m_files.push_back(data);
    ForEachText(m_files.back(), [this](int id, QByteArrayView text) { m_texts.insert(id, text); });
}

QString CStringTable::Text(int id) const {
    const auto it = m_texts.constFind(id);
    return it == m_texts.cend() ? QString() : Decoded(*it);
}

QString CStringTable::CompiledText(int id) {
    QByteArray found;
    ForEachTableFile([&](const QByteArray& data) {
        ForEachText(data, [&](int textId, QByteArrayView text) {
            if (textId == id)
                found = text.toByteArray();
        });
    });
    return Decoded(found);
}

QString FormatResText(const QString& text, const QString& arg1, const QString& arg2) {
    // One pass over the text: what an argument holds (a file name with "%2" or "%s" in it) is
    // never taken for a place to fill. Older texts use printf placeholders, filled in order with
    // the same arguments.
    const QString args[2] = {arg1, arg2};
    int next = 0;
    QString out;
    out.reserve(text.size() + arg1.size() + arg2.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const QChar after = i + 1 < text.size() ? text[i + 1] : QChar();
        if (c == u'%' && (after == u'1' || after == u'2')) {
            out += args[after == u'1' ? 0 : 1];
            ++i;
        } else if (c == u'%' && (after == u's' || after == u'd') && next < 2) {
            out += args[next++];
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

QString LoadResString(int id, const QString& arg1, const QString& arg2) {
    return FormatResText(CStringTable::Instance().Text(id), arg1, arg2);
}
