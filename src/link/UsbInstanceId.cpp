#include "link/UsbInstanceId.h"

#include <charconv>

namespace kalo::detail {

namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upper(text[i]) != prefix[i]) return false;
    return true;
}

// "VID_0403" after its tag: four hex digits.
std::optional<std::uint16_t> hexId(std::string_view field, std::string_view tag) {
    if (!startsWithNoCase(field, tag) || field.size() != tag.size() + 4) return std::nullopt;
    std::uint16_t value = 0;
    const char* begin = field.data() + tag.size();
    auto [end, error] = std::from_chars(begin, field.data() + field.size(), value, 16);
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<UsbInstanceId> parseUsbInstanceId(std::string_view id) {
    if (!startsWithNoCase(id, "USB\\")) return std::nullopt;
    id.remove_prefix(4);
    const std::size_t slash = id.find('\\');
    if (slash == std::string_view::npos || slash + 1 >= id.size()) return std::nullopt;
    std::string_view hardware = id.substr(0, slash);
    const std::string_view instance = id.substr(slash + 1);
    if (instance.find('\\') != std::string_view::npos) return std::nullopt;

    UsbInstanceId parsed;
    int field = 0;
    while (!hardware.empty()) {
        const std::size_t amp = hardware.find('&');
        const std::string_view part = hardware.substr(0, amp);
        if (field == 0) {
            auto vid = hexId(part, "VID_");
            if (!vid) return std::nullopt;
            parsed.vendorId = *vid;
        } else if (field == 1) {
            auto pid = hexId(part, "PID_");
            if (!pid) return std::nullopt;
            parsed.productId = *pid;
        } else if (startsWithNoCase(part, "MI_")) {
            parsed.interface = true;
        }
        ++field;
        if (amp == std::string_view::npos) break;
        hardware.remove_prefix(amp + 1);
    }
    if (field < 2) return std::nullopt;
    // A serial number Windows made up has '&' in it; a real one never does.
    if (!parsed.interface && instance.find('&') == std::string_view::npos)
        parsed.serialNumber = std::string(instance);
    return parsed;
}

}  // namespace kalo::detail
