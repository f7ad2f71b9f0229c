#include "bridge/BusRecovery.h"

#include <cstdio>
#include <string>

#include "kalo/Error.h"
#include "support/Trap.h"

namespace kalo::detail {

namespace {

// The errors a step's own status raises; anything else is the link failing.
bool refusedByTheBridge(const Error& e) {
    switch (e.number()) {
        case START_CONDITION_FAILED:
        case STOP_CONDITION_FAILED:
        case RECEIVE_BYTE_FAILED:
            return true;
        default:
            return false;
    }
}

template <class Step>
bool attempt(BusRecovery& report, const std::string& name, Step&& step) {
    try {
        const std::string seen = step();
        report.steps.push_back(name + ": done" + (seen.empty() ? "" : ", " + seen));
        return true;
    } catch (const Error& e) {
        if (!refusedByTheBridge(e)) throw;
        report.steps.push_back(name + ": refused (" + e.description() + ")");
        return false;
    }
}

std::string byteText(std::uint8_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "read 0x%02X", value);
    return text;
}

}  // namespace

BusRecovery recoverBus(BusPrimitives& bus, int maxAttempts) {
    if (maxAttempts < 1 || maxAttempts > 16)
        raise(TRANSFER_INVALID_REQUEST, "A bus recovery makes 1 to 16 attempts");
    BusRecovery report;
    while (report.attempts < maxAttempts && !report.freed) {
        ++report.attempts;
        attempt(report, "clock nine pulses (receive with NACK)",
                [&] { return byteText(bus.receive(false)); });
        attempt(report, "STOP", [&] {
            bus.stop();
            return std::string();
        });
        // Only the check decides the outcome; the results of the receive and the first STOP are
        // recorded but not tested.
        report.freed = attempt(report, "check: START", [&] {
            bus.start();
            return std::string();
        });
        // An accepted START has to be closed again. If this STOP is refused, freed falls back to
        // false and another round runs while attempts remain.
        if (report.freed)
            report.freed = attempt(report, "check: STOP", [&] {
                bus.stop();
                return std::string();
            });
    }
    return report;
}

}  // namespace kalo::detail
