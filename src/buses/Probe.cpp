#include "kalo/Probe.h"

#include "buses/ProbeScope.h"
#include "kalo/Error.h"
#include "kalo/I2cMessage.h"
#include "support/Trap.h"

namespace kalo {

namespace {

// Where a quick write could change a chip (EEPROMs latch a write, some chips take it as a
// command), i2cdetect reads a byte instead.
bool probesWithReceiveByte(std::uint8_t address) {
    return (address >= 0x30 && address <= 0x37) || (address >= 0x50 && address <= 0x5F);
}

}  // namespace

bool probe(I2cBus& bus, std::uint8_t address, ProbeMethod method) {
    return detail::trap("kalo: probe", [&] {
        if (method == ProbeMethod::Auto)
            method =
                probesWithReceiveByte(address) ? ProbeMethod::ReceiveByte : ProbeMethod::QuickWrite;
        std::uint8_t byte = 0;
        I2cMessage message = method == ProbeMethod::ReceiveByte
                                 ? I2cMessage::read(address, {&byte, 1})
                                 : I2cMessage::write(address, {});
        try {
            detail::ProbeScope probing;
            bus.transfer({&message, 1});
            return true;
        } catch (const Error& e) {
            if (e.number() == TRANSFER_ADDRESS_NACK) return false;
            throw;
        }
    });
}

std::vector<std::uint8_t> scan(I2cBus& bus, std::uint8_t first, std::uint8_t last,
                               ProbeMethod method) {
    return detail::trap("kalo: scan", [&] {
        if (first > last || last > 0x7F)
            detail::raise(TRANSFER_INVALID_REQUEST,
                          "A scan covers 7-bit addresses, first to last, within 0x00 to 0x7F");
        std::vector<std::uint8_t> found;
        for (unsigned address = first; address <= last; ++address)
            if (probe(bus, static_cast<std::uint8_t>(address), method))
                found.push_back(static_cast<std::uint8_t>(address));
        return found;
    });
}

}  // namespace kalo
