#pragma once

// Any address, as the Linux I2C tools reach it: get and set a register (byte or word, SMBus),
// dump the 256 registers, and a transaction written as i2ctransfer writes it
// ("w2@0x50 0x00 0x41 r1@0x50", the address optional after the first message).

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/I2cBus.h"

namespace kalo::web {

using nlohmann::json;

struct MessageSpec {
    bool read = false;
    std::uint8_t address = 0;
    std::size_t length = 0;
    std::vector<std::uint8_t> bytes;  // write messages
};

/// Parses i2ctransfer's syntax. Throws std::invalid_argument naming the word at fault.
std::vector<MessageSpec> parseTransfer(const std::string& text);

/// Runs {"op": "get"|"set"|"dump"|"transfer", ...}. Throws kalo::Error, std::invalid_argument.
json runConsole(kalo::I2cBus& bus, const json& request);

}  // namespace kalo::web
