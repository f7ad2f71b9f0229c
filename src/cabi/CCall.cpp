/*
 * Keeps one last error per thread for the C interface and holds the checks that raise one. cCall()
 * writes the record after each body it runs, and the kalo_last_error calls read it.
 */
#include "cabi/CCall.h"

namespace kalo::cabi {

LastError& lastError() {
    thread_local LastError error;
    return error;
}

// The number is stored first because that cannot fail; copying the texts can run out of memory.
void remember(std::int32_t number, const char* source, const char* message) noexcept {
    LastError& last = lastError();
    last.number = number;
    try {
        last.source = source;
        last.message = message;
    } catch (...) {
        last.source.clear();
        last.message.clear();  // the number alone, when even the texts cannot be had
    }
}

// clear() allocates nothing, so this holds its noexcept.
void forgetLastError() noexcept {
    LastError& last = lastError();
    last.number = 0;
    last.message.clear();
    last.source.clear();
}

void invalidArgument(const char* source, const std::string& what) {
    throw Error(RUNTIME_INVALID_ARGUMENT, source, what);
}

std::shared_ptr<OpenBridge> bridgeOf(kalo_bridge* handle, const char* source) {
    auto bridge = handles().find(handle);
    if (!bridge)
        throw Error(SERIAL_PORT_NOT_OPEN, source,
                    handle == nullptr ? "The bridge handle is a null pointer"
                                      : "The bridge handle is not one this library opened, or "
                                        "it was closed");
    return bridge;
}

}  // namespace kalo::cabi
