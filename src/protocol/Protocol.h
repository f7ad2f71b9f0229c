#pragma once

// The bus server's wire protocol on its Unix stream socket. Each request is one frame, answered
// by one reply frame, in order. A frame is a 32-bit little-endian length and that many bytes of
// body; every number in a body is little-endian.
//
// Request bodies start with an operation byte:
//   Transfer   u8 count (1..42), count x {u16 address, u16 flags, u16 length}, then the bytes of
//              the write messages, in order. Flags are i2c-dev's (I2C_M_*).
//              Reply payload: for each read message, u16 length and the bytes that arrived.
//   Smbus      u8 readWrite, u8 command, u32 size, 34 bytes of data (i2c-dev's
//              union i2c_smbus_data). Reply payload: the 34 bytes of data after the transfer.
//   Read       u16 length: one plain read at the connection's address. Reply: the bytes.
//   Write      the bytes of one plain write at the connection's address.
//   SetOption  u32 i2c-dev ioctl number (I2C_SLAVE, I2C_TENBIT, ...), u64 its argument; or
//              kOptionMuxChannel: the connection's bus becomes a channel of a mux
//              (encodeMuxChannel()), or the segment itself again for 0.
//   Clone      the socket name of another connection: this one takes over its settings.
//   Hello      optionally u8 what the client hears (kHelloHearsNotices); changes nothing else.
//              A client sends it first to learn whether the server takes it: a connection the
//              server refuses (a user it does not serve, or one client too many) gets the refusal
//              as the reply to its first request, then its end.
// Reply body: i32 error number (0: done; otherwise a kalo error number), u16 errno value for
// i2c-dev callers, u16 description length, the description, then the payload.
//
// Notices: to a client whose Hello said it hears them, the server may send any number of notice
// frames before a reply, shaped as replies with the error number kNotice and, as the payload, u32
// milliseconds: the longest the client is to wait for the next frame (a notice or the reply).
// The server sends them while the client's request waits for another's transaction, and while
// its own runs, with a time derived from what the bus's commands have been costing; a client
// that hears them waits as long as the bus works, and no longer.
//
// The settings (address, 10-bit, PEC) belong to the connection, as i2c-dev's belong to the open
// file; the client end of a connection is bound to an abstract socket name (Linux autobind) so
// that a process that inherited it can name it in a Clone.
//
// This file has no dependency on the library's code (only on a constant of its headers): the
// preload library that runs inside foreign programs compiles it too.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kalo/I2cMessage.h"

namespace kalo::busserver::protocol {

enum class Op : std::uint8_t {
    Transfer = 1,
    Smbus = 2,
    Read = 3,
    Write = 4,
    SetOption = 5,
    Clone = 6,
    Hello = 7,
};

/// The kernel's limits for I2C_RDWR: messages per transaction and bytes per message.
inline constexpr std::size_t kMaxMessages = kalo::kMaxTransactionMessages;
inline constexpr std::size_t kMaxMessageLength = 8192;
/// i2c-dev's union i2c_smbus_data: a length byte, 32 bytes and room for a PEC byte.
inline constexpr std::size_t kSmbusDataSize = 34;
inline constexpr std::size_t kMaxDescription = 512;
/// No body is longer: a full transaction's headers and bytes, or its reply, with room to spare.
inline constexpr std::size_t kMaxBodyLength =
    16 + kMaxMessages * (6 + kMaxMessageLength) + kMaxDescription;
inline constexpr std::size_t kFrameHeaderLength = 4;
/// The owner's door of a server's socket: a second socket beside it, PATH.owner, that the server
/// makes its own user's alone (0600, whatever the socket's own mode), where the peers a wider
/// socket lets connect (and the server refuses) cannot queue. A client tries it first and takes
/// it only when servedByOwnUser() says its server is its own user's; empty when the path has no
/// room for the name.
std::string ownerDoor(std::string_view socketPath);
/// True when the peer of the connected socket `fd` runs as this process's user (or as root): a
/// door that someone else put beside the socket is not taken.
bool servedByOwnUser(int fd);

/// SetOption's own option, beside i2c-dev's ioctl numbers (0x07xx): every later transaction of
/// the connection (Transfer, Smbus, Read, Write) runs on a mux's channel, which the server
/// selects first when the last selection was another, under its bus's lock, as kalo::MuxedBus.
inline constexpr std::uint32_t kOptionMuxChannel = 0x4B4D0001;
/// Its argument: the mux address in bits 0..7, the channel in 8..15, bit 16 set to deselect
/// every channel after each transaction, bit 24 set (so that 0 means no channel).
inline constexpr std::uint64_t encodeMuxChannel(std::uint8_t muxAddress, std::uint8_t channel,
                                                bool deselectAfter) {
    return std::uint64_t{muxAddress} | std::uint64_t{channel} << 8 |
           std::uint64_t{deselectAfter ? 1u : 0u} << 16 | std::uint64_t{1} << 24;
}

/// Hello's byte: the client hears notices.
inline constexpr std::uint8_t kHelloHearsNotices = 0x01;
/// A notice's error number: not the reply yet (kalo's error numbers are all negative).
inline constexpr std::int32_t kNotice = 1;

/// Builds a body; frame() prefixes the length.
class Writer {
  public:
    Writer& u8(std::uint8_t value);
    Writer& u16(std::uint16_t value);
    Writer& u32(std::uint32_t value);
    Writer& i32(std::int32_t value) { return u32(static_cast<std::uint32_t>(value)); }
    Writer& u64(std::uint64_t value);
    Writer& bytes(std::span<const std::uint8_t> data);
    Writer& text(std::string_view text);

    /// The finished frame: the length and the body.
    std::vector<std::uint8_t> frame() const;
    std::size_t size() const { return body_.size(); }

  private:
    std::vector<std::uint8_t> body_;
};

/// Reads a body; a read past the end sets failed() and yields zeros, so a parser checks once.
class Reader {
  public:
    explicit Reader(std::span<const std::uint8_t> body) : body_(body) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::uint64_t u64();
    /// The next `count` bytes, or an empty span (and failed()) when fewer remain.
    std::span<const std::uint8_t> bytes(std::size_t count);
    std::span<const std::uint8_t> rest();

    bool failed() const { return failed_; }
    bool atEnd() const { return offset_ == body_.size(); }
    std::size_t remaining() const { return body_.size() - offset_; }

  private:
    std::span<const std::uint8_t> body_;
    std::size_t offset_ = 0;
    bool failed_ = false;
};

/// The body length a frame header announces.
std::uint32_t bodyLength(std::span<const std::uint8_t, kFrameHeaderLength> header);

/// A reply as the client sees it.
struct Reply {
    std::int32_t errorNumber = 0;
    int errnoValue = 0;
    std::string description;
    std::vector<std::uint8_t> payload;

    bool ok() const { return errorNumber == 0; }
};

std::vector<std::uint8_t> encodeReply(std::int32_t errorNumber, int errnoValue,
                                      std::string_view description,
                                      std::span<const std::uint8_t> payload);
/// The reply in a body, or nothing when the body is malformed.
std::optional<Reply> decodeReply(std::span<const std::uint8_t> body);

/// A notice frame: the next frame comes within `milliseconds`; `why` for people.
std::vector<std::uint8_t> encodeNotice(std::uint32_t milliseconds, std::string_view why);
/// The time a notice gives, or nothing when `reply` is not a notice.
std::optional<std::uint32_t> noticeMilliseconds(const Reply& reply);

}  // namespace kalo::busserver::protocol
