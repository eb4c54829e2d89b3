#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <vector>

// The program's string table: texts by numeric id, read from the UTF-8 files compiled into the
// program under ":/strings/". Each line is "<id>\t<text>"; "\n" and "\t" in the text stand for a
// line break and a tab, and lines starting with '#' are comments.
class CStringTable {
public:
    static const CStringTable& Instance();

    // The text of an id, or an empty string when the table has none.
    QString Text(int id) const;
    bool Has(int id) const { return m_texts.contains(id); }

    // Parses one table file's content into the table; later ids replace earlier ones.
    void AddFromData(const QByteArray& data);

    // The text of an id in the files compiled into the program, found without building the table
    // (empty when they have none): for a run that says one text, such as a failed command-line
    // conversion, which would otherwise index every text to show it.
    static QString CompiledText(int id);

private:
    CStringTable();
    // The files' contents are kept as they are and an id points at its text's bytes in them: a
    // text is decoded when it is asked for. A run shows a few of the texts, and a command-line
    // conversion that fails says one; decoding all of them made its start several times longer.
    std::vector<QByteArray> m_files;
    QHash<int, QByteArrayView> m_texts;
};

// The text of a string id with "%1" and "%2" filled in.
QString LoadResString(int id, const QString& arg1 = QString(), const QString& arg2 = QString());
// Fills "%1" and "%2" of a text (and the printf-style "%s" / "%d" of a few older texts, in order).
QString FormatResText(const QString& text, const QString& arg1 = QString(), const QString& arg2 = QString());
