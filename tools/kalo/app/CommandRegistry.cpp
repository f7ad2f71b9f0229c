// The command registry: the commands that register themselves, added to one command line in the
// order of the help text, and the command a command line names.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "app/Tool.h"

namespace kalo::tool {

std::vector<CommandEntry>& commandRegistrars() {
    static std::vector<CommandEntry> registrars;
    return registrars;
}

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
    if (entries.empty())
        for (const auto& entry : commandRegistrars()) entries.push_back(&entry);
    std::stable_sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return std::pair(a->group, a->order) < std::pair(b->group, b->order);
    });
    for (const auto* entry : entries) {
        std::size_t before = app.get_subcommands({}).size();
        entry->add(app, action);
        auto all = app.get_subcommands({});
        if (all.size() != before + 1 || all.back()->get_name() != entry->name)
            throw std::logic_error("the registrar of \"" + entry->name +
                                   "\" must add that one subcommand");
        for (std::size_t i = before; i < all.size(); ++i) all[i]->group(kHeadings.at(entry->group));
    }
}

const char* sharedFooter() {
    return "Exit status: 0 success, 1 failure (bus, bridge, port, file or output), 2 bad command "
           "line.\nNumbers take 0x (hex), 0b (binary) or plain decimal.\n"
           "--port and --sim go before the command or after it: kalo --sim ds1631 read and\n"
           "kalo ds1631 read --sim are the same.";
}

std::string footerWith(const std::string& own) {
    return own + "\n\n" + sharedFooter();
}

std::string namedCommand(int argc, const char* const* argv) {
    // The global options that take a value as the next word.
    static const char* const kValued[] = {"--port", "-p", "--pipeline"};
    for (int i = 1; i < argc; ++i) {
        const std::string_view word = argv[i];
        if (word.empty() || word == "--help" || word == "-h" || word == "--help-all") return {};
        if (word.front() == '-') {
            if (std::find(std::begin(kValued), std::end(kValued), word) != std::end(kValued)) ++i;
            continue;
        }
        for (const auto& entry : commandRegistrars())
            if (entry.name == word) return entry.name;
        return {};
    }
    return {};
}

void runCommandLine(Context& context, const std::vector<std::string>& words) {
    CLI::App app{"", "kalo"};
    app.require_subcommand(1);
    Action action;
    addCommands(app, action);
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        throw UsageError(e.what());
    }
    context.target = {};
    if (action) action(context);
}

}  // namespace kalo::tool
