#include "kalo/ServedBridges.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "link/DeviceIdentity.h"
#include "protocol/ServedBridgeSockets.h"
#include "support/Trap.h"

namespace kalo {

namespace {

// A folder only this user may use: a socket in a folder others can write could be anyone's.
void requirePrivate(const std::string& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        detail::raise(SERIAL_CANNOT_OPEN,
                      "Cannot use " + folder + " for served bridges: " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        detail::raise(SERIAL_CANNOT_OPEN,
                      folder +
                          " is not a folder (a link or a file); served bridges need a folder "
                          "of your own");
    if (info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0)
        detail::raise(SERIAL_CANNOT_OPEN, folder +
                                              " is not a private folder of this user (owner or "
                                              "permissions); served bridges are not looked for "
                                              "there. Remove it, or set XDG_RUNTIME_DIR");
}

}  // namespace

std::string servedBridgeFolder(bool create) {
    return detail::trap("kalo: servedBridgeFolder", [&] {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        std::string folder = runtime && *runtime ? std::string(runtime) + "/kalo"
                                                 : "/tmp/kalo-" + std::to_string(::geteuid());
        if (create && ::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            detail::raise(SERIAL_CANNOT_OPEN,
                          "Cannot make " + folder + " for served bridges: " + std::strerror(errno));
        requirePrivate(folder);
        return folder;
    });
}

std::string servedBridgeSocket(std::string_view deviceName, bool createFolder) {
    return detail::trap("kalo: servedBridgeSocket", [&] {
        std::string identity = deviceName == kSimulatedBridgeName
                                   ? std::string("sim")
                                   : detail::deviceIdentity(std::string(deviceName));
        return servedBridgeFolder(createFolder) + "/" + identity + ".sock";
    });
}

std::string findServedBridge(std::string_view deviceName) {
    try {
        struct stat info {};
        std::string socket = servedBridgeSocket(deviceName);
        if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
        return detail::serverAnswers(socket) ? socket : std::string();
    } catch (const Error&) {
        return {};
    }
}

}  // namespace kalo
