#pragma once

class COutputQueue;

// The output-queue worker: started last by the start-up with the application's queue, runs while
// the queue's m_outputThreadRun is set, sets m_outputThreadEnded when it leaves.
//
// This is the worker's frame only: it honours the run flag and the wake-up event so the
// application can start and stop it cooperatively. Sending jobs (LPR, hot folders) belongs to
// the output subsystem and is not done here yet: queued jobs stay in the queue untouched.
void OutputQueueThreadProc(COutputQueue* queue);
