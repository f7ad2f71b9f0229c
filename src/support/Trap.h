#pragma once

// The one error trap of the library. Every procedure, public or private, runs its body through
// trap() with its own source text: whatever escapes the body is raised again with the same number
// and description and that source, so the client sees the innermost number and description and
// the outermost public operation as the source. Destructors run their body through clearErrors().

#include <string>
#include <utility>

#include "kalo/Error.h"

namespace kalo::detail {

/// Called from inside a catch block: raises the exception in flight again as a kalo::Error with
/// `source`. Exceptions of the C++ runtime become RUNTIME_* errors.
[[noreturn]] void raiseAgainWithSource(const char* source);

template <class Body>
decltype(auto) trap(const char* source, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        raiseAgainWithSource(source);
    }
}

/// Runs a termination body; an error there is dropped, never reported.
template <class Body>
void clearErrors(Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
    } catch (...) {
    }
}

/// Raises one of the library's own numbers with its fixed description. The source is filled in
/// by the enclosing trap.
[[noreturn]] void raise(std::int32_t number);

/// Raises a number with a description of its own (the serial layer's errors).
[[noreturn]] void raise(std::int32_t number, std::string description);

/// Raises a number for a failure the system refused with `systemError` (an errno).
[[noreturn]] void raise(std::int32_t number, std::string description, int systemError);

}  // namespace kalo::detail
