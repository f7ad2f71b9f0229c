#include "bridge/SharedLinks.h"

#include <map>

#include "kalo/ServedBridges.h"
#include "link/BridgeExchange.h"
#include "link/DeviceIdentity.h"
#include "link/PortMap.h"
#include "protocol/ServedBridgeSockets.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

// Process-wide by nature, as the device is. The count of leases is kept here, under the
// registry's lock, rather than in the shared_ptr: a link is closed with the lock held, so a
// Bridge opening the device at that moment waits and then opens it anew, never finding the
// device still claimed by a link on its way out.
struct Registry {
    std::mutex mutex;
    struct Entry {
        std::shared_ptr<SharedLink> link;
        std::size_t leases = 0;
    };
    std::map<std::string, Entry> links;
};

Registry& registry() {
    static Registry* instance = new Registry();  // Bridges may end after static destructors
    return *instance;
}

// True when the link's own device is no longer open: it went away, or was closed. A link busy
// in a call is taken as alive: waiting for it here, with the registry locked, could wait on a
// call that itself waits for this thread (Python's interrupt check takes the GIL).
bool lost(SharedLink& link) {
    if (!link.direct) return false;
    std::unique_lock lock(link.mutex, std::try_to_lock);
    return lock.owns_lock() && !link.direct->MSComm1.PortOpen();
}

}  // namespace

LinkLease& LinkLease::operator=(LinkLease&& other) noexcept {
    if (this != &other) {
        release();
        link_ = std::move(other.link_);
    }
    return *this;
}

void LinkLease::release() noexcept {
    if (!link_) return;
    auto& links = registry();
    std::lock_guard lock(links.mutex);
    auto entry = links.links.find(link_->identity);
    if (entry != links.links.end() && entry->second.link == link_ && --entry->second.leases == 0) {
        std::shared_ptr<SharedLink> last = std::move(entry->second.link);
        links.links.erase(entry);
        link_.reset();
        clearErrors([&] { last.reset(); });  // closes the port
    }
    link_.reset();
}

SharedLink::SharedLink() : direct(std::make_unique<frmVantor>()) {}
SharedLink::~SharedLink() = default;

LinkLease leaseLink(const std::string& devicePath, std::uint8_t portNumber, bool direct) {
    auto link = std::make_shared<SharedLink>();
    // The port refuses a number it cannot have before anything is looked up.
    if (devicePath.empty()) link->direct->MSComm1.CommPort(portNumber);
    const std::string name = devicePath.empty() ? devicePathForPort(portNumber) : devicePath;
    const std::string identity = deviceIdentity(name);
    auto& links = registry();
    std::lock_guard lock(links.mutex);
    auto found = links.links.find(identity);
    if (found != links.links.end() && !lost(*found->second.link)) {
        ++found->second.leases;
        return LinkLease(found->second.link);
    }
    // A link whose device went away (an unplugged adapter) stays with the Bridges that hold it,
    // to report it until they reopen; a Bridge opened now opens the device anew, and is the one
    // later Bridges share.
    link->identity = identity;
    link->deviceName = name;
    // A socket named as the device is a bus server's: its bridge, through it. Any other name
    // goes through the server that serves that device, if one answers.
    std::string socket;
    if (!direct) socket = namesSocket(name) ? name : findServedBridge(name);
    if (!socket.empty()) {
        link->served = std::make_unique<ServedLink>(socket);
        link->direct.reset();
    } else if (devicePath.empty()) {
        openBridgeLink(*link->direct);
    } else {
        openBridgeLink(*link->direct, devicePath);
    }
    links.links.insert_or_assign(identity, Registry::Entry{link, 1});
    return LinkLease(std::move(link));
}

}  // namespace kalo::detail
