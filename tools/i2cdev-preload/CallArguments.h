#pragma once

// The arguments of the i2c-dev calls as the kernel takes them from the program: copied in with
// the kernel's checks, in the kernel's order and with its errno values (EFAULT for memory the
// program cannot read, or cannot write where the call fills it), and encoded as the bus server's
// requests; the replies decoded and copied back. Every buffer the call fills is checked before
// the request is built, so no bus transaction runs for a call that could not give its result.
//
// Each take function returns 0 or the errno of the call; each give function copies a reply's
// payload to the program and returns 0, EIO (a reply not of the request's shape) or EFAULT.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kalo::preload {

/// What i2c-dev's I2C_FUNCS reports for this adapter.
int giveFunctions(unsigned long argument, unsigned long functions);

struct RdwrCall {
    std::vector<std::uint8_t> frame;
    /// Bytes on the bus, for the reply's deadline.
    std::size_t busBytes = 0;
    /// Where each read message's bytes go, in message order.
    struct Read {
        std::uint8_t* to;
        std::size_t room;
    };
    std::vector<Read> reads;
    std::size_t messages = 0;
};
int takeRdwr(unsigned long argument, RdwrCall& call);
int giveRdwr(const RdwrCall& call, std::span<const std::uint8_t> payload);

struct SmbusCall {
    std::vector<std::uint8_t> frame;
    /// The program's union i2c_smbus_data and the bytes of it the reply fills; null when the
    /// transfer gives nothing back.
    void* data = nullptr;
    std::size_t dataSize = 0;
};
int takeSmbus(unsigned long argument, SmbusCall& call);
int giveSmbus(const SmbusCall& call, std::span<const std::uint8_t> payload);

/// read() of `count` bytes (at most one message's) into the program's `buffer`.
int takeRead(void* buffer, std::size_t count, std::vector<std::uint8_t>& frame);
/// The bytes read: `got` of them copied to `buffer`.
int giveRead(void* buffer, std::size_t count, std::span<const std::uint8_t> payload,
             std::size_t& got);
/// write() of `count` bytes (at most one message's) from the program's `buffer`.
int takeWrite(const void* buffer, std::size_t count, std::vector<std::uint8_t>& frame);

}  // namespace kalo::preload
