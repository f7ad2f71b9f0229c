#pragma once

// Low latency on a USB serial adapter. Every bus primitive is one short round trip, and an
// adapter that holds a short reply back (an FTDI chip's latency timer is 16 ms by default) makes
// each one cost that long; asking for low latency brings it down to about 1 ms.

#include <sys/types.h>

#include <string>

namespace kalo::detail {

/// What became of the request for low latency.
struct LatencyState {
    /// The adapter's latency timer in milliseconds as found, 0 when the device has none.
    unsigned timerMilliseconds = 0;
    /// False when the timer is above 1 ms and this process may not lower it.
    bool low = true;
};

/// Asks the tty `fd` (device number `rdev`) for low latency: ASYNC_LOW_LATENCY through
/// TIOCGSERIAL/TIOCSSERIAL, and a latency timer in sysfs (`sysfsRoot`/dev/char/M:m/device/
/// latency_timer) set to 1 ms when it is writable. Devices without such settings (a
/// pseudo-terminal, an adapter without a timer, a timer only root may write) are left as they
/// are, quietly: the port works, only slower; the state returned tells which it was. The settings
/// stay after close; they harm no other user of the adapter, and the udev rule makes the timer's
/// the default anyway.
LatencyState requestLowLatency(int fd, dev_t rdev, const std::string& sysfsRoot = "/sys");

/// The sysfs directory of the device behind the tty with device number `rdev`.
std::string sysfsDeviceDirectory(dev_t rdev, const std::string& sysfsRoot = "/sys");

}  // namespace kalo::detail
