// Numbers as text: hexadecimal bytes and error numbers, and the shortest text of a double.

#include <charconv>
#include <cstdio>

#include "app/Tool.h"

namespace kalo::tool {

std::string numberText(double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string hexByte(std::uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value);
    return buffer;
}

std::string hexNumber(std::int32_t number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<std::uint32_t>(number));
    return buffer;
}

}  // namespace kalo::tool
