#include "kalo/clsADS1100_v100.h"

#include "kalo/chips/Ads1100.h"
#include "kalo/chips/Catalog.h"
#include "legacy/OnSharedPort.h"
#include "legacy/SlaveAcknowledge.h"
#include "legacy/frmVantor.h"
#include "support/Trap.h"

namespace kalo {

namespace {

using Chip = detail::OnSharedPort<chips::Ads1100>;

// SC, as the chip layer's table of the configuration has it.
const std::uint8_t kSingleConversion = static_cast<std::uint8_t>(
    chips::findField(*chips::findRegister(chips::Ads1100::registers(), "configuration"),
                     "single_conversion")
        ->mask());

// The chip layer's gain and rate for the enumerations' values; an illegal value becomes one the
// chip layer refuses (ILLEGAL_GAIN, ILLEGAL_SAMPLE_RATE) before any bus traffic.
std::uint8_t gainOf(ADS1100_GAIN gain) {
    // The enumeration value serves as the exponent: 3 gives 1u << 3 = 8. The range test comes
    // first because shifting by a negative or too large count is undefined.
    return gain >= GAIN_IS_1 && gain <= GAIN_IS_8 ? static_cast<std::uint8_t>(1u << gain) : 0;
}

std::uint8_t samplesPerSecondOf(ADS1100_SAMPLING_RATE rate) {
    // The table is indexed by the enumeration value, so its order must follow the enumeration:
    // value 2 picks 32. The range test keeps the index within the four entries.
    constexpr std::uint8_t kRates[] = {8, 16, 32, 128};
    return rate >= SAMPLES_PER_SECOND_IS_8 && rate <= SAMPLES_PER_SECOND_IS_128 ? kRates[rate] : 0;
}

}  // namespace

clsADS1100_v100::clsADS1100_v100() {
    detail::trap("clsADS1100_v100: Class_Initialize", [&] {
        objBusMaster = std::make_unique<clsVantor_v100>();
        bytDeviceAddress = chips::Ads1100::type().defaultAddress;
        bytReadAddress = detail::readAddressOf(bytDeviceAddress);
        bytWriteAddress = detail::writeAddressOf(bytDeviceAddress);
    });
}

clsADS1100_v100::~clsADS1100_v100() {
    detail::clearErrors([&] { objBusMaster.reset(); });
    detail::unloadSharedForm();
}

std::uint8_t clsADS1100_v100::DeviceAddress() const {
    return detail::trap("clsADS1100_v100: Property Get DeviceAddress",
                        [&] { return bytDeviceAddress; });
}

void clsADS1100_v100::DeviceAddress(std::uint8_t value) {
    detail::trap("clsADS1100_v100: Property Let DeviceAddress", [&] {
        // The test precedes the assignments, so a refused address leaves the old address and both
        // of its address bytes in force.
        if (value > chips::Ads1100::kLastAddress || value < chips::Ads1100::kFirstAddress)
            detail::raise(ILLEGAL_DEVICE_ADDRESS);
        bytDeviceAddress = value;
        bytReadAddress = detail::readAddressOf(value);
        bytWriteAddress = detail::writeAddressOf(value);
    });
}

ADS1100_REGISTERS clsADS1100_v100::ReadAllRegisters() {
    return detail::trap("clsADS1100_v100: ReadAllRegisters", [&] {
        // One call supplies the code and the configuration, so all three fields of the result come
        // from the same reading.
        const chips::Ads1100Reading reading = Chip(*objBusMaster, bytDeviceAddress)->read();
        // Converting to unsigned keeps the bit pattern for the split: a code of -2 becomes 0xFFFE,
        // giving MSB 0xFF and LSB 0xFE.
        const auto code = static_cast<std::uint16_t>(reading.code);
        ADS1100_REGISTERS registers;
        registers.bytADS1100_Output_MSB = static_cast<std::uint8_t>(code >> 8);
        registers.bytADS1100_Output_LSB = static_cast<std::uint8_t>(code);
        registers.bytADS1100_Configuration = reading.configuration;
        return registers;
    });
}

std::uint8_t clsADS1100_v100::Register_Configuration() {
    return detail::trap("clsADS1100_v100: Property Get Register_Configuration",
                        [&] { return ReadAllRegisters().bytADS1100_Configuration; });
}

void clsADS1100_v100::Register_Configuration(std::uint8_t value) {
    // The chip layer clears the reserved bits 6 and 5, every other bit goes as given.
    detail::trap("clsADS1100_v100: Property Let Register_Configuration",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->configuration(value); });
}

std::int32_t clsADS1100_v100::ADC_OutputResult() {
    // MSB x 256 + LSB, not sign-extended: 0..65535, where the chip layer gives the signed code.
    return detail::trap("clsADS1100_v100: Property Get ADC_OutputResult", [&] {
        const ADS1100_REGISTERS registers = ReadAllRegisters();
        // The bytes are widened to int before the arithmetic, so 0xFF and 0xFE give 255 * 256 +
        // 254 = 65534, not -2.
        return registers.bytADS1100_Output_MSB * 256 + registers.bytADS1100_Output_LSB;
    });
}

void clsADS1100_v100::SetGain(ADS1100_GAIN gain) {
    detail::trap("clsADS1100_v100: SetGain",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->gain(gainOf(gain)); });
}

void clsADS1100_v100::SetSamplingRate(ADS1100_SAMPLING_RATE rate) {
    detail::trap("clsADS1100_v100: SetSamplingRate", [&] {
        Chip(*objBusMaster, bytDeviceAddress)->samplesPerSecond(samplesPerSecondOf(rate));
    });
}

void clsADS1100_v100::SetGainTo_1() {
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
    // The inner call, without an argument, reads; the outer one writes. Bit 4 is added and the
    // rest is handed back as read, so 0x0C becomes 0x1C. If the read raises, no write follows.
    detail::trap("clsADS1100_v100: ConfigurationBit_SC_Set", [&] {
        Register_Configuration(
            static_cast<std::uint8_t>(Register_Configuration() | kSingleConversion));
    });
}

void clsADS1100_v100::ConfigurationBit_ST_BSY_Set() {
    detail::trap("clsADS1100_v100: ConfigurationBit_ST_BSY_Set",
                 [&] { Chip(*objBusMaster, bytDeviceAddress)->startConversion(); });
}

void clsADS1100_v100::ConfigurationBit_SC_Clear() {
    // The complement is an int with its upper bits set, but masking a byte with it stays within
    // 0..255, so the cast loses nothing: 0x1C becomes 0x0C.
    detail::trap("clsADS1100_v100: ConfigurationBit_SC_Clear", [&] {
        Register_Configuration(
            static_cast<std::uint8_t>(Register_Configuration() & ~kSingleConversion));
    });
}

void clsADS1100_v100::Conversion_Start() {
    detail::trap("clsADS1100_v100: Conversion_Start", [&] { ConfigurationBit_ST_BSY_Set(); });
}

bool clsADS1100_v100::ConversionIsInProgress() {
    return detail::trap("clsADS1100_v100: ConversionIsInProgress",
                        [&] { return Chip(*objBusMaster, bytDeviceAddress)->converting(); });
}

bool clsADS1100_v100::ModeIsContinuousConversion() {
    // Continuous mode is the SC bit being clear: 0x0C gives true and 0x1C gives false.
    return detail::trap("clsADS1100_v100: ModeIsContinuousConversion",
                        [&] { return (Register_Configuration() & kSingleConversion) == 0; });
}

}  // namespace kalo
