#pragma once

// The pieces every command of the `kalo` tool shares: the global options, the open bridge, the
// output (text or JSON) and the parsing of numbers from the command line.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalo/Error.h"
#include "kalo/MuxedBus.h"

namespace CLI {
class App;
}

namespace kalo {
class Bridge;
}

namespace kalo::chips {
struct ChipType;
}
namespace kalo::sim {
class SimulatedBridge;
}
namespace kalo::simport {
class SimulatedPort;
}

namespace kalo::tool {

using nlohmann::json;

/// Exit codes: a command that ran; a failure of the bus, the bridge, the port or a file; a command
/// line that could not be understood.
enum ExitCode : int { kExitOk = 0, kExitFailure = 1, kExitUsage = 2 };

/// A command line that parses but asks for something impossible (a byte of 0x1FF, an unknown
/// primitive). Reported like CLI11's parse errors: a short usage line and exit code 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// A failure outside the library (a file that cannot be read, a verify that found differences).
class ToolError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct GlobalOptions {
    std::string port;  // a port number or a device path; empty: none given
    bool sim = false;
    /// --sim-chip TYPE@ADDR, in the order given (checked as they are read): the simulated bench
    /// in place of the default chips.
    std::vector<std::string> simChips;
    /// --sim-sense ADDR:QUANTITY=VALUE, set on the simulated bench once its chips are placed.
    std::vector<std::string> simSense;
    bool trace = false;
    bool traceBytes = false;
    bool json = false;
    bool verbose = false;   // library class and procedure names in error messages
    std::string pipeline;   // "auto" or a number of command bytes; empty: KALO_PIPELINE, else 1
    std::string capture;    // --capture FILE; empty: none
    std::string simReplay;  // --sim-replay FILE: the simulated bus replays a recording
    bool strict = false;    // --strict: ... transaction by transaction
    bool perAddress = false;
    bool allowNonTty = false;  // --allow-non-tty: KALO_ALLOW_NON_TTY for the library
    double captureClockHz = 100'000.0;
};

/// The chip a command talks to, for messages about it ("the DS1631 at 0x4F did not
/// acknowledge"); empty when the command drives the bus itself.
struct ChipTarget {
    std::string chip;
    std::uint8_t address = 0;
    bool known() const { return !chip.empty(); }
};

class TraceRecorder;
class CaptureRecorder;

/// The real bridge the options name (--port, else KALO_PORT): a port number, or a device path
/// (number 0). Throws UsageError when none is given or the value cannot name a bridge.
struct PortChoice {
    std::uint8_t number = 0;
    std::string path;
    /// --port PATH#0x70/2: channel 2 of the TCA9548A at 0x70 on that bridge.
    std::optional<kalo::MuxChannel> channel;
};
PortChoice choosePort(const GlobalOptions& options);

/// How to lower the latency timer of the tty `name` (ttyUSB0) found at `milliseconds`, for a
/// user who may not write it: once by hand, or for good with the udev rule.
std::string latencyTimerHint(const std::string& name, unsigned milliseconds);

/// The bridge a command talks to: a real one on a serial port, or the simulated one in this
/// process (on a pseudo-terminal of its own, or on Windows a line in memory), opened as a
/// kalo::Bridge at the first use. Every
/// command of one run, the demo's steps too, shares it.
class Session {
  public:
    /// Each transaction of the bridge is shown by `trace` (which must outlive the session).
    Session(const GlobalOptions& options, TraceRecorder& trace);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    /// The open bridge, opened now if it is not yet (starting the simulated bridge first with
    /// --sim). Without --port and --sim this is a usage error, unless `simWhenNoPort` is set
    /// (the demo).
    kalo::Bridge& bridge(bool simWhenNoPort = false);
    /// The bus the commands' transactions go to: the bridge's, or the mux channel --port names
    /// (PATH#0x70/2), selected before each (kalo::MuxedBus).
    kalo::I2cBus& bus(bool simWhenNoPort = false);

    /// Opens the bridge's device again: after an unplugged adapter came back.
    void reopen();

    /// True from the start with --sim, so that an error before the bridge opened says so too.
    bool simulated() const { return sim_ != nullptr || options_.sim; }
    kalo::sim::SimulatedBridge* simulatedBridge() { return sim_.get(); }
    std::string devicePath() const;

    /// What the session is connected to, for the JSON output.
    json describe() const;

  private:
    const GlobalOptions& options_;
    TraceRecorder& trace_;
    std::unique_ptr<kalo::sim::SimulatedBridge> sim_;
    std::unique_ptr<kalo::simport::SimulatedPort> simPort_;
    std::unique_ptr<kalo::Bridge> bridge_;
    std::unique_ptr<kalo::MuxedBus> channel_;
    PortChoice port_;
};

/// Where results go. In text mode `text()` is standard output; in JSON mode text is dropped and
/// the command fills `result`, which main() prints as one object at the end.
class Output {
  public:
    explicit Output(bool jsonMode);
    bool jsonMode() const { return json_; }
    std::ostream& text();
    json& result() { return result_; }
    /// Prints one JSON object on a line of its own now (watch mode), flushed; throws ToolError
    /// when it cannot be written. The final object is then left out, unless it reports an error.
    void jsonLine(const json& object);
    bool streamed() const { return streamed_; }

  private:
    bool json_;
    bool streamed_ = false;
    json result_ = json::object();
};

/// Everything a command's action gets.
struct Context {
    GlobalOptions& options;
    Session& session;
    Output& out;
    TraceRecorder& trace;
    ChipTarget target{};
    /// With --capture; a server hands its own bridge's exchanges to it.
    CaptureRecorder* capture = nullptr;
};

using Action = std::function<void(Context&)>;

/// Each command adds its subcommand to the app; its callback stores the action that main() runs
/// once the whole command line has parsed.
using CommandRegistrar = std::function<void(CLI::App&, Action&)>;

/// Where a command is listed in `kalo --help`: groups in this order, commands by `order` within
/// them (then in registration order). A new command picks the group that fits and a number
/// between its neighbours'.
enum class CommandGroup { FindTheBus, Chips, Logging, BusByHand, Tour, Other };

struct CommandEntry {
    CommandGroup group = CommandGroup::Other;
    int order = 0;
    std::string name;  // the subcommand `add` adds
    CommandRegistrar add;
};
std::vector<CommandEntry>& commandRegistrars();

struct RegisterCommand {
    RegisterCommand(CommandGroup group, int order, std::string name, CommandRegistrar registrar) {
        commandRegistrars().push_back({group, order, std::move(name), std::move(registrar)});
    }
    /// Listed last, under "Other commands".
    RegisterCommand(std::string name, CommandRegistrar registrar)
        : RegisterCommand(CommandGroup::Other, 0, std::move(name), std::move(registrar)) {}
};

/// Adds every registered command to `app`, in the order of the help text, under group headings;
/// with `only`, just the command of that name, when there is one (a command line that names its
/// command needs no other: building them all is most of the tool's start). Throws
/// std::logic_error when a registrar adds no subcommand of its entry's name.
void addCommands(CLI::App& app, Action& action, const std::string* only = nullptr);

/// The name among `names` a mistyped `word` was most likely meant to be (a command, an option
/// with its dashes), or empty when none is close enough to suggest.
std::string closestName(std::string_view word, const std::vector<std::string>& names);

/// What every command's help ends with: the exit statuses, how numbers are written, where the
/// global options go. A command with a footer of its own adds it after its own text.
const char* sharedFooter();

/// `own`, then the shared footer: the footer of a command that has things of its own to say.
std::string footerWith(const std::string& own);

/// The command a command line names: its first word that is not an option or a global option's
/// value, when that word is a command's name; else empty.
std::string namedCommand(int argc, const char* const* argv);

// Parsing of values from the command line; each throws UsageError naming `what`.

/// Runs one command line (without the program name) in this process, on the session and output
/// of `context`; the demo's steps. Throws UsageError for a line that does not parse.
void runCommandLine(Context& context, const std::vector<std::string>& words);

/// 0x2A, 42, 0b101010; 052 is refused (i2c-tools would read it as octal), as every number a user
/// types is read (kalo/NumberText.h).
long long parseInteger(const std::string& text, const std::string& what);
std::uint8_t parseByte(const std::string& text, const std::string& what);
std::uint16_t parseWord(const std::string& text, const std::string& what);
/// A finite decimal number, the whole text ("1.5", "-3", "0x10"); not "2e-3", "inf", "nan",
/// "1.5V" or "05.5".
double parseNumber(const std::string& text, const std::string& what);
/// parseNumber within low..high (inclusive); the refusal names the range and its `unit`.
double parseNumberIn(const std::string& text, const std::string& what, double low, double high,
                     const std::string& unit);
/// A 7-bit address in `first`..`last`.
std::uint8_t parseAddress(const std::string& text, std::uint8_t first, std::uint8_t last,
                          const std::string& what);
/// A 7-bit address that a chip of `type` answers at (one of its runs, where it has several).
std::uint8_t parseChipAddress(const std::string& text, const kalo::chips::ChipType& type,
                              const std::string& what);
bool parseOnOff(const std::string& text, const std::string& what);

/// "0x4A"
std::string hexByte(std::uint8_t value);
/// "0x8004020A"
std::string hexNumber(std::int32_t number);

/// "23.5", "-0.0625": the shortest text that reads back as the same double.
std::string numberText(double value);

/// The library error as a JSON object.
json errorJson(std::int32_t number, const std::string& source, const std::string& description);

/// A library error for people: what failed and at which chip, the error number; the class and
/// procedure that raised it with --verbose. One or more lines, each without "kalo: ".
std::vector<std::string> errorLines(const kalo::Error& error, const Context& context);

/// Flushes standard output; the reason when something written could not be (a full disk, a
/// closed pipe), else empty.
std::string flushStandardOutput();
/// Throws ToolError when standard output can no longer be written (a watch stops then).
void requireWritableOutput();

/// Set by SIGINT while a command watches; the watch loop ends when it is set.
bool interrupted();
void installInterruptHandler();

}  // namespace kalo::tool
