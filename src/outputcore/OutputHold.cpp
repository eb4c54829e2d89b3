/*
 * Adds one to the queue's atomic hold count on construction and takes it off the same queue on
 * destruction.
 */
#include "outputcore/OutputHold.h"

#include "outputcore/OutputQueue.h"

COutputHold::COutputHold(COutputQueue* queue) : m_queue(queue) {
    if (m_queue)
        m_queue->m_outputHold.fetch_add(1);
}

COutputHold::COutputHold() : COutputHold(OutputQueue()) {}

COutputHold::~COutputHold() {
    if (m_queue)
        m_queue->m_outputHold.fetch_sub(1);
}
