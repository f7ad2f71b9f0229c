#pragma once

// Pipeline depths: the words that name one, and the depths probed for devices in this process,
// so that every handle on a device after the first opens without probing again.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kalo::detail {

/// "auto" gives `autoDepth`; a decimal number 1..`limit` gives itself; anything else is
/// TRANSFER_INVALID_REQUEST, in words.
std::size_t parsePipelineDepth(std::string_view text, std::size_t autoDepth, std::size_t limit);

/// What the depths are known by: the path, with the device number and the time its node was made,
/// so that a terminal whose number comes again, or an adapter plugged in anew, is probed anew.
std::string pipelineDeviceKey(const std::string& path);

/// The depth known for `device` (a key), or what `probe` finds, then known.
std::size_t pipelineDepthFor(const std::string& device, const std::function<std::size_t()>& probe);

/// The device overran at a depth: from now on it is known for no more than `depth`.
void lowerPipelineDepth(const std::string& device, std::size_t depth);

}  // namespace kalo::detail
