#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kalo {

/// The bytes a serial device took from the operating system in one read and has not handed out
/// yet: they count as received and unread. One read takes what has come in, so a two-byte reply
/// that arrived together costs one call, and its second byte is found here afterwards.
class ReceiveBuffer {
  public:
    static constexpr std::size_t kCapacity = 64;

    std::size_t size() const { return end_ - next_; }
    bool empty() const { return size() == 0; }
    /// True when the last read filled the whole buffer: more may be waiting behind it.
    bool full() const { return end_ == kCapacity; }
    void clear() { next_ = end_ = 0; }
    /// Empties the buffer and gives its space for one read, whose count goes to `filled()`.
    std::span<std::uint8_t, kCapacity> space() {
        clear();
        return bytes_;
    }
    void filled(std::size_t count) { end_ = count; }
    /// The next byte; call only when not empty().
    std::uint8_t take() { return bytes_[next_++]; }

  private:
    std::uint8_t bytes_[kCapacity] = {};
    std::size_t next_ = 0;
    std::size_t end_ = 0;
};

}  // namespace kalo
