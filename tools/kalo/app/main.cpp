// kalo: find, read and set the chips on a Vantor bridge's I2C bus from a shell, with or without
// the hardware, and see what went over the wire.

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <iostream>

#include "app/BenchLayout.h"
#include "app/Capture.h"
#include "app/SimulatedBench.h"
#include "app/Tool.h"
#include "app/Trace.h"
#include "kalo/Error.h"
#include "kalo_i2ctext/Numbers.h"

using namespace kalo::tool;

namespace {

constexpr const char* kUsageLine =
    "usage: kalo [--port N|PATH] [--sim] [--trace] [--json] COMMAND ...   (kalo --help)";

// The final JSON object: the command's result, the trace and the error if any. After a watch's
// lines it is one more line; otherwise indented for people.
void printJson(Output& out, TraceRecorder& trace, Session& session, const std::string& command,
               const json* error) {
    if (out.streamed() && error == nullptr) return;
    json j = json::object();
    j["command"] = command;
    j["ok"] = error == nullptr;
    j["bridge"] = session.describe();
    for (auto& [key, value] : out.result().items()) j[key] = value;
    if (error != nullptr) j["error"] = *error;
    if (trace.enabled()) j["trace"] = trace.take();
    std::cout << (out.streamed() ? j.dump() : j.dump(2)) << '\n';
}

// The command the parse reached ("ds1631 th"), and its app.
CLI::App* chosenCommand(CLI::App& app, std::string& path) {
    CLI::App* sub = &app;
    for (;;) {
        auto chosen = sub->get_subcommands();
        if (chosen.empty()) break;
        sub = chosen.front();
        if (!path.empty()) path += ' ';
        path += sub->get_name();
    }
    return sub;
}

// "usage: kalo ds1631 th [OPTIONS] [temperature]   (kalo ds1631 th --help)"
std::string usageOf(CLI::App& app) {
    std::string path;
    CLI::App* command = chosenCommand(app, path);
    if (command == &app) return kUsageLine;
    CLI::Formatter formatter;
    std::string usage = formatter.make_usage(command, "kalo " + path);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    if (usage.rfind("Usage:", 0) == 0) usage.replace(0, 6, "usage:");
    return usage + "   (kalo " + path + " --help)";
}

// "unknown command 'ds1361' (did you mean ds1631? kalo --help lists them)"; a command this
// build leaves out is named as such.
std::string unknownCommand(CLI::App& app, const std::string& word) {
#if defined(_WIN32)
    for (const char* posixOnly : {"serve", "run"})
        if (word == posixOnly)
            return "kalo " + word +
                   " is not available on Windows: it serves the bus on a Unix socket and to "
                   "programs through Linux's i2c-dev (kalo --help lists the commands there are)";
#endif
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
    const std::string meant = closestName(word, names);
    return "unknown command '" + word + "' (" +
           (meant.empty() ? "" : "did you mean " + meant + "? ") + "kalo --help lists them)";
}

// For a word that looks like an option and is none of the command's or the global ones:
// "unknown option '--prot' (did you mean --port?)"; else empty.
std::string mistypedOption(CLI::App& app) {
    std::string path;
    CLI::App* command = chosenCommand(app, path);
    std::vector<std::string> names;
    for (CLI::App* scope : {command, &app})
        for (const CLI::Option* option : scope->get_options())
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    std::vector<std::string> words = command->remaining();
    if (command != &app)
        for (const std::string& word : app.remaining()) words.push_back(word);
    for (const std::string& word : words) {
        if (word.size() < 3 || word.rfind("--", 0) != 0) continue;
        const std::string name = word.substr(0, word.find('='));
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        const std::string meant = closestName(name, names);
        return "unknown option '" + name + "'" +
               (meant.empty() ? "" : " (did you mean " + meant + "?)");
    }
    return {};
}

int usageFailure(bool jsonMode, const std::string& message, const std::string& usage) {
    if (jsonMode) {
        json j;
        j["ok"] = false;
        j["error"] = {{"usage", true}, {"description", message}};
        std::cout << j.dump(2) << '\n';
    }
    std::cerr << "kalo: " << message << '\n' << usage << '\n';
    return kExitUsage;
}

// With a standard stream closed, the next file opened (the bridge's port) would take its number
// and receive what is printed. /dev/null holds the place of a closed input or error stream; a
// closed standard output is an error of its own.
bool standardOutputIsOpen() {
#if defined(_WIN32)
    // A Windows program's port is a handle, never one of the C runtime's descriptors 0 to 2.
    return true;
#else
    for (int fd : {STDIN_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            if (opened >= 0 && opened != fd) close(opened);
        }
    }
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return true;
    int opened = open("/dev/null", O_WRONLY);
    if (opened >= 0 && opened != STDOUT_FILENO) close(opened);
    return false;
#endif
}

int run(int argc, char** argv) {
    GlobalOptions options;
    CLI::App app{"kalo: the I2C/SMBus behind a Vantor bridge, from the command line", "kalo"};
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kalo ") + KALO_TOOL_VERSION);
#if defined(_WIN32)
    app.add_option("--port,-p", options.port,
                   "The bridge's serial port: a port number 1..255 (N opens COMN), a port name "
                   "such as COM3 or \\\\.\\COM12, or usb:SERIAL for the USB adapter with that "
                   "serial number wherever it is plugged in; KALO_PORT gives the default")
        ->type_name("N|PATH|usb:SERIAL");
    app.add_flag(
        "--sim", options.sim,
        "Use an in-process simulated bridge with " + layoutWords() + ", new for each command");
#else
    app.add_option("--port,-p", options.port,
                   "The bridge's serial port: a port number 1..255 (N opens /dev/ttyS{N-1}), a "
                   "device path such as /dev/ttyUSB0 or /dev/serial/by-id/..., or usb:SERIAL for "
                   "the USB adapter with that serial number wherever it is plugged in; "
                   "KALO_PORT gives the default")
        ->type_name("N|PATH|usb:SERIAL");
    app.add_flag("--sim", options.sim,
                 "Use an in-process simulated bridge with " + layoutWords() +
                     ", new for each command (kalo-sim keeps one)");
#endif
    addSimulatedBenchOptions(app, options);
#if !defined(_WIN32)
    app.add_option("--sim-replay", options.simReplay,
                   "Use a simulated bridge whose bus replays a recording (--capture FILE.jsonl): "
                   "each address answers as the recorded chip did; with --strict the recorded "
                   "transactions are expected in order, the first that differs is NACKed and "
                   "reported (\"transaction N: expected ..., got ...\") and the command fails")
        ->type_name("FILE.jsonl");
    app.add_flag("--strict", options.strict,
                 "With --sim-replay: expect the recorded transactions one by one, in order");
    app.add_flag("--per-address", options.perAddress,
                 "With --sim-replay --strict: in the order of each address's own transactions");
    app.add_flag("--allow-non-tty", options.allowNonTty,
                 "Take a --port that is not a terminal but stands for one, such as umockdev's "
                 "emulated ttyUSB0 (as KALO_ALLOW_NON_TTY=1 does): it is locked, not claimed "
                 "exclusively, and its line settings are applied where it takes them");
#endif
    app.add_flag("--trace,-t", options.trace,
                 "Show each bus transaction as the I2C bus saw it (on standard error)");
    app.add_flag("--trace-bytes", options.traceBytes,
                 "As --trace, with the bridge's command and reply bytes under each line");
    app.add_option("--capture", options.capture,
                   "Record the bus as a logic analyser would, in the format the name ends in: " +
                       kalo::capture::CaptureFile::formats())
        ->type_name("FILE");
    app.add_option("--capture-clock", options.captureClockHz,
                   "The SCL clock a .vcd or .sr capture is drawn at, in Hz (default 100000)")
        ->check(CLI::Range(1e3, 5e6).description(""))
        ->type_name("HZ");
    app.add_flag("--json", options.json, "Print results and errors as JSON");
    app.add_flag("--verbose,-v", options.verbose,
                 "Name the library class and procedure that reported an error; say which "
                 "pipeline depth the bridge uses");
    app.add_option("--pipeline", options.pipeline,
                   "Command bytes in flight in the I2C and SMBus commands (get, set, dump, "
                   "transfer, scan): 1 is one exchange at a time (the default), N sends up to N "
                   "command bytes before reading their replies, auto probes the bridge for the "
                   "most it takes; KALO_PIPELINE gives the default")
        ->type_name("N|auto");
    app.footer(sharedFooter());

    Action action;
    const std::string named = namedCommand(argc, argv);
    addCommands(app, action, named.empty() ? nullptr : &named);

    bool jsonMode = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) jsonMode = true;

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // From the top, so that a command's usage line names the commands above it
        // ("Usage: kalo ds1631 resolution ...").
        std::cout << app.help();
        return kExitOk;
    } catch (const CLI::CallForAllHelp&) {
        std::cout << app.help("", CLI::AppFormatMode::All);
        return kExitOk;
    } catch (const CLI::CallForVersion&) {
        std::cout << "kalo " << KALO_TOOL_VERSION << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& e) {
        // A misspelt command reaches CLI11 as a stray argument; name it rather than report the
        // missing command.
        const std::string option = mistypedOption(app);
        if (!option.empty()) return usageFailure(jsonMode, option, usageOf(app));
        if (app.get_subcommands().empty() && !app.remaining().empty())
            return usageFailure(jsonMode, unknownCommand(app, app.remaining().front()), kUsageLine);
        if (app.get_subcommands().empty() && e.get_name() == "RequiredError")
            return usageFailure(jsonMode, "no command given (kalo --help lists them)", kUsageLine);
        return usageFailure(jsonMode, e.what(), usageOf(app));
    }

    if ((options.strict || options.perAddress) && options.simReplay.empty())
        return usageFailure(jsonMode, "--strict and --per-address are for --sim-replay",
                            kUsageLine);
    if (!options.simReplay.empty()) {
        if (options.sim)
            return usageFailure(jsonMode, "--sim-replay is a --sim of its own: give one",
                                kUsageLine);
        if (!options.simChips.empty())
            return usageFailure(
                jsonMode, "--sim-replay takes the whole bus: it excludes --sim-chip", kUsageLine);
        options.sim = true;
    }
#if !defined(_WIN32)
    // The library's own switch; programs this one runs (kalo run) get it too.
    if (options.allowNonTty) ::setenv("KALO_ALLOW_NON_TTY", "1", 1);
#endif
    if (!options.sim && (!options.simChips.empty() || !options.simSense.empty()))
        return usageFailure(jsonMode,
                            std::string(options.simChips.empty() ? "--sim-sense" : "--sim-chip") +
                                " is for the simulated bridge: add --sim",
                            usageOf(app));

    Output out(options.json);
    // The trace before the session, whose bridge reports to it until the bridge closes.
    TraceRecorder trace(options.trace, options.traceBytes, options.json);
    Session session(options, trace);
    Context context{options, session, out, trace};
    std::string command;
    chosenCommand(app, command);

    auto fail = [&](const json& error, int code) {
        trace.flush();
        if (options.json) printJson(out, trace, session, command, &error);
        return code;
    };
    auto usage = [&](const char* why) {
        if (options.json) {
            trace.flush();
            json error = {{"usage", true}, {"description", why}};
            printJson(out, trace, session, command, &error);
        }
        std::cerr << "kalo " << command << ": " << why << '\n' << usageOf(app) << '\n';
        return kExitUsage;
    };

    std::unique_ptr<CaptureRecorder> capture;
    try {
        if (!options.capture.empty()) {
            capture =
                std::make_unique<CaptureRecorder>(options.capture, options.captureClockHz, trace);
            context.capture = capture.get();
        }
        if (action) action(context);
        if (capture) capture->finish();
        trace.flush();
        if (options.json) printJson(out, trace, session, command, nullptr);
        return kExitOk;
    } catch (const kalo::Error& e) {
        int code = fail(errorJson(e.number(), e.source(), e.description()), kExitFailure);
        if (!options.json) {
            std::cout.flush();
            for (const auto& line : errorLines(e, context)) std::cerr << "kalo: " << line << '\n';
        }
        return code;
    } catch (const UsageError& e) {
        return usage(e.what());
    } catch (const kalo::i2ctext::ReservedAddressError& e) {
        // Commands in i2c-tools' manner let them be had, as i2c-tools do.
        std::string path;
        if (chosenCommand(app, path)->get_option_no_throw("-a") != nullptr)
            return usage((std::string(e.what()) + "; -a allows 0x00-0x7f").c_str());
        return usage(e.what());
    } catch (const kalo::i2ctext::ParseError& e) {
        return usage(e.what());  // a number, address or message written wrong
    } catch (const std::exception& e) {
        int code = fail(json{{"description", e.what()}}, kExitFailure);
        if (!options.json) {
            std::cout.flush();
            std::cerr << "kalo: " << e.what() << '\n';
        }
        return code;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (!standardOutputIsOpen()) {
        std::cerr << "kalo: standard output is closed; nothing could be shown (use >/dev/null "
                     "to discard it)\n";
        return kExitFailure;
    }
    // Output that is no terminal is written when it is flushed, where a failure is seen with its
    // reason; a stdio buffer of a page would write (and fail) in the middle of a long text, and
    // the reason would be lost by then.
    // (glibc takes the size only with a buffer given.)
    static char outputBuffer[1 << 16];
    if (!::isatty(STDOUT_FILENO)) std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    int code = run(argc, argv);
    // A strict replay (--sim-replay --strict) that went another way than its recording, or left
    // some of it, fails the command whatever it did.
    if (!finishReplays() && code == kExitOk) code = kExitFailure;
    // What could not be written is a failure, whatever the command did.
    std::string reason = flushStandardOutput();
    if (!reason.empty()) {
        std::cerr << "kalo: cannot write standard output: " << reason << '\n';
        if (code == kExitOk) code = kExitFailure;
    }
    return code;
}
