/*
 * Supplies what the commands share: access to the bridge, output in text or JSON, parsing of
 * arguments, and the interrupt flag. A Session chooses its port number once, in selectPort(), and
 * open() and bridge() both build on that number when first called. The integer parsers all go
 * through parseInteger() and then narrow its result after a range check, reporting bad input as
 * UsageError. The interrupt flag is one per process: installInterruptHandler() clears it and
 * catches the signals, and long-running loops must poll interrupted() to end.
 */
#include "Tool.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "kalo/Bridge.h"
#include "kalo/Error.h"

#if KALO_HAVE_SIM
#include "kalo_sim/SimulatedBridge.h"
#else
namespace kalo::sim {
// Completes the type in a build without the simulator, so that Session can still destroy its
// pointer to it; selectPort() throws there before one is made.
class SimulatedBridge {};
}  // namespace kalo::sim
#endif

namespace kalo::tool {

namespace {

// The port numbers the tool binds device paths to. Any number would do: the binding lives in
// this process only.
constexpr std::uint8_t kPathPort = 255;
constexpr std::uint8_t kSimPort = 254;

// A stream buffer that discards everything. It has no put area, so characters arrive at
// overflow(), and returning the character reports success and keeps the stream in a good state.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

std::atomic<bool> interruptFlag{false};

// Only stores to an atomic, because little else is permitted in a signal handler; the polling
// loops do the actual stopping.
extern "C" void onInterrupt(int) {
    interruptFlag.store(true);
}

// The port to use when none is given: the environment's KALO_PORT, if set and not empty.
std::string defaultPort() {
    // getenv returns null for an unset variable, from which no std::string may be built. Unset and
    // empty thus look the same to selectPort(): no port.
    const char* port = std::getenv("KALO_PORT");
    return port ? port : "";
}

}  // namespace

// Built on first use, so commands can register from static initialisers in any source file
// regardless of their order.
std::vector<CommandRegistrar>& commandRegistrars() {
    static std::vector<CommandRegistrar> registrars;
    return registrars;
}

// ---- Session ----------------------------------------------------------------------------------

Session::Session(const GlobalOptions& options) : options_(options) {}

Session::~Session() {
    // The port first, while the simulated bridge still holds its pseudo-terminal.
    port_.reset();
    bridge_.reset();
    sim_.reset();
}

// Does nothing if the port object exists already. The argument counts only while no port number
// has been selected.
void Session::open(bool simWhenNoPort) {
    if (port_) return;
    selectPort(simWhenNoPort);
    port_ = std::make_unique<kalo::clsSerialPort_v100>();
    port_->CommunicationPort_OpenByPortNumber(portNumber_);
}

kalo::Bridge& Session::bridge() {
    // Created on first use. Passing false means there is no silent fall back to the simulator
    // here, unless an earlier open(true) has already selected it.
    if (!bridge_) {
        selectPort(false);
        bridge_ = std::make_unique<kalo::Bridge>(portNumber_);
    }
    return *bridge_;
}

// Zero in portNumber_ means nothing is selected yet. Each branch sets it as its last step, so a
// selection that throws leaves it at zero and a later call tries again.
void Session::selectPort(bool simWhenNoPort) {
    if (portNumber_ != 0) return;
    // Only the --port option is looked at, not KALO_PORT. With KALO_PORT set and no --port, both
    // --sim and simWhenNoPort therefore choose the simulator, and no conflict is reported.
    bool useSim = options_.sim || (simWhenNoPort && options_.port.empty());
    if (useSim && !options_.port.empty()) throw UsageError("--sim and --port exclude each other");
    if (useSim) {
#if KALO_HAVE_SIM
        // The chips convert and write ten times faster than real ones.
        sim_ = kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.1).build();
        kalo::MapCommunicationPort(kSimPort, sim_->devicePath());
        // As on a board powered a moment ago: the converters have finished their first
        // conversions (a few milliseconds of chip time at this scale).
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        portNumber_ = kSimPort;
#else
        throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
    } else if (options_.port.empty() && defaultPort().empty()) {
        throw UsageError(
            "no bridge given: use --port N|PATH (or set KALO_PORT), or --sim to try the simulated "
            "one");
    } else {
        // KALO_PORT stands in for a --port not given; --sim and the demo's own choice come first.
        const std::string spec = options_.port.empty() ? defaultPort() : options_.port;
        // Digits only means a port number; anything else is a path. "3" selects port 3, while
        // "/dev/ttyUSB0" is bound to kPathPort and used under that number.
        bool numeric = spec.find_first_not_of("0123456789") == std::string::npos;
        if (numeric) {
            long long n = parseInteger(spec, "--port");
            // Checked before the cast: 256 would wrap to 0, the value that means no port is
            // selected.
            if (n < 1 || n > 255)
                throw UsageError("--port " + spec + ": port numbers are 1 to 255");
            portNumber_ = static_cast<std::uint8_t>(n);
        } else {
            kalo::MapCommunicationPort(kPathPort, spec);
            portNumber_ = kPathPort;
        }
    }
}

void Session::reopen() {
    // Concerns only the port made by open(); a session that used just bridge() has none, and
    // nothing happens.
    if (!port_) return;
    port_->CommunicationPort_Close();
    port_->CommunicationPort_OpenExistingPort();
}

std::string Session::devicePath() const {
    if (portNumber_ == 0) return "";
    return kalo::CommunicationPortDevicePath(portNumber_);
}

json Session::describe() const {
    json j;
    j["simulated"] = simulated();
    // Describing a session never selects a port, so port and device are missing until open() or
    // bridge() has done so.
    if (portNumber_ != 0) {
        j["port"] = portNumber_;
        j["device"] = devicePath();
    }
    return j;
}

// ---- Output -----------------------------------------------------------------------------------

Output::Output(bool jsonMode) : json_(jsonMode) {}

// Lets commands write text unconditionally: in JSON mode it goes to a discarding stream, which
// keeps standard output pure JSON. The buffer is declared before the stream that points to it.
std::ostream& Output::text() {
    if (!json_) return std::cout;
    static NullBuffer nullBuffer;
    static std::ostream nullStream(&nullBuffer);
    return nullStream;
}

void Output::jsonLine(const json& object) {
    // std::endl flushes, so a program reading through a pipe gets each object as soon as it is
    // written.
    std::cout << object.dump() << std::endl;
    streamed_ = true;
}

// ---- Parsing ----------------------------------------------------------------------------------

long long parseInteger(const std::string& text, const std::string& what) {
    // Strips the sign, then the base prefix, and leaves bare digits. "-0x1F" sets negative,
    // selects base 16, leaves "1F" (31) and returns -31. "010" is decimal 10, not octal, and a
    // lone "0x" is too short to count as a prefix, so it fails at the x.
    std::string digits = text;
    int base = 10;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits.erase(0, 2);
    }
    // Catches empty text and a lone sign. The limit of 20 digits applies after the prefix is
    // removed, in every base.
    if (digits.empty() || digits.size() > 20)
        throw UsageError(what + ": '" + text + "' is not a number");
    // Every character is checked because strtoll is more lenient: it skips leading blanks, takes a
    // second sign and stops quietly at the first bad character, so "12ab" would pass as 12.
    for (char c : digits) {
        bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                  : base == 2 ? (c == '0' || c == '1')
                              : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) throw UsageError(what + ": '" + text + "' is not a number");
    }
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // mistaken for a new one.
    errno = 0;
    long long value = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) throw UsageError(what + ": '" + text + "' is too large");
    // The magnitude was converted without its sign, so negating it cannot overflow. The price is
    // that the most negative long long is rejected as too large.
    return negative ? -value : value;
}

std::uint8_t parseByte(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    // Compared as a long long before narrowing; 256 would otherwise become 0.
    if (v < 0 || v > 0xFF) throw UsageError(what + ": '" + text + "' is not a byte (0..0xFF)");
    return static_cast<std::uint8_t>(v);
}

std::uint16_t parseWord(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < 0 || v > 0xFFFF)
        throw UsageError(what + ": '" + text + "' is not a 16-bit value (0..0xFFFF)");
    return static_cast<std::uint16_t>(v);
}

double parseNumber(const std::string& text, const std::string& what) {
    try {
        std::size_t used = 0;
        double v = std::stod(text, &used);
        // stod accepts a valid beginning: for "1.5V" it uses 3 of 4 characters. The exception
        // thrown here lands in the catch below, as do stod's own for bad or out-of-range text, so
        // callers see only UsageError.
        if (used != text.size()) throw std::invalid_argument(text);
        return v;
    } catch (const std::exception&) {
        throw UsageError(what + ": '" + text + "' is not a number");
    }
}

std::uint8_t parseAddress(const std::string& text, std::uint8_t first, std::uint8_t last,
                          const std::string& what) {
    long long v = parseInteger(text, what);
    // Both bounds are inclusive.
    if (v < first || v > last)
        throw UsageError(what + ": " + text + " is outside " + hexByte(first) + ".." +
                         hexByte(last));
    return static_cast<std::uint8_t>(v);
}

// Matches whole words in lower case only; "ON" is rejected.
bool parseOnOff(const std::string& text, const std::string& what) {
    if (text == "1" || text == "on" || text == "set" || text == "high" || text == "true")
        return true;
    if (text == "0" || text == "off" || text == "clear" || text == "low" || text == "false")
        return false;
    throw UsageError(what + ": '" + text + "' is neither 1/on nor 0/off");
}

std::string hexByte(std::uint8_t value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02X", value);
    return buffer;
}

std::string hexNumber(std::int32_t number) {
    char buffer[16];
    // The cast prints negative numbers as their 32-bit pattern: -1 becomes 0xFFFFFFFF.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<std::uint32_t>(number));
    return buffer;
}

// Gives the number twice, as hexadecimal text and as a signed integer, and leaves out an empty
// source.
json errorJson(std::int32_t number, const std::string& source, const std::string& description) {
    json j;
    j["number"] = hexNumber(number);
    j["number_value"] = number;
    if (!source.empty()) j["source"] = source;
    j["description"] = description;
    return j;
}

bool interrupted() {
    return interruptFlag.load();
}

void installInterruptHandler() {
    // Cleared before the handlers are installed, so an earlier interrupt does not end the new loop
    // at once and a signal they catch is not wiped out.
    interruptFlag.store(false);
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace kalo::tool
