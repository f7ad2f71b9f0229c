// `kalo recover`: frees a bus that a slave holds (SDA low), which a bus reset cannot, and says
// what each step saw.

#include <CLI/CLI.hpp>

#include "app/Tool.h"
#include "kalo/Bridge.h"

namespace kalo::tool {

namespace {

void recover(Context& context, int attempts) {
    const kalo::BusRecovery report = context.session.bridge().recoverBus(attempts);
    auto& out = context.out;
    // The verdict first: on a free bus the bridge refuses the clocking, which is no alarm.
    out.text() << (report.freed ? "the bus is free" : "the bus is still held") << " after "
               << report.attempts << (report.attempts == 1 ? " attempt" : " attempts")
               << "; the steps:\n";
    for (const auto& step : report.steps) out.text() << "  " << step << '\n';
    out.result()["freed"] = report.freed;
    out.result()["attempts"] = report.attempts;
    out.result()["steps"] = report.steps;
    if (!report.freed)
        throw ToolError(
            "the bus is still held: a slave keeps SDA low after " +
            std::to_string(report.attempts) +
            " rounds of nine clocks; power the bus down and up, or find the chip that holds it");
}

RegisterCommand registration(
    CommandGroup::BusByHand, 60, "recover", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "recover",
            "Free a bus that a slave holds (SDA low, a chip left mid-byte): nine clocks with SDA "
            "released, a STOP, then a START and STOP to check");
        // The 3 must be in place before capture_default_str() below, which copies the current
        // value into the help. The callback shares ownership, keeping the number alive until the
        // action runs.
        auto attempts = std::make_shared<int>(3);
        // CLI11 enforces 1 to 16 while parsing; recover() passes its argument on unchecked.
        cmd->add_option("--attempts", *attempts, "Rounds of clocking at most")
            ->check(CLI::Range(1, 16).description(""))
            ->type_name("N (1..16)")
            ->capture_default_str();
        cmd->callback(
            [&action, attempts] { action = [attempts](Context& c) { recover(c, *attempts); }; });
    });

}  // namespace

}  // namespace kalo::tool
