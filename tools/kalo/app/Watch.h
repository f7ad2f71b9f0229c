#pragma once

// Reading commands take --watch SECONDS: the reading repeats, with a live line that shows the
// value and which way it went, until Ctrl-C (or --count readings).

#include <functional>
#include <memory>
#include <string>

#include "app/Tool.h"

namespace CLI {
class App;
}

namespace kalo::tool {

struct WatchOptions {
    double seconds = 0;  // 0: read once
    int count = 0;       // 0: until Ctrl-C
};

/// Adds --watch and --count to a reading command.
void addWatchOptions(CLI::App& command, const std::shared_ptr<WatchOptions>& options);

/// One reading: the number the trend follows, its text for the live line and its JSON.
struct Reading {
    double value = 0;
    std::string text;
    json data = json::object();
};

/// Without --watch: one reading, printed by `printOnce` (the command's full text) and merged
/// into the JSON result. With --watch: readings every SECONDS on a live line (one JSON object
/// per line in JSON mode).
void readOrWatch(Context& context, const WatchOptions& watch, const std::function<Reading()>& read,
                 const std::function<void(const Reading&)>& printOnce);

}  // namespace kalo::tool
