/*
 * Carries the wizard's choices from an instruction file to the files of a new CSV job.
 * ReadInstructionFile fills m_sourceLines; sheets, save names, previews and job contents are
 * worked out from it on each call and so follow later changes of the settings. BuildRecord and
 * LoadTemplate move the choices into and out of the stored record. In the table pairs, an order
 * table gives the column at a position, while the used table is indexed by column.
 * CreateProgressFile does not check names, so CheckSaveNames has to pass before it runs.
 */
#include "csvjob/CCSVWizardState.h"

#include "base/AppPaths.h"
#include "base/CLFStdioFile.h"
#include "base/CsvFields.h"
#include "base/FileNames.h"
#include "base/FileUtils.h"
#include "csvcore/CGetfilenameDlg.h"
#include "csvcore/CJobFileWriter.h"
#include "csvcore/COverwriteDlg.h"
#include "csvcore/CScanjob.h"
#include "csvcore/CsvJobText.h"
#include "csvcore/CsvTemplateFile.h"
#include "platform/FileLock.h"
#include "platform/MessageBox.h"
#include "platform/SettingsStore.h"
#include "platform/StringTable.h"
#include "platform/TextCodec.h"
#include "scanparam/ScanParam.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

const QString kCrLf = QStringLiteral("\r\n");

void Identity(int32_t (&order)[kCsvColumns]) {
    for (int p = 0; p < kCsvColumns; ++p)
        order[p] = p;
}

// The shared N makes a copy between tables of different sizes fail to compile.
template <size_t N> void CopyTable(int32_t (&to)[N], const int32_t (&from)[N]) {
    std::copy(std::begin(from), std::end(from), std::begin(to));
}

} // namespace

CCSVWizardState::CCSVWizardState(const CsvWizardSettings& settings) : m_settings(settings) {
    m_joinString = settings.joinString;
    m_resultExtension = settings.resultExtension;
    m_settingsFilePath = settings.settingsFilePath;
    m_useSettingsFile = settings.useSettingsFile;
    // A wizard opened on 5 March at 14:07 gets the prefix "image03051407". The time comes from the
    // settings and is fixed here, so previews and the job show the same names.
    m_autoNamePrefix = QStringLiteral("image") + settings.openedAt.toString(QStringLiteral("MMddHHmm"));
    Identity(m_saveNameColumnOrder);
    Identity(m_progressColumnOrder);
    Identity(m_resultColumnOrder);
    std::fill(std::begin(m_saveNameColumnUsed), std::end(m_saveNameColumnUsed), 0);
    std::fill(std::begin(m_progressColumnUsed), std::end(m_progressColumnUsed), 0);
    std::fill(std::begin(m_resultColumnUsed), std::end(m_resultColumnUsed), 0);
    m_columnNames = DefaultCsvColumnNames();
    ListFilesByExtension(m_labelFiles, GetJobLabelFolder(), QStringLiteral("txt"));
    ListFilesByExtension(m_templateFiles, GetJobTemplateFolder(), QStringLiteral("tpl"));
    // Adds one name for each file, an empty one if it cannot be read, so that an index means the
    // same template in both lists.
    for (const QString& path : std::as_const(m_templateFiles))
        m_templateNames.append(ReadTemplateName(path));
    // The questions are function members, so a caller can put others in their place. They hold a
    // pointer to this object and read m_dialogParent only when called.
    m_askOverwrite = [this](const QString& message) {
        COverwriteDlg dialog(message, m_dialogParent);
        return dialog.exec();
    };
    m_askNewName = [this](QString& name) {
        CGetfilenameDlg dialog(m_dialogParent);
        if (dialog.exec() != QDialog::Accepted)
            return false;
        name = dialog.m_fileName;
        return true;
    };
}

// ---- templates

QString CCSVWizardState::ReadTemplateName(const QString& path) {
    CcsvtempleteRec rec;
    QString error;
    // Only a failed read shows a message; a file that cannot be opened just gets an empty name.
    switch (ReadCsvTemplateFile(path, rec, nullptr, &error)) {
    case CsvTemplateRead::Ok:
        return FromFixed(rec.m_templateName);
    case CsvTemplateRead::ReadError:
        AppMessageBoxId(3022, MB_OK | MB_ICONERROR, error);
        return QString();
    case CsvTemplateRead::CannotOpen:
        break;
    }
    return QString();
}

bool CCSVWizardState::IsNewTemplateName(const QString& name) const {
    // Names that differ only in case count as two templates.
    return !m_templateNames.contains(name, Qt::CaseSensitive);
}

CcsvtempleteRec CCSVWizardState::BuildRecord() const {
    CcsvtempleteRec rec;
    rec.m_makeResultFile = m_makeResultFile;
    rec.m_resultSaveName = m_resultSaveName;
    rec.m_resultLabel = m_resultLabel;
    rec.m_resultPerScanFile = m_resultPerScanFile;
    rec.m_labelIndex = m_labelIndex;
    rec.m_skipFirstLine = m_skipFirstLine;
    rec.m_autoSaveName = m_autoSaveName;
    rec.m_saveNamePosition = m_saveNamePosition;
    rec.m_addTextColumn = m_addTextColumn;
    rec.m_addText = m_addText;
    CopyToFixed(rec.m_joinString, m_joinString);
    CopyToFixed(rec.m_resultExtension, m_resultExtension);
    CopyToFixed(rec.m_separator, m_separator);
    CopyToFixed(rec.m_textBefore, m_textBefore);
    CopyToFixed(rec.m_textAfter, m_textAfter);
    CopyTable(rec.m_saveNameColumnOrder, m_saveNameColumnOrder);
    CopyTable(rec.m_saveNameColumnUsed, m_saveNameColumnUsed);
    CopyTable(rec.m_progressColumnOrder, m_progressColumnOrder);
    CopyTable(rec.m_progressColumnUsed, m_progressColumnUsed);
    CopyTable(rec.m_resultColumnOrder, m_resultColumnOrder);
    CopyTable(rec.m_resultColumnUsed, m_resultColumnUsed);
    // Brings flags, orders and indexes into the form that reading a file would give, so the
    // preview and the stored job start from the same values. The template name stays empty here;
    // SaveTemplate fills it in.
    rec.Sanitize();
    return rec;
}

bool CCSVWizardState::SaveTemplate(const QString& name, bool overwrite) {
    CcsvtempleteRec rec = BuildRecord();
    // The name is stored whole or not at all: a cut name would read back as another template's.
    if (!FitsFixed(rec.m_templateName, name)) {
        AppMessageBoxId(3028, MB_OK | MB_ICONERROR, QString::number(FixedTextBytes(rec.m_templateName)));
        return false;
    }
    // A template does not carry the join string: a job made from it takes the one in force.
    std::fill(std::begin(rec.m_joinString), std::end(rec.m_joinString), 0);
    CopyToFixed(rec.m_templateName, name);
    const QString storedName = name;

    // The template is written to a path of its own even when it replaces one, so the old file is
    // still there if the write fails.
    const QString path = GetJobTemplateFolder() + GetNextJobTemplatePath();
    QString error;
    if (!WriteCsvTemplateFile(path, rec, m_columnNames, &error)) {
        AppMessageBoxId(3021, MB_OK | MB_ICONERROR, error);
        return false;
    }
    // The old template goes only once the new one is written.
    if (overwrite) {
        const qsizetype old = m_templateNames.indexOf(storedName);
        if (old >= 0) {
            QFile::remove(m_templateFiles[old]);
            // Both lists drop the same index, which keeps files and names in step; the new entry
            // goes to the end of each.
            m_templateFiles.removeAt(old);
            m_templateNames.removeAt(old);
        }
    }
    m_templateFiles.append(path);
    m_templateNames.append(storedName);
    return true;
}

bool CCSVWizardState::LoadTemplate(int index) {
    if (index < 0 || index >= m_templateFiles.size())
        return false;
    // Reads into locals first, so a failure leaves the wizard's present choices alone.
    CcsvtempleteRec rec;
    QStringList names;
    QString error;
    const CsvTemplateRead read = ReadCsvTemplateFile(m_templateFiles[index], rec, &names, &error);
    if (read == CsvTemplateRead::CannotOpen)
        return false;
    if (read == CsvTemplateRead::ReadError) {
        AppMessageBoxId(3022, MB_OK | MB_ICONERROR, error);
        return false;
    }
    // The join string is left out on purpose: SaveTemplate stores it cleared, and taking it over
    // would wipe the one in force.
    m_textBefore = FromFixed(rec.m_textBefore);
    m_textAfter = FromFixed(rec.m_textAfter);
    m_addTextColumn = rec.m_addTextColumn;
    m_autoSaveName = rec.m_autoSaveName;
    m_addText = rec.m_addText;
    m_saveNamePosition = rec.m_saveNamePosition;
    m_makeResultFile = rec.m_makeResultFile;
    m_resultSaveName = rec.m_resultSaveName;
    m_skipFirstLine = rec.m_skipFirstLine;
    m_resultPerScanFile = rec.m_resultPerScanFile;
    m_labelIndex = rec.m_labelIndex;
    m_resultLabel = rec.m_resultLabel;
    m_resultExtension = FromFixed(rec.m_resultExtension);
    const QString sep = FromFixed(rec.m_separator);
    // Anything but a single TAB becomes a comma, so a template can set only these two separators.
    m_separator = sep == QLatin1String("\t") ? sep : QStringLiteral(",");
    CopyTable(m_saveNameColumnOrder, rec.m_saveNameColumnOrder);
    CopyTable(m_saveNameColumnUsed, rec.m_saveNameColumnUsed);
    CopyTable(m_progressColumnOrder, rec.m_progressColumnOrder);
    CopyTable(m_progressColumnUsed, rec.m_progressColumnUsed);
    CopyTable(m_resultColumnOrder, rec.m_resultColumnOrder);
    CopyTable(m_resultColumnUsed, rec.m_resultColumnUsed);
    // Holds 256 names whatever the file had, because the read starts from the defaults.
    m_columnNames = names;
    return true;
}

// ---- names and labels

QString CCSVWizardState::BuildSaveName(const QStringList& fields) const {
    QString name;
    bool first = true;
    for (int p = 0; p < fields.size() && p < kCsvColumns; ++p) {
        // p is a position and c the column placed there. With fields a, b, c, an order of 2, 0, 1,
        // columns 0 and 2 used and "-" as the join string, the name is "c-a". Positions at or
        // beyond the field count are not looked at.
        const int c = m_saveNameColumnOrder[p];
        if (!m_saveNameColumnUsed[c])
            continue;
        // Depends on the parts taken so far, not on the text: an empty first part followed by b
        // gives "-b".
        if (!first)
            name += m_joinString;
        name += fields.value(c);
        first = false;
    }
    return name;
}

QString CCSVWizardState::BuildLabelLine(int labelIndex, const QString& separator) const {
    // The index can come from a template saved when other label files were present, so one out of
    // range simply means no label line.
    if (labelIndex < 0 || labelIndex >= m_labelFiles.size())
        return QString();
    CLFStdioFile file;
    QString line;
    if (!file.Open(m_labelFiles[labelIndex]) || !file.ReadString(line))
        return QString();
    // Splitting first drops the label file's own separator, so the line comes out with the one the
    // caller asked for.
    return CsvFieldsOf(line).join(separator);
}

int CCSVWizardState::CountUsedResultColumns() const {
    // Counts values equal to 1, so the flags must be held as 0 or 1; another non-zero value would
    // be missed.
    return int(std::count(std::begin(m_resultColumnUsed), std::end(m_resultColumnUsed), 1));
}

// ---- page 1

void CCSVWizardState::SaveWizardSettings() {
    CSettingsStore store;
    store.PutInt(QStringLiteral("Settings"), QStringLiteral("CSVOTHERSETTING"), m_useSettingsFile);
    store.PutString(QStringLiteral("Settings"), QStringLiteral("CSVRQPSETTING"), m_settingsFilePath);
    // The wizard's copy of the settings follows the store, and the optional callback lets the
    // owner of the settings follow too.
    m_settings.useSettingsFile = m_useSettingsFile;
    m_settings.settingsFilePath = m_settingsFilePath;
    if (m_settings.saveSettings)
        m_settings.saveSettings(m_useSettingsFile, m_settingsFilePath);
}

int CCSVWizardState::ReadInstructionFile(const QString& path) {
    // Result 1 means that nothing is there, 2 that something is there but cannot be opened as a
    // file, such as a folder, and 3 that the content is unusable. GetReadErrorText turns these
    // into messages.
    if (!QFileInfo(path).isFile())
        return QFileInfo::exists(path) ? 2 : 1;
    CLFStdioFile file;
    if (!file.Open(path))
        return 2;
    if (file.GetLength() == 0)
        return 3;
    // From here on a failure leaves no lines at all, while the returns above keep those of an
    // earlier file.
    m_sourceLines.clear();
    QString line;
    int first = -1;
    while (file.ReadString(line)) {
        const int n = CountCsvFields(line);
        if (first < 0)
            first = n;
        // All lines share one set of column tables, so each must have as many fields as the first.
        // Field counts of 5, 5 and 4 fail at the third line, and the two lines already taken are
        // dropped.
        if (n <= 0 || n != first) {
            m_sourceLines.clear();
            return 3;
        }
        m_sourceLines.append(line);
    }
    // A file whose first line is empty holds no sheet: a job of no lines is no job.
    if (m_sourceLines.isEmpty())
        return 3;
    return 0;
}

QString CCSVWizardState::GetReadErrorText(int result) {
    switch (result) {
    case 1:
        return LoadResString(3005);
    case 2:
        return LoadResString(3006);
    case 3:
        return LoadResString(3007);
    default:
        return QString();
    }
}

bool CCSVWizardState::IsValidSettingsFile(const QString& path) {
    if (path.right(3).toLower() != QLatin1String("vl3"))
        return false;
    const QFileInfo info(path);
    if (!info.isFile() || info.size() == 0)
        return false;
    // Loading into a scratch object is the real test; the extension and size tests before it only
    // sort out plain misfits.
    CScanParam param;
    return param.Load(path);
}

// ---- sheets and checks

QStringList CCSVWizardState::SheetLines() const {
    // The header line is passed over here but stays in m_sourceLines, because the job file stores
    // it as well.
    return m_skipFirstLine ? m_sourceLines.mid(1) : m_sourceLines;
}

int CCSVWizardState::ColumnCount() const {
    // The first line can speak for all, since ReadInstructionFile refuses a file whose field
    // counts differ.
    return m_sourceLines.isEmpty() ? 0 : CountCsvFields(m_sourceLines.first());
}

QString CCSVWizardState::SaveNameOfSheet(int i) const {
    if (m_autoSaveName)
        return QString::asprintf("%s-%.4d", m_autoNamePrefix.toUtf8().constData(), i + 1);
    return BuildSaveName(CsvFieldsOf(SheetLines().value(i)));
}

CCSVWizardState::Refusal CCSVWizardState::CheckSaveNames() const {
    const QStringList sheets = SheetLines();
    // Generated names need no check of their text: the prefix is letters and digits, and the
    // number differs for each sheet. A job without sheets is still refused.
    if (m_autoSaveName) {
        // Row -1 marks a refusal that belongs to no single sheet.
        if (sheets.isEmpty())
            return {-1, 3010, {}};
        return {};
    }
    if (std::find(std::begin(m_saveNameColumnUsed), std::end(m_saveNameColumnUsed), 1) ==
        std::end(m_saveNameColumnUsed))
        return {-1, 3010, {}};
    // The join string goes into every name of more than one part: it follows the rules of a part.
    const bool joinOk = m_joinString.isEmpty() || IsAllowedNamePart(m_joinString);
    const int maxLength = m_settings.maxFileNameLength;
    QStringList names;
    for (int i = 0; i < sheets.size(); ++i) {
        const QStringList fields = CsvFieldsOf(sheets[i]);
        int usedParts = 0;
        for (int p = 0; p < fields.size() && p < kCsvColumns; ++p) {
            const int c = m_saveNameColumnOrder[p];
            if (!m_saveNameColumnUsed[c])
                continue;
            ++usedParts;
            const QString cell = fields.value(c);
            // IsAllowedNamePart refuses empty text, so empty cells are let through here. A name
            // that ends up empty as a whole is caught by CheckSaveName below.
            if (!cell.isEmpty() && !IsAllowedNamePart(cell))
                return {i, 3011, {}};
        }
        if (!joinOk && usedParts > 1)
            return {i, 3011, {}};
        const QString name = BuildSaveName(fields);
        const int message = CheckSaveName(name, maxLength);
        if (message == 3013)
            return {i, 3013, LoadResString(3013, QString::number(maxLength))};
        // CheckSaveName's 3027 is reported as 3026, whose text names the row counted from 1: i = 4
        // gives row 5.
        if (message == 3027)
            return {i, 3026, SaveNameTooLongText(i + 1)};
        if (message)
            return {i, message, {}};
        names.append(name);
    }
    int duplicate = -1;
    // Each sheet has added exactly one name by now, since a failed check returns at once, so an
    // index into names is also the sheet's index.
    if (FindDuplicateString(names, duplicate))
        return {duplicate, 3015, {}};
    return {};
}

int CCSVWizardState::CheckResultExtension(const QString& extension) {
    // The order of the rules decides the message: "." alone counts as no extension (3017), "txt"
    // lacks its period (3018), and ".TIF" reaches the image list (3019).
    if (extension.isEmpty() || extension == QLatin1String("."))
        return 3017;
    for (QChar c : extension)
        if (IsForbiddenFileNameChar(c))
            return 1001;
    if (!extension.startsWith(u'.'))
        return 3018;
    // A result file can carry the save name just as the image does, so an image extension could
    // give both the same file name.
    static const char* const kImageExtensions[] = {".tif", ".pdf", ".kvd", ".jpg"};
    for (const char* e : kImageExtensions)
        if (extension.compare(QLatin1String(e), Qt::CaseInsensitive) == 0)
            return 3019;
    if (extension.endsWith(u'.'))
        return 3018;
    return 0;
}

// ---- previews

QString CCSVWizardState::SaveNamePreview() const {
    QString text;
    const int n = int(SheetLines().size());
    // Takes the names from SaveNameOfSheet, as the job does, so the preview shows the names that
    // the rows will hold.
    for (int i = 0; i < n; ++i)
        text += SaveNameOfSheet(i) + kCrLf;
    return text;
}

QString CCSVWizardState::ProgressPreview() const {
    QString text;
    for (const QString& line : SheetLines()) {
        const QStringList fields = CsvFieldsOf(line);
        QStringList parts;
        for (int p = 0; p < fields.size() && p < kCsvColumns; ++p) {
            const int c = m_progressColumnOrder[p];
            if (m_progressColumnUsed[c])
                parts.append(QuoteCsvField(fields.value(c)));
        }
        // A sheet without a used column still gets its line, so line n of the preview stays sheet
        // n.
        text += parts.join(u',') + kCrLf;
    }
    return text;
}

QString CCSVWizardState::ResultPreview() const {
    // A TAB would not be visible in the preview, so it is spelled out there; the record keeps the
    // real separator.
    const QString sep = m_separator == QLatin1String(",") ? QStringLiteral(",") : QStringLiteral("<TAB>");
    QString text;
    if (m_resultLabel) {
        const QString label = BuildLabelLine(m_labelIndex, sep);
        if (!label.isEmpty())
            text += label + kCrLf;
    }
    // The same record goes into the job file, so the preview follows the settings that the job
    // will be stored with.
    const CcsvtempleteRec rec = BuildRecord();
    const QStringList sheets = SheetLines();
    for (int i = 0; i < sheets.size(); ++i)
        text += BuildResultDataLine(rec, CsvFieldsOf(sheets[i]), SaveNameOfSheet(i), sep) + kCrLf;
    return text;
}

// ---- job creation

bool CCSVWizardState::CreateProgressFile() {
    // Works in four steps: settle the name and lock an old job, build the contents in memory,
    // stage them beside their targets, then put them in place. A return before the last step
    // leaves the existing files as they are.
    const QString folder = GetJobInProgressFolder();
    QString rows, stem, jobFile, paramFile, doneRows;
    // The four paths differ only in their last three letters: "a.csv" gives "a.prm", "a.vl3" and
    // "a.dat". The job file name must therefore end in a three-letter extension. The lambda
    // captures by reference and is run again after a change of name.
    auto paths = [&] {
        rows = folder + m_jobFileName;
        stem = rows.left(rows.size() - 3);
        jobFile = stem + QStringLiteral("prm");
        paramFile = stem + QStringLiteral("vl3");
        doneRows = stem + QStringLiteral("dat");
    };
    paths();
    // An existing job is overwritten only while its files are locked here, and its files are
    // replaced only once every new file is written whole beside them: a failure on the way (a
    // full disk) leaves the old job as it was.
    std::vector<std::unique_ptr<CFileLock>> oldLocks;
    bool overwrite = false;
    // A job is there when any of its files is: its job file and settings are never replaced
    // without the question, whatever became of its rows.
    auto jobExists = [&] {
        return QFile::exists(rows) || QFile::exists(doneRows) || QFile::exists(jobFile) ||
               QFile::exists(paramFile);
    };
    // Runs until the name is free or the overwrite is agreed. A new name is tested like the first
    // one, and closing the name dialog brings the question back.
    while (!overwrite && jobExists()) {
        const QString message = LoadResString(3023, GetFileNamePart(m_jobFileName, true));
        const int answer = m_askOverwrite(message);
        if (answer == COverwriteDlg::Overwrite) {
            // The job may have gone while the question was open. The loop then ends with overwrite
            // still false, and the job is made as a new one.
            if (!jobExists())
                continue;
            for (const QString& path : {rows, doneRows, jobFile, paramFile}) {
                if (!QFile::exists(path))
                    continue;
                auto lock = std::make_unique<CFileLock>();
                // One file held elsewhere, for example by an open CScanjob, ends the whole
                // creation before anything is written.
                if (!lock->Open(path, CFileLock::Exclusive)) {
                    AppMessageBoxId(3024, MB_OK | MB_ICONERROR);
                    return false;
                }
                // Kept until the function returns, so the old files stay locked while the new ones
                // are written and put in place.
                oldLocks.push_back(std::move(lock));
            }
            overwrite = true;
        } else if (answer == COverwriteDlg::SaveAs) {
            QString name;
            if (m_askNewName(name)) {
                m_jobFileName = name + QStringLiteral(".csv");
                paths();
            }
        } else {
            return false;
        }
    }

    // The contents, all built before anything is written.
    const QString sourceSep = DetectCsvSeparator(m_sourceLines.value(0));
    // The line end is added even without a label, so the label's line is present in either case.
    const QString label = BuildLabelLine(m_labelIndex, sourceSep) + kCrLf;
    // Takes the header line along even when it is no sheet; m_skipFirstLine in the record tells
    // the two cases apart.
    QStringList jobLines = m_sourceLines;
    jobLines.append(kCsvHeaderMarker);
    QString titles;
    for (int p = 0; p < kCsvColumns; ++p) {
        // Titles follow the same order table as the row cells below, so they line up with them.
        // With the order 2, 0, 1 and columns 0 and 2 used, the title of column 2 comes first, then
        // that of column 0, each followed by a comma.
        const int c = m_progressColumnOrder[p];
        if (m_progressColumnUsed[c])
            titles += QuoteCsvField(m_columnNames.value(c)) + QLatin1Char(',');
    }
    jobLines.append(titles);
    const QByteArray jobBytes = CScanjob::BuildJobFile(BuildRecord(), label, jobLines);

    QString rowsText;
    const QStringList sheets = SheetLines();
    for (int i = 0; i < sheets.size(); ++i) {
        const QStringList fields = CsvFieldsOf(sheets[i]);
        const int n = CountCsvFields(sheets[i]);
        // A row starts with save name and status, and the progress cells come after. With a comma
        // as separator, the name A1 and the cells x and y give "A1,未実施,x,y".
        QString line = QuoteCsvField(SaveNameOfSheet(i)) + sourceSep + kCsvStatusNotDone;
        for (int p = 0; p < n; ++p) {
            const int c = m_progressColumnOrder[p];
            if (m_progressColumnUsed[c])
                line += sourceSep + QuoteCsvField(fields.value(c));
        }
        rowsText += line + kCrLf;
    }

    CScanParam param;
    param.SetDefaults(true);
    // The defaults are set a second time because a failed load may already have changed part of
    // param. The job is then made with default scan settings.
    if (m_useSettingsFile && !param.Load(m_settingsFilePath))
        param.SetDefaults(true);

    const struct {
        QString path;
        QByteArray content;
    } files[] = {{jobFile, jobBytes}, {rows, rowsText.toUtf8()}, {paramFile, param.BlockBytes()}};
    // First every file whole beside its target; the targets are not touched yet.
    std::vector<std::unique_ptr<CJobFileWriter>> writers;
    for (const auto& f : files) {
        auto writer = std::make_unique<CJobFileWriter>(f.path);
        if (!writer->Stage(f.content)) {
            AppMessageBoxId(3025, MB_OK | MB_ICONERROR, writer->ErrorString());
            return false; // the staged files go with their writers
        }
        writers.push_back(std::move(writer));
    }
    // Then each in its place.
    QStringList made;
    for (const auto& writer : writers) {
        if (!writer->CommitStaged()) {
            AppMessageBoxId(3025, MB_OK | MB_ICONERROR, writer->ErrorString());
            // A new job is not left half made: it could be listed but never opened.
            if (!overwrite)
                for (const QString& path : std::as_const(made))
                    QFile::remove(path);
            return false;
        }
        // Lists only files already in place, so a later failure removes just those, and only for a
        // new job. When a job is being overwritten, the ones already replaced stay.
        made.append(writer->Target());
    }
    // The new job's rows are open again: the old job's finished rows go only now.
    if (overwrite)
        QFile::remove(doneRows);
    return true;
}

void CCSVWizardState::StartCSVLinkScan() {
    // The callback is optional; without it the call does nothing. Making the job files does not
    // start the scan, so this is a separate step.
    if (m_settings.startLinkScan)
        m_settings.startLinkScan();
}
