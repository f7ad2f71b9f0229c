/*
 * Shared plumbing for the commands of the kalo tool: it registers and parses them, opens their
 * bridge, routes their output and turns text into checked values. Registrars collect in one list,
 * addCommands() builds CLI11 subcommands from it, and the parsed subcommand leaves an Action that
 * runs on a Context. The action asks Session for the bridge, which is opened at the first call and
 * then shared by later steps of the same run. Input that cannot be used ends as UsageError, and
 * output that cannot be written as ToolError. Interrupts travel through one atomic flag that
 * long-running loops have to poll.
 */
#include "app/Tool.h"

#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/sysmacros.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "app/Trace.h"
#include "kalo/Bridge.h"
#include "kalo/Error.h"
#include "kalo/clsSerialPort_v100.h"

#if KALO_HAVE_SIM
#include "kalo_sim/SimulatedBridge.h"
#include "kalo_simport/SimulatedPort.h"
#else
namespace kalo::sim {
// Session holds unique_ptrs to this class and the next, and the header only declares them.
// ~Session() needs complete types to destroy them, so a build without the simulation defines them
// empty.
class SimulatedBridge {};
}  // namespace kalo::sim
namespace kalo::simport {
class SimulatedPort {};
}  // namespace kalo::simport
#endif

namespace kalo::tool {

namespace {

// Swallows JSON mode's text. The base class sets up no put area, so every character written
// arrives in overflow().
class NullBuffer : public std::streambuf {
  protected:
    // Returning the character reports success. Returning EOF would set badbit on the stream that
    // uses this buffer.
    int overflow(int c) override { return c; }
};

// The one piece of state the signal handler shares with the rest: onInterrupt() sets it,
// interrupted() reads it, installInterruptHandler() clears it.
std::atomic<bool> interruptFlag{false};

// Runs in signal context, so it does nothing but store the flag. Printing, allocating or locking
// here could deadlock with the code it interrupted.
extern "C" void onInterrupt(int) {
    interruptFlag.store(true);
}

// Refuses a path that exists but cannot be a bridge: opening it would do something else (a new
// pseudo-terminal pair from /dev/ptmx, this terminal from /dev/tty) or nothing useful (/dev/null,
// a directory, a file). A path that does not exist is left to the port's own error.
void requireSerialDevicePath(const std::string& path) {
#if defined(_WIN32)
    // Windows names devices, not files: COM7 opens the port whatever is in the current folder,
    // and the port itself refuses a device that is not a serial port.
    (void)path;
#else
    // stat() follows links, so a /dev/serial/by-id/ entry is judged by the device it points at.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return;
    // Tested before the character device check, which a socket would fail too, but with a message
    // that gives no hint of what to do instead.
    if (S_ISSOCK(info.st_mode))
        throw UsageError("--port " + path +
                         " is a socket, not a serial device: programs reach a bus server's "
                         "socket with kalo run --socket " +
                         path + ", and kalo::Bridge or kalo.Bridge open it as a bridge");
    if (!S_ISCHR(info.st_mode))
        throw UsageError("--port " + path + " is not a serial device (" +
                         (S_ISDIR(info.st_mode) ? "a directory" : "not a character device") + ")");
    // From here the path is a character device, and its device numbers tell which one whatever the
    // path is called. Linux gives 5:0 to /dev/tty, 5:1 to /dev/console, 5:2 to /dev/ptmx and major
    // 1 to the memory devices. A pseudo-terminal under /dev/pts has another major number and
    // passes.
    const unsigned int major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
    if (major == 5 && minor == 2)
        throw UsageError("--port " + path +
                         ": the pseudo-terminal multiplexer makes a new terminal each time it is "
                         "opened; give the terminal's own path (/dev/pts/N)");
    if (major == 5 && minor <= 1)
        throw UsageError("--port " + path + " is this session's terminal or console, not a bridge");
    if (major == 1)
        throw UsageError("--port " + path +
                         " is a memory device (/dev/null, /dev/zero, ...), "
                         "not a serial port");
#endif
}

// The port to use when none is given: the environment's KALO_PORT, if set and not empty.
std::string defaultPort() {
    // getenv() returns null for an unset variable, and building a std::string from null is
    // undefined. Unset and empty both come out as an empty string.
    const char* port = std::getenv("KALO_PORT");
    return port ? port : "";
}

}  // namespace

// The list is a local static, built at the first call, so RegisterCommand objects in other source
// files can add to it during static initialization in whatever order those files are initialized.
std::vector<CommandEntry>& commandRegistrars() {
    static std::vector<CommandEntry> registrars;
    return registrars;
}

// Works on pointers into the registrar list, so no command may be registered while this runs: a
// growing vector would leave them dangling.
void addCommands(CLI::App& app, Action& action, const std::string* only) {
    static const std::map<CommandGroup, const char*> kHeadings{
        {CommandGroup::FindTheBus, "Find the bridge and the chips"},
        {CommandGroup::Chips, "Chips"},
        {CommandGroup::Logging, "Logging"},
        {CommandGroup::BusByHand, "The bus by hand"},
        {CommandGroup::Tour, "About and tour"},
        {CommandGroup::Other, "Other commands"},
    };
    std::vector<const CommandEntry*> entries;
    for (const auto& entry : commandRegistrars())
        if (only == nullptr || entry.name == *only) entries.push_back(&entry);
    // Reached with `only` when it names no registered command. Falling back to the full set lets
    // CLI11 judge the line against all the commands.
    if (entries.empty())
        for (const auto& entry : commandRegistrars()) entries.push_back(&entry);
    // The stable sort is what keeps commands with the same group and order number in registration
    // order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return std::pair(a->group, a->order) < std::pair(b->group, b->order);
    });
    for (const auto* entry : entries) {
        // The empty filter makes CLI11 return all subcommands. Without an argument it would return
        // just those that were parsed.
        std::size_t before = app.get_subcommands({}).size();
        entry->add(app, action);
        auto all = app.get_subcommands({});
        // Catches a registrar that adds none, several, or one under another name. namedCommand()
        // and `only` pick commands by the entry's name, so a mismatch would build an app that
        // lacks the command asked for.
        if (all.size() != before + 1 || all.back()->get_name() != entry->name)
            throw std::logic_error("the registrar of \"" + entry->name +
                                   "\" must add that one subcommand");
        // After the check above this loop touches exactly one subcommand. A new CommandGroup needs
        // a heading in the map, or at() throws std::out_of_range.
        for (std::size_t i = before; i < all.size(); ++i) all[i]->group(kHeadings.at(entry->group));
    }
}

// A light look ahead of the real parse, to learn which command to build. It reports no errors:
// whatever it cannot place gives an empty name, and addCommands() can then be given no `only`.
std::string namedCommand(int argc, const char* const* argv) {
    // The global options that take a value as the next word.
    static const char* const kValued[] = {"--port", "-p", "--pipeline"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        // Help lists all the commands, so the search stops before a later word could narrow the
        // app to one of them.
        if (word.empty() || word == "--help" || word == "-h" || word == "--help-all") return {};
        if (word.front() == '-') {
            // Steps over the option's value: in `--port 7 scan` the 7 is skipped and scan is the
            // first plain word. `--port=7` is one word, matches nothing in the table and skips
            // nothing.
            if (std::find(std::begin(kValued), std::end(kValued), word) != std::end(kValued)) ++i;
            continue;
        }
        for (const auto& entry : commandRegistrars())
            if (entry.name == word) return entry.name;
        return {};
    }
    return {};
}

// The app made here has no global options. Those of the outer command line stay in force through
// the context, and a step that repeats one does not parse.
void runCommandLine(Context& context, const std::vector<std::string>& words) {
    CLI::App app{"", "kalo"};
    app.require_subcommand(1);
    Action action;
    addCommands(app, action);
    // CLI11's parse() for a vector takes the words from the back, so they are handed over last
    // word first.
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // CLI11 also signals a help request as a ParseError, so a step with --help ends here as
        // well.
        throw UsageError(e.what());
    }
    // Cleared so that an error in this step is not blamed on the chip of the step before. See
    // errorLines().
    context.target = {};
    if (action) action(context);
}

// ---- Session ----------------------------------------------------------------------------------

Session::Session(const GlobalOptions& options, TraceRecorder& trace)
    : options_(options), trace_(trace) {}

Session::~Session() {
    // The bridge first, while the simulated bridge still holds its line.
    bridge_.reset();
    // This port was built on *sim_, so it has to go before the simulated bridge does.
    simPort_.reset();
    sim_.reset();
}

std::string latencyTimerHint(const std::string& name, unsigned milliseconds) {
    return "each exchange may wait up to " + std::to_string(milliseconds) +
           " ms; lower the timer with: echo 1 | sudo tee /sys/class/tty/" + name +
           "/device/latency_timer  (or for good: the udev rule 60-kalo-serial.rules, installed "
           "with the library in /usr/lib/udev/rules.d)";
}

namespace {

// The pipeline asked for: --pipeline, else KALO_PIPELINE, else one exchange at a time.
kalo::Bridge::Options bridgeOptions(const GlobalOptions& options) {
    try {
        if (options.pipeline.empty()) return kalo::Bridge::Options::fromEnvironment();
        kalo::Bridge::Options chosen;
        chosen.pipeline = kalo::Bridge::parsePipeline(options.pipeline);
        return chosen;
    } catch (const kalo::Error& e) {
        // The prefix appears just when the value came from the option. A bad environment value is
        // reported in the library's own words.
        throw UsageError((options.pipeline.empty() ? "" : "--pipeline: ") + e.description());
    }
}

// Said once a process: a latency timer this user may not lower makes every round trip slow.
void warnOfSlowLatency(const kalo::Bridge& bridge) {
    static bool said = false;
    // A bridge with low latency returns without setting `said`, so a slower one opened later still
    // gets its warning.
    if (said || bridge.lowLatency()) return;
    said = true;
    std::string path = bridge.devicePath();
#if !defined(_WIN32)  // a COM port has no link to follow
    char resolved[PATH_MAX];
    // The hint needs the kernel's name for the tty: a by-id link resolves to /dev/ttyUSB0, and the
    // name below becomes ttyUSB0. If it cannot be resolved, the path stays as given.
    if (::realpath(path.c_str(), resolved) != nullptr) path = resolved;
#endif
    // A path without a slash is kept whole, since npos + 1 wraps to 0.
    const std::string name = path.substr(path.find_last_of('/') + 1);
    std::cerr << "kalo: " << path << " has a latency timer of " << bridge.latencyTimer()
              << " ms that this user may not lower: "
              << latencyTimerHint(name, bridge.latencyTimer()) << "\n";
}

}  // namespace

// Opens at the first call. If opening throws, bridge_ stays null and the next call tries again.
kalo::Bridge& Session::bridge(bool simWhenNoPort) {
    if (!bridge_) {
        const kalo::Bridge::Options bridgeChoice = bridgeOptions(options_);
        // Looks at the option alone, not at KALO_PORT. The demo therefore simulates even with
        // KALO_PORT set, and --sim does not conflict with that variable.
        const bool useSim = options_.sim || (simWhenNoPort && options_.port.empty());
        if (useSim && !options_.port.empty())
            throw UsageError("--sim and --port exclude each other");
        if (useSim) {
#if KALO_HAVE_SIM
            // The chips convert and write ten times faster than real ones.
            sim_ = kalo::sim::SimulatedBridge::Builder().withDefaultChips().timeScale(0.1).build();
            simPort_ = std::make_unique<kalo::simport::SimulatedPort>(*sim_);
            // Number 0 marks a port known by its path. Setting port_ before the bridge is
            // constructed lets devicePath() name the device even if opening it fails.
            port_ = {0, simPort_->name()};
            bridge_ = std::make_unique<kalo::Bridge>(port_.path, bridgeChoice);
            // As on a board powered a moment ago: the converters have finished their first
            // conversions (a few milliseconds of chip time at this scale).
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
#else
            throw ToolError("this build of kalo has no simulated bridge (--sim)");
#endif
        } else {
            port_ = choosePort(options_);
            bridge_ = port_.number != 0 ? std::make_unique<kalo::Bridge>(port_.number, bridgeChoice)
                                        : std::make_unique<kalo::Bridge>(port_.path, bridgeChoice);
        }
        warnOfSlowLatency(*bridge_);
        if (options_.verbose)
            std::cerr << "kalo: " << bridge_->devicePath() << ": pipeline depth "
                      << bridge_->pipelineDepth()
                      << (bridge_->pipelineDepth() == 1 ? " (one exchange at a time)" : "") << "\n";
    }
    // Again at each use: a command may have set an observer of its own for a while.
    bridge_->setExchangeObserver(trace_.observer());
    return *bridge_;
}

PortChoice choosePort(const GlobalOptions& options) {
    // KALO_PORT stands in for a --port not given; --sim and the demo's own choice come first.
    const std::string spec = options.port.empty() ? defaultPort() : options.port;
    if (spec.empty())
        throw UsageError(
            "no bridge given: use --port N|PATH (or set KALO_PORT), or --sim to try the simulated "
            "one");
    std::optional<long long> number;
    try {
        // The exception serves as the test for a path: `7` and `0x07` both give port 7, while
        // /dev/ttyUSB0 throws and is taken as a path. A number out of range, such as 300, is
        // refused below and not tried as a file name.
        number = parseInteger(spec, "--port");
    } catch (const UsageError&) {
        // Not a number: a device path.
    }
    if (number) {
        if (*number < 1 || *number > 255)
            throw UsageError("--port " + spec + ": port numbers are 1 to 255");
        return {static_cast<std::uint8_t>(*number), ""};
    }
    requireSerialDevicePath(spec);
    return {0, spec};
}

void Session::reopen() {
    if (bridge_) bridge_->reopen();
}

// Usable at any time: before a port has been chosen it returns an empty string, as port_ starts
// with number 0 and no path.
std::string Session::devicePath() const {
    if (bridge_) return bridge_->devicePath();
    if (port_.number != 0) return kalo::CommunicationPortDevicePath(port_.number);
    return port_.path;
}

// Keys with nothing to tell are left out: `port` for a bridge opened by path, `device` before a
// port is chosen, `pipeline` before the bridge is open.
json Session::describe() const {
    json j;
    j["simulated"] = simulated();
    if (port_.number != 0) j["port"] = port_.number;
    if (port_.number != 0 || !port_.path.empty()) j["device"] = devicePath();
    if (bridge_) j["pipeline"] = bridge_->pipelineDepth();
    return j;
}

// ---- Output -----------------------------------------------------------------------------------

Output::Output(bool jsonMode) : json_(jsonMode) {}

std::ostream& Output::text() {
    if (!json_) return std::cout;
    static NullBuffer nullBuffer;
    static std::ostream nullStream(&nullBuffer);
    return nullStream;
}

// The newline does not flush. requireWritableOutput() does, so a reader of the pipe gets each
// object at once and a closed pipe is noticed at this line.
void Output::jsonLine(const json& object) {
    std::cout << object.dump() << '\n';
    streamed_ = true;
    requireWritableOutput();
}

// ---- Parsing ----------------------------------------------------------------------------------

long long parseInteger(const std::string& text, const std::string& what) {
    // The sign and the prefix are taken off first. `-0b101` leaves 101 in base 2, which gives 5
    // and is returned as -5.
    std::string digits = text;
    int base = 10;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
        negative = digits[0] == '-';
        digits.erase(0, 1);
    }
    // More than two characters are required, so a bare `0x` stays decimal and is refused for its
    // x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.erase(0, 2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits.erase(0, 2);
    }
    // The limit counts digits after the prefix, leading zeros included, so a binary number can
    // have 20 bits at most.
    if (digits.empty() || digits.size() > 20)
        throw UsageError(what + ": '" + text + "' is not a number");
    // strtoll() would accept leading blanks, a second sign or a second 0x, and stop quietly at the
    // first bad character. Checking each digit first rules all of that out.
    for (char c : digits) {
        bool ok = base == 16  ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                  : base == 2 ? (c == '0' || c == '1')
                              : std::isdigit(static_cast<unsigned char>(c)) != 0;
        if (!ok) throw UsageError(what + ": '" + text + "' is not a number");
    }
    errno = 0;
    // errno is cleared just before, because strtoll() sets it on overflow but does not reset it on
    // success.
    long long value = std::strtoll(digits.c_str(), nullptr, base);
    if (errno == ERANGE) throw UsageError(what + ": '" + text + "' is too large");
    // The value is at most LLONG_MAX here, so negating it cannot overflow. The price is that
    // -9223372036854775808 is refused as too large.
    return negative ? -value : value;
}

std::uint8_t parseByte(const std::string& text, const std::string& what) {
    long long v = parseInteger(text, what);
    // Checked while still a long long: a cast first would turn 0x1FF into 0xFF and hide the
    // mistake.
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
    const char* first = text.data();
    const char* last = first + text.size();
    if (first != last && *first == '+') ++first;  // from_chars takes only '-'
    double value = 0;
    auto [end, error] = std::from_chars(first, last, value);
    // The whole text must be consumed, so `1.5V` fails on its V. An out-of-range result such as
    // `1e999` has matched to the end and goes on to the next check, which says more precisely what
    // is wrong.
    if (first == last || end != last ||
        (error != std::errc() && error != std::errc::result_out_of_range))
        throw UsageError(what + ": '" + text + "' is not a number");
    // from_chars() accepts `inf` and `nan` as valid text, so isfinite() has to turn them away.
    if (error == std::errc::result_out_of_range || !std::isfinite(value))
        throw UsageError(what + ": '" + text + "' is not a finite number");
    return value;
}

double parseNumberIn(const std::string& text, const std::string& what, double low, double high,
                     const std::string& unit) {
    double value = parseNumber(text, what);
    // NaN would pass both comparisons, but parseNumber() has already refused it.
    if (value < low || value > high)
        throw UsageError(what + ": " + text + " is outside " + numberText(low) + ".." +
                         numberText(high) + (unit.empty() ? "" : " " + unit));
    return value;
}

std::string numberText(double value) {
    char buffer[32];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    // to_chars() writes no terminating zero, so the end comes from result.ptr. The shortest form
    // of a double takes at most 24 characters, which fits the buffer.
    return std::string(buffer, result.ptr);
}

std::uint8_t parseAddress(const std::string& text, std::uint8_t first, std::uint8_t last,
                          const std::string& what) {
    long long v = parseInteger(text, what);
    if (v < first || v > last)
        throw UsageError(what + ": " + text + " is outside " + hexByte(first) + ".." +
                         hexByte(last));
    return static_cast<std::uint8_t>(v);
}

// The words are matched exactly, in lower case: `ON` is refused.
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
    // The cast keeps the bit pattern, so a negative error number prints as eight digits:
    // -2147220982 gives 0x8004020A.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<std::uint32_t>(number));
    return buffer;
}

json errorJson(std::int32_t number, const std::string& source, const std::string& description) {
    json j;
    j["number"] = hexNumber(number);
    j["number_value"] = number;
    // An empty source leaves the key out; the trace passes one for a failed exchange.
    if (!source.empty()) j["source"] = source;
    j["description"] = description;
    return j;
}

std::vector<std::string> errorLines(const kalo::Error& error, const Context& context) {
    std::vector<std::string> lines;
    const std::string number = " (error " + hexNumber(error.number()) + ")";
    const bool nack = error.number() == kalo::SLAVE_DID_NOT_ACKNOWLEDGE ||
                      error.number() == kalo::TRANSFER_ADDRESS_NACK;
    // With a known target the message names the chip and its address in place of the library's
    // description, which --verbose adds back at the end. A bus command without a target gets the
    // library's text.
    if (nack && context.target.known()) {
        lines.push_back("the " + context.target.chip + " at " + hexByte(context.target.address) +
                        " did not acknowledge" + number);
        lines.push_back("no chip answers at " + hexByte(context.target.address) +
                        "? `kalo scan` lists the addresses that do");
    } else {
        lines.push_back(error.description() + number);
        if (nack) lines.push_back("no chip answered; `kalo scan` lists the addresses that do");
        if (error.number() == kalo::SERIAL_COMMUNICATION_TIMEOUT)
            lines.push_back("the bridge did not answer; is it powered and on this port?");
    }
    if (context.options.verbose)
        lines.push_back("error " + hexNumber(error.number()) + " from " + error.source() + ": " +
                        error.description());
    return lines;
}

std::string flushStandardOutput() {
    // A print larger than the buffer (the help) fails inside the print; a stream already failed
    // then flushes nothing, and only the errno it left says why.
    const int earlier = std::cout.good() ? 0 : errno;
    // Cleared so that an errno left by some unrelated call is not reported as the reason for this
    // flush.
    errno = 0;
    std::cout.flush();
    int reason = errno != 0 ? errno : earlier;
    // cout may pass its characters on to stdio's buffer, so both layers are flushed and both
    // checked. The first reason found is kept.
    if (std::fflush(stdout) != 0 && reason == 0) reason = errno;
    if (std::cout.good() && std::ferror(stdout) == 0) return "";
    return reason != 0 ? std::strerror(reason) : "write error";
}

void requireWritableOutput() {
    std::string reason = flushStandardOutput();
    if (!reason.empty()) throw ToolError("cannot write standard output: " + reason);
}

bool interrupted() {
    return interruptFlag.load();
}

void installInterruptHandler() {
    // An interrupt left over from an earlier watch would otherwise end the new one at once.
    interruptFlag.store(false);
#if defined(_WIN32)
    // Ctrl+C reaches a console program as SIGINT through the C runtime.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
#else
    // Value initialization leaves sa_flags at 0, without SA_RESTART, so a blocking call such as a
    // sleep returns early with EINTR and the loop gets to see the flag. From here on these signals
    // no longer end the process by themselves: the running code has to poll interrupted().
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

}  // namespace kalo::tool
