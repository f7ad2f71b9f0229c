#include "kalo_simtext/BenchText.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <stdexcept>

#include "kalo_i2ctext/Numbers.h"
#include "kalo_simtext/IsoTime.h"

namespace kalo::sim::text {

namespace {

// The largest channel number a multiplexer can have (an 8-channel switch's control byte); each
// model says how many it has when a chip is placed behind it.
constexpr long long kLastChannel = 7;

long long numberIn(std::string_view text, long long most, const std::string& what,
                   std::string_view whole) {
    if (text.empty())
        throw std::invalid_argument("missing " + what + " in \"" + std::string(whole) + "\"");
    long long value = 0;
    try {
        value = kalo::i2ctext::parseNumber(text, what);
    } catch (const kalo::i2ctext::ParseError& e) {
        throw std::invalid_argument(std::string(e.what()) + " in \"" + std::string(whole) + "\"");
    }
    if (value < 0 || value > most) {
        char range[48];
        std::snprintf(range, sizeof range, most > 9 ? "0x00..0x%02llX" : "0..%lld", most);
        throw std::invalid_argument("bad " + what + " \"" + std::string(text) + "\" in \"" +
                                    std::string(whole) + "\" (" + range + ")");
    }
    return value;
}

std::string shortest(double value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string shownBound(const Sensed& sensed, double value) {
    if (sensed.isMoment()) return isoTime(value);
    if (sensed.whole) return showSensedValue(sensed, value);
    return shortest(value);
}

}  // namespace

ChipAddress parseChipAddress(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0;;) {
        const std::size_t slash = text.find('/', at);
        parts.push_back(text.substr(at, slash == std::string_view::npos ? slash : slash - at));
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    if (parts.size() == 1)
        return ChipAddress(static_cast<std::uint8_t>(numberIn(parts[0], 0x7F, "address", text)));
    if (parts.size() != 3)
        throw std::invalid_argument("\"" + std::string(text) +
                                    "\" is no address: give ADDR, or MUX/CHANNEL/ADDR for a "
                                    "chip behind a multiplexer's channel (0x70/1/0x76)");
    return ChipAddress(
        static_cast<std::uint8_t>(numberIn(parts[0], 0x7F, "multiplexer address", text)),
        static_cast<std::uint8_t>(numberIn(parts[1], kLastChannel, "channel", text)),
        static_cast<std::uint8_t>(numberIn(parts[2], 0x7F, "address", text)));
}

ChipSpec parseChipSpec(std::string_view text) {
    const auto at = text.find('@');
    if (at == std::string_view::npos)
        throw std::invalid_argument("takes TYPE@ADDR, not \"" + std::string(text) + "\"");
    const std::string type(text.substr(0, at));
    if (!makeChip(type))
        throw std::invalid_argument("unknown chip type \"" + type +
                                    "\" (known: " + knownChipTypes() + ")");
    const std::string_view address = text.substr(at + 1);
    if (address.empty())
        throw std::invalid_argument("missing address in \"" + std::string(text) + "\"");
    return {type, parseChipAddress(address)};
}

SenseSpec parseSenseSpec(std::string_view text) {
    const auto colon = text.find(':');
    const auto eq = text.find('=', colon == std::string_view::npos ? 0 : colon);
    if (colon == std::string_view::npos || eq == std::string_view::npos || eq == colon + 1)
        throw std::invalid_argument("takes ADDR:QUANTITY=VALUE, not \"" + std::string(text) + "\"");
    return {parseChipAddress(text.substr(0, colon)),
            std::string(text.substr(colon + 1, eq - colon - 1)), std::string(text.substr(eq + 1))};
}

double parseSensedValue(const Sensed& sensed, std::string_view text) {
    double value = 0;
    try {
        if (sensed.isMoment())
            value = parseIsoTime(text);
        else if (sensed.whole)
            value = static_cast<double>(kalo::i2ctext::parseNumber(text, sensed.quantity));
        else
            value = kalo::i2ctext::parseDecimal(text, sensed.quantity);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(sensed.quantity + ": " + e.what());
    }
    if (!(value >= sensed.minimum && value <= sensed.maximum))
        throw std::invalid_argument(
            sensed.quantity + ": " + std::string(text) + " is outside what the chip senses, " +
            shownBound(sensed, sensed.minimum) + ".." + shownBound(sensed, sensed.maximum) +
            (sensed.unit.empty() || sensed.isMoment() ? "" : " " + sensed.unit));
    return value;
}

std::string showSensedValue(const Sensed& sensed, double value) {
    if (sensed.isMoment()) return isoTime(value);
    if (sensed.whole) {
        char text[16];
        std::snprintf(text, sizeof text, sensed.maximum > 0xFF ? "0x%04llX" : "0x%02llX",
                      static_cast<unsigned long long>(value));
        return text;
    }
    return shortest(value) + (sensed.unit.empty() ? "" : " " + sensed.unit);
}

std::string chipName(const ChipModel& chip, const ChipAddress& where) {
    return std::string(chip.typeName()) + "@" + where.text();
}

namespace {

// Sets the quantity of the chip at `where` to what `value` makes of its Sensed.
template <class Value>
std::string setSensedTo(SimulatedBridge& bridge, const ChipAddress& where,
                        std::string_view quantity, Value value) {
    if (!bridge.hasChipAt(where)) throw std::invalid_argument("no chip at " + where.text());
    ChipModel& chip = bridge.chipAt(where);
    const std::string who = chipName(chip, where);
    // What the chip says it senses, each with its range: nothing here knows a model.
    for (const Sensed& sensed : chip.sensed()) {
        if (sensed.quantity != quantity) continue;
        const double v = value(sensed);
        chip.sense(quantity, v);
        return who + " " + sensed.quantity + " " + showSensedValue(sensed, v);
    }
    std::string senses;
    for (const Sensed& sensed : chip.sensed())
        senses += (senses.empty() ? "" : ", ") + sensed.quantity;
    throw std::invalid_argument(
        who + " senses no " + std::string(quantity) +
        (senses.empty() ? " (it senses nothing)" : " (it senses " + senses + ")"));
}

}  // namespace

std::string setSensed(SimulatedBridge& bridge, const ChipAddress& where, std::string_view quantity,
                      std::string_view value) {
    return setSensedTo(bridge, where, quantity,
                       [&](const Sensed& sensed) { return parseSensedValue(sensed, value); });
}

std::string setSensed(SimulatedBridge& bridge, const ChipAddress& where, std::string_view quantity,
                      double value) {
    // ChipModel::sense() checks the range and whole numbers.
    return setSensedTo(bridge, where, quantity, [&](const Sensed&) { return value; });
}

std::string setSensed(SimulatedBridge& bridge, const SenseSpec& spec) {
    return setSensed(bridge, spec.where, spec.quantity, spec.value);
}

std::string describeSensed(const SimulatedBridge& bridge) {
    std::string text;
    for (const auto& [where, chip] : bridge.placedChips()) {
        for (const Sensed& sensed : chip->sensed()) {
            if (!text.empty()) text += '\n';
            text += chipName(*chip, where) + " " + sensed.quantity + " " +
                    showSensedValue(sensed, sensed.value);
        }
    }
    return text;
}

std::string quantityTable() {
    std::vector<std::vector<std::string>> rows{{"TYPE", "QUANTITY", "UNIT", "RANGE", "DEFAULT"}};
    for (const std::string& type : chipTypeNames()) {
        const auto model = makeChip(type);
        for (const Sensed& s : model->sensed()) {
            const std::string unit = s.isMoment() ? "ISO 8601, UTC" : s.whole ? "bits" : s.unit;
            rows.push_back({type, s.quantity, unit.empty() ? "-" : unit,
                            shownBound(s, s.minimum) + ".." + shownBound(s, s.maximum),
                            shownBound(s, s.value)});
        }
    }
    std::vector<std::size_t> width(rows.front().size(), 0);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
    std::string table =
        "What each chip type senses (--sense ADDR:QUANTITY=VALUE; with --commands, set ADDR "
        "QUANTITY VALUE), and its value until told:\n";
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += " " + row[i];
            if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 1, ' ');
        }
        table += line + "\n";
    }
    return table;
}

}  // namespace kalo::sim::text
