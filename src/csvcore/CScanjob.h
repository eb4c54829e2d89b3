#pragma once

#include "csvcore/CcsvtempleteRec.h"
#include "platform/FileLock.h"
#include "scanparam/ScanParam.h"

#include <QList>
#include <QString>
#include <QStringList>

// The data of one CSV job as its files hold it.
struct tagScanjob {
    QList<QStringList> m_rows;       // progress rows: save name, status, progress columns
    QList<QStringList> m_sheetLines; // the instruction lines, split into fields
    CcsvtempleteRec m_template;
    CScanParam m_scanParam;
    QString m_rowsPath;  // "<stem>csv" or "<stem>dat"
    QString m_paramPath; // "<stem>vl3"
    QString m_jobPath;   // "<stem>prm"
    QString m_labelLine;
    QString m_headerLine; // the instruction file's header line when m_skipFirstLine is set
    int32_t m_filesHeld = 0;
    CFileLock m_rowsFile;
    CFileLock m_paramFile;
    CFileLock m_jobFile;
    QStringList m_columnTitles;
};

// One line of a scan result information file for the sheet's fields: the save name first or last
// (as the record says), the used result columns in their order with the added texts, each quoted
// as needed, the separator between the parts. No line end.
QString BuildResultDataLine(const CcsvtempleteRec& rec, const QStringList& fields, const QString& saveName,
                            const QString& separator);

// One open CSV job: the job file (".prm": magic, settings record, label, instruction lines,
// progress column titles), its scan parameters (".vl3") and its progress rows (".csv" while a
// sheet is not done, ".dat" once all are). While open, the job holds an exclusive lock on its
// three files, so no second job object, in this process or another, opens or replaces them.
class CScanjob : public tagScanjob {
public:
    // Opens the job of the job file; m_filesHeld tells whether it opened.
    explicit CScanjob(const QString& jobPath);
    // Saves an open job and lets its files go.
    virtual ~CScanjob();
    CScanjob(const CScanjob&) = delete;
    CScanjob& operator=(const CScanjob&) = delete;

    // Why the last Open failed.
    enum OpenResult { Opened, NoJobFile, InUse, Foreign, NoRows, BadNames };
    OpenResult Open();
    OpenResult LastOpenResult() const { return m_openResult; }

    // Writes the three files back, each under a temporary name renamed over the old one, so the
    // job stays held and a failed write leaves the old file. A failure shows message 3025 with the
    // system's text; false then. Does nothing for a job that is not open.
    bool Save();

    QString GetCell(int column, int row) const;
    void SetCell(int column, int row, const QString& text);
    // No row with at least two cells is "未実施".
    bool IsAllDone() const;

    QString FormatResultLine(int row, bool withLabel) const;
    QString FormatResultSample() const;

    QString GetSaveFolder() const;
    // False, with the folder unchanged, when the folder does not fit the 260-byte field whole.
    bool SetSaveFolder(const QString& folder);
    QString GetOutputExtension() const;
    QString GetResultExtension() const;
    QString GetJobName() const;
    // "," or TAB.
    QString Separator() const;

    // File contents as the job writes them.
    static QByteArray BuildJobFile(const CcsvtempleteRec& rec, const QString& label,
                                   const QStringList& lines);
    static QByteArray BuildRowsFile(const QList<QStringList>& rows, const QString& separator);

private:
    void FreeTables();
    void ReleaseFiles();
    QString Stem() const { return m_jobPath.left(m_jobPath.size() - 3); }
    OpenResult Fail(OpenResult r);

    OpenResult m_openResult = NoJobFile;
};
