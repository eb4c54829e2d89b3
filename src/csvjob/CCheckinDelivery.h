#pragma once

#include "platform/FileLock.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class CCheckinPageTexts;
class CCheckinjob;
class CRunStatus;
class CScanPrefDoc;
class CScanjob;
struct OcrPageText;

// Writes the text whole into the scan result information file at path: it is built under the
// part name beside it (a fresh one when none is given) and renamed over it. 1 written, else 0.
int WriteResultInfoFile(const QString& path, const QString& text, const QString& part = QString());

// The delivery of checked-in sheets: result files in the job's save folder, the scan result
// information file, the pages queued for printing and the rows marked "完了".
//
// Every result is built beside its target under a part name ".~<run id>-<name>" and renamed over
// it, so a failed write leaves an earlier file whole; a target another process holds is never
// touched. While a run writes a part into the save folder it holds a lock on ".~<run id>.lock" there;
// part files whose run holds no such lock are left over from a run that was killed, and the next
// run that writes into the folder removes them.
class CCheckinDelivery {
public:
    CCheckinDelivery(CScanPrefDoc& doc, CScanjob& job, CCheckinjob& list);
    ~CCheckinDelivery();
    CCheckinDelivery(const CCheckinDelivery&) = delete;
    CCheckinDelivery& operator=(const CCheckinDelivery&) = delete;

    // Rebuilds the list from the job's rows whose status is "未実施".
    static void CollectPendingJobRows(const CScanjob& job, CCheckinjob& list);

    // Delivers every scanned sheet; 1 when no sheet failed, 0 for an empty list or after a
    // failure (its message shown). A row is marked "完了" only when its sheet's result file was
    // written (and its information file, per file); a sheet whose existing file the user keeps
    // stays open. The information file lists only the sheets written, and is written after them.
    int ProcessCheckinJobs(int destination, int copies);

    // The result of writing one result file.
    enum SaveResult { SaveFailed = 0, SaveWritten = 1, SaveKept = 2 };
    SaveResult SaveResultFile(const QString& source, const QString& target);
    SaveResult SaveMultipageResultFile(const QStringList& pages, const QString& target);
    // Queues a private copy of the page for the check-out destination, naming the job by
    // `name`. False only when the page could not be copied; a destination index that names none
    // queues nothing.
    bool QueueLprPrint(const QString& pageFile, const QString& name);

    // Page copies for printing that failed in the last run (each is in the CSV job log).
    int FailedPrintCopies() const { return m_failedPrintCopies; }

    // Test seam: answers the overwrite question instead of the dialog: returns true to
    // overwrite and sets *applyToAll. Empty restores the dialog.
    using OverwriteAsker = std::function<bool(const QString& message, int* applyToAll)>;
    static void SetOverwriteAskerForTest(OverwriteAsker asker);

    // The pattern of part files and run locks in a save folder ("<id>" is 12 hexadecimal digits).
    static bool IsPartFileName(const QString& fileName, QString* runId);
    // Removes the part files and run locks of runs that no longer hold their lock.
    static void RemoveStaleParts(const QString& folder);

private:
    enum class Existing { Absent, Overwrite, Keep, Held };
    Existing AskOverwrite(const QString& target);
    // False when the target is not to be written; *result is then the operation's result.
    bool MayWrite(const QString& target, SaveResult* result);
    // Writes the sheet's result file and queues its pages for printing; marks nothing.
    SaveResult Deliver(int index);
    bool MakeSaveFolder();
    // Takes the run's lock in the folder while a part is written there, removing first (once per
    // folder and run) what killed runs left; LeaveFolder lets it go and removes the lock file.
    void EnterFolder(const QString& folder);
    void LeaveFolder();
    QString PartPath(const QString& target) const;
    bool WriteInfoFile(const QString& path, const QString& text);
    int WriteSingle(const QString& source, const QString& part);
    int ProcessPerFile(bool infoFile, CRunStatus& status);
    int ProcessOneFile(bool infoFile, CRunStatus& status);
    // With OCR on and PDF results, hands the pages of the sheets about to be delivered (those in
    // the given states) to the OCR workers, which read them while the results are written.
    void StartPageTexts(const QList<int>& states);
    // Shows the one message about pages written without their text, and ends the reading.
    void FinishPageTexts();

    CScanPrefDoc& m_doc;
    CScanjob& m_job;
    CCheckinjob& m_list;
    int m_failedPrintCopies = 0;
    QString m_runId;
    QString m_lockedFolder;
    QStringList m_cleanedFolders;
    CFileLock m_runLock;
    std::unique_ptr<CCheckinPageTexts> m_texts;
    // While m_texts reads the pages: the words of each page of the result being written (null:
    // the page goes in without text). Empty: the PDF writers do as the OCR setting says.
    std::vector<const OcrPageText*> m_pageWords;
};
