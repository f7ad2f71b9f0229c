/*
 * Rewrites COM port names to one device path form by text matching alone.
 */
#include "link/Win32PortNames.h"

#include <algorithm>

namespace kalo::detail {

std::string win32DevicePath(const std::string& path) {
    std::string name = path;
    if (name.rfind("\\\\.\\", 0) == 0) name = name.substr(4);
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') &&
        (name[1] == 'O' || name[1] == 'o') && (name[2] == 'M' || name[2] == 'm') &&
        std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return "\\\\.\\COM" + name.substr(3);
    // Returns the argument, not name, so "\\.\COMX" keeps the prefix that was stripped above.
    return path;
}

}  // namespace kalo::detail
