#pragma once

#include "scanparam/ScanParam.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>

class QAbstractItemModel;

// The files of a settings document: the ".vl3" file (parameter block, then one line per file-name
// slot), the ".csv" name list beside it and the ".log" result log. Plain functions, so they run
// and are tested without a window.

// "imageMMDD" of a date (today by default).
QString DatedImageBase(const QDate& date = QDate::currentDate());

// Splits text into lines; CR LF, LF and CR end a line, a last line without an end counts.
QStringList SplitFileLines(const QString& text);
// Splits the page lines of a settings document: LF or CR LF end a line, a lone CR belongs to the
// line; a last line without an end counts.
QStringList SplitPageLines(const QString& text);
// Cuts one known image extension (".tif", ".pdf", ".kvd", ".jpg", ".tiff", ".jpeg", any case) off
// a name.
QString StripImageExtension(const QString& name);
// base + "-NNNN" (the number with at least four digits).
QString Numbered(const QString& base, int k);

// Fills the name arrays of new settings: "imageMMDD-0001".. and "mimageMMDD" in every slot.
void FillNewNames(tagScanParam& param, const QDate& date = QDate::currentDate());

// Reads the page lines that follow the header (text after byte 1820, or 664 for an old file)
// into the name arrays, generating names for the slots the file does not hold.
void ReadPageLines(const QByteArray& text, tagScanParam& param, const QDate& date = QDate::currentDate());

// The whole ".vl3" file image: block then "file,multipage" CR LF per slot. False when a slot lies
// beyond either name array.
bool BuildPrefFileImage(const CScanParam& param, QByteArray& image);

// The ".csv" name list of a ".vl3" path (extension from its last "." replaced).
QString NameListPathFor(const QString& vl3Path);
// The result log of a ".vl3" path (".log" appended).
QString ResultLogPathFor(const QString& vl3Path);

// What the name-list import asks the user. Each returns the user's answer.
struct NameListPrompts {
    // Lets the user choose the column (1-based, preset) and the first data row (0-based) of the
    // list's lines. False when the user cancels. Without a chooser the import counts as cancelled.
    std::function<bool(const QStringList& lines, int& column, int& firstRow)> chooseColumn;
};

// Takes the output file names from a ".csv" name list into the parameters (see the settings
// document's open). `option` is the "openPrefWithCSVoption" setting: 0 asks, 1..9 names the column
// (values above 9 count as 9). Returns false when the file cannot be read (nothing changes).
bool ImportNameList(const QString& csvPath, tagScanParam& param, int option, const NameListPrompts& prompts,
                    const QDate& date = QDate::currentDate());

// The result-log lines of a log list: the texts of its seven columns joined by commas, one line
// per row.
QStringList ResultLogLines(const QAbstractItemModel& model);

// Writes a file whole: the content goes to a new file in the same folder that replaces the target
// only once it is complete, so a failed write leaves any earlier file as it was. A file that
// another process of ours holds exclusively cannot be created.
enum class WriteResult { Ok, CannotCreate, WriteFailed };
WriteResult WriteFileWhole(const QString& path, const QByteArray& bytes);

// Test seam: when set, WriteFileWhole consults it before committing and fails with WriteFailed
// when it returns true (a disk that fills up half-way).
void SetWriteFaultForTest(std::function<bool(const QString& path)> fault);
