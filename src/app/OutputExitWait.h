#pragma once

class COutputQueue;
class QWidget;

// At exit, with output jobs queued or being sent: tells the user how many wait and asks whether
// to wait for them. Waiting shows the remaining jobs in a progress dialog, in a nested event loop
// (the worker goes on sending meanwhile) until the queue is empty or the user leaves anyway with
// the dialog's button. Returns true when nothing waits any more, false when the user chose to
// leave with jobs still waiting (those are dropped when the worker stops).
bool WaitForOutputQueueAtExit(COutputQueue& queue, QWidget* parent);
