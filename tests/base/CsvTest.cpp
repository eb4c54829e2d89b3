/*
 * Checks the text path from bytes on disk to CSV fields, and two general splitters beside it. The
 * helpers write bytes to a fresh file, read it back line by line and cut a line into fields; the
 * file-level tests then run column counting and the finished-job check on such files. Most tests
 * walk a table of cases and print the input on failure, so a new rule is usually one more row.
 */
#include "base/CLFStdioFile.h"
#include "base/CStringParser.h"
#include "base/CToken.h"
#include "base/CsvFields.h"
#include "platform/TextCodec.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/file.h>

namespace {

// The QFile closes when it goes out of scope, which flushes the bytes before the caller opens the
// returned path. The counter gives each file its own name within the process.
QString WriteTemp(const QByteArray& data) {
    static int n = 0;
    const QString path = testenv::NewFolder() + QStringLiteral("/f%1.csv").arg(++n);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
    return path;
}

// Stops at the first ReadString that returns false, which happens at an empty line as well as at
// the end of the file.
QStringList Lines(const QByteArray& data) {
    CLFStdioFile file;
    EXPECT_TRUE(file.Open(WriteTemp(data)));
    QStringList lines;
    QString line;
    while (file.ReadString(line))
        lines << line;
    return lines;
}

QStringList Split(const QString& line) {
    QStringList fields;
    SplitCsvLine(line, fields);
    return fields;
}

} // namespace

// A CR directly followed by LF is one line end, but two CRs are two: "a\r\rb" holds "a", an empty
// line and "b". A leading UTF-8 byte order mark is not part of the first line.
TEST(TextLines, LineEndsCrLfAndCrLf) {
    struct Case {
        QByteArray data;
        QStringList lines;
    } cases[] = {
        {"abc", {"abc"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb\n", {"a", "b"}},
        {"a\rb", {"a", "b"}},
        {"a\r\rb", {"a"}},     // an empty line ends the reading
        {"a\r\n\r\nb", {"a"}}, // so b is never read
        {"\xEF\xBB\xBF"
         "x\ny",
         {"x", "y"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lines(c.data), c.lines) << c.data.toStdString();
}

// The reader is given no encoding, so the sample must be invalid as UTF-8; otherwise the CP932
// case would prove nothing.
TEST(TextLines, Cp932FilesAreDecoded) {
    const QByteArray sjis = EncodeCp932(QStringLiteral("図面,完了\r\n名前,未"));
    ASSERT_FALSE(IsValidUtf8(sjis));
    EXPECT_EQ(Lines(sjis), (QStringList{QStringLiteral("図面,完了"), QStringLiteral("名前,未")}));
    EXPECT_EQ(Lines(QStringLiteral("図面\n").toUtf8()), QStringList{QStringLiteral("図面")});
}

// Reads are all or nothing: asking for 7 bytes at position 4 of 10 returns 0 and must leave the
// position at 4, or the following read of 6 would not give "456789". The seeks then go to 2 and on
// to 5, where the last read finds '5'.
TEST(TextLines, ReadAndSeekWorkOnTheBuffer) {
    CLFStdioFile file;
    ASSERT_TRUE(file.Open(WriteTemp("0123456789")));
    EXPECT_EQ(file.GetLength(), 10);
    char buf[16] = {};
    EXPECT_EQ(file.Read(buf, 4), 4);
    EXPECT_EQ(QByteArray(buf, 4), QByteArray("0123"));
    EXPECT_EQ(file.Read(buf, 7), 0); // only 6 left: nothing is read
    EXPECT_EQ(file.Read(buf, 6), 6);
    EXPECT_EQ(QByteArray(buf, 6), QByteArray("456789"));
    EXPECT_EQ(file.Seek(2, CLFStdioFile::begin), 0);
    EXPECT_EQ(file.Seek(3, CLFStdioFile::current), 0);
    EXPECT_EQ(file.Seek(0, CLFStdioFile::end), 0); // leaves the position
    EXPECT_EQ(file.Read(buf, 1), 1);
    EXPECT_EQ(buf[0], '5');
    EXPECT_FALSE(CLFStdioFile().Open(testenv::NewFolder() + QStringLiteral("/missing")));
}

// Commas and tabs differ: each comma ends a field, so "a," has two, while a run of tabs counts as
// one separator and a trailing tab adds nothing.
TEST(CsvFields, SplittingCases) {
    struct Case {
        QString line;
        QStringList fields;
        int count;
    } cases[] = {
        {"a,,b", {"a", "", "b"}, 3},
        {"a,", {"a", ""}, 2},
        {",a", {"", "a"}, 2},
        {"\"x,y\",z", {"x,y", "z"}, 2},
        {"a\t\tb", {"a", "b"}, 2},
        {"a\tb\t", {"a", "b"}, 2},
        {"a,b\tc", {"a,b", "c"}, 2},      // a tab outside quotes makes the line tab-separated
        {"\"a\tb\",c", {"a\tb", "c"}, 2}, // a quoted tab is text
        {"\"a\"\"b\"", {"a\"b"}, 1},      // a doubled quote inside quotes is one quote
        {"a,\"\"", {"a", ""}, 2},         // an empty quoted field
        {" ", {""}, 1},                   // one blank comes back empty
        {"a, ,b", {"a", "", "b"}, 3},
        {"a,  ,b", {"a", "  ", "b"}, 3},
        {"", {}, 0},
        {"\"図面,1\",完了", {"図面,1", "完了"}, 2},
    };
    for (const Case& c : cases) {
        // The entry already in the list shows that splitting appends; a caller reusing a list must
        // clear it first. The separate count has to agree with the number of fields appended.
        QStringList fields{QStringLiteral("kept")};
        SplitCsvLine(c.line, fields);
        EXPECT_EQ(fields, QStringList{QStringLiteral("kept")} + c.fields) << c.line.toStdString();
        EXPECT_EQ(CountCsvFields(c.line), c.count) << c.line.toStdString();
    }
}

// Of the 300 values 0 to 299, the first 256 are kept, so the last is "255" and the rest of the
// line is dropped. The counter has the same limit.
TEST(CsvFields, AtMost256Fields) {
    QStringList many;
    for (int i = 0; i < 300; ++i)
        many << QString::number(i);
    const QStringList fields = Split(many.join(u','));
    ASSERT_EQ(fields.size(), 256);
    EXPECT_EQ(fields.last(), QStringLiteral("255"));
    EXPECT_EQ(CountCsvFields(many.join(u',')), 256);
    EXPECT_EQ(CountCsvFields(many.mid(0, 256).join(u'\t')), 256);
}

TEST(CsvFields, EscapedFieldsSurviveSplitting) {
    const QStringList original = {QStringLiteral("plain"),
                                  QStringLiteral("say \"hi\""),
                                  QStringLiteral("\"quoted\""),
                                  QStringLiteral("a,b"),
                                  QStringLiteral(""),
                                  QStringLiteral("\""),
                                  QStringLiteral("tab\tinside"),
                                  QStringLiteral("図面\"01\",完了")};
    QStringList written;
    for (QString f : original) {
        // The field is edited in place to double its quotes, hence the loop's own copy. The
        // enclosing quotes are left to the caller, who must add them when the result is true.
        const bool enclose = CsvEscapeField(f);
        written << (enclose ? u'"' + f + u'"' : f);
    }
    EXPECT_EQ(Split(written.join(u',')), original);

    QString word = QStringLiteral("\"word\"");
    EXPECT_TRUE(CsvEscapeField(word));
    EXPECT_EQ(word, QStringLiteral("\"\"word\"\""));
    QString abc = QStringLiteral("abc");
    EXPECT_FALSE(CsvEscapeField(abc));
    EXPECT_EQ(abc, QStringLiteral("abc"));
    // A tab needs enclosing even in a comma-separated file, because a bare one would switch the
    // whole line to tab separation.
    QString tab = QStringLiteral("a\tb");
    EXPECT_TRUE(CsvEscapeField(tab));
}

// The column count comes from the first line alone, so a file starting with an empty line has 0
// columns, the same answer as for a missing file. Blanks around the path are ignored.
TEST(CsvFiles, ColumnCountAndFinishedJobs) {
    EXPECT_EQ(GetCsvFileColumnCount(WriteTemp("name,status,path\r\nx,y,z\r\n")), 3);
    EXPECT_EQ(GetCsvFileColumnCount(WriteTemp("\r\nname,status\r\n")), 0);
    EXPECT_EQ(GetCsvFileColumnCount(QStringLiteral("  ") + WriteTemp("a\tb") + QStringLiteral(" ")), 2);
    EXPECT_EQ(GetCsvFileColumnCount(testenv::NewFolder() + QStringLiteral("/missing.csv")), 0);

    // A job counts as finished when the second field of each line read is 完了; further fields do
    // not matter. The first line gets no exemption as a header, and a file with no lines counts as
    // finished.
    struct Case {
        QByteArray data;
        int finished;
    } cases[] = {
        {"name,status\r\n", 0},
        {"", 1},
        {"only\r\n", 0},
        {QStringLiteral("a,完了\r\nb,完了,x\r\n").toUtf8(), 1},
        {QStringLiteral("a,完了\r\nb,未\r\n").toUtf8(), 0},
        {QStringLiteral("a,完了\r\n\r\nb,未\r\n").toUtf8(), 1}, // reading stops at the empty line
        {EncodeCp932(QStringLiteral("a,完了\r\n")), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsCsvJobFileFinished(WriteTemp(c.data)), c.finished) << c.data.toStdString();
}

// The result 0 also covers a file that cannot be read now, so it does not prove that work is left.
// Once the holder closes, the same file gives 1.
TEST(CsvFiles, AFileLockedByAnotherHolderIsNotRead) {
    const QString path = WriteTemp(QStringLiteral("a,完了\r\n").toUtf8());
    CLFStdioFile holder;
    ASSERT_TRUE(holder.Open(path, true));
    EXPECT_EQ(IsCsvJobFileFinished(path), 0);
    EXPECT_EQ(GetCsvFileColumnCount(path), 0);
    holder.Close();
    EXPECT_EQ(IsCsvJobFileFinished(path), 1);
}

// Text without a separator yields no token at all, not the whole text, while a trailing separator
// yields a final empty one.
TEST(Tokens, CuttingCases) {
    struct Case {
        QString text;
        QString separator;
        QStringList tokens;
    } cases[] = {
        {"a b c", " ", {"a", "b", "c"}},
        {"abc", " ", {}},
        {"a  b", " ", {"a", "", "b"}},
        {"a b ", " ", {"a", "b", ""}},
        {"2.2.1", ".", {"2", "2", "1"}},
        {"x,\"y\"", "\"", {"x,", "y", ""}},
        {"[open(\"a b\")]", " ", {"[open(\"a", "b\")]"}},
    };
    for (const Case& c : cases) {
        CToken token(c.text);
        token.SetSeparators(c.separator);
        QStringList got;
        // The limit of 20 turns a tokenizer that never ends into a failed comparison instead of a
        // hang.
        while (token.MoreTokens() && got.size() < 20)
            got << token.NextToken();
        EXPECT_EQ(got, c.tokens) << c.text.toStdString();
        EXPECT_EQ(token.Text(), c.text);
    }
}

// With 0 as the quote character, quotation marks are plain text, so "a;b" in quotes is cut at the
// semicolon. With a backslash as the escape, `a\,b` stays one field and loses the backslash.
TEST(StringParser, OptionSettings) {
    struct Case {
        CStringParser::Options o;
        QString text;
        QStringList fields;
    } cases[] = {
        {{',', '"', 0, true, true, false}, "a,,b,", {"a", "b"}},
        {{',', '"', 0, false, false, false}, "a,,b,", {"a", "", "b", ""}},
        {{',', '"', 0, false, true, true}, "\"x,y\",z", {"\"x,y\"", "z"}},
        {{',', '"', '\\', false, true, false}, "a\\,b,c", {"a,b", "c"}},
        {{';', 0, 0, false, true, false}, "\"a;b\"", {"\"a", "b\""}},
        {{',', '"', 0, true, true, false}, "", {}},
    };
    for (const Case& c : cases) {
        CStringParser parser;
        EXPECT_EQ(parser.Split(c.o, c.text), c.fields.size()) << c.text.toStdString();
        EXPECT_EQ(parser.Fields(), c.fields) << c.text.toStdString();
    }
}
