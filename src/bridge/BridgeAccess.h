#pragma once

// What the library's own buses need of a Bridge beyond its public calls: a channel's transaction
// run under the device's lock, with the selections its shared link keeps.

#include <span>

#include "kalo/I2cMessage.h"
#include "kalo/MuxedBus.h"

namespace kalo {
class Bridge;
}

namespace kalo::detail {

struct BridgeAccess {
    /// The select (when needed), the transaction and the deselect (when asked) of `where`, with
    /// the link's lock held throughout; through a bus server, one request that the server runs
    /// so, with the selections it keeps for all its clients.
    static void transferOnChannel(Bridge& bridge, const MuxChannel& where,
                                  std::span<I2cMessage> messages);
};

}  // namespace kalo::detail
