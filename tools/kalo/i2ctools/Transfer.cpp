// `kalo transfer`: i2ctransfer's message descriptions (less the bus number) and output, as one
// kalo::Bridge transaction.
//
//   kalo transfer [-y] [-v] [-f] [-a] DESC [DATA]... [DESC [DATA]...]
//   DESC: {r|w}LENGTH[@ADDRESS]; LENGTH 0-65535, or ? for a read whose first byte is the length

#include <memory>

#include "I2cTools.h"
#include "kalo/Bridge.h"
#include "kalo/I2cMessage.h"

namespace kalo::tool {

namespace {

// Shown as help for the positional words; the syntax itself is parsed by i2ctext::parseTransfer.
constexpr const char* kTransferHelp =
    "DESC [DATA]...: {r|w}LENGTH[@ADDRESS] (the address carries to later messages; LENGTH "
    "0-65535, or ? for an SMBus block read), then a write's LENGTH data bytes. A data byte may "
    "end in = (repeat it), + (count up), - (count down) or p (pseudo-random from it) to fill the "
    "rest of the message.";

void transfer(Context& context, std::vector<i2ctext::TransferMessage> specs, bool verbose) {
    auto& out = context.out;
    std::vector<kalo::I2cMessage> messages = i2ctext::messagesOf(specs);
    withBus(context, [&](kalo::I2cBus& bridge) { bridge.transfer(messages); });

    out.text() << i2ctext::transferOutput(messages, verbose);
    json list = json::array();
    for (const auto& m : messages) {
        const std::span<const std::uint8_t> bytes(m.data.data(), m.data.size());
        list.push_back({{"address", hexByte(static_cast<std::uint8_t>(m.address))},
                        {"direction", m.isRead() ? "read" : "write"},
                        {"bytes", bytesJson(bytes)}});
    }
    out.result()["messages"] = list;
}

RegisterCommand transferRegistration(
    CommandGroup::BusByHand, 40, "transfer", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "transfer",
            "Run I2C messages as one transaction, as i2ctransfer does (without its bus number):\n"
            "  kalo transfer [-y] [-v] DESC [DATA]...   e.g. kalo transfer w1@0x50 0x00 r4");
        // These three objects are filled by CLI11 after this lambda returns, and the callback
        // keeps them alive.
        auto flags = std::make_shared<I2cToolsFlags>();
        auto verbose = std::make_shared<bool>(false);
        auto words = std::make_shared<std::vector<std::string>>();
        addI2cToolsFlags(*cmd, *flags);
        cmd->add_flag("-v", *verbose, "Show every message, written ones too");
        cmd->add_option("args", *words, kTransferHelp)
            ->type_name("DESC [DATA]... [DESC [DATA]...]")
            ->required();
        // The descriptions are parsed when the action runs, so a syntax error is raised there,
        // before transfer() is entered, and allAddresses already reflects -a.
        cmd->callback([&action, flags, verbose, words] {
            action = [flags, verbose, words](Context& c) {
                transfer(c, i2ctext::parseTransfer(*words, flags->allAddresses), *verbose);
            };
        });
    });

}  // namespace

}  // namespace kalo::tool
