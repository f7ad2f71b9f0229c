#pragma once

// How every call of the C interface runs: its body in cCall(), which turns whatever is thrown
// into the calling thread's last error and the library's error number, so that nothing but a
// number leaves a call; and the checks of the arguments a C caller may get wrong.

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "cabi/HandleRegistry.h"
#include "kalo/Error.h"
#include "kalo/kalo_c.h"

namespace kalo::cabi {

struct LastError {
    std::int32_t number = 0;
    std::string message;
    std::string source;
};

/// The calling thread's.
LastError& lastError();
void remember(std::int32_t number, const char* source, const char* message) noexcept;
void forgetLastError() noexcept;

/// Runs `body`; returns KALO_OK, or the number of what it threw, which becomes the thread's last
/// error. Its source is the C call, the outermost operation the caller made.
template <class Body>
std::int32_t cCall(const char* source, Body&& body) noexcept {
    try {
        body();
        forgetLastError();
        return KALO_OK;
    } catch (const Error& e) {
        remember(e.number(), source, e.description().c_str());
        return e.number();
    } catch (const std::bad_alloc&) {
        remember(RUNTIME_OUT_OF_MEMORY, source, "Out of memory");
        return RUNTIME_OUT_OF_MEMORY;
    } catch (const std::exception& e) {
        remember(RUNTIME_INTERNAL_ERROR, source, e.what());
        return RUNTIME_INTERNAL_ERROR;
    } catch (...) {
        remember(RUNTIME_INTERNAL_ERROR, source, "Unknown internal error");
        return RUNTIME_INTERNAL_ERROR;
    }
}

[[noreturn]] void invalidArgument(const char* source, const std::string& what);

/// `*pointer`, or RUNTIME_INVALID_ARGUMENT naming what is missing.
template <class T>
T& required(T* pointer, const char* source, const char* name) {
    if (pointer == nullptr) invalidArgument(source, std::string(name) + " is a null pointer");
    return *pointer;
}

/// The bridge behind a handle, kept alive for the call even if another thread closes it; a
/// handle that is not open raises SERIAL_PORT_NOT_OPEN.
std::shared_ptr<OpenBridge> bridgeOf(kalo_bridge* handle, const char* source);

}  // namespace kalo::cabi
