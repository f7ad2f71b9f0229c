#include "protocol/Protocol.h"

#if defined(__linux__)
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace kalo::busserver::protocol {

Writer& Writer::u8(std::uint8_t value) {
    body_.push_back(value);
    return *this;
}

Writer& Writer::u16(std::uint16_t value) {
    body_.push_back(static_cast<std::uint8_t>(value));
    body_.push_back(static_cast<std::uint8_t>(value >> 8));
    return *this;
}

Writer& Writer::u32(std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        body_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::u64(std::uint64_t value) {
    for (int shift = 0; shift < 64; shift += 8)
        body_.push_back(static_cast<std::uint8_t>(value >> shift));
    return *this;
}

Writer& Writer::bytes(std::span<const std::uint8_t> data) {
    body_.insert(body_.end(), data.begin(), data.end());
    return *this;
}

Writer& Writer::text(std::string_view text) {
    text = text.substr(0, kMaxDescription);
    u16(static_cast<std::uint16_t>(text.size()));
    body_.insert(body_.end(), text.begin(), text.end());
    return *this;
}

std::vector<std::uint8_t> Writer::frame() const {
    std::vector<std::uint8_t> frame;
    frame.reserve(kFrameHeaderLength + body_.size());
    auto length = static_cast<std::uint32_t>(body_.size());
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(length >> shift));
    frame.insert(frame.end(), body_.begin(), body_.end());
    return frame;
}

std::span<const std::uint8_t> Reader::bytes(std::size_t count) {
    if (failed_ || remaining() < count) {
        failed_ = true;
        offset_ = body_.size();
        return {};
    }
    auto part = body_.subspan(offset_, count);
    offset_ += count;
    return part;
}

std::span<const std::uint8_t> Reader::rest() {
    return bytes(remaining());
}

std::uint8_t Reader::u8() {
    auto b = bytes(1);
    return b.empty() ? 0 : b[0];
}

std::uint16_t Reader::u16() {
    auto b = bytes(2);
    return b.empty() ? 0 : static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t Reader::u32() {
    auto b = bytes(4);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < b.size(); ++i) value |= static_cast<std::uint32_t>(b[i]) << (8 * i);
    return value;
}

std::uint64_t Reader::u64() {
    auto b = bytes(8);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < b.size(); ++i) value |= static_cast<std::uint64_t>(b[i]) << (8 * i);
    return value;
}

std::uint32_t bodyLength(std::span<const std::uint8_t, kFrameHeaderLength> header) {
    return static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
           static_cast<std::uint32_t>(header[2]) << 16 |
           static_cast<std::uint32_t>(header[3]) << 24;
}

std::vector<std::uint8_t> encodeReply(std::int32_t errorNumber, int errnoValue,
                                      std::string_view description,
                                      std::span<const std::uint8_t> payload) {
    Writer w;
    w.i32(errorNumber).u16(static_cast<std::uint16_t>(std::clamp(errnoValue, 0, 0xFFFF)));
    w.text(description).bytes(payload);
    return w.frame();
}

std::optional<Reply> decodeReply(std::span<const std::uint8_t> body) {
    Reader r(body);
    Reply reply;
    reply.errorNumber = r.i32();
    reply.errnoValue = r.u16();
    std::uint16_t length = r.u16();
    auto text = r.bytes(length);
    if (r.failed() || length > kMaxDescription) return std::nullopt;
    reply.description.assign(text.begin(), text.end());
    auto payload = r.rest();
    reply.payload.assign(payload.begin(), payload.end());
    return reply;
}

#if defined(__linux__)
std::string ownerDoor(std::string_view socketPath) {
    std::string door = std::string(socketPath) + ".owner";
    return socketPath.empty() || door.size() >= sizeof(sockaddr_un::sun_path) ? std::string()
                                                                              : door;
}

bool servedByOwnUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}
#else
// No Unix sockets of this kind elsewhere: no door.
std::string ownerDoor(std::string_view) {
    return {};
}

bool servedByOwnUser(int) {
    return false;
}
#endif

std::vector<std::uint8_t> encodeNotice(std::uint32_t milliseconds, std::string_view why) {
    Writer payload;
    payload.u32(milliseconds);
    const auto frame = payload.frame();
    return encodeReply(kNotice, 0, why.substr(0, kMaxDescription),
                       std::span(frame).subspan(kFrameHeaderLength));
}

std::optional<std::uint32_t> noticeMilliseconds(const Reply& reply) {
    if (reply.errorNumber != kNotice) return std::nullopt;
    Reader r(reply.payload);
    const std::uint32_t milliseconds = r.u32();
    if (r.failed()) return std::nullopt;
    return milliseconds;
}

}  // namespace kalo::busserver::protocol
