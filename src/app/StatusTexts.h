#pragma once

#include <QString>

struct OutputFailure;

// Texts of the main frame's output panes.

// Pane 3: LPR printing on or off (strings 200 / 201).
QString LprStateText(int lprPrintingEnabled);
// Pane 4: string 202 followed by the number of copies still queued.
QString RemainingCopiesText(int copies);
// Pane 5: the job being sent for result 0, the error text of results 1-4, 6 and 7, else "".
QString OutputResultText(int result, const QString& jobName);
// Pane 5 while failed jobs wait for the user: the error text of the oldest, its job name and its
// destination, and how many failures wait (string 221).
QString OutputFailureText(const OutputFailure& failure, int count);
// The question that resolves a failure: send it again, drop it, or decide later (string 226).
QString OutputFailureQuestion(const OutputFailure& failure);
