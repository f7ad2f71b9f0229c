#include "app/RecoverAfter.h"

#include <CLI/CLI.hpp>

#include "kalo/Errno.h"
#include "kalo/Error.h"

namespace kalo::tool {

namespace {

// What a bus held low makes a transaction fail with: not a chip that is absent or refuses a
// byte (its NACK is its answer), nor a link that is gone (the bus cannot be reached to free it).
bool looksLikeAHeldBus(const kalo::Error& e) {
    switch (e.number()) {
        case kalo::TRANSFER_ADDRESS_NACK:
        case kalo::TRANSFER_DATA_NACK:
        case kalo::TRANSFER_INVALID_REQUEST:
        case kalo::TRANSFER_BAD_BLOCK_LENGTH:
        case kalo::TRANSFER_PEC_MISMATCH:
            return false;
        default:
            return !kalo::linkLost(e.number());
    }
}

}  // namespace

RecoveringBus::RecoveringBus(kalo::Bridge& bridge, int after, Report report)
    : bridge_(bridge), after_(after), report_(std::move(report)) {}

void RecoveringBus::transfer(std::span<kalo::I2cMessage> messages) {
    try {
        bridge_.transfer(messages);
    } catch (const kalo::Error& e) {
        if (after_ <= 0 || !looksLikeAHeldBus(e)) throw;
        std::lock_guard lock(mutex_);
        if (++failuresInARow_ >= after_) {
            failuresInARow_ = 0;
            try {
                const kalo::BusRecovery recovery = bridge_.recoverBus();
                if (report_) report_(recovery);
            } catch (const kalo::Error&) {
                // The link failed meanwhile: the transaction's own failure says enough.
            }
        }
        throw;
    }
    std::lock_guard lock(mutex_);
    failuresInARow_ = 0;
}

void addRecoverAfterOption(CLI::App& command, int& after) {
    command
        .add_option("--recover-after", after,
                    "After N transactions in a row that fail as a held bus fails them (not a "
                    "NACK), free the bus as `kalo recover` does (default 0: never)")
        ->check(CLI::Range(0, 1000000).description(""))
        ->type_name("N");
}

}  // namespace kalo::tool
