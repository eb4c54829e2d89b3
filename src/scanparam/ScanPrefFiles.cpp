/*
 * Converts the output names of a settings document between two parallel string lists in the
 * parameters and the text of its files, and writes finished files whole. Slot j of both lists
 * belongs to the same page, and m_nameCount says how many slots count. ReadPageLines and
 * FillNewNames take that count as given, so it must be set before they run, whereas ImportNameList
 * works out a new one. BuildPrefFileImage turns the slots back into lines, and WriteFileWhole
 * replaces a file on disk in one step.
 */
#include "scanparam/ScanPrefFiles.h"

#include "base/CsvFields.h"
#include "base/FileNames.h"
#include "platform/AtomicFileWriter.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"

#include <QAbstractItemModel>
#include <QFile>

namespace {

std::function<bool(const QString&)> g_writeFault;

// A name of 257 or more characters is cut to 252, while one of 253 to 256 stays as it is.
constexpr int kMaxNameLength = 256;
constexpr int kMsgNameListCut = 6960;
constexpr int kCutNameLength = 252;

QString TrimRight(const QString& s) {
    int end = s.size();
    while (end > 0 && s.at(end - 1).isSpace())
        --end;
    return s.left(end);
}

// Grows an array so slot j exists.
void SetSlot(QStringList& list, int j, const QString& value) {
    while (list.size() <= j)
        list << QString();
    list[j] = value;
}

// Sets page j's file name and multi-page name, growing the lists as needed.
void SetNames(tagScanParam& param, int j, const QString& fileName, const QString& multipageName) {
    SetSlot(param.m_fileNames, j, fileName);
    SetSlot(param.m_multipageNames, j, multipageName);
}

} // namespace

QStringList SplitFileLines(const QString& text) {
    QStringList lines;
    QString current;
    // True while characters have come in since the last line end, so "a\n" gives one line and
    // "a\n\nb" gives three, the middle one empty.
    bool pending = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            lines << current;
            current.clear();
            pending = false;
            // The LF of a CR LF pair is skipped here, or it would end a second, empty line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            continue;
        }
        current += c;
        pending = true;
    }
    if (pending)
        lines << current;
    return lines;
}

QString StripImageExtension(const QString& name) {
    const QString lower = name.toLower();
    // At most one extension goes, so "a.tif.jpg" becomes "a.tif", and a bare ".tif" becomes an
    // empty name.
    for (const char* ext : {".tif", ".pdf", ".kvd", ".jpg"})
        if (lower.size() >= 4 && lower.endsWith(QLatin1String(ext)))
            return name.left(name.size() - 4);
    for (const char* ext : {".tiff", ".jpeg"})
        if (lower.size() >= 5 && lower.endsWith(QLatin1String(ext)))
            return name.left(name.size() - 5);
    return name;
}

QString DatedImageBase(const QDate& date) {
    return QStringLiteral("image%1%2")
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QString Numbered(const QString& base, int k) {
    return base + QStringLiteral("-%1").arg(k, 4, 10, QLatin1Char('0'));
}

void FillNewNames(tagScanParam& param, const QDate& date) {
    const QString base = DatedImageBase(date);
    param.m_fileNames.clear();
    param.m_multipageNames.clear();
    for (int i = 0; i < param.m_nameCount; ++i) {
        param.m_fileNames << Numbered(base, i + 1);
        param.m_multipageNames << QStringLiteral("m") + base;
    }
}

QStringList SplitPageLines(const QString& text) {
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the end of the last line
    for (QString& line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

void ReadPageLines(const QByteArray& text, tagScanParam& param, const QDate& date) {
    // The page lines stand in the middle of the file, after the binary header: no byte-order mark
    // can begin them, so bytes FF FE there are text like any other.
    const QStringList lines = SplitPageLines(DecodeUtf8OrCp932(text));
    const QString dated = DatedImageBase(date);
    QString lastLine;
    bool anyLine = false;
    int j = 0;
    for (; j < param.m_nameCount && j < lines.size(); ++j) {
        const QString line = TrimRight(lines.at(j));
        const int comma = line.indexOf(QLatin1Char(','));
        if (comma >= 0)
            SetNames(param, j, MakeValidFileName(line.left(comma)), MakeValidFileName(line.mid(comma + 1)));
        else
            SetNames(param, j, MakeValidFileName(line), QStringLiteral("m") + dated);
        lastLine = line;
        anyLine = true;
    }
    QString base;
    if (anyLine) {
        // The base is the last line read up to its first dot, so "scan.tif,mscan" gives "scan". A
        // line without a dot, or one starting with it, leaves the base empty and the dated one is
        // used.
        const int dot = lastLine.indexOf(QLatin1Char('.'));
        if (dot >= 0)
            base = lastLine.left(dot);
    }
    if (base.isEmpty())
        base = dated;
    // j goes on from the loop above, while k starts at 2 because the line that gave the base
    // stands as the first: after it come "scan-0002", "scan-0003" and so on.
    for (int k = 2; j < param.m_nameCount; ++j, ++k) {
        // The base comes from the raw line: the name built from it is made valid like every other
        // name, so a separator in the line can neither point outside the save folder nor split
        // the name when the page lines are written again.
        const QString name = MakeValidFileName(Numbered(base, k));
        SetNames(param, j, name, QStringLiteral("m") + name);
    }
}

bool BuildPrefFileImage(const CScanParam& param, QByteArray& image) {
    image = param.BlockBytes();
    for (int j = 0; j < param.m_nameCount; ++j) {
        // The image then holds the block and only the slots before j, so a caller must not use it
        // after false.
        if (j >= param.m_fileNames.size() || j >= param.m_multipageNames.size())
            return false;
        image += (param.m_fileNames.at(j) + QLatin1Char(',') + param.m_multipageNames.at(j)).toUtf8();
        image += "\r\n";
    }
    return true;
}

QString NameListPathFor(const QString& vl3Path) {
    const int slash = vl3Path.lastIndexOf(QLatin1Char('/'));
    const int dot = vl3Path.lastIndexOf(QLatin1Char('.'));
    // A dot before the last slash belongs to a folder, so "/a.b/list" gives "/a.b/list.csv". With
    // neither a dot nor a slash both are -1 and the ending is appended too.
    if (dot <= slash)
        return vl3Path + QStringLiteral(".csv");
    return vl3Path.left(dot) + QStringLiteral(".csv");
}

QString ResultLogPathFor(const QString& vl3Path) {
    return vl3Path + QStringLiteral(".log");
}

bool ImportNameList(const QString& csvPath, tagScanParam& param, int option, const NameListPrompts& prompts,
                    const QDate& date) {
    QFile file;
    if (!OpenRegularFile(file, csvPath, QIODevice::ReadOnly))
        return false;
    const QStringList lines = SplitFileLines(DecodeText(file.readAll()));
    file.close();

    const QStringList keptFiles = param.m_fileNames;
    const QStringList keptMultipage = param.m_multipageNames;
    int c = std::clamp(option, 0, 9);
    // An empty list counts as success and leaves the names and the count alone.
    if (lines.isEmpty())
        return true;

    QStringList firstFields;
    SplitCsvLine(lines.first(), firstFields);
    int t = -1;
    for (int i = 0; i < firstFields.size(); ++i) {
        const QString& f = firstFields.at(i);
        if (f.size() > 4 && f.right(4).toLower() == QLatin1String(".tif")) {
            t = i;
            break;
        }
    }
    QStringList& target = param.m_multipage ? param.m_multipageNames : param.m_fileNames;

    int column = 0;
    int firstRow = 0;
    bool ask = true;
    // A fixed column within the first line is taken without questions. The old target names and
    // the count go first, so the shortage check below, which needs c == 0, does not apply and the
    // list alone sets the count.
    if (c >= 1 && c <= firstFields.size()) {
        column = c;
        target.clear();
        param.m_nameCount = 0;
    } else if (c > firstFields.size()) {
        // With three fields and option 5 there is no such column: the import goes on as if it had
        // to ask, but straight to the chooser without the ".tif" question.
        c = 0;
        ask = false;
    }
    if (column == 0) {
        if (ask && t != -1 &&
            AppMessageBoxId(1016, MB_YESNO, QString::number(t + 1), firstFields.at(t)) == IDYES)
            column = t + 1;
        if (column == 0) {
            int chosen = 1;
            int row = 0;
            if (!prompts.chooseColumn || !prompts.chooseColumn(lines, chosen, row)) {
                param.m_fileNames = keptFiles;
                param.m_multipageNames = keptMultipage;
                param.m_nameCount = int(param.m_multipageNames.size());
                return true;
            }
            column = std::max(chosen, 1);
            firstRow = std::clamp(row, 0, int(lines.size()));
        }
    }

    const QString dated = DatedImageBase(date);
    QString base;
    int k = 2;
    QStringList names;
    // Names an entry that has no value of its own: "scan", "", "" gives "scan", "scan-0002",
    // "scan-0003", and k restarts with each new value. Before any value the dated base is used
    // with the entry's position, such as "image0305-0001" on 5 March.
    auto numberedName = [&]() {
        if (!base.isEmpty())
            return Numbered(base, k++);
        return Numbered(dated, int(names.size()) + 1);
    };
    // A list longer than the names a document holds is cut, and the user is told where.
    if (lines.size() - firstRow > SCANPARAM_MAX_NAMES)
        AppMessageBoxId(kMsgNameListCut, MB_OK | MB_ICONINFORMATION, csvPath,
                        QString::number(SCANPARAM_MAX_NAMES));
    for (int i = firstRow; i < lines.size() && names.size() < SCANPARAM_MAX_NAMES; ++i) {
        const QString& line = lines.at(i);
        QString value;
        if (!line.isEmpty()) {
            QStringList fields;
            SplitCsvLine(line, fields);
            // A line with too few fields is taken whole: for column 3, "a,b" itself becomes the
            // value.
            value = column <= fields.size() ? fields.at(column - 1) : line;
            if (!value.isEmpty())
                value = StripImageExtension(MakeValidFileName(value));
        }
        if (!value.isEmpty()) {
            base = value;
            k = 2;
            names << value;
        } else {
            names << numberedName();
        }
    }
    // When the column was not fixed, a list shorter than the old count is filled up to it; the
    // message gives the number of entries before filling.
    if (c == 0 && names.size() < param.m_nameCount) {
        AppMessageBoxId(1017, MB_OK | MB_ICONINFORMATION, csvPath, QString::number(names.size()));
        while (names.size() < param.m_nameCount)
            names << numberedName();
    }

    bool cut = false;
    for (int i = 0; i < names.size(); ++i) {
        QString name = names.at(i);
        if (name.size() > kMaxNameLength) {
            name = name.left(kCutNameLength);
            cut = true;
        }
        // The names read go to the list that target refers to and the other list gets dated names,
        // so both lists cover slot i.
        if (param.m_multipage)
            SetNames(param, i, Numbered(dated, i + 1), name);
        else
            SetNames(param, i, name, QStringLiteral("m") + dated);
    }
    // After a fixed column target was cleared, so its size equals the number of names read;
    // otherwise old entries beyond those names remain and count too.
    param.m_nameCount = int(std::min<qsizetype>(target.size(), SCANPARAM_MAX_NAMES));
    if (param.m_nameCount < 1) {
        // An import that left no name at all falls back to the names the file had.
        param.m_fileNames = keptFiles;
        param.m_multipageNames = keptMultipage;
        param.m_nameCount = int(std::max<qsizetype>(1, std::min(keptFiles.size(), keptMultipage.size())));
    }
    if (cut)
        AppMessageBoxId(1018, MB_OK | MB_ICONINFORMATION);
    return true;
}

QStringList ResultLogLines(const QAbstractItemModel& model) {
    QStringList out;
    const int columns = 7;
    for (int r = 0; r < model.rowCount(); ++r) {
        QStringList cells;
        // A column the model lacks gives an empty cell, so each line keeps its six separating
        // commas.
        for (int c = 0; c < columns; ++c)
            cells << (c < model.columnCount() ? model.index(r, c).data().toString() : QString());
        out << cells.join(QLatin1Char(','));
    }
    return out;
}

WriteResult WriteFileWhole(const QString& path, const QByteArray& bytes) {
    // A file another process of ours holds exclusively cannot be created over.
    if (CFileLock::IsHeldElsewhere(path))
        return WriteResult::CannotCreate;
    CAtomicFileWriter writer(path);
    if (!writer.Open())
        return WriteResult::CannotCreate;
    // The fault is asked only after a successful write, so a test fails the file at the point
    // where its content has been written but not committed.
    if (!writer.Write(bytes) || (g_writeFault && g_writeFault(path))) {
        writer.Abort();
        return WriteResult::WriteFailed;
    }
    if (!writer.Commit())
        return WriteResult::WriteFailed;
    return WriteResult::Ok;
}

void SetWriteFaultForTest(std::function<bool(const QString& path)> fault) {
    g_writeFault = std::move(fault);
}
