// The chip operations over any kalo::I2cBus: each one transaction, failing as the bus fails.

#include <array>
#include <cstdio>
#include <optional>

#include "chips/ChipClock.h"
#include "kalo/I2cMessage.h"
#include "kalo/chips/ChipBus.h"
#include "support/Trap.h"

namespace kalo::chips {

namespace {

// The kernel's EEPROM drivers poll a chip in its write cycle with a transfer about every
// millisecond rather than back to back: the bus stays free for others meanwhile.
constexpr std::chrono::milliseconds kPollInterval{1};

class I2cChipBus final : public ChipBus {
  public:
    explicit I2cChipBus(kalo::I2cBus& bus) : bus_(bus) {}

    void write(std::uint8_t address, std::span<const std::uint8_t> bytes) override {
        std::array messages{I2cMessage::write(address, bytes)};
        bus_.transfer(messages);
    }

    void read(std::uint8_t address, std::span<std::uint8_t> into) override {
        std::array messages{I2cMessage::read(address, into)};
        bus_.transfer(messages);
    }

    void writeRead(std::uint8_t address, std::span<const std::uint8_t> out,
                   std::span<std::uint8_t> into) override {
        std::array messages{I2cMessage::write(address, out), I2cMessage::read(address, into)};
        bus_.transfer(messages);
    }

    void command(std::uint8_t address, std::uint8_t command,
                 CommandAcknowledge acknowledge) override {
        const std::uint8_t bytes[1] = {command};
        try {
            write(address, bytes);
        } catch (const Error& e) {
            // The bus has sent its STOP after the NACK already, as it does after any failure.
            if (acknowledge == CommandAcknowledge::Ignored && e.number() == TRANSFER_DATA_NACK)
                return;
            throw;
        }
    }

    void awaitWriteCycle(std::uint8_t address) override {
        // Given up on when a poll begun after the limit is not acknowledged, as the kernel's
        // EEPROM driver does: a poll that began inside the limit and took long on a slow host or
        // adapter saw a chip busy inside the limit only, and the next poll asks again.
        std::optional<kalo::detail::ChipClock::TimePoint> giveUpAt;
        bool quickWrites = true;
        for (;;) {
            const auto began = kalo::detail::chipClockNow();
            if (!giveUpAt) giveUpAt = began + kWriteCycleLimit;
            try {
                poll(address, quickWrites);
                return;
            } catch (const Error& e) {
                // An adapter that cannot send a message without bytes refuses the quick write;
                // a one-byte read polls as well and changes nothing in the chip.
                if (quickWrites && e.number() == TRANSFER_INVALID_REQUEST) {
                    quickWrites = false;
                    continue;
                }
                if (e.number() != TRANSFER_ADDRESS_NACK) throw;
                if (began >= *giveUpAt) {
                    char text[112];
                    std::snprintf(text, sizeof text,
                                  "The chip at 0x%02X did not end its write cycle: no acknowledge "
                                  "within %lld ms",
                                  address, static_cast<long long>(kWriteCycleLimit.count()));
                    throw Error(e.number(), e.source(), text);
                }
            }
            kalo::detail::chipClockSleep(kPollInterval);
        }
    }

  private:
    // One poll: a quick write (START, the address, STOP), or a one-byte read.
    void poll(std::uint8_t address, bool quickWrite) {
        if (quickWrite) {
            write(address, {});
            return;
        }
        std::uint8_t ignored[1];
        read(address, ignored);
    }

    kalo::I2cBus& bus_;
};

}  // namespace

std::unique_ptr<ChipBus> busOn(kalo::I2cBus& bus) {
    return std::make_unique<I2cChipBus>(bus);
}

}  // namespace kalo::chips
