#pragma once

// The bridges the C interface has handed out. A handle is a token, never a pointer the library
// follows: each open makes a new one that is never made again, so a null, closed, stale or
// made-up handle is found missing here instead of being dereferenced.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "kalo/Bridge.h"
#include "kalo/kalo_c.h"

namespace kalo::cabi {

struct OpenBridge {
    template <class Device>
    explicit OpenBridge(Device device) : bridge(device) {}

    Bridge bridge;
    std::atomic<bool> pec{false};  ///< kalo_smbus_set_pec
};

class HandleRegistry {
  public:
    kalo_bridge* add(std::shared_ptr<OpenBridge> bridge);
    /// The bridge, or null for a handle that is not open.
    std::shared_ptr<OpenBridge> find(kalo_bridge* handle) const;
    /// Forgets the handle; the bridge closes when the last call using it returns.
    void remove(kalo_bridge* handle) noexcept;

  private:
    mutable std::mutex mutex_;
    std::uintptr_t next_ = 1;
    std::map<std::uintptr_t, std::shared_ptr<OpenBridge>> open_;
};

/// The process's one registry: handles are valid across threads.
HandleRegistry& handles();

}  // namespace kalo::cabi
