#pragma once

#include <cstdint>
#include <string>

namespace kalo::detail {

/// The device a port number opens: the path bound to it, else /dev/ttyS{N-1} (Windows: COM{N}).
std::string devicePathForPort(std::uint8_t port);

}  // namespace kalo::detail
