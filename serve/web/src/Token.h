#pragma once

// The panel's secret: random bytes from the kernel, as hex, and a comparison whose time does not
// depend on where two strings differ.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalo::web {

/// `bytes` random bytes from getrandom(), as lowercase hex. Throws std::system_error.
std::string randomToken(std::size_t bytes = 24);

/// Equal lengths and bytes, looking at every byte whatever the first difference.
bool constantTimeEquals(std::string_view a, std::string_view b) noexcept;

}  // namespace kalo::web
