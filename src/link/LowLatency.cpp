#include "link/LowLatency.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace kalo::detail {

std::string sysfsDeviceDirectory(dev_t rdev, const std::string& sysfsRoot) {
    return sysfsRoot + "/dev/char/" + std::to_string(::major(rdev)) + ":" +
           std::to_string(::minor(rdev)) + "/device";
}

namespace {

void lowerLatencyTimer(dev_t rdev, const std::string& sysfsRoot) {
    std::string file = sysfsDeviceDirectory(rdev, sysfsRoot) + "/latency_timer";
    int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;  // no timer, or not ours to set
    char current[16] = {};
    ssize_t got = ::read(fd, current, sizeof current - 1);
    bool alreadyLow =
        got > 0 && (std::strcmp(current, "1\n") == 0 || std::strcmp(current, "1") == 0);
    if (!alreadyLow && ::lseek(fd, 0, SEEK_SET) == 0) (void)!::write(fd, "1", 1);
    ::close(fd);
}

}  // namespace

void requestLowLatency(int fd, dev_t rdev, const std::string& sysfsRoot) {
    serial_struct serial{};
    if (::ioctl(fd, TIOCGSERIAL, &serial) == 0 && !(serial.flags & ASYNC_LOW_LATENCY)) {
        serial.flags |= ASYNC_LOW_LATENCY;
        (void)::ioctl(fd, TIOCSSERIAL, &serial);
    }
    lowerLatencyTimer(rdev, sysfsRoot);
}

}  // namespace kalo::detail
