// Error text: a library error for people (what failed, at which chip, what to try) and as JSON.

#include "app/Tool.h"
#include "kalo/Error.h"

namespace kalo::tool {

json errorJson(std::int32_t number, const std::string& source, const std::string& description) {
    json j;
    j["number"] = hexNumber(number);
    j["number_value"] = number;
    if (!source.empty()) j["source"] = source;
    j["description"] = description;
    return j;
}

std::vector<std::string> errorLines(const kalo::Error& error, const Context& context) {
    std::vector<std::string> lines;
    const std::string number = " (error " + hexNumber(error.number()) + ")";
    const bool nack = error.number() == kalo::SLAVE_DID_NOT_ACKNOWLEDGE ||
                      error.number() == kalo::TRANSFER_ADDRESS_NACK;
    if (nack && context.target.known()) {
        lines.push_back("the " + context.target.chip + " at " + hexByte(context.target.address) +
                        " did not acknowledge" + number);
        lines.push_back("no chip answers at " + hexByte(context.target.address) +
                        "? `kalo scan` lists the addresses that do");
    } else {
        lines.push_back(error.description() + number);
        if (nack) lines.push_back("no chip answered; `kalo scan` lists the addresses that do");
        if (error.number() == kalo::SERIAL_COMMUNICATION_TIMEOUT)
            lines.push_back("the bridge did not answer; is it powered and on this port?");
        // A START the bridge cannot make: the bus is busy, most often a slave left mid-byte
        // that holds SDA low, which no bus reset frees.
        if (error.number() == kalo::START_CONDITION_FAILED ||
            error.number() == kalo::REPEATED_START_CONDITION_FAILED ||
            error.number() == kalo::TRANSFER_BUS_BUSY)
            lines.push_back(
                "the bus may be held (a chip left mid-byte keeps SDA low): `kalo recover` "
                "clocks it free");
    }
    if (context.options.verbose)
        lines.push_back("error " + hexNumber(error.number()) + " from " + error.source() + ": " +
                        error.description());
    return lines;
}

}  // namespace kalo::tool
