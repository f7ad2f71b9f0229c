#include "SensedValues.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "kalo_i2ctext/Numbers.h"
#include "kalo_sim/kalo_sim.h"
#include "kalo_simtext/BenchText.h"

namespace kalo::sim::program {

const char* const kControlCommands =
    "  set ADDR QUANTITY VALUE     what the chip at ADDR (0x48, or MUX/CHANNEL/ADDR behind a\n"
    "                              multiplexer) senses, a quantity of kalo-sim --help's table;\n"
    "                              a time as ISO 8601, UTC unless it says (2027-01-03T12:00:00)\n"
    "  show                        what each chip senses\n"
    "  hold-sda ADDR               the slave at ADDR holds SDA low, as one left mid-byte by a\n"
    "                              host that died during a read, until a receive clocks it\n"
    "  hangup                      the line hangs up, as an unplugged adapter\n"
    "  reconnect                   plugged in again, on a new terminal (--link follows it)\n"
    "  help                        the list of these commands";

namespace {

std::uint8_t addressOf(std::string_view text) {
    const long long value = kalo::i2ctext::parseNumber(text, "address");
    if (value < 0 || value > 0x7F)
        throw std::invalid_argument("address: \"" + std::string(text) + "\" is outside 0..0x7F");
    return static_cast<std::uint8_t>(value);
}

// The words are views into the line, so the line's text must outlive them. Runs of separators give
// no empty words, and '\r' counts as one so that lines ending in CR LF work.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        // After trailing blanks both positions stand at the end of the line, and nothing is added.
        if (end > at) result.push_back(line.substr(at, end - at));
        at = end;
    }
    return result;
}

}  // namespace

std::string runControlCommand(SimulatedBridge& bridge, std::string_view line,
                              const std::string& link) {
    const auto w = words(line);
    if (w.empty()) return "";
    if (w[0] == "set" && w.size() == 4)
        return kalo::sim::text::setSensed(bridge, kalo::sim::text::parseChipAddress(w[1]), w[2],
                                          w[3]);
    if (w[0] == "show" && w.size() == 1) return kalo::sim::text::describeSensed(bridge);
    if (w[0] == "help" && w.size() == 1) return std::string("commands:\n") + kControlCommands;
    if (w[0] == "hold-sda" && w.size() == 2) {
        const std::uint8_t address = addressOf(w[1]);
        bridge.holdSda(address);
        return "SDA held low by the slave at " + SimulatedBridge::hex(address);
    }
    if (w[0] == "hangup" && w.size() == 1) {
        bridge.hangUp();
        return "hung up";
    }
    if (w[0] == "reconnect" && w.size() == 1) {
        bridge.reconnect();
        const std::string path = bridge.devicePath();
        if (!link.empty()) {
            // Replaced in one step, so that a client opening the link meets the old terminal or
            // the new one, never no link.
            const std::string next = link + ".new";
            ::unlink(next.c_str());
            if (::symlink(path.c_str(), next.c_str()) != 0 ||
                ::rename(next.c_str(), link.c_str()) != 0)
                throw std::invalid_argument("reconnected on " + path + ", but cannot move " + link +
                                            ": " + std::strerror(errno));
        }
        return "reconnected on " + path;
    }
    throw std::invalid_argument("cannot do \"" + std::string(line) +
                                "\" (help lists the commands)");
}

}  // namespace kalo::sim::program
