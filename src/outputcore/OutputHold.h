#pragma once

class COutputQueue;

// A producer's hold on the output queue: while at least one exists, the output worker takes no
// job over (a job already being sent runs to its end). Holds are counted, so a producer that
// ends its hold never releases another producer's, and a hold is released on every way out of
// the scope that took it. A producer takes one around a batch of appends, or while it sends to a
// hot folder itself, so that the worker does not start a job meanwhile.
class COutputHold {
public:
    // Holds the given queue; by default the installed one (none installed: the hold does
    // nothing).
    explicit COutputHold(COutputQueue* queue);
    COutputHold();
    ~COutputHold();
    COutputHold(const COutputHold&) = delete;
    COutputHold& operator=(const COutputHold&) = delete;

private:
    COutputQueue* m_queue;
};
