#pragma once

// The links of this process's Bridges, one per device: every kalo::Bridge (and so every
// kalo.Bridge and kalo.SMBus) on a device shares its link, as several open files of /dev/i2c-1
// share one adapter. A link is opened by its first Bridge and closed by its last; each Bridge
// call holds the link's lock, so a transaction is atomic on the bus. The calling thread's
// shared port of the cls*_v100 classes is not one of these: it claims its device on its own.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "buses/MuxSelections.h"
#include "legacy/frmVantor.h"

namespace kalo::detail {

class ServedLink;

/// A device's link: the serial device itself, or, when a `kalo serve` holds the device, a
/// connection to that server (transactions only).
struct SharedLink {
    SharedLink();
    ~SharedLink();

    std::mutex mutex;
    /// The device's identity (deviceIdentity()), the key it is shared under.
    std::string identity;
    std::unique_ptr<frmVantor> direct;
    std::unique_ptr<ServedLink> served;
    /// The device as the first Bridge named it, for a served link's devicePath().
    std::string deviceName;
    /// What the muxes on the device's bus have selected, for every MuxedBus of the process on
    /// it (under `mutex`); a served link's are the server's, which it keeps for all its clients.
    MuxSelections muxes;
};

/// One Bridge's hold on a shared link; the link closes when the last lease ends.
class LinkLease {
  public:
    LinkLease() = default;
    explicit LinkLease(std::shared_ptr<SharedLink> link) : link_(std::move(link)) {}
    ~LinkLease() { release(); }
    LinkLease(LinkLease&& other) noexcept : link_(std::move(other.link_)) {}
    LinkLease& operator=(LinkLease&& other) noexcept;
    LinkLease(const LinkLease&) = delete;
    LinkLease& operator=(const LinkLease&) = delete;

    SharedLink& operator*() const { return *link_; }
    SharedLink* operator->() const { return link_.get(); }

  private:
    void release() noexcept;
    std::shared_ptr<SharedLink> link_;
};

/// The shared link of the device named by `devicePath` (a path, "usb:SERIAL" or a bus server's
/// socket), or when it is empty by the port number `portNumber`. If no Bridge of this process
/// has it open, it is opened: through the server when `devicePath` is its socket, or through
/// the bus server that serves the device, if one answers (unless `direct`), else on the device
/// itself with the bridge's line settings.
LinkLease leaseLink(const std::string& devicePath, std::uint8_t portNumber, bool direct = false);

}  // namespace kalo::detail
