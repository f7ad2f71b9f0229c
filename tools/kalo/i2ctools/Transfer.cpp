// `kalo transfer`: i2ctransfer's message descriptions (less the bus number) and output, as one
// kalo::Bridge transaction.
//
//   kalo transfer [-y] [-v] [-f] [-a] DESC [DATA]... [DESC [DATA]...]
//   DESC: {r|w}LENGTH[@ADDRESS]; LENGTH 0-65535, or ? for a read whose first byte is the length

#include <memory>
#include <optional>

#include "I2cTools.h"
#include "kalo/Bridge.h"
#include "kalo/I2cMessage.h"

namespace kalo::tool {

namespace {

constexpr const char* kTransferHelp =
    "DESC [DATA]...: {r|w}LENGTH[@ADDRESS] (the address carries to later messages; LENGTH "
    "0-65535, or ? for an SMBus block read), then a write's LENGTH data bytes. A data byte may "
    "end in = (repeat it), + (count up), - (count down) or p (pseudo-random from it) to fill the "
    "rest of the message.";

// i2ctransfer's limit: the kernel's I2C_RDWR_IOCTL_MAX_MSGS.
constexpr std::size_t kMaxMessages = 42;

struct MessageSpec {
    std::string desc;
    bool read = false;
    bool lengthFromChip = false;
    std::size_t length = 0;
    std::uint8_t address = 0;
    std::vector<std::uint8_t> data;
};

// i2ctransfer's `p` sequence, so that a pattern written by it is written alike.
std::uint8_t nextPseudoRandom(std::uint8_t value) {
    auto mixed = static_cast<std::uint8_t>((value ^ 0x1B) + 0x0D);
    return static_cast<std::uint8_t>((mixed << 1) | (mixed >> 7));
}

bool parseDesc(const std::string& word, MessageSpec& spec, std::optional<std::uint8_t>& address,
               bool allAddresses, std::size_t index) {
    if (word.size() < 2 || (word[0] != 'r' && word[0] != 'w')) return false;
    const auto at = word.find('@');
    const std::string length = word.substr(1, at == std::string::npos ? std::string::npos : at - 1);
    if (length.empty() || (length != "?" && !std::isdigit(static_cast<unsigned char>(length[0]))))
        return false;
    spec.desc = word;
    spec.read = word[0] == 'r';
    if (length == "?") {
        if (!spec.read)
            throw UsageError("'" + word + "': only a read takes its length from the chip");
        spec.lengthFromChip = true;
    } else {
        long long n = parseI2cNumber(length, "'" + word + "' length");
        if (n < 0 || n > 0xFFFF) throw UsageError("'" + word + "': LENGTH is 0-65535");
        spec.length = static_cast<std::size_t>(n);
    }
    if (at != std::string::npos) address = parseChipAddress(word.substr(at + 1), allAddresses);
    if (!address)
        throw UsageError("'" + word + "': message " + std::to_string(index) +
                         " needs an address (" + word + "@ADDRESS)");
    spec.address = *address;
    return true;
}

std::vector<MessageSpec> parseTransfer(const std::vector<std::string>& words,
                                       const I2cToolsFlags& flags) {
    std::vector<MessageSpec> specs;
    std::optional<std::uint8_t> address;
    auto incomplete = [&]() {
        const auto& last = specs.back();
        return !last.read && last.data.size() < last.length;
    };
    for (const auto& word : words) {
        if (!specs.empty() && incomplete()) {
            auto& spec = specs.back();
            std::string number = word;
            char suffix = 0;
            if (!number.empty() && std::string("=+-p").find(number.back()) != std::string::npos) {
                suffix = number.back();
                number.pop_back();
            }
            std::uint8_t value = parseI2cByte(number, "data byte '" + word + "' of " + spec.desc);
            spec.data.push_back(value);
            while (suffix != 0 && spec.data.size() < spec.length) {
                if (suffix == '+') value = static_cast<std::uint8_t>(value + 1);
                if (suffix == '-') value = static_cast<std::uint8_t>(value - 1);
                if (suffix == 'p') value = nextPseudoRandom(value);
                spec.data.push_back(value);
            }
            continue;
        }
        MessageSpec spec;
        if (!parseDesc(word, spec, address, flags.allAddresses, specs.size() + 1)) {
            if (specs.empty())
                throw UsageError("'" + word + "' is not a message: {r|w}LENGTH[@ADDRESS]");
            throw UsageError("'" + word + "' is not a message, and " + specs.back().desc +
                             " has all its data bytes");
        }
        specs.push_back(std::move(spec));
        if (specs.size() > kMaxMessages)
            throw UsageError("at most " + std::to_string(kMaxMessages) + " messages");
    }
    if (specs.empty()) throw UsageError("transfer needs a message: {r|w}LENGTH[@ADDRESS] ...");
    if (incomplete())
        throw UsageError(specs.back().desc + " needs " + std::to_string(specs.back().length) +
                         " data bytes, " + std::to_string(specs.back().data.size()) + " given");
    return specs;
}

void transfer(Context& context, std::vector<MessageSpec> specs, bool verbose) {
    auto& out = context.out;
    std::vector<kalo::I2cMessage> messages;
    for (auto& spec : specs) {
        if (!spec.read) {
            messages.push_back(kalo::I2cMessage::write(spec.address, spec.data));
        } else if (spec.lengthFromChip) {
            spec.data.assign(1 + kalo::kSmbusBlockMax, 0);
            messages.push_back(
                kalo::I2cMessage::read(spec.address, spec.data, kalo::I2cMessage::ReceiveLength));
        } else {
            spec.data.assign(spec.length, 0);
            messages.push_back(kalo::I2cMessage::read(spec.address, spec.data));
        }
    }
    withBridge(context, [&](kalo::Bridge& bridge) { bridge.transfer(messages); });

    json list = json::array();
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto& m = messages[i];
        const std::span<const std::uint8_t> bytes(m.data.data(), m.data.size());
        if (verbose) {
            out.text() << "msg " << i << ": addr " << hex2(m.address) << ", "
                       << (m.isRead() ? "read" : "write") << ", len " << bytes.size();
            if (!bytes.empty()) out.text() << ", buf " << bytesLine(bytes);
            out.text() << '\n';
        } else if (m.isRead() && !bytes.empty()) {
            out.text() << bytesLine(bytes) << '\n';
        }
        list.push_back({{"address", hexByte(static_cast<std::uint8_t>(m.address))},
                        {"direction", m.isRead() ? "read" : "write"},
                        {"bytes", bytesJson(bytes)}});
    }
    out.result()["messages"] = list;
}

RegisterCommand transferRegistration(
    CommandGroup::BusByHand, 40, [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "transfer",
            "Run I2C messages as one transaction, as i2ctransfer does (without its bus number):\n"
            "  kalo transfer [-y] [-v] DESC [DATA]...   e.g. kalo transfer w1@0x50 0x00 r4");
        auto flags = std::make_shared<I2cToolsFlags>();
        auto verbose = std::make_shared<bool>(false);
        auto words = std::make_shared<std::vector<std::string>>();
        addI2cToolsFlags(*cmd, *flags);
        cmd->add_flag("-v", *verbose, "Show every message, written ones too");
        cmd->add_option("args", *words, kTransferHelp)
            ->type_name("DESC [DATA]... [DESC [DATA]...]")
            ->required();
        cmd->callback([&action, flags, verbose, words] {
            action = [flags, verbose, words](Context& c) {
                transfer(c, parseTransfer(*words, *flags), *verbose);
            };
        });
    });

}  // namespace

}  // namespace kalo::tool
