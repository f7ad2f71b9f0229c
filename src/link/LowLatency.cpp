/*
 * Asks for low latency in two independent steps, first a flag on the tty, then the adapter's timer
 * in sysfs. A failed flag request is ignored; the returned state describes the timer alone.
 */
#include "link/LowLatency.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>

namespace kalo::detail {

// For major 188, minor 0 and the root /sys this gives /sys/dev/char/188:0/device.
std::string sysfsDeviceDirectory(dev_t rdev, const std::string& sysfsRoot) {
    return sysfsRoot + "/dev/char/" + std::to_string(::major(rdev)) + ":" +
           std::to_string(::minor(rdev)) + "/device";
}

namespace {

LatencyState lowerLatencyTimer(dev_t rdev, const std::string& sysfsRoot) {
    std::string file = sysfsDeviceDirectory(rdev, sysfsRoot) + "/latency_timer";
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};  // no timer
    char current[16] = {};
    // One byte is held back so that the zeroed buffer stays terminated for strtoul; "16\n" parses
    // to 16.
    ssize_t got = ::read(fd, current, sizeof current - 1);
    ::close(fd);
    LatencyState state;
    state.timerMilliseconds =
        got > 0 ? static_cast<unsigned>(std::strtoul(current, nullptr, 10)) : 0;
    // A timer of 0 or 1, or one that could not be read, needs no write and leaves low at true.
    if (state.timerMilliseconds <= 1) return state;
    // As `echo 1 > latency_timer` does it; refused when the timer is not ours to set.
    fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    // The value found is kept even when the write succeeds: a timer of 16 returns 16 with low
    // true.
    state.low = fd >= 0 && ::write(fd, "1\n", 2) == 2;
    if (fd >= 0) ::close(fd);
    return state;
}

}  // namespace

LatencyState requestLowLatency(int fd, dev_t rdev, const std::string& sysfsRoot) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &serial);
    }
    return lowerLatencyTimer(rdev, sysfsRoot);
}

}  // namespace kalo::detail
