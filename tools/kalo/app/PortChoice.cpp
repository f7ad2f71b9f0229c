// The port the options name: a port number, or the path of a device that can be a bridge.

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/sysmacros.h>
#endif

#include <cstdlib>
#include <optional>

#include "app/Tool.h"
#include "kalo/BusNumbers.h"
#include "kalo/Error.h"

namespace kalo::tool {

namespace {

// Refuses a path that exists but cannot be a bridge: opening it would do something else (a new
// pseudo-terminal pair from /dev/ptmx, this terminal from /dev/tty) or nothing useful (/dev/null,
// a directory, a file). A path that does not exist is left to the port's own error.
void requireSerialDevicePath(const std::string& path) {
#if defined(_WIN32)
    // Windows names devices, not files: COM7 opens the port whatever is in the current folder,
    // and the port itself refuses a device that is not a serial port.
    (void)path;
#else
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    if (S_ISSOCK(info.st_mode))
        throw UsageError("--port " + path +
                         " is a socket, not a serial device: programs reach a bus server's "
                         "socket with kalo run --socket " +
                         path + ", and kalo::Bridge or kalo.Bridge open it as a bridge");
    if (!S_ISCHR(info.st_mode))
        throw UsageError("--port " + path + " is not a serial device (" +
                         (S_ISDIR(info.st_mode) ? "a directory" : "not a character device") + ")");
    const unsigned int major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
    if (major == 5 && minor == 2)
        throw UsageError("--port " + path +
                         ": the pseudo-terminal multiplexer makes a new terminal each time it is "
                         "opened; give the terminal's own path (/dev/pts/N)");
    if (major == 5 && minor <= 1)
        throw UsageError("--port " + path + " is this session's terminal or console, not a bridge");
    if (major == 1)
        throw UsageError("--port " + path +
                         " is a memory device (/dev/null, /dev/zero, ...), "
                         "not a serial port");
#endif
}

// The port to use when none is given: the environment's KALO_PORT, if set and not empty.
std::string defaultPort() {
    const char* port = std::getenv("KALO_PORT");
    return port ? port : "";
}

}  // namespace

PortChoice choosePort(const GlobalOptions& options) {
    // KALO_PORT stands in for a --port not given; --sim and the demo's own choice come first.
    std::string spec = options.port.empty() ? defaultPort() : options.port;
    // A mux channel after the bridge, as a bus variable names one (KALO_BUS_3=...#0x70/2).
    std::optional<kalo::MuxChannel> channel;
    if (!spec.empty() && spec.find('#') != std::string::npos) {
        try {
            kalo::BusOnBridge onBridge = kalo::parseBusOnBridge(spec, "--port");
            if (onBridge.channel) {
                channel = onBridge.channel;
                spec = spec.substr(0, spec.rfind('#'));
            }
        } catch (const kalo::Error& e) {
            throw UsageError(e.description());
        }
    }
    if (spec.empty())
        throw UsageError(
            "no bridge given: use --port N|PATH (or set KALO_PORT), or --sim to try the simulated "
            "one");
    std::optional<long long> number;
    try {
        number = parseInteger(spec, "--port");
    } catch (const UsageError&) {
        // Not a number: a device path.
    }
    if (number) {
        if (*number < 1 || *number > 255)
            throw UsageError("--port " + spec + ": port numbers are 1 to 255");
        return {static_cast<std::uint8_t>(*number), "", channel};
    }
    requireSerialDevicePath(spec);
    return {0, spec, channel};
}

}  // namespace kalo::tool
