#pragma once

class COutputQueue;
class QWidget;

// At exit, with output jobs queued or being sent, or failed jobs the user has not dealt with:
// tells the user how many wait (failed ones included) and asks whether to wait for them; waiting
// sends the failed ones again, not waiting drops them. Waiting shows the remaining jobs in a
// progress dialog, in a nested event loop (the worker goes on sending meanwhile) until the queue
// is empty or the user leaves anyway with the dialog's button. Returns true when nothing waits any
// more, false when the user chose to leave with jobs still waiting (those are dropped when the
// worker stops).
bool WaitForOutputQueueAtExit(COutputQueue& queue, QWidget* parent);
