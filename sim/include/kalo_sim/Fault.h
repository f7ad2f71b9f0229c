#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kalo::sim {

enum class FaultKind {
    NackByte,          ///< the chip does not acknowledge a byte sent (0x90/0x91); it never sees it
    FailStatus,        ///< the command is not carried out and answers a non-zero status
    NoReply,           ///< the command is carried out, its reply never comes
    DelayReply,        ///< the command is carried out, its reply comes after a delay
    CutReply,          ///< the command is carried out, only the first byte of its reply comes
    StrayBeforeReply,  ///< bytes of noise come just before the command's reply
    StrayAfterReset,   ///< after the PASS code of 0xF1, the restarting bridge sends some bytes
    HangUp,            ///< the line hangs up instead of replying, as an unplugged adapter
};

/// A misbehaviour of the bridge, aimed at commands that match it.
///
/// A fault counts the commands that match it from the moment it is injected; it strikes the n-th
/// (nthMatch(), 1 = the next one) and as many after it as repeat() says (1 by default; 0 = every
/// match from then on). Faults are independent of each other; several may strike one command.
///
/// Matching: command() is the command byte (none = any command); withData() narrows a send
/// (0x90/0x91) to its data byte. NackByte looks at sends only.
struct Fault {
    FaultKind kind = FaultKind::FailStatus;
    std::optional<std::uint8_t> command;
    std::optional<std::uint8_t> data;
    int nth = 1;
    int times = 1;
    /// FailStatus: the status sent. For 0xB0, which has no status, this byte is sent as the
    /// acknowledge code. A two-byte reply still sends its second byte (0x01 for 0x91, 0xFF for a
    /// receive) after the failed status.
    std::uint8_t status = 0x01;
    /// DelayReply: the delay (real time, not scaled). StrayAfterReset: the pause after the PASS
    /// code.
    std::chrono::milliseconds delay{0};
    /// StrayBeforeReply, StrayAfterReset: the bytes.
    std::vector<std::uint8_t> bytes;

    /// The byte sent with 0x90 or 0x91 is not acknowledged (any byte, or the one given).
    static Fault nackByte();
    static Fault nackByte(std::uint8_t dataByte);
    static Fault failStatus(std::uint8_t command, std::uint8_t status = 0x01);
    static Fault noReply(std::uint8_t command);
    static Fault delayReply(std::uint8_t command, std::chrono::milliseconds delay);
    static Fault cutReply(std::uint8_t command);
    static Fault strayBeforeReply(std::uint8_t command, std::vector<std::uint8_t> bytes);
    static Fault strayAfterReset(std::vector<std::uint8_t> bytes,
                                 std::chrono::milliseconds pause = std::chrono::milliseconds(20));
    static Fault hangUp(std::uint8_t command);

    Fault& onCommand(std::uint8_t commandByte);
    Fault& onAnyCommand();
    Fault& withData(std::uint8_t dataByte);
    Fault& nthMatch(int n);
    Fault& repeat(int count);
    Fault& always() { return repeat(0); }

    bool matches(std::uint8_t commandByte, std::optional<std::uint8_t> dataByte) const;
    std::string describe() const;
};

}  // namespace kalo::sim
