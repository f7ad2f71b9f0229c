#pragma once

// Where the udev rule for USB serial adapters that comes with the library is, for the messages
// that send a user to it. It is installed under the prefix's lib/udev/rules.d; udev reads rules
// only from /etc, /run, /usr/local/lib and /usr/lib (/lib too on older systems), so a rule under
// any other prefix does nothing until it is copied to /etc/udev/rules.d.

#include <array>
#include <string>
#include <string_view>

#ifndef KALO_UDEV_RULES_DIR
#define KALO_UDEV_RULES_DIR "/usr/lib/udev/rules.d"
#endif

namespace kalo::detail {

/// "60-kalo-serial.rules in /usr/lib/udev/rules.d", or for a prefix udev does not read, where
/// the rule is and where to copy it.
inline std::string udevRuleWhere() {
    constexpr std::string_view kDirectory = KALO_UDEV_RULES_DIR;
    constexpr std::array<std::string_view, 5> kRead = {
        "/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
        "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
    std::string where = "60-kalo-serial.rules in " + std::string(kDirectory);
    for (std::string_view read : kRead)
        if (read == kDirectory) return where;
    return where + ", where udev does not look: copy it to /etc/udev/rules.d";
}

}  // namespace kalo::detail
