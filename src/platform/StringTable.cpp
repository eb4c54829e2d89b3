#include "platform/StringTable.h"

#include <QDir>
#include <QResource>

const CStringTable& CStringTable::Instance() {
    static const CStringTable table;
    return table;
}

CStringTable::CStringTable() {
    // The files in name order, so that a later file's id replaces an earlier one's. They are
    // picked by their ending rather than by a name filter, which would compile a pattern.
    m_texts.reserve(1024);
    const QDir dir(QStringLiteral(":/strings"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        if (!name.endsWith(QLatin1String(".tsv")))
            continue;
        // An uncompressed file is taken where the program holds it, without a copy.
        const QResource file(dir.filePath(name));
        if (!file.isValid())
            continue;
        AddFromData(file.compressionAlgorithm() == QResource::NoCompression
                        ? QByteArray::fromRawData(reinterpret_cast<const char*>(file.data()), file.size())
                        : file.uncompressedData());
    }
}

void CStringTable::AddFromData(const QByteArray& data) {
    // The bytes stay where they are (a QByteArray's data does not move with the object holding
    // it); the index points into them.
    m_files.push_back(data);
    const QByteArrayView all(m_files.back());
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
        bool ok = false;
        const int id = line.first(tab).trimmed().toInt(&ok);
        if (ok)
            m_texts.insert(id, line.sliced(tab + 1));
    }
}

QString CStringTable::Text(int id) const {
    const auto it = m_texts.constFind(id);
    if (it == m_texts.cend())
        return QString();
    const QString text = QString::fromUtf8(*it);
    if (!it->contains('\\'))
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
