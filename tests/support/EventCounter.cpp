/*
 * Counts matching events and returns false, so the filter stops none.
 */
#include "support/EventCounter.h"

bool EventCounter::eventFilter(QObject*, QEvent* event) {
    if (event->type() == m_type)
        ++count;
    return false;
}
