// Values read from the command line: integers, bytes, words, decimal numbers, addresses, on/off.

#include "app/Tool.h"
#include "kalo/NumberText.h"
#include "kalo/chips/Catalog.h"

namespace kalo::tool {

// Every number a user types is read by the library's one grammar, i2c-tools' (kalo/NumberText.h).
long long parseInteger(const std::string& text, const std::string& what) {
    std::string fault;
    if (auto value = kalo::readWholeNumber(text, fault)) return *value;
    throw UsageError(what + ": '" + text + "' " + fault);
}

std::uint8_t parseByte(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < 0 || v > 0xFF) throw UsageError(what + ": '" + text + "' is not a byte (0..0xFF)");
    return static_cast<std::uint8_t>(v);
}

std::uint16_t parseWord(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < 0 || v > 0xFFFF)
        throw UsageError(what + ": '" + text + "' is not a 16-bit value (0..0xFFFF)");
    return static_cast<std::uint16_t>(v);
}

double parseNumber(const std::string& text, const std::string& what) {
    std::string fault;
    if (auto value = kalo::readDecimalNumber(text, fault)) return *value;
    throw UsageError(what + ": '" + text + "' " + fault);
}

double parseNumberIn(const std::string& text, const std::string& what, double low, double high,
                     const std::string& unit) {
    double value = parseNumber(text, what);
    if (value < low || value > high)
        throw UsageError(what + ": " + text + " is outside " + numberText(low) + ".." +
                         numberText(high) + (unit.empty() ? "" : " " + unit));
    return value;
}

std::uint8_t parseAddress(const std::string& text, std::uint8_t first, std::uint8_t last,
                          const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < first || v > last)
        throw UsageError(what + ": " + text + " is outside " + hexByte(first) + ".." +
                         hexByte(last));
    return static_cast<std::uint8_t>(v);
}

std::uint8_t parseChipAddress(const std::string& text, const kalo::chips::ChipType& type,
                              const std::string& what) {
    const std::uint8_t address = parseAddress(text, type.firstAddress, type.lastAddress, what);
    if (!type.answersAt(address))
        throw UsageError(what + ": " + text + " is outside " + kalo::chips::addressesText(type));
    return address;
}

bool parseOnOff(const std::string& text, const std::string& what) {
    if (text == "1" || text == "on" || text == "set" || text == "high" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "clear" || text == "low" || text == "false")
        return false;
    throw UsageError(what + ": '" + text + "' is neither 1/on nor 0/off");
}

}  // namespace kalo::tool
