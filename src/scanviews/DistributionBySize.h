#pragma once

#include "outputcore/OutputRecords.h"

#include <QtGlobal>
#include <cstdint>
#include <functional>

class COutputQueue;
struct tagStdSizeEntry;

// Queueing a scanned page to up to three destinations by its size class. The class is chosen by
// the page's short side against the widths of the first five entries of the standard-size table
// in force (A0 to A4 upright); each destination has its own copies per class in the 25-number
// print block of the scan parameters.

// The size class 0 (A0) .. 4 (A4) of a page of that length and width in 0.1 mm. A short side
// equal to a threshold goes to the larger class; anything below the A3 width is A4.
int SizeClassOf(quint32 lengthTenthMm, quint32 widthTenthMm, const tagStdSizeEntry* sizeTable);

// The destination records of a destination number (an LPR server and a hot folder; empty records
// for a number that names no configured output).
struct DestinationLookup {
    std::function<divFTPserverList(int)> lprServer;
    std::function<hotFolderServerList(int)> hotFolder;
};

// Appends one job to the queue for each of the three destinations that has copies for the page's
// class, in destination order. `job` is the page's template record (its file to send is the page
// file); every job gets its own private "ftptemp" copy of that page file in the work folder, which
// is created whatever follows. A destination whose copy cannot be made is skipped with a job-log
// line; no job ever names a file that was not written. Returns the number of jobs queued.
int QueueOutputBySize(quint32 lengthTenthMm, quint32 widthTenthMm, const int32_t (&lprSettings)[25],
                      const ftpQueryList& job, const tagStdSizeEntry* sizeTable,
                      const DestinationLookup& destinations, COutputQueue& queue);
