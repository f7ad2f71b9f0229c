#include "Interrupts.h"

#include <chrono>

#include "Bindings.h"

namespace kalo::python {

namespace {

using Clock = std::chrono::steady_clock;

// Often enough that Ctrl-C ends a call well within a human's patience, rarely enough that the
// GIL is not fought over byte by byte.
constexpr auto kCheckInterval = std::chrono::milliseconds(20);

// The exception a handler raised, held between the check and the translation of the call's
// error, on the thread that made the call; no Python code runs in between.
struct Pending {
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
};
thread_local Pending pending;
thread_local Clock::time_point lastCheck;

bool checkSignals() {
    auto now = Clock::now();
    if (now - lastCheck < kCheckInterval) return false;
    lastCheck = now;
    if (!Py_IsInitialized()) return false;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() == 0) return false;
    Py_XDECREF(pending.type);
    Py_XDECREF(pending.value);
    Py_XDECREF(pending.traceback);
    PyErr_Fetch(&pending.type, &pending.value, &pending.traceback);
    return pending.type != nullptr;
}

}  // namespace

std::function<bool()> pythonInterruptCheck() {
    return checkSignals;
}

bool restorePendingInterrupt() {
    if (pending.type == nullptr) return false;
    PyErr_Restore(pending.type, pending.value, pending.traceback);
    pending = {};
    return true;
}

}  // namespace kalo::python
