#pragma once

class COutputQueue;

// The output-queue worker: started last by the start-up with the application's queue, runs while
// the queue's m_outputThreadRun is set, sets m_outputThreadEnded when it leaves.
//
// Every 500 ms (at once when woken to stop) it waits while a producer holds the queue
// (COutputHold, tested every 100 ms), moves the incoming jobs to its working list under the queue
// lock and sends the first one: over LPR `copies` times (the job is sent only when every copy
// went out; the first copy that fails ends it), or into a hot folder once (the ticket carries the
// copies). A page of a multi-page file is first extracted into the private temporary folder as
// "<job name>.tif"; an extraction that fails fails the job (OutputLprFailed for LPR,
// OutputHotFolderCopyFailed for a hot folder). The job leaves the queue whatever the result,
// which is left in m_outputResult; m_outputJobName names the job being or last sent, " " when the
// queue is empty. A failed job is added to the queue's failures with a private copy of its file
// (for an LPR job counting the copies not sent), so that it stays visible and can be sent again;
// every other file of the job is deleted. When the run flag is cleared during a send, the LPR
// client is stopped and the worker leaves without keeping anything.
void OutputQueueThreadProc(COutputQueue* queue);
