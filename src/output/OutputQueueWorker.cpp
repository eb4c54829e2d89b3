#include "output/OutputQueueWorker.h"

#include "outputcore/OutputQueue.h"

void OutputQueueThreadProc(COutputQueue* queue) {
    while (queue->m_outputThreadRun.load()) {
        // Wakes every 500 ms, at once when the application asks it to stop.
        queue->m_outputWake.Wait(500);
    }
    queue->m_outputThreadEnded.store(1);
}
