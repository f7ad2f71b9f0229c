#pragma once

// Tables of chip-layer operations against a scripted bridge: each case runs one operation of a
// kalo::chips driver on a kalo::Bridge and checks the bytes on the wire, the result (as text)
// and the error, with its source. Every case has a bridge of its own, so a failing case cannot
// make the cases after it fail.
//
//   const ChipCase<chips::Pcf8574a> kCases[] = {
//       {"port read", 0x38, [](auto& chip) { return hexText(chip.port()); },
//        [](ScriptedBridge& w) { w.start().send(0x71).receiveNack(0x5A).stop(); }, "0x5a"},
//   };
//   runChipCases<chips::Pcf8574a>(kCases);

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "support/Expectations.h"
#include "support/ScriptedBridge.h"

namespace kalo::test {

template <class Chip>
struct ChipCase {
    const char* name;
    std::uint8_t address;
    std::function<std::string(Chip&)> operation;  // the result as text; "" for none
    std::function<void(ScriptedBridge&)> script;
    std::string result;       // expected result, when it succeeds
    std::int32_t error = 0;   // 0: succeeds
    std::string source = "";  // expected source of the error, when it fails
};

inline std::string hexText(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

inline std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

template <class Chip>
void runChipCases(std::span<const ChipCase<Chip>> cases) {
    for (const ChipCase<Chip>& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case on a scripted bridge and a link of its own. A case that fails part way
        // leaves steps of its script unused, or a bridge that met a byte it did not expect and
        // answers nothing more: on a shared bridge the next case's bytes would be matched
        // against those steps, or go unanswered.
        ScriptedBridge wire;
        Bridge bridge(wire.path());
        c.script(wire);
        std::string result;
        std::int32_t number = 0;
        std::string source, description;
        try {
            Chip chip(bridge, c.address);
            result = c.operation(chip);
        } catch (const Error& e) {
            number = e.number();
            source = e.source();
            description = e.description();
        }
        EXPECT_TRUE(wire.finish());
        EXPECT_EQ(hexNumber(number), hexNumber(c.error)) << source << ": " << description;
        if (c.error == 0) {
            EXPECT_EQ(result, c.result);
        } else {
            if (!c.source.empty()) {
                EXPECT_EQ(source, c.source);
            }
            EXPECT_FALSE(description.empty());
        }
    }
}

}  // namespace kalo::test
