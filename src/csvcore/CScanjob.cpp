/*
 * Loads a scan job from its job, parameter and rows files, holds locks on them while it is open,
 * and writes them back. Open fills the tables and sets m_filesHeld once all checks have passed;
 * Save and the destructor look at that flag, so a job that failed to open is not written. Sheet
 * lines hold the source fields, rows hold save name and status, and the two are paired by index.
 * The Format methods combine them into result lines as the template directs.
 */
#include "csvcore/CScanjob.h"

#include "csvcore/CJobFileWriter.h"
#include "csvcore/CsvJobText.h"
#include "platform/MessageBox.h"
#include "platform/OpenRegularFile.h"
#include "platform/TextCodec.h"

#include <QFile>
#include <QtEndian>
#include <cstring>

namespace {

const QByteArray kMagic = QByteArrayLiteral("PRM1");
const QString kCrLf = QStringLiteral("\r\n");
// The magic takes 4 bytes and the template image follows, so the label's length field starts here.
constexpr qsizetype kLabelAt = qsizetype(4 + kCsvTemplateImageSize);

QByteArray ReadAll(const QString& path, bool* ok) {
    QFile file;
    *ok = OpenRegularFile(file, path, QIODevice::ReadOnly);
    if (!*ok)
        return {};
    // The error is tested after reading as well, because readAll returns what it got even when it
    // stopped early.
    const QByteArray bytes = file.readAll();
    *ok = file.error() == QFileDevice::NoError;
    return bytes;
}

// The label line and the text lines of a job file keep no trailing white space.
QString TrimRight(QString text) {
    qsizetype n = text.size();
    while (n > 0 &&
           (text[n - 1] == u' ' || text[n - 1] == u'\t' || text[n - 1] == u'\r' || text[n - 1] == u'\n'))
        --n;
    text.truncate(n);
    return text;
}

} // namespace

CScanjob::CScanjob(const QString& jobPath) {
    m_jobPath = jobPath;
    Open();
}

CScanjob::~CScanjob() {
    // Saving comes before the tables are freed, or empty tables would be written, and before the
    // locks are given up.
    if (m_filesHeld)
        Save();
    FreeTables();
    ReleaseFiles();
}

void CScanjob::FreeTables() {
    m_rows.clear();
    m_sheetLines.clear();
}

// The job file's lock goes last because it guards the whole job; clearing m_filesHeld turns Save
// into a no-op.
void CScanjob::ReleaseFiles() {
    m_rowsFile.Release();
    m_paramFile.Release();
    m_jobFile.Release();
    m_filesHeld = 0;
}

// Leaves no locks and no rows behind, so a failed Open can be followed by another one or by
// destruction without writing anything.
CScanjob::OpenResult CScanjob::Fail(OpenResult r) {
    ReleaseFiles();
    FreeTables();
    m_openResult = r;
    return r;
}

CScanjob::OpenResult CScanjob::Open() {
    ReleaseFiles();
    FreeTables();
    m_headerLine.clear();
    m_labelLine.clear();

    // The lock on the job file is taken first and kept: while it is held nobody else opens,
    // rewrites or deletes the job.
    if (!m_jobFile.Open(m_jobPath, CFileLock::Exclusive))
        return Fail(m_jobFile.HeldElsewhere() ? InUse : NoJobFile);
    bool ok = false;
    const QByteArray bytes = ReadAll(m_jobPath, &ok);
    if (!ok)
        return Fail(NoJobFile);
    // The size is tested first, so the length field read below lies inside the bytes.
    if (bytes.size() < kLabelAt + 4 || !bytes.startsWith(kMagic) ||
        !m_template.FromImage(bytes.mid(4, qsizetype(kCsvTemplateImageSize))))
        return Fail(Foreign);
    // The length comes from the file and is compared in 64 bits before it is narrowed: with 8
    // bytes left after the field, a value of 10 is refused.
    const quint32 n = qFromLittleEndian<quint32>(bytes.constData() + kLabelAt);
    if (quint64(n) > quint64(bytes.size() - kLabelAt - 4))
        return Fail(Foreign);
    m_labelLine = TrimRight(DecodeText(bytes.mid(kLabelAt + 4, qsizetype(n))));

    const QStringList lines = SplitTextLines(DecodeText(bytes.mid(kLabelAt + 4 + qsizetype(n))));
    qsizetype i = 0;
    bool first = true;
    // Lines before the marker are sheets, except the first when the template skips it. With a
    // skipped header, two sheets and the marker at index 3, the titles are taken from index 4.
    for (; i < lines.size(); ++i) {
        const QString& line = lines[i];
        if (line.contains(kCsvHeaderMarker))
            break;
        if (first && m_template.m_skipFirstLine)
            m_headerLine = line;
        else
            m_sheetLines.append(CsvFieldsOf(line));
        first = false;
    }
    if (i + 1 < lines.size())
        m_columnTitles = CsvFieldsOf(lines[i + 1]);
    else
        m_columnTitles = QStringList();
    // Without a marker, or with nothing after it, the columns get numbered titles starting at 列1.
    if (i + 1 >= lines.size()) {
        for (int c = 1; c <= kCsvColumns; ++c)
            m_columnTitles.append(QStringLiteral("列%1").arg(c));
    }

    const QString stem = Stem();
    m_paramPath = stem + QStringLiteral("vl3");
    m_scanParam.SetDefaults(false);
    m_scanParam.Load(m_paramPath);

    m_rowsPath = stem + QStringLiteral("csv");
    if (!m_rowsFile.Open(m_rowsPath, CFileLock::Exclusive)) {
        // A csv file locked elsewhere ends the search; falling back to dat is meant for a job
        // whose rows were saved as all done.
        if (m_rowsFile.HeldElsewhere())
            return Fail(InUse);
        m_rowsPath = stem + QStringLiteral("dat");
        if (!m_rowsFile.Open(m_rowsPath, CFileLock::Exclusive))
            return Fail(m_rowsFile.HeldElsewhere() ? InUse : NoRows);
    }
    const QByteArray rows = ReadAll(m_rowsPath, &ok);
    if (!ok)
        return Fail(NoRows);
    // A blank line (a rows file edited by hand) holds no sheet; the rows after it still do.
    for (const QString& line : SplitTextLines(DecodeText(rows))) {
        if (line.trimmed().isEmpty())
            continue;
        m_rows.append(CsvFieldsOf(line));
    }
    // Save names become file names in the save folder: a rows file changed by hand must not
    // lead a scan out of it, nor hold a name the file system refuses only after the scan.
    for (qsizetype r = 0; r < m_rows.size(); ++r) {
        if (const int message = CheckSaveName(m_rows[r].value(0), 0)) {
            // This message is replaced by one that names the row, counted from 1, so index 0 is
            // reported as 1.
            if (message == 3027)
                AppMessageBoxId(3026, MB_OK | MB_ICONERROR, QString::number(r + 1),
                                QString::number(kMaxSaveNameBytes));
            else
                AppMessageBoxId(message, MB_OK | MB_ICONERROR);
            return Fail(BadNames);
        }
    }
    // A job without a parameter file still opens; Save creates the file and takes its lock then.
    if (QFile::exists(m_paramPath) && !m_paramFile.Open(m_paramPath, CFileLock::Exclusive))
        return Fail(InUse);
    // Set last, so the early returns above leave the job marked as not held.
    m_filesHeld = 1;
    m_openResult = Opened;
    return Opened;
}

// Any stored value other than a tab is treated as a comma.
QString CScanjob::Separator() const {
    return FromFixed(m_template.m_separator) == QLatin1String("\t") ? QStringLiteral("\t")
                                                                    : QStringLiteral(",");
}

// Writes the layout Open reads: magic, template image, label length, label, text lines. The length
// counts UTF-8 bytes, not characters, so the label 列1 is stored as 4.
QByteArray CScanjob::BuildJobFile(const CcsvtempleteRec& rec, const QString& label,
                                  const QStringList& lines) {
    QByteArray bytes = kMagic + rec.ToImage();
    const QByteArray labelBytes = label.toUtf8();
    const quint32 n = qToLittleEndian(quint32(labelBytes.size()));
    bytes.append(reinterpret_cast<const char*>(&n), 4);
    bytes.append(labelBytes);
    QString text;
    for (const QString& line : lines)
        text += line + kCrLf;
    bytes.append(text.toUtf8());
    return bytes;
}

QByteArray CScanjob::BuildRowsFile(const QList<QStringList>& rows, const QString& separator) {
    QString text;
    for (const QStringList& row : rows)
        text += JoinCsvFields(row, separator) + kCrLf;
    return text.toUtf8();
}

// Writes parameters, job file and rows in turn. A failed write is reported and makes the result
// false, but the remaining files are still tried; the failed file's holder keeps its old lock.
bool CScanjob::Save() {
    if (!m_filesHeld)
        return true;
    const QString stem = Stem();
    const QString sep = Separator();
    bool ok = true;
    auto write = [&](const QString& path, const QByteArray& content, CFileLock& holder) {
        CJobFileWriter writer(path);
        if (!writer.Write(content)) {
            AppMessageBoxId(3025, MB_OK | MB_ICONERROR, writer.ErrorString());
            ok = false;
            return false;
        }
        // The rename put a new file in place, so the lock on the old one no longer protects the
        // path and has to be exchanged.
        writer.TakeLock(holder);
        return true;
    };

    m_paramPath = stem + QStringLiteral("vl3");
    // Marked as saved only after the write succeeded, so a failure does not pass for a saved
    // state.
    if (write(m_paramPath, m_scanParam.BlockBytes(), m_paramFile))
        m_scanParam.MarkSaved();

    QStringList lines;
    if (m_template.m_skipFirstLine)
        lines.append(m_headerLine);
    for (const QStringList& fields : std::as_const(m_sheetLines))
        lines.append(JoinCsvFields(fields, sep));
    lines.append(kCsvHeaderMarker);
    lines.append(JoinCsvFields(m_columnTitles, sep));
    write(m_jobPath, BuildJobFile(m_template, m_labelLine, lines), m_jobFile);

    // The extension records progress: dat when no row is waiting, csv otherwise. Setting a
    // finished row back to not done therefore moves the rows to csv at the next save.
    const bool done = IsAllDone();
    const QString rowsPath = stem + (done ? QStringLiteral("dat") : QStringLiteral("csv"));
    const QString otherPath = stem + (done ? QStringLiteral("csv") : QStringLiteral("dat"));
    QList<QStringList> rows;
    // The first row sets the width. If it has 3 cells, a row with 2 is written with an empty
    // third, since GetCell gives an empty string there.
    const int columns = m_rows.isEmpty() ? 0 : int(m_rows.first().size());
    for (int r = 0; r < m_rows.size(); ++r) {
        QStringList cells;
        for (int c = 0; c < columns; ++c)
            cells.append(GetCell(c, r));
        rows.append(cells);
    }
    if (write(rowsPath, BuildRowsFile(rows, sep), m_rowsFile)) {
        m_rowsPath = rowsPath;
        // The rows under the other extension go only once the new rows file is in place.
        if (QFile::exists(otherPath))
            QFile::remove(otherPath);
    }
    return ok;
}

QString CScanjob::GetCell(int column, int row) const {
    if (row < 0 || row >= m_rows.size())
        return QString();
    return m_rows[row].value(column);
}

// Changes existing cells only; a position outside the table is ignored and no row grows.
void CScanjob::SetCell(int column, int row, const QString& text) {
    if (row < 0 || row >= m_rows.size() || column < 0 || column >= m_rows[row].size())
        return;
    m_rows[row][column] = text;
}

// Cell 1 is the status. Rows with fewer than two cells do not count as waiting, and an empty table
// counts as done.
bool CScanjob::IsAllDone() const {
    for (const QStringList& row : m_rows)
        if (row.size() >= 2 && row[1] == kCsvStatusNotDone)
            return false;
    return true;
}

QString BuildResultDataLine(const CcsvtempleteRec& rec, const QStringList& fields, const QString& saveName,
                            const QString& separator) {
    QString line;
    // Tracks whether a part was put, so an empty first value still gets its separator.
    bool any = false;
    if (rec.m_resultSaveName && rec.m_saveNamePosition == 0) {
        line = saveName;
        any = true;
    }
    // p is the output position and c the source column placed there. With fields A, B, C, order 2,
    // 0, 1, column 1 unused, a comma and save name S in front, the line grows from S to S,C and
    // ends as S,C,A.
    for (int p = 0; p < fields.size() && p < kCsvColumns; ++p) {
        const int c = rec.m_resultColumnOrder[p];
        if (!rec.m_resultColumnUsed[c])
            continue;
        if (any)
            line += separator;
        QString value = fields.value(c);
        // The added text belongs to a source column, wherever it is output, and goes in before
        // quoting so that the quotes enclose it too.
        if (rec.m_addText && c == rec.m_addTextColumn)
            value = FromFixed(rec.m_textBefore) + value + FromFixed(rec.m_textAfter);
        line += QuoteCsvField(value);
        any = true;
    }
    if (rec.m_resultSaveName && rec.m_saveNamePosition == 1)
        line += separator + saveName;
    return line;
}

QString CScanjob::FormatResultLine(int row, bool withLabel) const {
    QString result;
    const QString sep = Separator();
    if (withLabel && m_template.m_resultLabel)
        result += CsvFieldsOf(m_labelLine).join(sep) + kCrLf;
    // A row outside the sheets yields just the label line, or an empty string when no label was
    // asked for.
    if (row < 0 || row >= m_sheetLines.size())
        return result;
    const QString line =
        BuildResultDataLine(m_template, m_sheetLines[row], GetCell(0, row) + GetOutputExtension(), sep);
    return result + line + kCrLf;
}

QString CScanjob::FormatResultSample() const {
    QString result;
    // A tab is spelled out so that it can be seen in the sample.
    const QString sep = Separator() == QLatin1String(",") ? QStringLiteral(",") : QStringLiteral("<TAB>");
    if (m_template.m_resultLabel) {
        QStringList label = CsvFieldsOf(m_labelLine);
        for (QString& f : label)
            f = QuoteCsvField(f);
        result += label.join(sep) + kCrLf;
    }
    if (m_sheetLines.isEmpty())
        return result;
    return result + BuildResultDataLine(m_template, m_sheetLines.first(), GetCell(0, 0), sep);
}

QString CScanjob::GetSaveFolder() const {
    return FromFixed(m_scanParam.m_saveFolder);
}

bool CScanjob::SetSaveFolder(const QString& folder) {
    // A cut folder would send the results elsewhere: a folder that does not fit is not taken.
    if (!FitsFixed(m_scanParam.m_saveFolder, folder))
        return false;
    // Cleared first, so a shorter folder leaves no characters of the longer one behind it.
    std::memset(m_scanParam.m_saveFolder, 0, sizeof m_scanParam.m_saveFolder);
    CopyToFixed(m_scanParam.m_saveFolder, folder);
    return true;
}

QString CScanjob::GetOutputExtension() const {
    return m_scanParam.GetOutputExtension();
}

QString CScanjob::GetResultExtension() const {
    return FromFixed(m_template.m_resultExtension);
}

// Cuts at the last period only: /jobs/a.b.csv gives a.b. A path without a slash works too, as -1 +
// 1 starts at 0.
QString CScanjob::GetJobName() const {
    const QString name = m_rowsPath.mid(m_rowsPath.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}
