#include "app/PipelineOption.h"

#include <cstdlib>
#include <iostream>

#include "kalo/ServedBridges.h"

namespace kalo::tool {

namespace {

const char* fromEnvironment() {
    const char* text = std::getenv("KALO_PIPELINE");
    return text && *text ? text : nullptr;
}

// What was asked, in the words it was asked in.
std::string askedAs(const GlobalOptions& options) {
    if (!options.pipeline.empty()) return "--pipeline " + options.pipeline;
    if (const char* text = fromEnvironment()) return std::string("KALO_PIPELINE=") + text;
    return "--pipeline 1";
}

// Why a depth asked for is not the one in use, or an empty string when it is.
std::string whyNot(const kalo::Bridge& bridge, const kalo::Bridge::Options& asked) {
    const std::size_t depth = bridge.pipelineDepth();
    if (asked.pipeline != 1 && depth == 1) {
        const std::string socket = kalo::findServedBridge(bridge.devicePath());
        return (socket.empty() ? std::string("a bus server serves the device")
                               : "kalo serve on " + socket + " serves the device") +
               " and pipelines its transactions as it was started (kalo serve --pipeline "
               "N|auto)";
    }
    const std::size_t writeDepth = bridge.pipelineWriteDepth();
    if (asked.pipeline != kalo::Bridge::kAutoPipeline && writeDepth < depth) {
        // 2 is what any bridge takes, and what is known before a probe.
        if (writeDepth <= 2)
            return "bytes for chips go at most 2 deep until a probe finds what the bridge takes "
                   "whole (--pipeline auto probes, and later commands remember it)";
        return "bytes for chips go at most " + std::to_string(writeDepth) +
               " deep, what a probe found the bridge takes whole";
    }
    return {};
}

}  // namespace

kalo::Bridge::Options pipelineOptions(const GlobalOptions& options) {
    try {
        if (options.pipeline.empty()) return kalo::Bridge::Options::fromEnvironment();
        kalo::Bridge::Options chosen;
        chosen.pipeline = kalo::Bridge::parsePipeline(options.pipeline);
        return chosen;
    } catch (const kalo::Error& e) {
        throw UsageError((options.pipeline.empty() ? "" : "--pipeline: ") + e.description());
    }
}

bool pipelineAsked(const GlobalOptions& options) {
    return !options.pipeline.empty() || fromEnvironment() != nullptr;
}

void sayPipeline(const std::string& who, const kalo::Bridge& bridge,
                 const kalo::Bridge::Options& asked, const GlobalOptions& options) {
    const std::string why = whyNot(bridge, asked);
    if (options.verbose) {
        const std::size_t depth = bridge.pipelineDepth();
        std::cerr << who << ": " << bridge.devicePath() << ": pipeline depth " << depth;
        if (!why.empty())
            std::cerr << "; " << askedAs(options) << ": " << why;
        else if (depth == 1)
            std::cerr << " (one exchange at a time)";
        else if (asked.pipeline == kalo::Bridge::kAutoPipeline)
            std::cerr << " (auto: what the bridge answered whole)";
        std::cerr << "\n";
        return;
    }
    // Without --verbose, once a process and for the command line's own option only.
    static bool said = false;
    if (said || why.empty() || options.pipeline.empty()) return;
    said = true;
    std::cerr << who << ": " << askedAs(options) << ": " << why << "\n";
}

void sayPipelineIsTheServers(const std::string& who, const std::string& socket,
                             const GlobalOptions& options) {
    pipelineOptions(options);  // a value that names no pipeline is refused all the same
    if (!pipelineAsked(options) || (options.pipeline.empty() && !options.verbose)) return;
    std::cerr << who << ": " << askedAs(options) << " has no effect on the bus served on " << socket
              << ": its server pipelines its transactions as it was started (kalo serve "
                 "--pipeline N|auto)\n";
}

}  // namespace kalo::tool
