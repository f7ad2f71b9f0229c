#include "I2cTools.h"

#include "app/Trace.h"
#include "kalo/Bridge.h"

namespace kalo::tool {

void addI2cToolsFlags(CLI::App& command, I2cToolsFlags& flags) {
    command.add_flag("-y", flags.yes, "Accepted for i2c-tools' habits: kalo never asks");
    command.add_flag("-f", flags.force, "Accepted for i2c-tools' habits: no kernel driver here");
    command.add_flag("-a", flags.allAddresses, "Allow addresses 0x00-0x07 and 0x78-0x7f");
}

json bytesJson(std::span<const std::uint8_t> bytes) {
    json list = json::array();
    // No bytes give an empty list, not null.
    for (auto byte : bytes) list.push_back(hex2(byte));
    return list;
}

void withBus(Context& context, const std::function<void(kalo::I2cBus&)>& body) {
    // The session's bus (the bridge, or the channel --port names), which reports its exchanges
    // to the command's trace.
    body(context.session.bus());
}

bool isTransferFailure(const kalo::Error& error) {
    switch (error.number()) {
        case kalo::TRANSFER_ADDRESS_NACK:
        case kalo::TRANSFER_DATA_NACK:
        case kalo::TRANSFER_BAD_BLOCK_LENGTH:
        case kalo::TRANSFER_PEC_MISMATCH:
            return true;
        // A number not listed above counts as fatal to the command.
        default:
            return false;
    }
}

}  // namespace kalo::tool
