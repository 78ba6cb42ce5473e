// Threads on the event path (engine threads, MIDI threads) record diagnostic
// events without waking the log's queue, so an event costs them no system
// call: their records wait in the log's pending ring for the queue's own
// drain, every 20 ms, for a drain another thread's record asks for, or for a
// large batch to pile up. Such a thread gives up one promise of the log: a
// block it submits to the log's queue after a record call may run before
// that record is appended.
#pragma once

namespace qv {

// From now on, on the calling thread. Cheap enough to call per event.
void deferDiagnosticWakeupsOnThisThread();
bool diagnosticWakeupsDeferredOnThisThread();

}  // namespace qv
