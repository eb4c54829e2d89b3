#include "output/OutputQueueWorker.h"

#include "app/Velmora4App.h"

void OutputQueueThreadProc(CVelmora4App* app) {
    while (app->m_outputThreadRun.load()) {
        // Wakes every 500 ms, at once when the application asks it to stop.
        app->m_outputWake.Wait(500);
    }
    app->m_outputThreadEnded.store(1);
}
