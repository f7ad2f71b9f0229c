#include "link/DeviceIdentity.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/sysmacros.h>
#endif

#include "link/DevicePathResolution.h"

namespace kalo::detail {

std::string deviceIdentity(const std::string& deviceName) {
    const std::string path = resolveDevicePath(deviceName);
#if defined(_WIN32)
    // A COM port has one name, \\.\COMn: the name is the identity.
    return "path-" + path;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode))
        return "tty-" + std::to_string(::major(info.st_rdev)) + "-" +
               std::to_string(::minor(info.st_rdev));
    return "path-" + path;
#endif
}

}  // namespace kalo::detail
