#include "log/LogColumns.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <thread>

#include "app/Tool.h"
#include "kalo/clsADS1100_v100.h"
#include "kalo/clsDS1631_v100.h"
#include "kalo/clsDS1775_v100.h"
#include "kalo/clsMCP23016_v100.h"
#include "kalo/clsPCF8574A_v100.h"

namespace kalo::tool {

namespace {

struct ChipType {
    const char* name;
    std::uint8_t defaultAddress, first, last;
};

constexpr ChipType kTypes[] = {
    {"ds1631", 0x48, 0x48, 0x4F},   {"ds1775", 0x49, 0x48, 0x4F},   {"ads1100", 0x4A, 0x48, 0x4F},
    {"mcp23016", 0x20, 0x20, 0x27}, {"pcf8574a", 0x38, 0x38, 0x3F},
};

// The shortest text that reads back as the same double: the register steps of the thermometers
// (1/16 degC) come out exact, with no trailing zeros.
std::string shortest(double value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

LoggedValue temperature(const Temperature_structure& t) {
    return {t.dblTemperature_degC, shortest(t.dblTemperature_degC)};
}

// A DS1631 that has converted nothing since power-up reads -60 degC (0xC400), a value no
// conversion gives. A bridge plugged back in may have powered its bus anew, so a log meets this
// after every reconnect: start the chip, wait for its first conversion, and read again rather
// than log a temperature that was never measured.
LoggedValue readDs1631(kalo::clsDS1631_v100& chip) {
    auto t = chip.Register_Temperature_Read();
    if (t.bytRawTemperatureSensorRegister_MSB != 0xC4 || t.bytRawTemperatureSensorRegister_LSB != 0)
        return temperature(t);
    const std::uint8_t configuration = chip.Register_Configuration();
    const int conversionMs[] = {94, 188, 375, 750};
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(conversionMs[(configuration >> 2) & 3] * 5 / 4);
    chip.TemperatureConversion_Start();
    while (std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if ((chip.Register_Configuration() & 0x80) != 0) break;
    }
    t = chip.Register_Temperature_Read();
    if (t.bytRawTemperatureSensorRegister_MSB == 0xC4 && t.bytRawTemperatureSensorRegister_LSB == 0)
        throw ToolError("the DS1631 still reads its power-up value 0xC400 after a conversion");
    return temperature(t);
}

// Codes per full scale at the data rate (12 bits at 128 SPS ... 16 bits at 8 SPS).
int fullScaleCodes(std::uint8_t configuration) {
    const int codes[] = {2048, 8192, 16384, 32768};
    return codes[(configuration >> 2) & 3];
}

template <class Driver>
std::shared_ptr<Driver> driverAt(std::uint8_t address) {
    auto driver = std::make_shared<Driver>();
    driver->DeviceAddress(address);
    return driver;
}

}  // namespace

std::string loggableChipTypes() {
    std::string names;
    for (const auto& type : kTypes) names += std::string(names.empty() ? "" : " ") + type.name;
    return names;
}

LogColumn makeLogColumn(const std::string& spec, const LogColumnOptions& options) {
    const auto at = spec.find('@');
    const std::string typeName = spec.substr(0, at);
    const ChipType* type = nullptr;
    for (const auto& candidate : kTypes)
        if (typeName == candidate.name) type = &candidate;
    if (type == nullptr)
        throw UsageError("'" + spec + "': the chip is one of " + loggableChipTypes() +
                         ", optionally with @ADDRESS");
    const std::uint8_t address =
        at == std::string::npos
            ? type->defaultAddress
            : parseAddress(spec.substr(at + 1), type->first, type->last, spec + " address");

    LogColumn column;
    column.chip = typeName + "@" + hexByte(address);
    if (typeName == "ds1631") {
        auto chip = driverAt<kalo::clsDS1631_v100>(address);
        column.name = column.chip + "_degC";
        column.read = [chip] { return readDs1631(*chip); };
    } else if (typeName == "ds1775") {
        auto chip = driverAt<kalo::clsDS1775_v100>(address);
        column.name = column.chip + "_degC";
        column.read = [chip] { return temperature(chip->Register_Temperature_Read()); };
    } else if (typeName == "ads1100" && options.vref > 0) {
        auto chip = driverAt<kalo::clsADS1100_v100>(address);
        column.name = column.chip + "_V";
        column.read = [chip, vref = options.vref] {
            const std::uint8_t configuration = chip->Register_Configuration();
            const std::int32_t raw = chip->ADC_OutputResult();
            const int code = raw >= 32768 ? raw - 65536 : raw;
            const double volts =
                code * vref / (fullScaleCodes(configuration) * (1 << (configuration & 3)));
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", volts);
            return LoggedValue{volts, text};
        };
    } else if (typeName == "ads1100") {
        auto chip = driverAt<kalo::clsADS1100_v100>(address);
        column.name = column.chip + "_code";
        column.read = [chip] {
            const std::int32_t raw = chip->ADC_OutputResult();
            const int code = raw >= 32768 ? raw - 65536 : raw;
            return LoggedValue{static_cast<double>(code), std::to_string(code)};
        };
    } else if (typeName == "mcp23016") {
        auto chip = driverAt<kalo::clsMCP23016_v100>(address);
        column.name = column.chip + "_pins";
        column.read = [chip] {
            // GP1 in the high byte, as the pins are numbered (GP0.0 = bit 0 ... GP1.7 = bit 15).
            const unsigned pins = chip->Register_GP0() | (chip->Register_GP1() << 8u);
            return LoggedValue{static_cast<double>(pins), std::to_string(pins)};
        };
    } else {
        auto chip = driverAt<kalo::clsPCF8574A_v100>(address);
        column.name = column.chip + "_pins";
        column.read = [chip] {
            const unsigned pins = chip->PCF8574A_Port();
            return LoggedValue{static_cast<double>(pins), std::to_string(pins)};
        };
    }
    return column;
}

}  // namespace kalo::tool
