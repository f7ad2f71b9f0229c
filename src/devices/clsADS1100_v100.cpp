/*
 * Talks to an analog-to-digital converter on the I2C bus through a bus master that each object
 * owns. The device's registers are not cached: readings and status queries all go through
 * ReadAllRegisters, and each change of gain, rate or a single bit reads the configuration, alters
 * it and writes it back. The object keeps only the device address and the two address bytes
 * derived from it, which have to agree. Methods call each other inside nested traps, so an error
 * keeps its innermost number while its source becomes the operation the client called.
 */
#include "kalo/clsADS1100_v100.h"

#include "devices/ADS1100Configuration.h"
#include "bus/SlaveAcknowledge.h"
#include "errors/Trap.h"
#include "link/frmVantor.h"

namespace kalo {

namespace ads = detail::ads1100;

// Construction sends nothing to the device; the default address can still be changed before the
// first transfer.
clsADS1100_v100::clsADS1100_v100() {
    detail::trap("clsADS1100_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytDeviceAddress = 0x48;
        // An I2C address byte is the 7-bit address shifted left with the direction in the lowest
        // bit: 0x48 gives 0x91 to read and 0x90 to write.
        bytReadAddress = detail::readAddressOf(bytDeviceAddress);
        bytWriteAddress = detail::writeAddressOf(bytDeviceAddress);
    });
}

clsADS1100_v100::~clsADS1100_v100() {
    // Reset explicitly, because members are otherwise destroyed only after the destructor body,
    // which would be after unloadSharedForm(). An error while releasing the bus master is dropped
    // here, since it must not leave a destructor.
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t clsADS1100_v100::DeviceAddress() const {
    return detail::trap("clsADS1100_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

void clsADS1100_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsADS1100_v100: Property Let DeviceAddress", [&] {
        // Both ends are allowed, 0x48 to 0x4F. The test comes before the assignments, so a refused
        // 0x50 leaves the old address and both derived bytes in force.
        if (value > 0x4F || value < 0x48) detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

// The one place that reads from the device: a single transaction fetches the two output bytes and
// the configuration, in that fixed order.
ADS1100_REGISTERS clsADS1100_v100::ReadAllRegisters() {
    return detail::trap("clsADS1100_v100: ReadAllRegisters", [&] {
        ADS1100_REGISTERS registers;
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytReadAddress);
        registers.bytADS1100_Output_MSB = objBusMaster->ReceiveByte_WithMasterACK();
        registers.bytADS1100_Output_LSB = objBusMaster->ReceiveByte_WithMasterACK();
        // The last byte is answered with NACK: it tells the slave to send no more and to let go of
        // the data line, so that the STOP condition can follow.
        registers.bytADS1100_Configuration = objBusMaster->ReceiveByte_WithMasterNACK();
        objBusMaster->StopCondition();
        return registers;
    });
}

// The configuration comes third in the device's reply, so even this getter has to read the output
// bytes first.
std::uint8_t clsADS1100_v100::Register_Configuration() {
    return detail::trap("clsADS1100_v100: Property Get Register_Configuration",
                        [&] { return ReadAllRegisters().bytADS1100_Configuration; });
}

void clsADS1100_v100::Register_Configuration(std::uint8_t value) {
    detail::trap("clsADS1100_v100: Property Let Register_Configuration", [&] {
        // The byte sent is what configurationToWrite() returns, which need not equal the value
        // passed in.
        std::uint8_t configuration = ads::configurationToWrite(value);
        objBusMaster->StartCondition();
        detail::sendAcknowledged(*objBusMaster, bytWriteAddress);
        // The configuration follows the address byte directly, with no register number between
        // them. Either byte left unacknowledged ends the write with an error.
        detail::sendAcknowledged(*objBusMaster, configuration);
        objBusMaster->StopCondition();
    });
}

std::int32_t clsADS1100_v100::ADC_OutputResult() {
    return detail::trap("clsADS1100_v100: Property Get ADC_OutputResult", [&] {
        // Both halves come from one transaction, so the result is not put together from two
        // separate reads.
        ADS1100_REGISTERS registers = ReadAllRegisters();
        return ads::outputResult(registers.bytADS1100_Output_MSB, registers.bytADS1100_Output_LSB);
    });
}

void clsADS1100_v100::SetGain(ADS1100_GAIN gain) {
    detail::trap("clsADS1100_v100: SetGain", [&] {
        // An enum parameter can hold a number that is none of its enumerators, so it is checked
        // before any bus traffic.
        if (!ads::isGain(gain)) detail::raise(ILLEGAL_GAIN);
        // The inner call is the getter and runs to its STOP condition before the setter sends
        // START. Its result carries the other settings over into the new byte.
        Register_Configuration(ads::withGain(Register_Configuration(), gain));
    });
}

void clsADS1100_v100::SetSamplingRate(ADS1100_SAMPLING_RATE rate) {
    detail::trap("clsADS1100_v100: SetSamplingRate", [&] {
        // As in SetGain, an illegal rate is refused before the configuration is read, so the
        // device stays as it was.
        if (!ads::isSamplingRate(rate)) detail::raise(ILLEGAL_SAMPLE_RATE);
        Register_Configuration(ads::withSamplingRate(Register_Configuration(), rate));
    });
}

void clsADS1100_v100::SetGainTo_1() {
    // The trap around this single call replaces the source "SetGain" with the name of the method
    // the client used.
    detail::trap("clsADS1100_v100: SetGainTo_1", [&] { SetGain(GAIN_IS_1); });
}

void clsADS1100_v100::SetGainTo_2() {
    detail::trap("clsADS1100_v100: SetGainTo_2", [&] { SetGain(GAIN_IS_2); });
}

void clsADS1100_v100::SetGainTo_4() {
    detail::trap("clsADS1100_v100: SetGainTo_4", [&] { SetGain(GAIN_IS_4); });
}

void clsADS1100_v100::SetGainTo_8() {
    detail::trap("clsADS1100_v100: SetGainTo_8", [&] { SetGain(GAIN_IS_8); });
}

void clsADS1100_v100::SetSampleRateTo_8_SPS() {
    detail::trap("clsADS1100_v100: SetSampleRateTo_8_SPS",
                 [&] { SetSamplingRate(SAMPLES_PER_SECOND_IS_8); });
}

void clsADS1100_v100::SetSampleRateTo_16_SPS() {
    detail::trap("clsADS1100_v100: SetSampleRateTo_16_SPS",
                 [&] { SetSamplingRate(SAMPLES_PER_SECOND_IS_16); });
}

void clsADS1100_v100::SetSampleRateTo_32_SPS() {
    detail::trap("clsADS1100_v100: SetSampleRateTo_32_SPS",
                 [&] { SetSamplingRate(SAMPLES_PER_SECOND_IS_32); });
}

void clsADS1100_v100::SetSampleRateTo_128_SPS() {
    detail::trap("clsADS1100_v100: SetSampleRateTo_128_SPS",
                 [&] { SetSamplingRate(SAMPLES_PER_SECOND_IS_128); });
}

void clsADS1100_v100::ConfigurationBit_SC_Set() {
    detail::trap("clsADS1100_v100: ConfigurationBit_SC_Set", [&] {
        Register_Configuration(ads::withBitsSet(Register_Configuration(), ads::kSingleConversion));
    });
}

void clsADS1100_v100::ConfigurationBit_ST_BSY_Set() {
    detail::trap("clsADS1100_v100: ConfigurationBit_ST_BSY_Set", [&] {
        // The bit is added to the configuration just read, so mode, rate and gain go back along
        // with the start request.
        Register_Configuration(ads::withBitsSet(Register_Configuration(), ads::kStartOrBusy));
    });
}

void clsADS1100_v100::ConfigurationBit_SC_Clear() {
    detail::trap("clsADS1100_v100: ConfigurationBit_SC_Clear", [&] {
        Register_Configuration(
            ads::withBitsCleared(Register_Configuration(), ads::kSingleConversion));
    });
}

void clsADS1100_v100::Conversion_Start() {
    // Returns once the request is written, without waiting for a result; callers can poll
    // ConversionIsInProgress().
    detail::trap("clsADS1100_v100: Conversion_Start", [&] { ConfigurationBit_ST_BSY_Set(); });
}

bool clsADS1100_v100::ConversionIsInProgress() {
    // Each call is a fresh three-byte read, so a polling loop keeps the bus busy.
    return detail::trap("clsADS1100_v100: ConversionIsInProgress",
                        [&] { return ads::conversionIsInProgress(Register_Configuration()); });
}

bool clsADS1100_v100::ModeIsContinuousConversion() {
    return detail::trap("clsADS1100_v100: ModeIsContinuousConversion",
                        [&] { return ads::modeIsContinuousConversion(Register_Configuration()); });
}

}  // namespace kalo
