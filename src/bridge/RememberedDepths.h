#pragma once

// The depths probes found, remembered for the user's other processes in
// $XDG_RUNTIME_DIR/kalo/pipeline-depths (the folder of the served bridges' sockets), one device
// a line:
//
//   tty-188-0|1718000000.123456789 16 0 /dev/ttyUSB0
//
// the key (the device's identity and the time its node was made), the largest burst answered
// whole, the smallest refused (0: none), and the node's path. A device that went away, or came
// back as a new node, no longer has the key its line was written under: the line is dropped when
// the file is next written, and never read for the new node. At most kMaxEntries lines are kept,
// the ones written last; a file that does not read as such lines is ignored and written anew.
// Only character devices are remembered (not a test's device in memory). On Windows nothing is
// remembered: the depths are known for the process alone.

#include <cstddef>
#include <optional>
#include <string>

#include "bridge/PipelineDepths.h"

namespace kalo::detail {

inline constexpr std::size_t kMaxRememberedDepths = 64;

/// What another process found for `key`, when it is remembered.
std::optional<KnownDepth> rememberedDepth(const std::string& key);

/// Remembers `depth` for `key`. Failures to write are dropped: remembering only saves a probe.
void rememberDepth(const std::string& key, const std::string& path, const KnownDepth& depth);

}  // namespace kalo::detail
