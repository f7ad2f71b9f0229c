// `kalo scan` and `kalo raw`: the bus itself, through the bus master.

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <iomanip>
#include <optional>
#include <thread>

#include "app/Tool.h"
#include "chips/Chips.h"
#include "i2ctools/I2cTools.h"
#include "kalo/Bridge.h"
#include "kalo/MuxedBus.h"
#include "kalo/Probe.h"
#include "kalo/chips.h"

namespace kalo::tool {

namespace {

// The candidates' labels as a list reads: "DS1631, DS1775 or ADS1100".
std::string labelList(const std::vector<const chips::ChipType*>& types, const char* last) {
    std::string text;
    for (std::size_t i = 0; i < types.size(); ++i) {
        if (i > 0) text += i + 1 == types.size() ? last : ", ";
        text += chips::chipLabel(*types[i]);
    }
    return text;
}

// What --identify found at one address, said after its candidates: the type alone where one
// read matched, else why not (several matched, or what each read gave).
std::string identificationText(const chips::Identification& found) {
    if (found.identified) return "identified";
    std::vector<const chips::ChipType*> matched;
    std::string outcomes;
    for (const auto& check : found.checks) {
        if (check.outcome == chips::IdentifyOutcome::Matched) matched.push_back(check.type);
        if (check.outcome == chips::IdentifyOutcome::NoRead) continue;
        if (!outcomes.empty()) outcomes += ", ";
        outcomes += std::string(chips::chipLabel(*check.type)) + " " +
                    std::string(chips::outcomeName(check.outcome));
    }
    if (matched.size() > 1) return "ambiguous: " + labelList(matched, " and ") + " all matched";
    if (outcomes.empty()) return "no identifying read";
    return "not identified: " + outcomes;
}

json identificationJson(const chips::Identification& found) {
    json checks = json::array();
    for (const auto& check : found.checks) {
        if (check.outcome == chips::IdentifyOutcome::NoRead) continue;
        checks.push_back({{"type", check.type->name},
                          {"outcome", chips::outcomeName(check.outcome)},
                          {"bytes", check.bytes}});
    }
    return checks;
}

// i2cdetect's probes, Bridge::scan's: a receive byte at 0x30-0x37 and 0x50-0x5F (EEPROMs, and
// chips a quick write could change), a quick write elsewhere. Each answering address is listed
// with the catalog's types that may be there; with `identify`, their identifying reads follow
// the probes.
void scan(Context& context, std::uint8_t first, std::uint8_t last, bool identify) {
    auto& out = context.out;
    std::vector<std::uint8_t> found;
    std::vector<chips::Identification> identified;
    withBus(context, [&](kalo::I2cBus& bridge) {
        // The bridge's own scan where it is the bus: its failures name it as their source.
        auto* whole = dynamic_cast<kalo::Bridge*>(&bridge);
        found = whole ? whole->scan(first, last) : kalo::scan(bridge, first, last);
        if (!identify) return;
        for (auto a : found)
            identified.push_back(chips::identify(bridge, a, chips::candidatesAt(a)));
    });
    out.text() << i2ctext::detectGrid(found, first, last);

    json list = json::array();
    if (found.empty())
        out.text() << "\nno chip acknowledged\n";
    else
        out.text() << '\n' << found.size() << " acknowledged:\n";
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto a = found[i];
        const auto candidates = chips::candidatesAt(a);
        json j{{"address", hexByte(a)}, {"address_value", a}, {"candidates", json::array()}};
        for (const auto* type : candidates) j["candidates"].push_back(type->name);
        if (!candidates.empty()) j["likely"] = labelList(candidates, " or ");
        out.text() << "  " << hexByte(a);
        if (identify && identified[i].identified) {
            out.text() << "  " << chips::chipLabel(*identified[i].identified) << " (identified)";
        } else if (!candidates.empty()) {
            out.text() << "  " << labelList(candidates, " or ");
            if (identify) out.text() << " (" << identificationText(identified[i]) << ")";
        }
        if (identify) {
            j["identified"] =
                identified[i].identified ? json(identified[i].identified->name) : json(nullptr);
            j["identify"] = identificationJson(identified[i]);
        }
        out.text() << '\n';
        list.push_back(j);
    }
    out.result()["first"] = hexByte(first);
    out.result()["last"] = hexByte(last);
    out.result()["found"] = list;
}

// Each channel of the mux at `mux`: the chips that answer there and not on the bus itself (a
// switch joins the channel to the bus, so the bus's own chips answer on every channel). The
// mux's register is put back as it was found.
void scanChannels(Context& context, std::uint8_t first, std::uint8_t last, std::uint8_t mux) {
    auto& out = context.out;
    json channels = json::array();
    withBus(context, [&](kalo::I2cBus& bus) {
        if (!kalo::probe(bus, mux, kalo::ProbeMethod::QuickWrite))
            throw ToolError("no mux answers at " + hexByte(mux));
        std::uint8_t found = 0;
        kalo::I2cMessage read = kalo::I2cMessage::read(mux, {&found, 1});
        bus.transfer({&read, 1});
        // The bus's own chips: those that answer with every channel off.
        std::vector<std::uint8_t> onBus;
        auto restore = [&] {
            kalo::I2cMessage back = kalo::I2cMessage::write(mux, {&found, 1});
            bus.transfer({&back, 1});
        };
        out.text() << "\nbehind the mux at " << hexByte(mux) << " (control register "
                   << hexByte(found) << "):\n";
        try {
            const std::uint8_t none = 0;
            kalo::I2cMessage off = kalo::I2cMessage::write(mux, {&none, 1});
            bus.transfer({&off, 1});
            onBus = kalo::scan(bus, first, last);
            for (std::uint8_t c = 0; c < kalo::MuxChannel::kChannels; ++c) {
                kalo::MuxedBus channel(bus, mux, c);
                std::vector<std::uint8_t> behind;
                for (auto a : kalo::scan(channel, first, last))
                    if (std::find(onBus.begin(), onBus.end(), a) == onBus.end())
                        behind.push_back(a);
                out.text() << "  channel " << int{c} << ":";
                json addresses = json::array();
                for (auto a : behind) {
                    const auto candidates = chips::candidatesAt(a);
                    out.text() << "  " << hexByte(a);
                    if (!candidates.empty())
                        out.text() << " (" << labelList(candidates, " or ") << ")";
                    json j{{"address", hexByte(a)},
                           {"address_value", a},
                           {"candidates", json::array()}};
                    for (const auto* type : candidates) j["candidates"].push_back(type->name);
                    if (!candidates.empty()) j["likely"] = labelList(candidates, " or ");
                    addresses.push_back(j);
                }
                if (behind.empty()) out.text() << "  none";
                out.text() << '\n';
                channels.push_back({{"channel", c}, {"found", addresses}});
            }
        } catch (...) {
            try {
                restore();
            } catch (const kalo::Error&) {
                // The scan's own failure is the one to report.
            }
            throw;
        }
        restore();
    });
    out.result()["mux"] = {{"address", hexByte(mux)}, {"channels", channels}};
}

// ---- raw ------------------------------------------------------------------------------------

enum class Primitive {
    Start,
    RepeatedStart,
    Stop,
    Send,
    SendUnchecked,
    Receive,
    ReceiveAck,
    ReceiveNack,
    MasterAck,
    MasterNack,
    AckQuery,
    BusReset,
    BridgeReset,
    Wait,
};

// One parsed primitive with its operand already checked, so raw() can run the list without parsing
// anything between bus operations.
struct Step {
    Primitive primitive;
    // Keeps the spelling the user chose, so `s` is reported as `s` and not as `start`.
    std::string word;
    // 0 doubles as "no count given" for recv, which is why parseSteps() refuses an explicit `recv
    // 0`.
    int argument = 0;  // the byte to send, milliseconds to wait, or bytes to receive (recv N)
};

// A row of the vocabulary. The two flags say whether the next word must be an operand and how to
// parse it; no row sets both. The optional count of recv is handled apart, in parseSteps().
struct Word {
    const char* name;
    Primitive primitive;
    bool takesByte;
    bool takesMilliseconds;
};

// Short forms are rows of their own that share a Primitive. Each name starts with a letter, and
// the optional count of recv depends on that: a following word that starts with a digit cannot be
// a primitive. A new word also has to be added to kRawWords, which serves the help and the error
// messages.
const Word kWords[] = {
    {"start", Primitive::Start, false, false},
    {"s", Primitive::Start, false, false},
    {"restart", Primitive::RepeatedStart, false, false},
    {"sr", Primitive::RepeatedStart, false, false},
    {"stop", Primitive::Stop, false, false},
    {"p", Primitive::Stop, false, false},
    {"send", Primitive::Send, true, false},
    {"send-nocheck", Primitive::SendUnchecked, true, false},
    {"recv", Primitive::Receive, false, false},
    {"recv-ack", Primitive::ReceiveAck, false, false},
    {"recv-nack", Primitive::ReceiveNack, false, false},
    {"master-ack", Primitive::MasterAck, false, false},
    {"master-nack", Primitive::MasterNack, false, false},
    {"get-ack", Primitive::AckQuery, false, false},
    {"bus-reset", Primitive::BusReset, false, false},
    {"bridge-reset", Primitive::BridgeReset, false, false},
    {"wait", Primitive::Wait, false, true},
};

constexpr const char* kRawWords =
    "start|s, restart|sr, stop|p, send BYTE, send-nocheck BYTE, recv [N], recv-ack, recv-nack, "
    "master-ack, master-nack, get-ack, bus-reset, bridge-reset, wait MS";

// Turns the whole command line into steps before raw() touches the bus, so a typing error near the
// end does not leave a half-run transaction behind. As an example, `send 0x90 recv 2 stop` becomes
// three steps with the arguments 144, 2 and 0.
std::vector<Step> parseSteps(const std::vector<std::string>& words) {
    std::vector<Step> steps;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const Word* match = nullptr;
        for (const auto& w : kWords)
            if (words[i] == w.name) match = &w;
        if (match == nullptr)
            throw UsageError("unknown bus primitive '" + words[i] + "' (known: " + kRawWords + ")");
        Step step{match->primitive, match->name};
        if (match->takesByte || match->takesMilliseconds) {
            // Checked before the index moves on, so a trailing `send` or `wait` is a usage error
            // and not a read past the end of the list.
            if (i + 1 >= words.size())
                throw UsageError("'" + words[i] + "' needs " +
                                 (match->takesByte ? "a byte" : "milliseconds"));
            ++i;
            if (match->takesByte) {
                // The index now stands on the operand, so words[i - 1] is the primitive itself and
                // names it in the error text.
                step.argument = parseByte(words[i], words[i - 1]);
            } else {
                long long ms = parseInteger(words[i], "wait");
                // The bounds are applied to the long long first; the cast to int below cannot lose
                // anything after that.
                if (ms < 0 || ms > 60000) throw UsageError("wait: 0 to 60000 milliseconds");
                step.argument = static_cast<int>(ms);
            }
        }
        // recv N: N bytes, each acknowledged by the master but the last.
        if (match->primitive == Primitive::Receive && i + 1 < words.size() &&
            std::isdigit(static_cast<unsigned char>(words[i + 1][0]))) {
            // The digit is consumed as the count only here. In `recv stop` the next word starts
            // with a letter, so it stays in place for the next round of the loop. An empty next
            // word is no digit either, since index 0 of an empty string yields the null character.
            ++i;
            long long n = parseInteger(words[i], "recv");
            if (n < 1 || n > 65535) throw UsageError("recv: 1 to 65535 bytes");
            step.argument = static_cast<int>(n);
        }
        steps.push_back(step);
    }
    if (steps.empty()) throw UsageError(std::string("raw needs primitives: ") + kRawWords);
    return steps;
}

void raw(Context& context, const std::vector<std::string>& words) {
    auto steps = parseSteps(words);
    auto& out = context.out;
    kalo::Bridge& bus = context.session.bridge();
    json done = json::array();
    // Steps are appended to the result as they run. If a bus call throws midway, the ones
    // completed before it are already recorded.
    out.result()["steps"] = json::array();
    std::string firstNack;  // the first send the slave did not acknowledge

    for (const auto& step : steps) {
        std::string label = step.word;
        if (step.primitive == Primitive::Send || step.primitive == Primitive::SendUnchecked)
            label += " " + hexByte(static_cast<std::uint8_t>(step.argument));
        if (step.primitive == Primitive::Wait ||
            (step.primitive == Primitive::Receive && step.argument > 0))
            label += " " + std::to_string(step.argument);
        json j{{"primitive", label}};
        std::string result = "ok";
        // The narrowing matters only to the send cases, whose argument came from parseByte(). For
        // a wait of 500 this variable would be cut to 0xF4, so the wait and receive cases use
        // step.argument instead.
        auto byte = static_cast<std::uint8_t>(step.argument);
        switch (step.primitive) {
            case Primitive::Start:
                bus.start();
                break;
            case Primitive::RepeatedStart:
                bus.repeatedStart();
                break;
            case Primitive::Stop:
                bus.stop();
                break;
            case Primitive::Send: {
                auto ack = bus.sendByte(byte);
                result = ackText(static_cast<std::uint8_t>(ack));
                j["ack"] = result;
                // Only the first refused send is remembered, because later ones are often just its
                // consequence. The loop goes on, and the error is raised after the last step.
                if (ack != kalo::ACK && firstNack.empty()) firstNack = label;
                break;
            }
            case Primitive::SendUnchecked:
                // No acknowledge is looked at, so this step reports `ok` whatever the slave did
                // and does not affect the exit status.
                bus.sendByteNoAckCheck(byte);
                break;
            case Primitive::Receive:
                if (step.argument > 0) {
                    json list = json::array();
                    // Removes the preset `ok`; the join below puts a space before each byte except
                    // when result is still empty.
                    result.clear();
                    for (int n = 0; n < step.argument; ++n) {
                        // With `recv 3` the bytes are answered ACK, ACK, NACK, and with `recv 1`
                        // just NACK. The final NACK tells the slave to stop sending and let go of
                        // the data line, so that a stop or restart can follow.
                        auto value = n + 1 < step.argument ? bus.receiveByteWithAck()
                                                           : bus.receiveByteWithNack();
                        result += (result.empty() ? "" : " ") + hexByte(value);
                        list.push_back(hexByte(value));
                    }
                    j["bytes"] = list;
                    break;
                }
                // A recv without a count has argument 0 and shares the single-byte code below,
                // where the primitive is tested again to pick the matching call.
                [[fallthrough]];
            case Primitive::ReceiveAck:
            case Primitive::ReceiveNack: {
                std::uint8_t value = step.primitive == Primitive::Receive ? bus.receiveByte()
                                     : step.primitive == Primitive::ReceiveAck
                                         ? bus.receiveByteWithAck()
                                         : bus.receiveByteWithNack();
                result = hexByte(value);
                j["byte"] = result;
                j["byte_value"] = value;
                break;
            }
            case Primitive::MasterAck:
                bus.masterAck();
                break;
            case Primitive::MasterNack:
                bus.masterNack();
                break;
            case Primitive::AckQuery: {
                // Reports the acknowledge as this step's result only. A NACK found here does not
                // set firstNack, so the command can still succeed.
                auto ack = bus.slaveAcknowledge();
                result = ackText(static_cast<std::uint8_t>(ack));
                j["ack"] = result;
                break;
            }
            case Primitive::BusReset:
                bus.busReset();
                break;
            case Primitive::BridgeReset:
                bus.softwareReset();
                break;
            case Primitive::Wait:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.argument));
                break;
        }
        // The width applies to the label alone and has to be set on each line. The 17 characters
        // of `send-nocheck 0x90` still leave one space before the result.
        out.text() << std::left << std::setw(18) << label << result << '\n';
        out.result()["steps"].push_back(j);
    }
    // Every step runs (a STOP after a NACK still goes out); the NACK decides the exit status.
    if (!firstNack.empty()) throw ToolError("the slave did not acknowledge " + firstNack);
}

RegisterCommand scanRegistration(
    CommandGroup::FindTheBus, 20, "scan", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "scan",
            "Find the chips, as i2cdetect does: a receive byte at 0x30-0x37 and 0x50-0x5f, a quick "
            "write elsewhere, on 0x08..0x77; each address that answers is listed with the chip "
            "types it may hold");
        auto first = std::make_shared<std::string>("0x08");
        auto last = std::make_shared<std::string>("0x77");
        auto mux = std::make_shared<std::string>();
        cmd->add_option("--first", *first, "First address to probe")->capture_default_str();
        cmd->add_option("--last", *last, "Last address to probe")->capture_default_str();
        auto identify = std::make_shared<bool>(false);
        cmd->add_flag("--identify", *identify,
                      "Then send each answering address the identifying reads (reads that change "
                      "nothing, such as a chip id register) of the chip types it may hold, and "
                      "name the chip where exactly one matches");
        cmd->add_option("--mux", *mux,
                        "Also probe each channel of the TCA9548A at ADDR and list the chips "
                        "behind it (its register is put back as found)")
            ->type_name("ADDR");
        cmd->callback([&action, first, last, identify, mux] {
            action = [first, last, identify, mux](Context& c) {
                auto a = parseChipAddress(*first);
                auto b = parseChipAddress(*last);
                if (a > b) throw UsageError("--first is above --last");
                std::optional<std::uint8_t> muxAddress;
                if (!mux->empty()) muxAddress = parseAddress(*mux, 0x08, 0x77, "--mux");
                scan(c, a, b, *identify);
                if (muxAddress) scanChannels(c, a, b, *muxAddress);
            };
        });
    });

RegisterCommand rawRegistration(
    CommandGroup::BusByHand, 50, "raw", [](CLI::App& app, Action& action) {
        auto* cmd = app.add_subcommand(
            "raw",
            "Run bus primitives in order and print each result, e.g.\n"
            "  kalo raw start send 0x90 send 0xaa restart send 0x91 recv-ack recv-nack stop");
        auto words = std::make_shared<std::vector<std::string>>();
        // Binding to a vector lets this one positional take the whole sequence, operands included;
        // parseSteps() then decides which word belongs to which primitive.
        cmd->add_option("primitive", *words, kRawWords)->required();
        cmd->callback([&action, words] { action = [words](Context& c) { raw(c, *words); }; });
    });

}  // namespace

}  // namespace kalo::tool
