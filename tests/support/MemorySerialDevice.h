#pragma once

// A serial device in memory, fed from a byte string: each byte the host writes makes the next
// chunk of the feed arrive (its first byte gives the chunk's length, 0 to 3). When the feed runs
// dry and nothing is waiting, the device reports a hang-up instead of letting the host wait out
// its window, so a fuzzer spends no time sleeping.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "link/SerialDevice.h"

namespace kalo::test {

struct MemoryFeed {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::vector<std::uint8_t> written;  // everything the host wrote

    bool empty() const { return position >= size; }
    std::uint8_t next() { return empty() ? 0 : data[position++]; }
};

class MemorySerialDevice final : public detail::SerialDevice {
  public:
    explicit MemorySerialDevice(std::shared_ptr<MemoryFeed> feed) : feed_(std::move(feed)) {}

    void open(const std::string&, const detail::LineSettings&) override { open_ = true; }
    void close() noexcept override { open_ = false; }
    void setRts(bool) override {}
    void setDtr(bool) override {}
    std::size_t bytesWaiting() override { return waiting_.size(); }
    void discardInput() override { waiting_.clear(); }
    void discardOutput() override {}
    void writeByte(std::uint8_t byte) override;
    std::uint8_t readByte() override;
    void waitReadable(detail::Clock::time_point deadline) override;

  private:
    std::shared_ptr<MemoryFeed> feed_;
    std::deque<std::uint8_t> waiting_;
    bool open_ = false;
};

/// Makes every port opened from now on a MemorySerialDevice on `feed`; reset() restores the
/// real devices.
void useMemorySerialDevices(std::shared_ptr<MemoryFeed> feed);
void useRealSerialDevices();

}  // namespace kalo::test
