#include "support/Trap.h"

#include <exception>
#include <new>

namespace kalo::detail {

void raiseAgainWithSource(const char* source) {
    try {
        throw;
    } catch (const Error& e) {
        if (const int system = e.systemError())
            throw SystemError(e.number(), source, e.description(), system);
        throw Error(e.number(), source, e.description());
    } catch (const std::bad_alloc&) {
        throw Error(RUNTIME_OUT_OF_MEMORY, source, "Out of memory");
    } catch (const std::exception& e) {
        throw Error(RUNTIME_INTERNAL_ERROR, source, e.what());
    } catch (...) {
        throw Error(RUNTIME_INTERNAL_ERROR, source, "Unknown internal error");
    }
}

void raise(std::int32_t number) {
    throw Error(number, "", errorDescription(number));
}

void raise(std::int32_t number, std::string description) {
    throw Error(number, "", std::move(description));
}

void raise(std::int32_t number, std::string description, int systemError) {
    throw SystemError(number, "", std::move(description), systemError);
}

}  // namespace kalo::detail
