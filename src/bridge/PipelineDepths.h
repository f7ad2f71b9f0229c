#pragma once

// Pipeline depths: the words that name one, and what probes found of each device: the largest
// burst it answered whole and the smallest it did not. They are known for the process, so that
// every handle on a device after the first opens without probing, and remembered for the
// user's other processes (RememberedDepths.h), so that a `kalo get` after another finds the
// depth without a probe.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalo::detail {

/// "auto" gives `autoDepth`; a decimal number 1..`limit` gives itself; anything else is
/// TRANSFER_INVALID_REQUEST, in words.
std::size_t parsePipelineDepth(std::string_view text, std::size_t autoDepth, std::size_t limit);

/// What a device's probes found.
struct KnownDepth {
    std::size_t answered = 0;  ///< the largest burst answered whole (0: none probed)
    std::size_t refused = 0;   ///< the smallest burst known not to be (0: none)
    bool operator==(const KnownDepth&) const = default;
};

/// What the depths are known by: the device's identity (as the shared links know it) with the
/// time its node was made, so that a terminal whose number comes again, or an adapter plugged in
/// anew, is probed anew. `path` is where the node is.
std::string pipelineDeviceKey(const std::string& identity, const std::string& path);

/// What is known of the device `key`: in this process, else (looked for once) what another
/// process remembered; nothing (zeros) when no probe found anything.
KnownDepth knownPipelineDepth(const std::string& key);

/// A burst of `depth` was answered whole.
void recordAnswered(const std::string& key, const std::string& path, std::size_t depth);

/// A batch or burst of `bytes` is known to lose some: the device is known for no more than
/// half of it.
void recordLoss(const std::string& key, const std::string& path, std::size_t bytes);

}  // namespace kalo::detail
