#pragma once

// What every fuzz target shares: the in-memory port opened on the fuzz input, and the rule that
// only the library's documented errors may come out.

#include <cstdint>
#include <memory>

#include "kalo/Error.h"
#include "support/MemorySerialDevice.h"

namespace kalo::fuzz {

/// True for the library's own numbers, the serial layer's and the transfer layer's.
bool isDocumentedNumber(std::int32_t number);

[[noreturn]] void abortWith(const Error& e);

/// Runs `operation`; a kalo::Error with a documented number is fine, anything else aborts.
template <class Operation>
void expectOnlyDocumentedErrors(Operation&& operation) {
    try {
        operation();
    } catch (const Error& e) {
        if (!isDocumentedNumber(e.number())) abortWith(e);
    }
}

/// Points the serial layer at an in-memory device fed with this input.
std::shared_ptr<test::MemoryFeed> feedFrom(const std::uint8_t* data, std::size_t size);

}  // namespace kalo::fuzz
