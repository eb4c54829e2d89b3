#include "platform/StringTable.h"

#include <QDir>
#include <QFile>

const CStringTable& CStringTable::Instance() {
    static const CStringTable table;
    return table;
}

CStringTable::CStringTable() {
    QDir dir(QStringLiteral(":/strings"));
    const QStringList files = dir.entryList(QStringList{QStringLiteral("*.tsv")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            AddFromData(f.readAll());
    }
}

void CStringTable::AddFromData(const QByteArray& data) {
    const QList<QByteArray> lines = data.split('\n');
    for (QByteArray line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int tab = line.indexOf('\t');
        if (tab <= 0)
            continue;
        bool ok = false;
        const int id = line.left(tab).trimmed().toInt(&ok);
        if (!ok)
            continue;
        QString text = QString::fromUtf8(line.mid(tab + 1));
        QString out;
        out.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'\\' && i + 1 < text.size()) {
                const QChar n = text[i + 1];
                if (n == u'n') {
                    out += u'\n';
                    ++i;
                    continue;
                }
                if (n == u't') {
                    out += u'\t';
                    ++i;
                    continue;
                }
                if (n == u'\\') {
                    out += u'\\';
                    ++i;
                    continue;
                }
            }
            out += text[i];
        }
        m_texts.insert(id, out);
    }
}

QString CStringTable::Text(int id) const {
    return m_texts.value(id);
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
