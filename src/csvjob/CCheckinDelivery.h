#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class CCheckinjob;
class CScanPrefDoc;
class CScanjob;

// Writes the result file of one source page file, or of the pages of a multipage run, in the
// kind the target's extension asks for. The overwrite question is asked once per existing
// target and may be applied to the rest of the run (the document's m_askOverwrite and
// m_overwriteAnswer). Every result is built beside its target and renamed over it, so a failed
// write leaves an earlier file whole; a target another process holds is never touched.
int WriteResultInfoFile(const QString& path, const QString& text);

// The delivery of checked-in sheets: result files in the job's save folder, the scan result
// information file, the pages queued for printing and the rows marked "完了".
class CCheckinDelivery {
public:
    CCheckinDelivery(CScanPrefDoc& doc, CScanjob& job, CCheckinjob& list);

    // Rebuilds the list from the job's rows whose status is "未実施".
    static void CollectPendingJobRows(const CScanjob& job, CCheckinjob& list);

    // Delivers every scanned sheet; 1 when every sheet to deliver was delivered, 0 for an empty
    // list or after a failure (its message shown).
    int ProcessCheckinJobs(int destination, int copies);

    int SaveResultFile(const QString& source, const QString& target);
    int SaveMultipageResultFile(const QStringList& pages, const QString& target);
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

private:
    enum class Existing { Absent, Overwrite, Keep, Held };
    Existing AskOverwrite(const QString& target);
    // False when the target is not to be written; *answer is then the operation's result.
    bool MayWrite(const QString& target, int* answer);
    bool Deliver(int index);
    bool MakeSaveFolder();
    int WriteSingle(const QString& source, const QString& part);

    CScanPrefDoc& m_doc;
    CScanjob& m_job;
    CCheckinjob& m_list;
    int m_failedPrintCopies = 0;
};
