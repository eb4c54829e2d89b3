#pragma once

#include "outputcore/OutputRecords.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

// The simple colour copy's output of a collected set of pages: the hot-folder choice, the copies,
// and the files of the sorted and reversed sets that the end-of-scan batch sends and the re-copy
// queues. Plain functions, without windows.

// The copies a user typed: 0 or less gives 1, 100 or more gives 99.
int ClampCopies(int copies);
// The items of the hot-folder list: one per row with a folder path, in row order, named by its
// alias, or by its folder path when the alias is empty.
QStringList HotFolderComboItems(const std::vector<hotFolderServerList>& rows);
// The first row named `text` (alias, else folder path; case-sensitive); an all-zero record when
// `text` is empty or names no row.
hotFolderServerList FindHotFolderRow(const std::vector<hotFolderServerList>& rows, const QString& text);

// One file of a copy set and the copies it is sent with. An empty file: it could not be made.
struct CopySetFile {
    QString file;
    int copies = 1;
};
// The files of the copy set of `set` (a multi-page TIFF of `pages` pages), beside it:
// - sort: `copies` copies of the set ("<set>-<i>.tif"), one copy each;
// - reverse order: the set in reverse page order ("<set>-RevMulti.tif") with `copies` copies;
// - both: `copies` copies of the reversed set, one copy each (the reversed set is deleted);
// - neither: one file per page ("<set>-<p>.tif"), each with `copies` copies.
// Every copy and page is checked; one that fails is an empty entry, the others are still made.
std::vector<CopySetFile> PrepareCopySetFiles(const QString& set, int pages, int copies, bool collate,
                                             bool reverse);

// Sends a job into a hot folder: 0 sent, else the output result. The job's file is consumed.
using HotFolderSender = std::function<int(const hotFolderServerList&, ftpQueryList&)>;
// The job a collected set goes out with: the template's hot folder (sort and reverse cleared),
// owner and name; the set's page count, all pages, and the collate and reverse ticket lines.
ftpQueryList CopySetJob(const ftpQueryList& model, int pages);
// The end-of-scan batch of a staged set: a private copy of the staging file is made and sent as
// the sort and reverse choices say. Returns 0 when every send went out, else the first failure
// (a file that could not be made counts as a failed transfer). No file of the batch is left in
// the work folder; the staging file stays.
int SendCopySet(const QString& staging, const ftpQueryList& model, int copies, bool collate, bool reverse,
                const HotFolderSender& send);
// The jobs of a re-copy of the staged set, each with a private file of its own for the output
// queue: a one-page set goes as it is with `copies` copies; a longer one as the sort and reverse
// choices say. Files that could not be made give no job. Empty when the private copy failed.
std::vector<ftpQueryList> RecopyJobs(const QString& staged, const ftpQueryList& model, int copies,
                                     bool collate, bool reverse);
