#pragma once

// Bridges that `kalo serve` serves to other programs, registered under the device's identity
// in the user's runtime folder. A program that opens a served device (kalo::Bridge, and so
// kalo.SMBus, the tool's commands, `kalo run`, the web panel) reaches it through the server
// without being told: its transactions go over the server's socket. What needs the bridge's
// own primitives (the cls*_v100 classes, Bridge::start() and the like) is told the device is
// served, and by which socket.
//
//   $XDG_RUNTIME_DIR/kalo/tty-188-0.sock     the bridge on /dev/ttyUSB0 (character device 188:0),
//                                            however it was named: its by-id link, usb:SERIAL
//   $XDG_RUNTIME_DIR/kalo/sim.sock           `kalo serve --sim`
//
// Without XDG_RUNTIME_DIR (root in CI, a service) the folder is /tmp/kalo-UID, made 0700 and
// refused unless it is the user's own and closed to others.

#include <string>
#include <string_view>

#include "kalo/Export.h"

namespace kalo {

/// The name a simulated bridge of `kalo serve --sim` is registered under.
inline constexpr std::string_view kSimulatedBridgeName = "sim:";

/// The folder of this user's served bridges. With `create`, a missing one is made (0700).
/// A folder that is not a directory of the user's own, or that others may enter, raises
/// kalo::Error SERIAL_CANNOT_OPEN saying so (no socket is trusted there).
KALO_EXPORT std::string servedBridgeFolder(bool create = false);

/// The socket on which `kalo serve` serves the device named `deviceName` (a path, a by-id link,
/// "usb:SERIAL") by default: the folder, the device's identity, ".sock".
KALO_EXPORT std::string servedBridgeSocket(std::string_view deviceName, bool createFolder = false);

/// The socket of a server that answers for the device, or an empty string when none does (or
/// the folder cannot be trusted). Nothing is opened on the device itself.
KALO_EXPORT std::string findServedBridge(std::string_view deviceName);

}  // namespace kalo
