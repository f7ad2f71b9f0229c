#pragma once

// The names of a COM port: "COM7", "com7" and "\\.\COM7" are one port.

#include <string>

namespace kalo::detail {

/// The device namespace form of a COM port's name ("\\.\COM7"), which CreateFile needs for
/// ports above 9 and takes for every port; anything else as it is given.
std::string win32DevicePath(const std::string& path);

}  // namespace kalo::detail
