#pragma once

// Ctrl-C in the middle of a long call. The module's calls wait for the bridge without the GIL,
// so Python's own signal handling cannot run until they return; the Bridges the module opens
// instead ask, between command exchanges, whether a signal came: at most every few tens of
// milliseconds they take the GIL for a moment and let Python run its handlers. When a handler
// raises (KeyboardInterrupt for SIGINT), the call stops with TRANSFER_INTERRUPTED after a STOP,
// and the handler's exception is the one the caller gets.

#include <functional>

namespace kalo::python {

/// The check each Bridge of the module runs between exchanges.
std::function<bool()> pythonInterruptCheck();

/// Sets the exception a check took from a signal handler as the one being raised; false when
/// none waits on this thread. Called with the GIL.
bool restorePendingInterrupt();

}  // namespace kalo::python
