#include "link/DeviceClaims.h"

#include <map>
#include <mutex>
#include <thread>

#include "support/Trap.h"

namespace kalo::detail {

namespace {

// Process-wide by nature: the kernel's claim is too.
struct Claims {
    std::mutex mutex;
    std::map<dev_t, std::thread::id> holders;
};

Claims& claims() {
    static Claims instance;
    return instance;
}

}  // namespace

DeviceClaim::DeviceClaim(dev_t rdev, const std::string& path) {
    auto& registry = claims();
    std::lock_guard lock(registry.mutex);
    // Lookup and insertion are one step under the lock, so two threads cannot both claim a device.
    auto [holder, inserted] = registry.holders.try_emplace(rdev, std::this_thread::get_id());
    if (!inserted) {
        if (holder->second == std::this_thread::get_id())
            raise(SERIAL_PORT_IN_USE,
                  path +
                      " is already open in this program, on this thread (another Bridge or "
                      "the thread's shared port holds it)");
        raise(SERIAL_PORT_IN_USE, path + " is in use by another thread of this program");
    }
    // Set only once the entry is ours; a refused claim leaves the holder's entry alone.
    rdev_ = rdev;
    held_ = true;
}

DeviceClaim::DeviceClaim(DeviceClaim&& other) noexcept : rdev_(other.rdev_), held_(other.held_) {
    other.held_ = false;
}

DeviceClaim& DeviceClaim::operator=(DeviceClaim&& other) noexcept {
    // Without this test, self-assignment would release its own claim.
    if (this != &other) {
        release();
        rdev_ = other.rdev_;
        held_ = other.held_;
        other.held_ = false;
    }
    return *this;
}

void DeviceClaim::release() noexcept {
    if (!held_) return;
    auto& registry = claims();
    std::lock_guard lock(registry.mutex);
    registry.holders.erase(rdev_);
    held_ = false;
}

}  // namespace kalo::detail
