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

#include "link/frmVantor.h"

namespace kalo::detail {

struct SharedLink {
    std::mutex mutex;
    /// The device's identity (deviceIdentity()), the key it is shared under.
    std::string identity;
    frmVantor link;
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

/// The shared link of the device named by `devicePath` (a path or "usb:SERIAL"), or when it is
/// empty by the port number `portNumber`, opened with the bridge's line settings if no Bridge
/// of this process has it open.
LinkLease leaseLink(const std::string& devicePath, std::uint8_t portNumber);

}  // namespace kalo::detail
