// kalo: find, read and set the chips on a Vantor bridge's I2C bus from a shell, with or without
// the hardware, and see what went over the wire.

#include <CLI/CLI.hpp>
#include <cstring>
#include <iostream>

#include "Tool.h"
#include "Trace.h"
#include "kalo/Error.h"

using namespace kalo::tool;

namespace {

constexpr const char* kUsageLine =
    "usage: kalo [--port N|PATH] [--sim] [--trace] [--json] COMMAND ...   (kalo --help)";

// The final JSON object: the command's result, the trace and the error if any.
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
    std::cout << j.dump(2) << std::endl;
}

int usageFailure(bool jsonMode, const std::string& message) {
    if (jsonMode) {
        json j;
        j["ok"] = false;
        j["error"] = {{"usage", true}, {"description", message}};
        std::cout << j.dump(2) << std::endl;
    }
    std::cerr << "kalo: " << message << '\n' << kUsageLine << '\n';
    return kExitUsage;
}

std::string commandPath(CLI::App& app) {
    std::string path;
    for (CLI::App* sub = &app;;) {
        auto chosen = sub->get_subcommands();
        if (chosen.empty()) break;
        sub = chosen.front();
        if (!path.empty()) path += ' ';
        path += sub->get_name();
    }
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    GlobalOptions options;
    CLI::App app{"kalo: the I2C/SMBus behind a Vantor bridge, from the command line", "kalo"};
    app.fallthrough();
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("kalo ") + KALO_TOOL_VERSION);
    app.add_option("--port,-p", options.port,
                   "The bridge's serial port: a port number (N opens /dev/ttyS{N-1}) or a device "
                   "path such as /dev/ttyUSB0 or /dev/serial/by-id/...")
        ->type_name("N|PATH");
    app.add_flag("--sim", options.sim,
                 "Use an in-process simulated bridge with DS1631@0x48, DS1775@0x49, ADS1100@0x4A, "
                 "MCP23016@0x20, PCF8574A@0x38 and a 24xx00 at 0x50..0x57");
    app.add_flag("--trace,-t", options.trace,
                 "Show each bus transaction as the I2C bus saw it (on standard error)");
    app.add_flag("--trace-bytes", options.traceBytes,
                 "As --trace, with the bridge's command and reply bytes under each line");
    app.add_flag("--json", options.json, "Print results and errors as JSON");
    app.footer(
        "Exit status: 0 success, 1 failure (bus, bridge, port or file), 2 bad command line.\n"
        "Numbers take 0x (hex), 0b (binary) or plain decimal.");

    Action action;
    for (auto& registrar : commandRegistrars()) registrar(app, action);

    bool jsonMode = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--json") == 0) jsonMode = true;

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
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
        if (app.get_subcommands().empty() && !app.remaining().empty())
            return usageFailure(jsonMode, "unknown command '" + app.remaining().front() +
                                              "' (kalo --help lists them)");
        return usageFailure(jsonMode, e.what());
    }

    Output out(options.json);
    Session session(options);
    TraceRecorder trace(options.trace, options.traceBytes, options.json);
    Context context{options, session, out, trace};
    const std::string command = commandPath(app);

    auto fail = [&](const json& error, int code) {
        trace.flush();
        if (options.json) printJson(out, trace, session, command, &error);
        return code;
    };

    try {
        if (action) action(context);
        trace.flush();
        if (options.json) printJson(out, trace, session, command, nullptr);
        std::cout.flush();
        return kExitOk;
    } catch (const kalo::Error& e) {
        int code = fail(errorJson(e.number(), e.source(), e.description()), kExitFailure);
        if (!options.json) {
            std::cout.flush();
            std::cerr << "kalo: error " << hexNumber(e.number()) << " from " << e.source() << ": "
                      << e.description() << '\n';
            if (e.number() == kalo::SLAVE_DID_NOT_ACKNOWLEDGE ||
                e.number() == kalo::TRANSFER_ADDRESS_NACK)
                std::cerr << "kalo: no chip answered; `kalo scan` lists the addresses that do\n";
            if (e.number() == kalo::SERIAL_COMMUNICATION_TIMEOUT)
                std::cerr << "kalo: the bridge did not answer; is it powered and on this port?\n";
        }
        return code;
    } catch (const UsageError& e) {
        if (options.json) {
            trace.flush();
            json error = {{"usage", true}, {"description", e.what()}};
            printJson(out, trace, session, command, &error);
        }
        std::cerr << "kalo " << command << ": " << e.what() << '\n' << kUsageLine << '\n';
        return kExitUsage;
    } catch (const std::exception& e) {
        int code = fail(json{{"description", e.what()}}, kExitFailure);
        if (!options.json) {
            std::cout.flush();
            std::cerr << "kalo: " << e.what() << '\n';
        }
        return code;
    }
}
