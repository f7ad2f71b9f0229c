/*
 * Translates between JSON and the register traffic of six chip kinds. readChip() and changeChip()
 * pick the functions for a kind, and those build their transactions from writeRead() and
 * writeBytes(). Nothing is remembered between calls: to change one bit or field, the current byte
 * is read from the chip, altered and written back, as two separate transfers with no lock taken
 * here. Malformed requests throw std::invalid_argument, while bus errors pass through, apart from
 * the acknowledge polling of the EEPROM.
 */
#include "ChipAccess.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "kalo/Error.h"
#include "kalo/SMBus.h"

namespace kalo::web {

namespace {

using Bytes = std::vector<std::uint8_t>;

// A write of `command` and a read of `count` bytes, joined by a REPEATED START.
Bytes writeRead(kalo::I2cBus& bus, std::uint8_t address, std::vector<std::uint8_t> command,
                std::size_t count) {
    // The buffer gets its full size before the read message is made, because the transfer fills it
    // in place.
    Bytes data(count);
    std::vector<kalo::I2cMessage> messages;
    // An empty command leaves a plain read, as the ADS1100 and the PCF8574A need.
    if (!command.empty()) messages.push_back(kalo::I2cMessage::write(address, command));
    messages.push_back(kalo::I2cMessage::read(address, data));
    bus.transfer(messages);
    return data;
}

// An empty list sends the address alone, which writeEepromByte() uses to probe the chip.
void writeBytes(kalo::I2cBus& bus, std::uint8_t address, const std::vector<std::uint8_t>& bytes) {
    std::array messages{kalo::I2cMessage::write(address, bytes)};
    bus.transfer(messages);
}

std::uint16_t word(const Bytes& b) {
    // The high byte comes first on the bus: 0x19, 0x80 gives 0x1980. The caller must have read at
    // least two bytes.
    return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}

// The member, or null when the request has none (operator[] of a const json must not be asked
// for a missing one).
const json& member(const json& request, const char* name) {
    // Static, so the returned reference stays valid. Callers then refuse the null by its type:
    // applyFields() wants an object, changeEeprom() an array.
    static const json none;
    if (!request.is_object()) return none;
    auto it = request.find(name);
    return it != request.end() ? *it : none;
}

int intField(const json& request, const char* name, int low, int high) {
    // contains() is false for anything but an object, so a bare number in a list of changes is
    // refused here too.
    if (!request.contains(name) || !request[name].is_number_integer())
        throw std::invalid_argument(std::string("'") + name + "' must be a whole number");
    int v = request[name].get<int>();
    if (v < low || v > high)
        throw std::invalid_argument(std::string("'") + name + "' must be " + std::to_string(low) +
                                    ".." + std::to_string(high));
    return v;
}

double numberField(const json& request, const char* name) {
    // Integers and fractions both pass. NaN must not, because std::clamp() would hand it on and
    // std::lround() has no defined result for it.
    if (!request.contains(name) || !request[name].is_number() ||
        !std::isfinite(request[name].get<double>()))
        throw std::invalid_argument(std::string("'") + name + "' must be a number");
    return request[name].get<double>();
}

std::uint8_t byteField(const json& request, const char* name) {
    return static_cast<std::uint8_t>(intField(request, name, 0, 255));
}

// A configuration field: its bits in the register.
struct Field {
    // `shift` is the position of the field's lowest bit, and a field holds 0..2^width - 1. The
    // name is both the key shown in "fields" and the one accepted in a change.
    const char* name;
    int shift;
    int width;
};

// Bits 7 and 4, reported as "done" and "nvb", have no entry, so a request cannot name them.
constexpr std::array kDs1631Fields{Field{"thf", 6, 1}, Field{"tlf", 5, 1},
                                   Field{"resolution", 2, 2}, Field{"polarity", 1, 1},
                                   Field{"oneShot", 0, 1}};
constexpr std::array kDs1775Fields{Field{"resolution", 5, 2}, Field{"faults", 3, 2},
                                   Field{"polarity", 2, 1}, Field{"interrupt", 1, 1},
                                   Field{"shutdown", 0, 1}};
// Bit 7, reported as "busy", and bits 6 and 5 are left out, so a change cannot reach them.
constexpr std::array kAds1100Fields{Field{"single", 4, 1}, Field{"rate", 2, 2},
                                    Field{"gain", 0, 2}};

template <std::size_t N>
json decodeFields(const std::array<Field, N>& fields, std::uint8_t value) {
    json j = json::object();
    // For the DS1631 value 0x8C, "resolution" (shift 2, width 2) gives (0x8C >> 2) & 3 = 3.
    for (const Field& f : fields) j[f.name] = (value >> f.shift) & ((1 << f.width) - 1);
    return j;
}

// The register with the fields the request names changed; unknown names are refused.
template <std::size_t N>
std::uint8_t applyFields(const std::array<Field, N>& fields, std::uint8_t value,
                         const json& changes) {
    if (!changes.is_object()) throw std::invalid_argument("'fields' must be an object");
    // Works on a copy of the register value, so an error in a later field throws before the caller
    // has written anything.
    for (const auto& item : changes.items()) {
        const std::string& name = item.key();
        const json& v = item.value();
        auto f = std::find_if(fields.begin(), fields.end(),
                              [&](const Field& x) { return name == x.name; });
        if (f == fields.end()) throw std::invalid_argument("no configuration field '" + name + "'");
        int mask = (1 << f->width) - 1;
        // Whatever is not an integer becomes -1 and falls into the same range error as a value too
        // large.
        int wanted = v.is_number_integer() ? v.template get<int>() : -1;
        if (wanted < 0 || wanted > mask)
            throw std::invalid_argument("field '" + name + "' takes 0.." + std::to_string(mask));
        // Clears the field, then sets it: 0x8C with "resolution" 1 becomes 0x80 | 0x04 = 0x84.
        value = static_cast<std::uint8_t>((value & ~(mask << f->shift)) | (wanted << f->shift));
    }
    return value;
}

// ---- DS1631: commands after the write address --------------------------------------------------

json readDs1631(kalo::I2cBus& bus, std::uint8_t a) {
    // Four separate transactions; "done" and "nvb" show the state just before the temperature was
    // read.
    auto config = writeRead(bus, a, {0xAC}, 1)[0];
    auto t = word(writeRead(bus, a, {0xAA}, 2));
    auto th = word(writeRead(bus, a, {0xA1}, 2));
    auto tl = word(writeRead(bus, a, {0xA2}, 2));
    return {{"temperature", registerToCelsius(t)},
            {"th", registerToCelsius(th)},
            {"tl", registerToCelsius(tl)},
            {"config", config},
            {"done", (config >> 7) & 1},
            {"nvb", (config >> 4) & 1},
            {"fields", decodeFields(kDs1631Fields, config)}};
}

// Serves both thermometers: for the DS1631 the first byte is a command, for the DS1775 a register
// pointer. 25.5 degrees goes out as 0x19, 0x80.
void writeTemperature(kalo::I2cBus& bus, std::uint8_t a, std::uint8_t command, double degrees) {
    std::uint16_t raw = celsiusToRegister(degrees);
    writeBytes(
        bus, a,
        {command, static_cast<std::uint8_t>(raw >> 8), static_cast<std::uint8_t>(raw & 0xFF)});
}

json changeDs1631(kalo::I2cBus& bus, std::uint8_t a, const json& request) {
    const std::string action = request.value("action", "");
    if (action == "start" || action == "stop" || action == "reset") {
        // The test above admits three actions, so the last branch can only be "reset".
        std::uint8_t command = action == "start" ? 0x51 : action == "stop" ? 0x22 : 0x54;
        writeBytes(bus, a, {command});
    } else if (action == "th" || action == "tl") {
        writeTemperature(bus, a, action == "th" ? 0xA1 : 0xA2, numberField(request, "value"));
    } else if (action == "configure") {
        // Read first so that fields the request leaves out keep their values. The mask 0x6F then
        // clears bits 7 and 4: 0x8C with "resolution" 1 becomes 0x84 and is written as 0x04.
        auto config = writeRead(bus, a, {0xAC}, 1)[0];
        // DONE and NVB are read-only; the flags stay as they are unless the request clears them.
        writeBytes(
            bus, a,
            {0xAC, static_cast<std::uint8_t>(
                       applyFields(kDs1631Fields, config, member(request, "fields")) & 0x6F)});
    } else {
        throw std::invalid_argument("DS1631: no action '" + action + "'");
    }
    return {{"done", action}};
}

// ---- DS1775: a register pointer --------------------------------------------------------------

json readDs1775(kalo::I2cBus& bus, std::uint8_t a) {
    // The temperature is read last on purpose: it leaves the register pointer at 0x00, where
    // changeDs1775() puts it as well. Reordering these reads would leave the pointer elsewhere.
    auto config = writeRead(bus, a, {0x01}, 1)[0];
    auto thyst = word(writeRead(bus, a, {0x02}, 2));
    auto tos = word(writeRead(bus, a, {0x03}, 2));
    auto t = word(writeRead(bus, a, {0x00}, 2));
    return {{"temperature", registerToCelsius(t)},
            {"tos", registerToCelsius(tos)},
            {"thyst", registerToCelsius(thyst)},
            {"config", config},
            {"fields", decodeFields(kDs1775Fields, config)}};
}

json changeDs1775(kalo::I2cBus& bus, std::uint8_t a, const json& request) {
    const std::string action = request.value("action", "");
    if (action == "tos" || action == "thyst") {
        writeTemperature(bus, a, action == "tos" ? 0x03 : 0x02, numberField(request, "value"));
    } else if (action == "configure") {
        // The other fields are kept by reading before writing; the mask 0x7F sends bit 7 as 0.
        auto config = writeRead(bus, a, {0x01}, 1)[0];
        writeBytes(
            bus, a,
            {0x01, static_cast<std::uint8_t>(
                       applyFields(kDs1775Fields, config, member(request, "fields")) & 0x7F)});
    } else {
        throw std::invalid_argument("DS1775: no action '" + action + "'");
    }
    // The pointer back on the temperature, where a reader that sends none expects it.
    writeBytes(bus, a, {0x00});
    return {{"done", action}};
}

// ---- ADS1100: no pointer; a read gives the code and the configuration --------------------------

constexpr std::array<int, 4> kRates{128, 32, 16, 8};
// Indexed by the same two rate bits as kRates, so the two tables must stay in step: 128 samples
// per second goes with 2048 codes to full scale, 8 with 32768.
constexpr std::array<int, 4> kFullScaleCodes{2048, 8192, 16384, 32768};

json readAds1100(kalo::I2cBus& bus, std::uint8_t a, const PanelSettings& settings) {
    // The first two bytes are the code, high byte first, and the third is the configuration.
    auto b = writeRead(bus, a, {}, 3);
    // The cast restores the sign: 0xFFFF is -1, not 65535.
    auto code = static_cast<std::int16_t>(word(b));
    std::uint8_t config = b[2];
    int dr = (config >> 2) & 3;
    int gain = 1 << (config & 3);
    // With vref 5.0, rate bits 3 and gain 1, code 16384 gives 16384 * 5.0 / 32768 = 2.5 volts; at
    // gain 8 the same code stands for 0.3125.
    double volts = code * settings.vref / (kFullScaleCodes[dr] * gain);
    return {{"code", code},
            {"volts", volts},
            {"vref", settings.vref},
            {"gain", gain},
            {"rate", kRates[dr]},
            {"config", config},
            {"busy", (config >> 7) & 1},
            {"fields", decodeFields(kAds1100Fields, config)}};
}

json changeAds1100(kalo::I2cBus& bus, std::uint8_t a, const json& request) {
    const std::string action = request.value("action", "");
    // Both actions start from the current configuration, which can only be had as the third byte
    // of a full read.
    auto config = writeRead(bus, a, {}, 3)[2];
    if (action == "configure") {
        // ST/BSY written 0 (no conversion started), the reserved bits 0.
        writeBytes(bus, a,
                   {static_cast<std::uint8_t>(
                       applyFields(kAds1100Fields, config, member(request, "fields")) & 0x1F)});
    } else if (action == "start") {
        // Keeps the five low bits and sets bit 7, which requests a conversion: 0x1C is written as
        // 0x9C.
        writeBytes(bus, a, {static_cast<std::uint8_t>((config & 0x1F) | 0x80)});
    } else {
        throw std::invalid_argument("ADS1100: no action '" + action + "'");
    }
    return {{"done", action}};
}

// ---- MCP23016: twelve registers in pairs --------------------------------------------------------

constexpr std::array<const char*, 12> kMcpRegisters{"gp0",     "gp1",     "olat0",  "olat1",
                                                    "ipol0",   "ipol1",   "iodir0", "iodir1",
                                                    "intcap0", "intcap1", "iocon0", "iocon1"};

// The position in kMcpRegisters is the register number sent to the chip, so "iodir0" is 6. The
// order of that table must not change.
std::uint8_t mcpRegister(const json& request) {
    std::string name = request.value("register", "");
    for (std::size_t i = 0; i < kMcpRegisters.size(); ++i)
        if (name == kMcpRegisters[i]) return static_cast<std::uint8_t>(i);
    throw std::invalid_argument("MCP23016: no register '" + name + "'");
}

json readMcp23016(kalo::I2cBus& bus, std::uint8_t a) {
    json registers = json::object();
    // Steps over the even numbers 0 to 10; each read returns register r and its partner r + 1.
    for (std::uint8_t r = 0; r < 12; r += 2) {
        // Consecutive reads alternate between the two registers of a pair.
        auto b = writeRead(bus, a, {r}, 2);
        registers[kMcpRegisters[r]] = b[0];
        registers[kMcpRegisters[r + 1]] = b[1];
    }
    return {{"registers", registers}};
}

json changeMcp23016(kalo::I2cBus& bus, std::uint8_t a, const json& request) {
    const std::string action = request.value("action", "");
    // The register is resolved before the action is looked at, so both actions need a valid one,
    // and the read-only pair 8 and 9 is refused for both.
    std::uint8_t reg = mcpRegister(request);
    if (reg == 8 || reg == 9) throw std::invalid_argument("MCP23016: INTCAP is read-only");
    std::uint8_t value;
    if (action == "set") {
        value = byteField(request, "value");
    } else if (action == "bit") {
        int bit = intField(request, "bit", 0, 7);
        int on = intField(request, "value", 0, 1);
        // A GP bit is changed in the output latch, as the `kalo mcp23016 bit` command does.
        std::uint8_t from = reg <= 1 ? static_cast<std::uint8_t>(reg + 2) : reg;
        // Reads from the latch but writes to the register that was named: for bit 3 of gp0, olat0
        // is read as 0x01 and 0x09 is written to gp0.
        std::uint8_t current = writeRead(bus, a, {from}, 1)[0];
        value = static_cast<std::uint8_t>(on ? current | (1 << bit) : current & ~(1 << bit));
    } else {
        throw std::invalid_argument("MCP23016: no action '" + action + "'");
    }
    writeBytes(bus, a, {reg, value});
    return {{"done", action}, {"value", value}};
}

// ---- PCF8574A: no command byte -----------------------------------------------------------------

json readPcf8574a(kalo::I2cBus& bus, std::uint8_t a) {
    return {{"pins", writeRead(bus, a, {}, 1)[0]}};
}

json changePcf8574a(kalo::I2cBus& bus, std::uint8_t a, const json& request) {
    const std::string action = request.value("action", "");
    std::uint8_t value;
    if (action == "write") {
        value = byteField(request, "value");
    } else if (action == "bit") {
        int bit = intField(request, "bit", 0, 7);
        int on = intField(request, "value", 0, 1);
        // The pins as read with one bit changed, as `kalo pcf8574a bit` does.
        std::uint8_t pins = writeRead(bus, a, {}, 1)[0];
        // With pins 0xF0, switching bit 0 on writes 0xF1 and switching bit 7 off writes 0x70. The
        // whole port is written, since the chip has no access to single bits.
        value = static_cast<std::uint8_t>(on ? pins | (1 << bit) : pins & ~(1 << bit));
    } else {
        throw std::invalid_argument("PCF8574A: no action '" + action + "'");
    }
    writeBytes(bus, a, {value});
    // "latch" is the byte just sent, not a value read back.
    return {{"done", action}, {"latch", value}};
}

// ---- 24xx00: 16 bytes, byte writes with acknowledge polling
// ---------------------------------------

constexpr std::size_t kEepromSize = 16;

json readEeprom(kalo::I2cBus& bus, std::uint8_t a) {
    // A random read of address 0 reading on through all 16 bytes.
    return {{"bytes", writeRead(bus, a, {0x00}, kEepromSize)}};
}

// Returns only once the chip acknowledges again, so the next write or read can follow at once.
void writeEepromByte(kalo::I2cBus& bus, std::uint8_t a, std::uint8_t offset, std::uint8_t value) {
    writeBytes(bus, a, {offset, value});
    // The chip acknowledges nothing during its write cycle (at most 4 ms); give up well after.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    for (;;) {
        try {
            writeBytes(bus, a, {});
            return;
        } catch (const kalo::Error& e) {
            // Only a missing address acknowledge means the chip is still busy; other errors leave
            // at once. The deadline is looked at after a failed probe, so at least one probe is
            // made and a late success still counts.
            if (e.number() != kalo::TRANSFER_ADDRESS_NACK ||
                std::chrono::steady_clock::now() > deadline)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

json changeEeprom(kalo::I2cBus& bus, std::uint8_t a, const json& request) {
    const std::string action = request.value("action", "");
    if (action != "write") throw std::invalid_argument("24xx00: no action '" + action + "'");
    const json& changes = member(request, "bytes");
    // An empty list is accepted: nothing is written and the reply is the present content with
    // "written" 0.
    if (!changes.is_array() || changes.size() > kEepromSize)
        throw std::invalid_argument("'bytes' must be a list of at most 16 {offset, value}");
    std::vector<std::pair<std::uint8_t, std::uint8_t>> writes;
    // Every entry is checked before the first write, so a bad offset or value leaves the memory
    // untouched.
    for (const json& c : changes)
        writes.emplace_back(static_cast<std::uint8_t>(intField(c, "offset", 0, 15)),
                            byteField(c, "value"));
    // Written in the order given: for a repeated offset the last value stays, and each write
    // counts in "written". A bus error part way leaves the earlier bytes changed.
    for (auto [offset, value] : writes) writeEepromByte(bus, a, offset, value);
    // Reads the memory again, so the reply shows what the chip holds and not what was asked for.
    json result = readEeprom(bus, a);
    result["written"] = writes.size();
    return result;
}

}  // namespace

std::string chipName(ChipKind kind) {
    // There is no default label, so compilers that check enum switches can point out a kind added
    // without a name.
    switch (kind) {
        case ChipKind::Ds1631:
            return "DS1631";
        case ChipKind::Ds1775:
            return "DS1775";
        case ChipKind::Ads1100:
            return "ADS1100";
        case ChipKind::Mcp23016:
            return "MCP23016";
        case ChipKind::Pcf8574a:
            return "PCF8574A";
        case ChipKind::Eeprom24xx00:
            return "24xx00";
    }
    return "?";
}

std::optional<ChipKind> chipKindFromName(const std::string& name) {
    // Compares with chipName(), so the two functions stay inverse. The match is case-sensitive,
    // and a new kind must be added to this list to be found.
    for (ChipKind k : {ChipKind::Ds1631, ChipKind::Ds1775, ChipKind::Ads1100, ChipKind::Mcp23016,
                       ChipKind::Pcf8574a, ChipKind::Eeprom24xx00})
        if (chipName(k) == name) return k;
    return std::nullopt;
}

std::vector<ChipKind> chipsAt(std::uint8_t address) {
    // Three kinds share 0x48 to 0x4F, so the address alone does not tell them apart. The order
    // matters: defaultChipAt() takes the first.
    if (address >= 0x48 && address <= 0x4F)
        return {ChipKind::Ds1631, ChipKind::Ds1775, ChipKind::Ads1100};
    if (address >= 0x20 && address <= 0x27) return {ChipKind::Mcp23016};
    if (address >= 0x38 && address <= 0x3F) return {ChipKind::Pcf8574a};
    if (address >= 0x50 && address <= 0x57) return {ChipKind::Eeprom24xx00};
    return {};
}

std::optional<ChipKind> defaultChipAt(std::uint8_t address) {
    // Two addresses depart from the first candidate; 0x48 and 0x4B to 0x4F give the DS1631. An
    // address outside the known ranges has no default.
    if (address == 0x49) return ChipKind::Ds1775;
    if (address == 0x4A) return ChipKind::Ads1100;
    auto kinds = chipsAt(address);
    if (kinds.empty()) return std::nullopt;
    return kinds.front();
}

bool polled(ChipKind kind) {
    // A new kind counts as polled unless it is excluded here.
    return kind != ChipKind::Eeprom24xx00;
}

double registerToCelsius(std::uint16_t value) {
    // The register is a signed number of 1/256 degrees: 0x1980 is 25.5 and 0xF600 is -2560 / 256 =
    // -10.
    return static_cast<std::int16_t>(value) / 256.0;
}

std::uint16_t celsiusToRegister(double degrees) {
    // The clamp also keeps the result within 16 signed bits: 125 gives 32000, while 128 would give
    // 32768 and not fit.
    double clamped = std::clamp(degrees, -55.0, 125.0);
    // Rounds to the nearest 1/16 degree, which leaves the low four bits zero: 25.3 becomes 405
    // sixteenths, 0x1950, and reads back as 25.3125.
    auto sixteenths = static_cast<int>(std::lround(clamped * 16.0));
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(sixteenths * 16));
}

json readChip(ChipKind kind, kalo::I2cBus& bus, std::uint8_t address,
              const PanelSettings& settings) {
    switch (kind) {
        case ChipKind::Ds1631:
            return readDs1631(bus, address);
        case ChipKind::Ds1775:
            return readDs1775(bus, address);
        case ChipKind::Ads1100:
            // Only the ADS1100 needs the settings, because its code means a voltage only in
            // relation to vref.
            return readAds1100(bus, address, settings);
        case ChipKind::Mcp23016:
            return readMcp23016(bus, address);
        case ChipKind::Pcf8574a:
            return readPcf8574a(bus, address);
        case ChipKind::Eeprom24xx00:
            return readEeprom(bus, address);
    }
    throw std::invalid_argument("unknown chip");
}

json changeChip(ChipKind kind, kalo::I2cBus& bus, std::uint8_t address, const json& request) {
    switch (kind) {
        case ChipKind::Ds1631:
            return changeDs1631(bus, address, request);
        case ChipKind::Ds1775:
            return changeDs1775(bus, address, request);
        case ChipKind::Ads1100:
            return changeAds1100(bus, address, request);
        case ChipKind::Mcp23016:
            return changeMcp23016(bus, address, request);
        case ChipKind::Pcf8574a:
            return changePcf8574a(bus, address, request);
        case ChipKind::Eeprom24xx00:
            return changeEeprom(bus, address, request);
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    throw std::invalid_argument("unknown chip");
}

}  // namespace kalo::web
