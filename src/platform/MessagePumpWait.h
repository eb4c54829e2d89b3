#pragma once

#include <QEventLoop>
#include <functional>

class CSyncEvent;

// A wait on the UI thread (call it there only) that keeps the program's events flowing: a nested QEventLoop
// runs in slices (200 ms by default) and the condition is tested after each slice. WakeMessagePumpWaits()
// (callable from any thread, e.g. when a worker finishes) ends the current slice at once.
//
// The caller passes its own busy flag: a wait started while the flag is already set (an event
// handled inside the pump asked for the same wait again) returns WaitReentered at once instead of
// nesting. The flag is set for the wait's duration and cleared at its end.
enum class PumpWaitResult { Done, TimedOut, WaitReentered };

PumpWaitResult WaitWithMessagePump(const std::function<bool()>& done, bool& busyFlag, int timeoutMs = -1,
                                   int sliceMs = 200);
// Waits until the event is set (an auto-reset event is consumed, as by CSyncEvent::Wait).
PumpWaitResult WaitWithMessagePump(CSyncEvent& event, bool& busyFlag, int timeoutMs = -1, int sliceMs = 200);

void WakeMessagePumpWaits();

// One short turn of the UI thread's events (call it there only) for a caller that polls: a nested
// loop for about `ms`. Once the program's exit has been asked for, nested loops no longer run;
// the events are then handled by hand for the turn's length, so that a polling wait neither spins
// nor piles up timers until the main loop has been returned to.
void PumpEventsFor(int ms, QEventLoop::ProcessEventsFlags flags = QEventLoop::AllEvents);
