#pragma once

// The serial devices this process holds, by device number, so that a second open of one from
// inside the program is told apart from another program's claim. The kernel cannot tell them
// apart: TIOCEXCL and flock() refuse a second open from the same process as they refuse one from
// anywhere else.

#include <sys/types.h>

#include <string>

namespace kalo::detail {

/// This process's claim of one device; released at its end.
class DeviceClaim {
  public:
    DeviceClaim() = default;
    /// Claims the device `rdev` (opened as `path`) for the calling thread, or raises
    /// SERIAL_PORT_IN_USE naming who in this program holds it: another thread, or a port of the
    /// calling thread itself.
    DeviceClaim(dev_t rdev, const std::string& path);
    ~DeviceClaim() { release(); }
    DeviceClaim(DeviceClaim&& other) noexcept;
    DeviceClaim& operator=(DeviceClaim&& other) noexcept;
    DeviceClaim(const DeviceClaim&) = delete;
    DeviceClaim& operator=(const DeviceClaim&) = delete;

    void release() noexcept;

  private:
    dev_t rdev_ = 0;
    bool held_ = false;
};

}  // namespace kalo::detail
