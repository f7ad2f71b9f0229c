#include "kalo/clsMCP23016_v100.h"

#include "kalo/chips/Catalog.h"
#include "kalo/chips/Mcp23016.h"
#include "legacy/OnSharedPort.h"
#include "legacy/SlaveAcknowledge.h"
#include "legacy/frmVantor.h"
#include "support/Trap.h"

namespace kalo {

namespace {

using Chip = detail::OnSharedPort<chips::Mcp23016>;

// The chip's register addresses, sent after the write address.
constexpr std::int32_t kIOCON0 = chips::Mcp23016::IOCON0;
constexpr std::int32_t kIOCON1 = chips::Mcp23016::IOCON1;
constexpr std::int32_t kGP0 = chips::Mcp23016::GP0;
constexpr std::int32_t kGP1 = chips::Mcp23016::GP1;
constexpr std::int32_t kINTCAP0 = chips::Mcp23016::INTCAP0;
constexpr std::int32_t kINTCAP1 = chips::Mcp23016::INTCAP1;
constexpr std::int32_t kIODIR0 = chips::Mcp23016::IODIR0;
constexpr std::int32_t kIODIR1 = chips::Mcp23016::IODIR1;
constexpr std::int32_t kIPOL0 = chips::Mcp23016::IPOL0;
constexpr std::int32_t kIPOL1 = chips::Mcp23016::IPOL1;
constexpr std::int32_t kOLAT0 = chips::Mcp23016::OLAT0;
constexpr std::int32_t kOLAT1 = chips::Mcp23016::OLAT1;

}  // namespace

clsMCP23016_v100::clsMCP23016_v100() {
    detail::trap("clsMCP23016_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytDeviceAddress = chips::Mcp23016::type().defaultAddress;
        bytReadAddress = detail::readAddressOf(bytDeviceAddress);
        bytWriteAddress = detail::writeAddressOf(bytDeviceAddress);
    });
}

// The bus master is released before the shared form is unloaded. An exception leaving a destructor
// would end the program, hence the clearErrors wrapper around the release.
clsMCP23016_v100::~clsMCP23016_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

// Answers from the stored field without bus traffic, which is why it can be const while the
// register getters are not.
std::uint8_t clsMCP23016_v100::DeviceAddress() const {
    return detail::trap("clsMCP23016_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

void clsMCP23016_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let DeviceAddress", [&] {
        // Both bounds are themselves accepted. The check comes before the assignments, so a
        // refused address leaves the previous one and its two derived forms in force.
        if (value > chips::Mcp23016::kLastAddress || value < chips::Mcp23016::kFirstAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

// The register number is not range-checked: the cast keeps its low 8 bits, so 0x106 would address
// register 0x06. The Chip temporary lives until the end of the full expression, so it covers the
// whole transfer and is gone afterwards.
void clsMCP23016_v100::GenericRegister_Write(std::int32_t registerAddress, std::uint8_t value) {
    // The register address goes on the bus as a byte; the addresses used, 0x00..0x0B, fit.
    detail::trap("clsMCP23016_v100: GenericRegister_Write", [&] {
        Chip(*objBusMaster, bytDeviceAddress)
            ->writeRegister(static_cast<std::uint8_t>(registerAddress), value);
    });
}

std::uint8_t clsMCP23016_v100::GenericRegister_Read(std::int32_t registerAddress) {
    return detail::trap("clsMCP23016_v100: GenericRegister_Read", [&] {
        // Built afresh for each call, so a change of DeviceAddress applies from the next read on.
        return Chip(*objBusMaster, bytDeviceAddress)
            ->readRegister(static_cast<std::uint8_t>(registerAddress));
    });
}

// As in the other register properties, an error raised during the transfer passes through two
// traps, first the one in GenericRegister_Read and then this one.
std::uint8_t clsMCP23016_v100::Register_IOCON0() {
    return detail::trap("clsMCP23016_v100: Property Get Register_IOCON0",
                        [&] { return GenericRegister_Read(kIOCON0); });
}

void clsMCP23016_v100::Register_IOCON0(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_IOCON0",
                 [&] { GenericRegister_Write(kIOCON0, value); });
}

std::uint8_t clsMCP23016_v100::Register_IOCON1() {
    return detail::trap("clsMCP23016_v100: Property Get Register_IOCON1",
                        [&] { return GenericRegister_Read(kIOCON1); });
}

void clsMCP23016_v100::Register_IOCON1(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_IOCON1",
                 [&] { GenericRegister_Write(kIOCON1, value); });
}

// On the chip, a write to GP0 lands in the output latch, so it shows only on pins that IODIR0
// makes outputs.
void clsMCP23016_v100::Register_GP0(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_GP0",
                 [&] { GenericRegister_Write(kGP0, value); });
}

// Reads the pin levels as IPOL0 presents them, which can differ from the last value written when a
// pin is an input.
std::uint8_t clsMCP23016_v100::Register_GP0() {
    return detail::trap("clsMCP23016_v100: Property Get Register_GP0",
                        [&] { return GenericRegister_Read(kGP0); });
}

void clsMCP23016_v100::Register_GP1(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_GP1",
                 [&] { GenericRegister_Write(kGP1, value); });
}

std::uint8_t clsMCP23016_v100::Register_GP1() {
    return detail::trap("clsMCP23016_v100: Property Get Register_GP1",
                        [&] { return GenericRegister_Read(kGP1); });
}

// Holds the port value captured when an interrupt occurred. It has a getter only, because the
// chip's capture registers are read-only.
std::uint8_t clsMCP23016_v100::Register_INTCAP0() {
    return detail::trap("clsMCP23016_v100: Property Get Register_INTCAP0",
                        [&] { return GenericRegister_Read(kINTCAP0); });
}

std::uint8_t clsMCP23016_v100::Register_INTCAP1() {
    return detail::trap("clsMCP23016_v100: Property Get Register_INTCAP1",
                        [&] { return GenericRegister_Read(kINTCAP1); });
}

std::uint8_t clsMCP23016_v100::Register_IODIR0() {
    return detail::trap("clsMCP23016_v100: Property Get Register_IODIR0",
                        [&] { return GenericRegister_Read(kIODIR0); });
}

// A 1 bit makes its pin an input and a 0 bit an output: 0x0F leaves pins 0 to 3 as inputs and
// drives pins 4 to 7. Set the latch through OLAT0 first if an output must start at a known level.
void clsMCP23016_v100::Register_IODIR0(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_IODIR0",
                 [&] { GenericRegister_Write(kIODIR0, value); });
}

std::uint8_t clsMCP23016_v100::Register_IODIR1() {
    return detail::trap("clsMCP23016_v100: Property Get Register_IODIR1",
                        [&] { return GenericRegister_Read(kIODIR1); });
}

void clsMCP23016_v100::Register_IODIR1(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_IODIR1",
                 [&] { GenericRegister_Write(kIODIR1, value); });
}

std::uint8_t clsMCP23016_v100::Register_IPOL0() {
    return detail::trap("clsMCP23016_v100: Property Get Register_IPOL0",
                        [&] { return GenericRegister_Read(kIPOL0); });
}

// A 1 bit inverts what GP0 reports for that pin: with 0x01, a low level on pin 0 reads as 1.
void clsMCP23016_v100::Register_IPOL0(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_IPOL0",
                 [&] { GenericRegister_Write(kIPOL0, value); });
}

std::uint8_t clsMCP23016_v100::Register_IPOL1() {
    return detail::trap("clsMCP23016_v100: Property Get Register_IPOL1",
                        [&] { return GenericRegister_Read(kIPOL1); });
}

void clsMCP23016_v100::Register_IPOL1(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_IPOL1",
                 [&] { GenericRegister_Write(kIPOL1, value); });
}

// Returns the latch and not the pin levels, so it is the right source when changing single output
// bits by read, modify and write.
std::uint8_t clsMCP23016_v100::Register_OLAT0() {
    return detail::trap("clsMCP23016_v100: Property Get Register_OLAT0",
                        [&] { return GenericRegister_Read(kOLAT0); });
}

void clsMCP23016_v100::Register_OLAT0(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_OLAT0",
                 [&] { GenericRegister_Write(kOLAT0, value); });
}

std::uint8_t clsMCP23016_v100::Register_OLAT1() {
    return detail::trap("clsMCP23016_v100: Property Get Register_OLAT1",
                        [&] { return GenericRegister_Read(kOLAT1); });
}

void clsMCP23016_v100::Register_OLAT1(std::uint8_t value) {
    detail::trap("clsMCP23016_v100: Property Let Register_OLAT1",
                 [&] { GenericRegister_Write(kOLAT1, value); });
}

}  // namespace kalo
