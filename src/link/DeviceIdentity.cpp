/*
 * Builds a key under which different names of one serial device compare equal.
 */
#include "link/DeviceIdentity.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "link/DevicePathResolution.h"

namespace kalo::detail {

std::string deviceIdentity(const std::string& deviceName) {
    const std::string path = resolveDevicePath(deviceName);
    struct stat info {};
    // stat follows symbolic links, so a link and its target give one key: device 188:0 becomes
    // "tty-188-0".
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
        return "tty-" + std::to_string(::major(info.st_rdev)) + "-" +
               std::to_string(::minor(info.st_rdev));
    return "path-" + path;
}

}  // namespace kalo::detail
