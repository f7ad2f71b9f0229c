#pragma once

// Readable names for the cases of parameterised tests, so that ctest and gtest list
// "Table/Ds1631Resolution.QuantisesDownwards/Bits12At25_9375C" rather than a number or the bytes
// of the case. A test name may hold letters, digits and '_' only.

#include <cstdio>
#include <string>

namespace kalo::sim::testing {

/// -10.0625 -> "Minus10_0625", 25 -> "25", 1.65 -> "1_65".
inline std::string caseNumber(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value < 0 ? -value : value);
    std::string text = value < 0 ? "Minus" : "";
    for (const char* c = buffer; *c != '\0'; ++c) text += (*c == '.' ? '_' : *c);
    return text;
}

/// 0x6C -> "0x6C"
inline std::string caseHex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value);
    return buffer;
}

}  // namespace kalo::sim::testing
